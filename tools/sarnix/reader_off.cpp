// OFF: a keyword line ([ST][C][N]OFF, optionally BINARY), the counts, one vertex per line and
// one face per line (its corner count, the corners from 0, then colours the tool ignores).
#include <vector>

#include "mesh_readers.h"
#include "polygon.h"
#include "text_input.h"

namespace {

// What the keyword line says about the layout of a vertex. The counts are filled in for text
// files; a binary file carries its own at the start of the body.
struct OffHeader {
    bool texcoords = false, colours = false, normals = false, binary = false;
    bool more_dimensions = false;  // 4OFF, nOFF
    long long vertices = 0, faces = 0;
};

// Hands out the meaningful lines of the file and reports errors at the current one. It keeps a
// reference to the path, which must outlive it.
class OffText {
  public:
    OffText(const std::string &path, std::string_view text) : path_(path), lines_(text) {}

    // The next line with something on it other than a comment; false at the end.
    bool next()
    {
        while (lines_.next())
            if (!Words(before_comment(lines_.line(), '#')).at_end()) return true;
        return false;
    }
    std::string_view line() const { return before_comment(lines_.line(), '#'); }
    std::size_t number() const { return lines_.number(); }
    // What follows the current line, comments and all. For a binary file that is the body,
    // provided no line after the keyword line has been taken.
    std::string_view rest() const { return lines_.rest(); }
    [[noreturn]] void fail(const std::string &what) const { input_error(path_, number(), what); }
    [[noreturn]] void fail_format(const std::string &what) const { format_error(path_, "off", number(), what); }

