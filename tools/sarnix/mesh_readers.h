// The tool's own readers of OBJ, OFF and PLY files, strict about what the faces refer to, and
// what they share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "mesh_data.h"

// Each reader takes the file's bytes and throws ToolError naming the file, the line (or the
// element) and what is wrong. Vertices are numbered as the format numbers them.
MeshData read_obj(const std::string &path, std::string_view text);
MeshData read_off(const std::string &path, std::string_view text);
MeshData read_ply(const std::string &path, std::string_view text);

// Rejects a vertex number of a face outside 0..count-1 (first = 0) or 1..count (first = 1).
// `face` names the face in the message ("face 3").
void check_vertex_number(const std::string &path, std::size_t line, const std::string &face, long long number,
                         std::size_t count, int first);

// Rejects a vertex whose position is not finite; `number` as the format counts.
void check_finite_position(const std::string &path, std::size_t line, std::size_t number, const float *xyz);

// Rejects a file without faces, naming what it has instead.
[[noreturn]] void no_faces_error(const std::string &path, std::size_t vertex_count);

// Removes the vertices no triangle uses, keeping the order of the others.
void drop_unused_vertices(MeshData &mesh);

// Big- or little-endian binary values from a byte range.
class ByteReader {
  public:
    ByteReader(std::string_view bytes, bool little_endian) : rest_(bytes), little_(little_endian) {}
    // False when fewer than `size` bytes are left; otherwise copies them in host order.
    bool read(void *value, std::size_t size);
    std::size_t offset(std::string_view whole) const { return whole.size() - rest_.size(); }

  private:
    std::string_view rest_;
    bool little_;
};
