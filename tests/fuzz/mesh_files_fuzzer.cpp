// The tool's mesh file reader on arbitrary bytes. The first byte picks the format (the file's
// extension), the rest is the file. A read either fails with the tool's error or yields
// triangles whose indices name existing vertices with finite positions.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz_host.h"
#include "mesh_loader.h"

namespace {

const char *const kExtensions[] = {"obj", "off", "ply", "stl"};

std::string scratch_path(const char *extension)
{
    static const std::string base =
        (std::filesystem::temp_directory_path() / ("sarnix-fuzz-" + std::to_string(getpid()))).string();
    return base + "." + extension;
}

void check_mesh(const MeshData &mesh)
{
    FUZZ_CHECK(mesh.positions.size() % 3 == 0 && mesh.indices.size() % 3 == 0 && !mesh.indices.empty(),
               "%zu position floats, %zu indices", mesh.positions.size(), mesh.indices.size());
    FUZZ_CHECK(mesh.normals.empty() || mesh.normals.size() == mesh.positions.size(), "%zu normal floats",
               mesh.normals.size());
    FUZZ_CHECK(mesh.texcoords.empty() || mesh.texcoords.size() / 2 == mesh.vertex_count(), "%zu texture floats",
               mesh.texcoords.size());
    for (std::uint32_t index : mesh.indices)
        FUZZ_CHECK(index < mesh.vertex_count(), "index %u of %zu vertices", index, mesh.vertex_count());
    for (float x : mesh.positions)
        FUZZ_CHECK(std::isfinite(x), "position coordinate %g", static_cast<double>(x));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string path = scratch_path(kExtensions[data[0] % 4]);
    std::FILE *file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file, "cannot write %s", path.c_str());
    FUZZ_CHECK(std::fwrite(data + 1, 1, size - 1, file) == size - 1, "short write to %s", path.c_str());
    std::fclose(file);
    try {
        check_mesh(load_mesh_file(path));
    } catch (const ToolError &error) {
        FUZZ_CHECK(error.exit_code == exit_input && !error.message.empty(), "exit code %d: %s", error.exit_code,
                   error.message.c_str());
    }
    std::remove(path.c_str());
    return 0;
}
