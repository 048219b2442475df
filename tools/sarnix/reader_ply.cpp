// PLY, as text or binary of either byte order: the vertex element's x, y, z (and normals and
// texture coordinates when present) and the face element's vertex_indices lists, numbered from 0.
// Other elements and properties are read over.
#include <cstring>
#include <vector>

#include "mesh_readers.h"
#include "polygon.h"
#include "text_input.h"

namespace {

// A PLY number type under its two names, with what is needed to find its width and decode it.
struct ScalarType {
    const char *names[2];
    std::size_t size;
    bool floating, is_signed;
};

constexpr ScalarType scalar_types[] = {
    {{"char", "int8"}, 1, false, true},     {{"uchar", "uint8"}, 1, false, false},
    {{"short", "int16"}, 2, false, true},   {{"ushort", "uint16"}, 2, false, false},
    {{"int", "int32"}, 4, false, true},     {{"uint", "uint32"}, 4, false, false},
    {{"float", "float32"}, 4, true, true},  {{"double", "float64"}, 8, true, true},
};

// The pointers lead into the constant table, so they stay valid for as long as the program runs;
// null means an unknown name.
const ScalarType *find_type(std::string_view name)
{
    for (const ScalarType &t : scalar_types)
        if (name == t.names[0] || name == t.names[1]) return &t;
    return nullptr;
}

// For a list, type is that of the entries and count_type that of the length in front of them.
struct Property {
    std::string name;
    const ScalarType *type = nullptr;
    const ScalarType *count_type = nullptr;  // set for lists
};

// The order of the properties is the order of their values within each record, so it must be kept.
struct Element {
    std::string name;
    long long count = 0;
    std::vector<Property> properties;
};

enum class Encoding { ascii, little_endian, big_endian };

struct Header {
    Encoding encoding = Encoding::ascii;
    std::vector<Element> elements;
};

// Takes the reader by reference and leaves it just behind end_header, where the body starts.
Header read_header(const std::string &path, LineReader &lines)
{
    auto fail = [&](const std::string &what) { format_error(path, "ply", lines.number(), what); };
    if (!lines.next() || lines.line() != "ply") format_error(path, "ply", 0, "it does not begin with 'ply'");
    Header h;
    bool format_seen = false;
    while (true) {
        if (!lines.next()) format_error(path, "ply", 0, "the header has no end_header line");
        Words words(lines.line());
        // Declared inside the loop so that they start empty on each line: a missing word then
        // fails as an unknown format, version or type instead of repeating an earlier one.
        std::string_view keyword, a, b, c, d;
        if (!words.next(keyword)) continue;
        if (keyword == "end_header") break;
        if (keyword == "comment" || keyword == "obj_info") continue;
        if (keyword == "format") {
            words.next(a);
            words.next(b);
            if (a == "ascii") h.encoding = Encoding::ascii;
            else if (a == "binary_little_endian") h.encoding = Encoding::little_endian;
            else if (a == "binary_big_endian") h.encoding = Encoding::big_endian;
            else fail("unknown format " + quoted(a));
            // A missing version is refused as well, since b is then empty.
            if (b != "1.0") fail("unknown version " + quoted(b));
            format_seen = true;
        } else if (keyword == "element") {
            Element e;
            if (!words.next(a) || !words.next(b) || !parse_integer(b, e.count) || e.count < 0)
                fail("an element needs a name and a count");
            e.name = std::string(a);
            h.elements.push_back(std::move(e));
        } else if (keyword == "property") {
            // A property belongs to the element line above it, so there must be one.
            if (h.elements.empty()) fail("a property before the first element");
            Property p;
            words.next(a);
            if (a == "list") {
                words.next(b);
                words.next(c);
                words.next(d);
                p.count_type = find_type(b);
                p.type = find_type(c);
                // The length of a list must be a whole number, so floating count types are
                // refused.
                if (!p.count_type || !p.type || p.count_type->floating) fail("unknown list types " + quoted(b) + ", " + quoted(c));
                p.name = std::string(d);
            } else {
                words.next(b);
                p.type = find_type(a);
                if (!p.type) fail("unknown property type " + quoted(a));
                p.name = std::string(b);
            }
            h.elements.back().properties.push_back(std::move(p));
        } else {
            fail(quoted(lines.line()) + " is not a header line");
        }
    }
    if (!format_seen) format_error(path, "ply", 0, "the header has no format line");
    return h;
}

// The values of the body, one after the other, as text words or binary numbers.
class Values {
  public:
    // The reader is copied at the start of the body. The text and binary readers are both set up
    // from there, but next uses just the one that suits the encoding. words_ starts empty, so the
    // first call takes the first line.
    Values(const std::string &path, const Header &h, LineReader lines)
        : path_(path), ascii_(h.encoding == Encoding::ascii), lines_(lines), words_(std::string_view()),
          bytes_(lines.rest(), h.encoding == Encoding::little_endian)
    {
    }