  private:
    const std::string &path_;
    LineReader lines_;
};

// The keyword's prefixes in the order OFF allows them.
bool parse_keyword(std::string_view word, OffHeader &h, std::string_view &after)
{
    // Everything before "OFF" is prefix and everything behind it is left to the caller.
    const std::size_t at = word.find("OFF");
    if (at == std::string_view::npos) return false;
    std::string_view prefix = word.substr(0, at);
    // Removes p from the front of the prefix if it stands there. As each is tried once and in
    // order, "CNOFF" sets colours and normals, while "NCOFF" leaves a "C" over and is refused.
    auto take = [&prefix](std::string_view p) {
        if (prefix.substr(0, p.size()) != p) return false;
        prefix.remove_prefix(p.size());
        return true;
    };
    h.texcoords = take("ST");
    h.colours = take("C");
    h.normals = take("N");
    after = word.substr(at + 3);
    h.more_dimensions = !prefix.empty();
    return prefix.empty() || prefix == "4" || prefix == "n" || prefix == "4n";
}

// Takes the lines up to the counts and leaves the reader on the last of them, so the next line
// taken is the first vertex.
OffHeader read_header(OffText &text)
{
    OffHeader h;
    if (!text.next()) text.fail_format("the file holds only comments");
    Words words(text.line());
    std::string_view word, after;
    words.next(word);
    long long probe = 0;
    // A first word that is a number means the keyword is missing; such a file is read as plain
    // OFF, with positions alone.
    if (!parse_integer(word, probe)) {
        if (!parse_keyword(word, h, after)) text.fail_format("it does not begin with the keyword OFF");
        if (h.more_dimensions)
            text.fail("has vertices of more than three dimensions (" + quoted(word) + "); only 3D meshes can be read");
    } else {
        after = word;  // no keyword: the line starts with the counts
    }
    std::vector<long long> counts;
    auto take_count = [&](std::string_view w) {
        long long value = 0;
        if (!parse_integer(w, value) || value < 0)
            text.fail_format(quoted(w) + " is not a vertex or face count");
        counts.push_back(value);
    };
    // Either the first count of a file without keyword, or text written directly behind it, as in
    // "OFF8 6 12", where "8" is the vertex count.
    if (!after.empty()) take_count(after);
    for (std::string_view w; words.next(w);) {
        // Returns before any further line is taken, because the bytes after this one are no longer
        // text.
        if (w == "BINARY" && counts.empty()) {
            h.binary = true;
            return h;
        }
        take_count(w);
    }
    // The counts may stand on the keyword line, on the next or be spread over several. Two are
    // enough; a third, the edge count, is accepted and not used.
    while (counts.size() < 2) {
        if (!text.next()) text.fail_format("ends before the vertex and face counts");
        Words more(text.line());
        for (std::string_view w; more.next(w);) take_count(w);
    }
    h.vertices = counts[0];
    h.faces = counts[1];
    return h;
}

std::string face_name(long long f)
{
    return "face " + std::to_string(f);
}

// Shared by the text and binary bodies. The vertices must all be in the mesh already, since
// corners are checked against its vertex count and the polygon is split by its positions.
void add_face(const std::string &path, std::size_t line, long long f, const std::vector<long long> &corners,
              MeshData &mesh)
{
    // This comes before the check, so the corner numbers of points and lines are not looked at.
    if (corners.size() < 3) return;  // points and lines are not surface
    std::vector<std::uint32_t> polygon;
    for (long long c : corners) {
        check_vertex_number(path, line, face_name(f), c, mesh.vertex_count(), 0);
        polygon.push_back(static_cast<std::uint32_t>(c));
    }
    triangulate_polygon(std::move(polygon), mesh.positions, mesh.indices);
}

void read_text_body(const std::string &path, OffText &text, const OffHeader &h, MeshData &mesh)
{
    // The header's counts bound the loops and nothing is reserved from them, so a huge count in a
    // short file ends in the error below, not in a huge allocation.
    for (long long v = 0; v < h.vertices; ++v) {
        if (!text.next())
            input_error(path, 0, "ends after " + std::to_string(v) + " of its " + std::to_string(h.vertices) + " vertices");
        Words words(text.line());
        std::vector<float> values;
        for (std::string_view w; words.next(w);) {
            float x = 0;
            if (!parse_float(w, x)) text.fail("vertex " + std::to_string(v) + ": " + quoted(w) + " is not a number");
            values.push_back(x);
        }
        // Colours are not counted, as their number per vertex varies. With normals and texture
        // coordinates 3 + 3 + 2 = 8 numbers are needed.
        const std::size_t needed = 3 + (h.normals ? 3 : 0) + (h.texcoords ? 2 : 0);
        if (values.size() < needed)
            text.fail("vertex " + std::to_string(v) + " has " + std::to_string(values.size()) + " numbers, " +
                      std::to_string(needed) + " are needed");
        check_finite_position(path, text.number(), static_cast<std::size_t>(v), values.data());
        mesh.positions.insert(mesh.positions.end(), values.begin(), values.begin() + 3);
        if (h.normals) mesh.normals.insert(mesh.normals.end(), values.begin() + 3, values.begin() + 6);
        // Texture coordinates are taken from the end of the line, which steps over colours of any
        // length. In "x y z r g b a s t" the last two are s and t.
        if (h.texcoords) mesh.texcoords.insert(mesh.texcoords.end(), values.end() - 2, values.end());
    }
    for (long long f = 0; f < h.faces; ++f) {
        if (!text.next())
            input_error(path, 0, "ends after " + std::to_string(f) + " of its " + std::to_string(h.faces) + " faces");
        Words words(text.line());
        std::string_view w;
        long long n = 0;
        words.next(w);
        if (!parse_integer(w, n) || n < 0) text.fail(face_name(f) + ": " + quoted(w) + " is not a corner count");
        std::vector<long long> corners;
        // Reads just the n corners; whatever follows on the line, such as colours, stays unread.
        for (long long k = 0; k < n; ++k) {
            long long c = 0;
            if (!words.next(w))
                text.fail(face_name(f) + " lists " + std::to_string(k) + " of its " + std::to_string(n) + " corners");
            if (!parse_integer(w, c)) text.fail(face_name(f) + ": " + quoted(w) + " is not a vertex number");
            corners.push_back(c);
        }
        add_face(path, text.number(), f, corners, mesh);
    }
}

// Binary OFF: big-endian 32-bit counts, floats and face lists, each face followed by its colour.
void read_binary_body(const std::string &path, std::string_view bytes, const OffHeader &h, MeshData &mesh)
{
    // Without colours a vertex has a fixed size, on which the reading below depends.
    if (h.colours) input_error(path, 0, "binary OFF with vertex colours cannot be read; write it as text");
    // The second argument is the little-endian flag; false selects big-endian.
    ByteReader in(bytes, false);
    std::int32_t counts[3];
    // The third count, of edges, is read to move past it and not used again.
    for (std::int32_t &c : counts)
        if (!in.read(&c, 4) || c < 0) format_error(path, "off", 0, "the binary counts are missing");
    const std::size_t per_vertex = 3 + (h.normals ? 3 : 0) + (h.texcoords ? 2 : 0);
    for (std::int32_t v = 0; v < counts[0]; ++v) {
        // Room for the longest vertex: 3 position, 3 normal and 2 texture numbers.
        float values[8];
        for (std::size_t k = 0; k < per_vertex; ++k)
            if (!in.read(&values[k], 4))
                input_error(path, 0, "ends after " + std::to_string(v) + " of its " + std::to_string(counts[0]) + " vertices");
        check_finite_position(path, 0, static_cast<std::size_t>(v), values);
        mesh.positions.insert(mesh.positions.end(), values, values + 3);
        if (h.normals) mesh.normals.insert(mesh.normals.end(), values + 3, values + 6);
        if (h.texcoords) mesh.texcoords.insert(mesh.texcoords.end(), values + per_vertex - 2, values + per_vertex);
    }
    for (std::int32_t f = 0; f < counts[1]; ++f) {
        const std::string ended = "ends after " + std::to_string(f) + " of its " + std::to_string(counts[1]) + " faces";
        std::int32_t n = 0, colour_count = 0;
        if (!in.read(&n, 4) || n < 0) input_error(path, 0, ended);
        std::vector<long long> corners;
        for (std::int32_t k = 0; k < n; ++k) {
            std::int32_t c = 0;
            if (!in.read(&c, 4)) input_error(path, 0, ended);
            corners.push_back(c);
        }
        // The colour has to be consumed although it is ignored: the next face starts right behind
        // it, with no separator to find it by.
        if (!in.read(&colour_count, 4) || colour_count < 0) input_error(path, 0, ended);
        for (std::int32_t k = 0; k < colour_count; ++k) {
            // Only the width of 4 bytes matters here.
            float ignored;
            if (!in.read(&ignored, 4)) input_error(path, 0, ended);
        }
        add_face(path, 0, f, corners, mesh);
    }
}

}  // namespace

// The header decides which body reader runs. Both fill the same mesh, so the closing checks are
// shared.
MeshData read_off(const std::string &path, std::string_view text)
{
    OffText off(path, text);
    const OffHeader h = read_header(off);
    MeshData mesh;
    // Relies on read_header having stopped at the keyword line, so that rest() starts at the
    // binary counts.
    if (h.binary) read_binary_body(path, off.rest(), h, mesh);
    else read_text_body(path, off, h, mesh);
    if (mesh.indices.empty()) no_faces_error(path, mesh.vertex_count());
    drop_unused_vertices(mesh);
    return mesh;
}
