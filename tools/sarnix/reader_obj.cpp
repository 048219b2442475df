// OBJ: v, vt and vn lines, faces whose corners are v[/vt][/vn] numbered from 1 (or from the end
// when negative). Everything else (groups, materials, lines, points, curves) is left out.
#include <cmath>
#include <unordered_map>
#include <vector>

#include "mesh_readers.h"
#include "polygon.h"
#include "text_input.h"

namespace {

// Stored references count from 0 and are never negative, so -1 cannot be mistaken for a real one.
constexpr std::int64_t absent = -1;

// A face corner with its numbers from 0; absent where the corner gives none.
struct Corner {
    std::int64_t v = absent, vt = absent, vn = absent;
    bool operator==(const Corner &o) const { return v == o.v && vt == o.vt && vn == o.vn; }
};

// Mixes the three numbers in turn with an FNV-style xor and multiply, so the same numbers in other
// places hash differently. Equal corners hash alike, as the map in build_mesh needs.
struct CornerHash {
    std::size_t operator()(const Corner &c) const
    {
        std::uint64_t h = 1469598103934665603ull;
        for (std::int64_t x : {c.v, c.vt, c.vn}) h = (h ^ static_cast<std::uint64_t>(x)) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

// The corners of all faces stand one after the other; face_sizes cuts them into faces and
// face_lines, parallel to it, keeps the line for late error messages. Walking the faces therefore
// means advancing a running corner index by each size.
struct ObjFile {
    std::vector<float> positions, texcoords, normals;  // 3, 2, 3 per element as the file lists them
    std::vector<Corner> corners;
    std::vector<std::uint32_t> face_sizes;
    std::vector<std::size_t> face_lines;
};

// Fills the ObjFile one statement at a time, so negative references can be resolved against what
// has been read so far. It keeps references to the path and the file, which must outlive it.
class ObjParser {
  public:
    ObjParser(const std::string &path, ObjFile &file) : path_(path), file_(file) {}

    // The line is passed in rather than counted here, because a continued statement is reported at
    // the line where it began.
    void statement(std::string_view text, std::size_t line)
    {
        line_ = line;
        Words words(text);
        std::string_view tag;
        if (!words.next(tag)) return;
        if (tag == "v") {
            const std::size_t number = file_.positions.size() / 3 + 1;
            numbers(words, 3, 3, file_.positions, "vertex " + std::to_string(number));
        } else if (tag == "vt") {
            // One number is enough for a texture coordinate; the second is filled with 0, which
            // keeps two floats per element and the division by 2 exact.
            numbers(words, 1, 2, file_.texcoords, "texture coordinate " + std::to_string(file_.texcoords.size() / 2 + 1));
        } else if (tag == "vn") {
            numbers(words, 3, 3, file_.normals, "normal " + std::to_string(file_.normals.size() / 3 + 1));
        } else if (tag == "f" || tag == "fo") {
            face(words);
        }
    }

  private:
    // Reads at least `needed` numbers and stores the first `kept` (missing ones as 0).
    void numbers(Words &words, std::size_t needed, std::size_t kept, std::vector<float> &out, const std::string &what)
    {
        std::size_t count = 0;
        for (std::string_view w; words.next(w); ++count) {
            float x = 0;
            if (!parse_float(w, x)) input_error(path_, line_, what + ": " + quoted(w) + " is not a number");
            // Only the stored numbers must be finite. Further ones, such as colours after a vertex
            // position, must still parse as numbers but are dropped.
            if (count < kept && !std::isfinite(x))
                input_error(path_, line_, what + " has a coordinate that is not a finite number (" + std::string(w.substr(0, 24)) + ")");
            if (count < kept) out.push_back(x);
        }
        if (count < needed)
            input_error(path_, line_, what + " has " + std::to_string(count) + " numbers, " + std::to_string(needed) +
                                          " are needed");
        // Padding keeps the stride of the array fixed, on which all later indexing rests.
        for (; count < kept; ++count) out.push_back(0.0f);
    }

    // A corner number from 1, or from the end when negative, as a number from 0.
    std::int64_t reference(std::string_view word, std::size_t defined, const char *kind)
    {
        // With 8 vertices defined so far, 3 becomes 2 and -1 becomes 8 - 1 = 7, the latest one.
        long long n = 0;
        if (!parse_integer(word, n)) input_error(path_, line_, "face corner: " + quoted(word) + " is not a number");
        const std::string what = std::string("a face refers to ") + kind + " " + std::to_string(n);
        if (n == 0) input_error(path_, line_, what + "; OBJ numbers them from 1");
        if (n > 0) return n - 1;  // may be defined further on; checked at the end
        // A negative number can be judged at once, since it counts back from this place in the
        // file and later lines cannot make it valid.
        if (static_cast<unsigned long long>(-n) > defined)
            input_error(path_, line_,
                        what + ", but only " + std::to_string(defined) + " come before it");
        return static_cast<std::int64_t>(defined) + n;
    }

    // Appends the corners to the shared list and records their count even when it is below three,
    // so that sizes and corners stay in step. build_mesh leaves such faces out.
    void face(Words &words)
    {
        std::uint32_t size = 0;
        for (std::string_view w; words.next(w); ++size) {
            Corner c;
            std::string_view parts[3];
            std::size_t count = 0;
            // Cuts the word at its slashes into at most three parts; an empty part means the
            // number was left out. "5//7" gives "5", "" and "7", so vt stays absent and vn becomes
            // 6, while "5" alone stops after one part.
            for (std::size_t start = 0; count < 3;) {
                const std::size_t slash = w.find('/', start);
                parts[count++] = w.substr(start, slash == std::string_view::npos ? slash : slash - start);
                if (slash == std::string_view::npos) break;
                start = slash + 1;
            }
            // Each kind is counted in its own array, divided by its own stride, because OBJ
            // numbers the three lists separately.
            c.v = reference(parts[0], file_.positions.size() / 3, "vertex");
            if (count > 1 && !parts[1].empty()) c.vt = reference(parts[1], file_.texcoords.size() / 2, "texture coordinate");
            if (count > 2 && !parts[2].empty()) c.vn = reference(parts[2], file_.normals.size() / 3, "normal");
            file_.corners.push_back(c);
        }
        file_.face_sizes.push_back(size);
        file_.face_lines.push_back(line_);
    }

    const std::string &path_;
    ObjFile &file_;
    std::size_t line_ = 0;
};

// Must run once the whole file has been read, since faces may refer to elements further down, and
// before build_mesh, which indexes the arrays without testing bounds.
void check_references(const std::string &path, const ObjFile &file)
{
    const std::size_t vertices = file.positions.size() / 3, texcoords = file.texcoords.size() / 2,
                      normals = file.normals.size() / 3;
    std::size_t corner = 0;
    for (std::size_t f = 0; f < file.face_sizes.size(); ++f)
        for (std::uint32_t k = 0; k < file.face_sizes[f]; ++k, ++corner) {
            const Corner &c = file.corners[corner];
            const std::size_t line = file.face_lines[f];
            // Adding 1 brings the number back to the file's own counting, for the check and for
            // its message.
            check_vertex_number(path, line, "a face", c.v + 1, vertices, 1);
            auto check = [&](std::int64_t value, std::size_t count, const char *kind) {
                // The absent case has to be tested first: cast to an unsigned type, -1 would be
                // larger than any count.
                if (value == absent || static_cast<std::size_t>(value) < count) return;
                input_error(path, line,
                            std::string("a face refers to ") + kind + " " + std::to_string(value + 1) +
                                ", but the file has " + std::to_string(count));
            };
            check(c.vt, texcoords, "texture coordinate");
            check(c.vn, normals, "normal");
        }
}

// One mesh vertex per distinct corner; texture coordinates and normals only when every corner has them.
MeshData build_mesh(const ObjFile &file)
{
    // An empty corner list must give false here, or the loop would leave both true with nothing to
    // support them.
    bool all_texcoords = !file.corners.empty(), all_normals = !file.corners.empty();
    for (const Corner &c : file.corners) {
        all_texcoords = all_texcoords && c.vt != absent;
        all_normals = all_normals && c.vn != absent;
    }
    MeshData mesh;
    std::vector<std::uint32_t> ids(file.corners.size());
    // With positions alone the file's numbering can serve as it is, without the map. Vertices no
    // face uses come along and are left to drop_unused_vertices.
    if (!all_texcoords && !all_normals) {
        mesh.positions = file.positions;
        for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::uint32_t>(file.corners[i].v);
    } else {
        // Here one position may need several mesh vertices: a cube with 8 positions and one normal
        // per side has 3 normals at each position, so 24 distinct corners.
        std::unordered_map<Corner, std::uint32_t, CornerHash> seen;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            Corner key = file.corners[i];
            // A partly given attribute is dropped for the whole mesh, so it must leave the key
            // too, or corners that end up identical would become separate vertices.
            if (!all_texcoords) key.vt = absent;
            if (!all_normals) key.vn = absent;
            // The map's size before insertion is the number of the next mesh vertex. This holds
            // because each fresh key appends exactly one vertex below; a known key keeps its
            // earlier number.
            auto [it, fresh] = seen.emplace(key, static_cast<std::uint32_t>(seen.size()));
            ids[i] = it->second;
            if (!fresh) continue;
            const float *p = &file.positions[3 * key.v];
            mesh.positions.insert(mesh.positions.end(), p, p + 3);
            if (all_texcoords) mesh.texcoords.insert(mesh.texcoords.end(), &file.texcoords[2 * key.vt], &file.texcoords[2 * key.vt] + 2);
            if (all_normals) mesh.normals.insert(mesh.normals.end(), &file.normals[3 * key.vn], &file.normals[3 * key.vn] + 3);
        }
    }
    // Triangulation reads the positions, so it has to wait until they are complete.
    std::size_t corner = 0;
    for (std::uint32_t size : file.face_sizes) {
        if (size >= 3)  // points and lines are not surface
            triangulate_polygon(std::vector<std::uint32_t>(ids.begin() + corner, ids.begin() + corner + size),
                                mesh.positions, mesh.indices);
        // Advances over skipped faces as well; otherwise the next face would start at the wrong
        // corner.
        corner += size;
    }
    return mesh;
}

}  // namespace

// Joins continued lines into statements, hands them to the parser, then checks the references and
// builds the mesh.
MeshData read_obj(const std::string &path, std::string_view text)
{
    ObjFile file;
    ObjParser parser(path, file);
    LineReader lines(text);
    std::string joined;  // a statement continued over lines ending in a backslash
    std::size_t first_line = 0;
    while (lines.next()) {
        const std::string_view line = before_comment(lines.line(), '#');
        // The comment is cut off first, so a backslash inside it does not continue the line.
        if (!line.empty() && line.back() == '\\') {
            if (joined.empty()) first_line = lines.number();
            // The space keeps the words on both sides apart. It also makes joined non-empty even
            // after a line holding just a backslash, and the tests below take non-empty to mean
            // that a statement is pending.
            joined.append(line.substr(0, line.size() - 1)).push_back(' ');
            continue;
        }
        if (joined.empty()) {
            parser.statement(line, lines.number());
        } else {
            joined.append(line);
            parser.statement(joined, first_line);
            joined.clear();
        }
    }
    // The last line may itself end in a backslash, leaving a statement no later line has finished.
    if (!joined.empty()) parser.statement(joined, first_line);
    check_references(path, file);
    MeshData mesh = build_mesh(file);
    // Faces of one or two corners give no indices, so a file with nothing else ends here too.
    if (mesh.indices.empty()) no_faces_error(path, file.positions.size() / 3);
    drop_unused_vertices(mesh);
    return mesh;
}