    // False at the end of the data; `what` names the element for a message on a bad number.
    bool next(const ScalarType &type, double &value, const std::string &what)
    {
        if (!ascii_) return next_binary(type, value);
        std::string_view word;
        // Moves on to further lines until a word turns up, so blank lines are passed over and a
        // record may run over several lines.
        while (!words_.next(word)) {
            if (!lines_.next()) return false;
            words_ = Words(lines_.line());
        }
        long long whole = 0;
        float single = 0;
        // A double holds each 32-bit integer exactly. A word like "3.0" is refused for a
        // whole-number type.
        if (!type.floating && parse_integer(word, whole)) value = static_cast<double>(whole);
        else if (type.floating && parse_float(word, single)) value = single;
        else input_error(path_, lines_.number(), what + ": " + quoted(word) + " is not " + (type.floating ? "a number" : "a whole number"));
        return true;
    }
    // Binary data has no lines, so 0 is returned for them.
    std::size_t line() const { return ascii_ ? lines_.number() : 0; }

  private:
    bool next_binary(const ScalarType &type, double &value)
    {
        unsigned char bytes[8];
        if (!bytes_.read(bytes, type.size)) return false;
        // The argument only selects the type to decode as. Copying the bytes avoids reading them
        // through a pointer of another type.
        auto as = [&bytes]<typename T>(T) {
            T v;
            std::memcpy(&v, bytes, sizeof v);
            return static_cast<double>(v);
        };
        switch (type.size) {
        case 1: value = type.is_signed ? as(std::int8_t{}) : as(std::uint8_t{}); break;
        case 2: value = type.is_signed ? as(std::int16_t{}) : as(std::uint16_t{}); break;
        case 4: value = type.floating ? as(float{}) : type.is_signed ? as(std::int32_t{}) : as(std::uint32_t{}); break;
        // double is the one type of 8 bytes in the table, so the size alone settles it.
        default: value = as(double{}); break;
        }
        return true;
    }

    const std::string &path_;
    bool ascii_;
    LineReader lines_;
    Words words_;
    ByteReader bytes_;
};

// Where the interesting properties of the vertex element are, by position.
struct VertexLayout {
    int position[3] = {-1, -1, -1}, normal[3] = {-1, -1, -1}, texcoord[2] = {-1, -1};
};

VertexLayout vertex_layout(const Element &e)
{
    VertexLayout layout;
    // Lists are passed over even if the name fits, since they hold no single value.
    auto find = [&e](const char *name) {
        for (std::size_t i = 0; i < e.properties.size(); ++i)
            if (!e.properties[i].count_type && e.properties[i].name == name) return static_cast<int>(i);
        return -1;
    };
    const char *axes[3] = {"x", "y", "z"}, *normals[3] = {"nx", "ny", "nz"};
    for (int c = 0; c < 3; ++c) {
        layout.position[c] = find(axes[c]);
        layout.normal[c] = find(normals[c]);
    }
    const char *pairs[][2] = {{"u", "v"}, {"s", "t"}, {"texture_u", "texture_v"}, {"texture_s", "texture_t"}};
    // The first naming with both halves present wins, so u is never combined with t. Both indexes
    // are set together, which is why testing the first is enough.
    for (const auto &pair : pairs)
        if (layout.texcoord[0] < 0 && find(pair[0]) >= 0 && find(pair[1]) >= 0) {
            layout.texcoord[0] = find(pair[0]);
            layout.texcoord[1] = find(pair[1]);
        }
    return layout;
}

// Gives the position of the corner list among the properties, or -1. A scalar with one of these
// names does not count.
int face_list(const Element &e)
{
    for (std::size_t i = 0; i < e.properties.size(); ++i)
        if (e.properties[i].count_type && (e.properties[i].name == "vertex_indices" || e.properties[i].name == "vertex_index"))
            return static_cast<int>(i);
    return -1;
}

// Holds the faces until the whole body is read, because the face element may stand before the
// vertices it refers to. The corners run on without gaps, and sizes tells how many belong to each
// face.
struct Faces {
    std::vector<long long> corners;
    std::vector<std::uint32_t> sizes;
    std::vector<std::size_t> lines;
};

}  // namespace

