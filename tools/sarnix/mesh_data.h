// Triangle meshes as the tool holds them between file, library and writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MeshData {
    std::vector<float> positions;   // 3 floats per vertex
    std::vector<float> normals;     // 3 per vertex, or empty
    std::vector<float> texcoords;   // 2 per vertex, or empty
    std::vector<std::uint32_t> indices;  // 3 per triangle
    std::size_t vertex_count() const { return positions.size() / 3; }
    std::size_t triangle_count() const { return indices.size() / 3; }
};

// A failure the tool reports with one line and ends on with its exit code.
struct ToolError {
    int exit_code;
    std::string message;
};

// Exit codes of the sarnix command.
enum ExitCode : int {
    exit_ok = 0,
    exit_internal = 1,     // the library could not be set up (memory)
    exit_usage = 2,        // bad command line or option out of range
    exit_input = 3,        // missing, unreadable or unknown mesh file
    exit_rejected = 4,     // the library rejected the mesh or could not cut it
    exit_param_failed = 5, // a patch got no parameterization
    exit_output = 6,       // an output file could not be written
    exit_batch_failed = 7, // one or more files of a batch failed
    exit_faulty_map = 8,   // the files were written, but the map has folded or zero-area triangles
};
