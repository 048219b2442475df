// Running the sarnix tool as a user would, and reading back what it writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_meshes.h"

struct ToolRun {
    int exit_code = -1;
    std::string out, err;
};

// Runs the tool with the arguments in the directory; with stderr_terminal its standard error is
// a pseudo-terminal, otherwise a pipe. A memory limit (bytes of address space) applies when not 0.
ToolRun run_tool(const std::vector<std::string> &args, const std::filesystem::path &dir, bool stderr_terminal = false,
                 std::size_t memory_limit = 0);

// Starts the tool in the background with both output streams going to the file; returns its process id.
int start_tool(const std::vector<std::string> &args, const std::filesystem::path &dir,
               const std::filesystem::path &output);
// Waits for a tool started in the background; its exit code, or 128 + the signal that ended it.
int wait_tool(int pid);

enum class MeshFormat { obj, off, ply, stl, gltf };
const char *extension(MeshFormat format);

// Writes the mesh in the format; texcoords (2 per vertex) only go into OBJ files, normals (3 per
// vertex) only into glTF files.
void write_mesh_file(const TestMesh &mesh, MeshFormat format, const std::filesystem::path &path,
                     const std::vector<float> &texcoords = {}, const std::vector<float> &normals = {});

// An OBJ file as the tool writes it: groups of vertices with vt (and vn) and faces.
struct ObjGroup {
    std::string name;
    std::vector<float> positions, texcoords, normals;  // 3, 2, 3 per vertex of the group
    std::vector<long> corners;                          // 3 per face, indices into the group's vertices
};
std::vector<ObjGroup> read_obj(const std::filesystem::path &path);

// The three stretch figures of a parameterization, normalized as the library reports them.
struct Stretch {
    double max = 0, rms = 0, combined = 0;
};
struct PatchStretch {
    Stretch raw;  // before normalization
    double surface_area = 0, param_area = 0;
};
PatchStretch patch_stretch(const ObjGroup &group);
Stretch normalized(const PatchStretch &patch);
Stretch whole_mesh_stretch(const std::vector<PatchStretch> &patches);

// Empty when the text is well-formed XML with one root element, else what is wrong.
std::string xml_problem(const std::string &text);

std::string read_file(const std::filesystem::path &path);
// The names of the entries of the directory, sorted.
std::vector<std::string> entries(const std::filesystem::path &dir);