// Walks the elements in header order, which is also the order of the data, collecting vertices
// directly and faces for later. Elements of no interest are read too, since that is the only way
// to reach the next one.
MeshData read_ply(const std::string &path, std::string_view text)
{
    LineReader lines(text);
    const Header h = read_header(path, lines);
    Values values(path, h, lines);
    MeshData mesh;
    Faces faces;
    bool has_vertices = false, has_faces = false;
    for (const Element &e : h.elements) {
        // Only the first element of each name is used; a second one is read over like any other.
        const bool vertex = e.name == "vertex" && !has_vertices, face = e.name == "face" && !has_faces;
        const VertexLayout layout = vertex_layout(e);
        const bool normals = layout.normal[0] >= 0 && layout.normal[1] >= 0 && layout.normal[2] >= 0;
        const bool texcoords = layout.texcoord[0] >= 0;
        if (vertex && (layout.position[0] < 0 || layout.position[1] < 0 || layout.position[2] < 0))
            format_error(path, "ply", 0, "the vertex element has no x, y and z");
        const int list = face ? face_list(e) : -1;
        if (face && list < 0) format_error(path, "ply", 0, "the face element has no vertex_indices list");
        has_vertices = has_vertices || vertex;
        has_faces = has_faces || face;
        for (long long n = 0; n < e.count; ++n) {
            const std::string what = e.name + " " + std::to_string(n);
            const std::string ended = "ends in " + e.name + " " + std::to_string(n) + " of its " + std::to_string(e.count);
            // One vertex in fixed places whatever the property order: position in 0 to 2, normal
            // in 3 to 5, texture coordinates in 6 and 7. Properties declared as "z, x, y" thus
            // still land as x, y, z.
            double record[3 + 3 + 2] = {};
            std::size_t first_line = 0;
            for (std::size_t i = 0; i < e.properties.size(); ++i) {
                const Property &p = e.properties[i];
                double value = 0;
                if (!p.count_type) {
                    if (!values.next(*p.type, value, what)) input_error(path, 0, ended);
                    // A record may span lines, so errors point to the one holding its first value.
                    if (i == 0) first_line = values.line();
                    for (int c = 0; c < 3; ++c) {
                        if (layout.position[c] == int(i)) record[c] = value;
                        if (layout.normal[c] == int(i)) record[3 + c] = value;
                    }
                    for (int c = 0; c < 2; ++c)
                        if (layout.texcoord[c] == int(i)) record[6 + c] = value;
                    continue;
                }
                if (!values.next(*p.count_type, value, what)) input_error(path, 0, ended);
                if (i == 0) first_line = values.line();
                if (value < 0) input_error(path, values.line(), what + ": a list cannot have " + std::to_string(static_cast<long long>(value)) + " entries");
                // The length is saved here because value is overwritten by the entries below.
                const long long size = static_cast<long long>(value);
                for (long long k = 0; k < size; ++k) {
                    if (!values.next(*p.type, value, what)) input_error(path, 0, ended);
                    // list is -1 outside the face element, so the entries of other lists are read
                    // and dropped.
                    if (int(i) == list) faces.corners.push_back(static_cast<long long>(value));
                }
                if (int(i) == list) {
                    faces.sizes.push_back(static_cast<std::uint32_t>(size));
                    faces.lines.push_back(first_line);
                }
            }
            // Other elements may have filled the record too, if they have a property called x, for
            // instance; this is where it is discarded.
            if (!vertex) continue;
            float xyz[3];
            for (int c = 0; c < 3; ++c) xyz[c] = static_cast<float>(record[c]);
            check_finite_position(path, first_line, static_cast<std::size_t>(n), xyz);
            mesh.positions.insert(mesh.positions.end(), xyz, xyz + 3);
            if (normals)
                for (int c = 0; c < 3; ++c) mesh.normals.push_back(static_cast<float>(record[3 + c]));
            if (texcoords)
                for (int c = 0; c < 2; ++c) mesh.texcoords.push_back(static_cast<float>(record[6 + c]));
        }
    }
    // All vertices are known by now, so the corners can be checked against the final count.
    std::size_t corner = 0;
    for (std::size_t f = 0; f < faces.sizes.size(); ++f) {
        std::vector<std::uint32_t> polygon;
        for (std::uint32_t k = 0; k < faces.sizes[f]; ++k) {
            // The index advances for each corner read, including those of faces too small to be
            // triangulated, so the following face starts at its own first corner.
            const long long v = faces.corners[corner++];
            check_vertex_number(path, faces.lines[f], "face " + std::to_string(f), v, mesh.vertex_count(), 0);
            polygon.push_back(static_cast<std::uint32_t>(v));
        }
        if (polygon.size() >= 3) triangulate_polygon(std::move(polygon), mesh.positions, mesh.indices);
    }
    // Also catches a file without a face element, for which the loop above has nothing to do.
    if (mesh.indices.empty()) no_faces_error(path, mesh.vertex_count());
    drop_unused_vertices(mesh);
    return mesh;
}
