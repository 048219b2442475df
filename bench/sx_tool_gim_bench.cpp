// The whole `sarnix gim` of a closed, irregular mesh of about 10^5 triangles, at 257^2 and 1025^2
// texels: the tool runs as a user runs it, and reports the seconds of each of its stages, which
// become the benchmark's counters.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench_meshes.h"
#include "support/shape_meshes.h"

namespace {

namespace fs = std::filesystem;

// The geodesic sphere of ~10^5 triangles with flipped edges, moved vertices and shuffled order.
const fs::path &mesh_file()
{
    static const fs::path path = [] {
        TestMesh mesh = bench::geodesic_sphere(1);
        make_irregular(mesh, Irregularity{});
        const fs::path file = fs::temp_directory_path() / ("sarnix-gim-bench-" + std::to_string(::getpid()) + ".off");
        std::ofstream out(file);
        out << "OFF\n" << mesh.vertex_count() << " " << mesh.triangle_count() << " 0\n";
        for (unsigned v = 0; v < mesh.vertex_count(); ++v)
            out << mesh.positions[3 * v] << " " << mesh.positions[3 * v + 1] << " " << mesh.positions[3 * v + 2] << "\n";
        for (int t = 0; t < mesh.triangle_count(); ++t)
            out << "3 " << mesh.indices[3 * t] << " " << mesh.indices[3 * t + 1] << " " << mesh.indices[3 * t + 2] << "\n";
        return file;
    }();
    return path;
}

void BM_ToolGim(benchmark::State &state)
{
    const fs::path input = mesh_file();
    const fs::path out = input.parent_path() / ("sarnix-gim-bench-" + std::to_string(::getpid()) + "-out");
    const std::string command = std::string("'") + SARNIX_TOOL + "' gim '" + input.string() + "' -q --no-preview --size " +
                                std::to_string(state.range(0)) + " -o '" + out.string() + "'";
    nlohmann::json seconds;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("sarnix gim failed");
            break;
        }
        std::ifstream in(out.string() + ".json");
        const nlohmann::json doc = nlohmann::json::parse(in);
        seconds = doc["seconds"];
        state.counters["triangles"] = doc["input"]["faces"].get<double>();
    }
    for (const auto &[stage, value] : seconds.items()) state.counters[stage + "_s"] = value.get<double>();
    for (const char *suffix : {".json", "-position.png", "-normal.png"}) fs::remove(out.string() + suffix);
}

BENCHMARK(BM_ToolGim)->Arg(257)->Arg(1025)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
