/*
 * Helpers shared by the mesh readers: checks that turn bad vertex numbers, non-finite coordinates
 * and missing faces into errors naming the place, a compaction of the vertex arrays, and reading
 * of binary values in either byte order. The compaction uses the triangles' vertex numbers as
 * array indices without testing them, so the number checks have to come first.
 */
#include "mesh_readers.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "text_input.h"

void check_vertex_number(const std::string &path, std::size_t line, const std::string &face, long long number,
                         std::size_t count, int first)
{
    // The difference is taken only once number >= first holds, so the cast never sees a negative
    // value. With 8 vertices and first = 1, number 8 gives 7 and passes, while 9 gives 8 and is
    // rejected.
    if (number >= first && static_cast<unsigned long long>(number - first) < count) return;
    const std::string numbering = "vertices are numbered from " + std::to_string(first);
    if (number < first) input_error(path, line, face + " refers to vertex " + std::to_string(number) + "; " + numbering);
    // Left out for count 0, where count - 1 would wrap around when first is 0.
    const std::string range =
        count ? " (" + std::to_string(first) + " to " + std::to_string(count - 1 + first) + ")" : "";
    input_error(path, line,
                face + " refers to vertex " + std::to_string(number) + ", but the file has " + std::to_string(count) +
                    (count == 1 ? " vertex" : " vertices") + range);
}

void check_finite_position(const std::string &path, std::size_t line, std::size_t number, const float *xyz)
{
    for (int c = 0; c < 3; ++c)
        if (!std::isfinite(xyz[c])) {
            char text[16];
            const auto end = std::to_chars(text, text + sizeof text, xyz[c]).ptr;
            input_error(path, line,
                        "vertex " + std::to_string(number) + " has a coordinate that is not a finite number (" +
                            std::string(text, end) + ")");
        }
}

void no_faces_error(const std::string &path, std::size_t vertex_count)
{
    if (vertex_count == 0) input_error(path, 0, "contains no vertices and no faces");
    input_error(path, 0,
                "has " + std::to_string(vertex_count) + (vertex_count == 1 ? " vertex" : " vertices") +
                    " but no faces (points or lines only); a triangle mesh is needed");
}

void drop_unused_vertices(MeshData &mesh)
{
    constexpr std::uint32_t unused = UINT32_MAX;
    std::vector<std::uint32_t> renumbered(mesh.vertex_count(), unused);
    for (std::uint32_t v : mesh.indices) renumbered[v] = 0;
    std::uint32_t next = 0;
    // Compacts in place: next never exceeds v, so a move overwrites only slots already dealt with.
    // With 4 vertices and the one triangle 0 2 3, vertex 2 moves to slot 1 and vertex 3 to slot 2,
    // and the indices become 0 1 2.
    for (std::size_t v = 0; v < renumbered.size(); ++v) {
        if (renumbered[v] == unused) continue;
        renumbered[v] = next;
        auto move = [&](std::vector<float> &values, std::size_t size) {
            for (std::size_t c = 0; c < size; ++c) values[size * next + c] = values[size * v + c];
        };
        move(mesh.positions, 3);
        if (!mesh.normals.empty()) move(mesh.normals, 3);
        if (!mesh.texcoords.empty()) move(mesh.texcoords, 2);
        ++next;
    }
    mesh.positions.resize(3 * std::size_t(next));
    if (!mesh.normals.empty()) mesh.normals.resize(3 * std::size_t(next));
    if (!mesh.texcoords.empty()) mesh.texcoords.resize(2 * std::size_t(next));
    for (std::uint32_t &v : mesh.indices) v = renumbered[v];
}

bool ByteReader::read(void *value, std::size_t size)
{
    // A short read leaves both the value and the position as they were.
    if (rest_.size() < size) return false;
    auto *bytes = static_cast<char *>(value);
    std::memcpy(bytes, rest_.data(), size);
    // All size bytes are reversed as one unit, so a call must read a single value, not an array:
    // 01 02 03 04 becomes 04 03 02 01.
    if (little_ != (std::endian::native == std::endian::little))
        for (std::size_t i = 0; i < size / 2; ++i) std::swap(bytes[i], bytes[size - 1 - i]);
    rest_.remove_prefix(size);
    return true;
}
