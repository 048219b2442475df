// Cutting against construction of the same mesh: the initial cut and the subdivision cut on
// closed meshes (sphere, torus, genus 3) and a disk, at about 10^4, 10^5 and 10^6 triangles.
#include <benchmark/benchmark.h>

#include <chrono>
#include <utility>

#include "bench_meshes.h"
#include "sarnix.h"
#include "support/test_meshes.h"

namespace {

enum Kind { kSphere, kTorus, kGenus3, kGridDisk };

const TestMesh &input(int kind, int size)
{
    return bench::cached_input(kind, size, [](int k, int n) {
        switch (k) {
        case kSphere: return bench::geodesic_sphere(n);
        case kTorus: return bench::torus(n);
        case kGenus3: return bench::genus3(n);
        default: return bench::integer_grid(bench::kGridSide[n], 0.0f, false);
        }
    });
}

// Each cut runs on a mesh freshly built into a new mesh object; that construction is timed
// apart and reported as build_ms, with the ratio of the two.
void run_cut(benchmark::State &state, SXenum cutter)
{
    using Clock = std::chrono::steady_clock;
    const TestMesh &mesh = input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    bench::Session session;
    sxCutterParameteri(SX_CUTTER, static_cast<SXint>(cutter));
    double build_seconds = 0.0, cut_seconds = 0.0;
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        bench::fresh_mesh();
        Clock::time_point start = Clock::now();
        bench::build_mesh(mesh);
        build_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        failed |= sxGetError() != SX_NO_ERROR;
        state.ResumeTiming();
        start = Clock::now();
        sxCut();
        cut_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    failed |= sxGetError() != SX_NO_ERROR;
    if (failed)
        state.SkipWithError("construction or cut failed");
    SXint patches = 0;
    sxGetMeshiv(SX_PATCH_COUNT, &patches);
    double runs = static_cast<double>(state.iterations());
    state.counters["triangles"] = mesh.triangle_count();
    state.counters["patches"] = patches;
    state.counters["build_ms"] = 1e3 * build_seconds / runs;
    state.counters["cut_over_build"] = cut_seconds / build_seconds;
    state.SetItemsProcessed(state.iterations() * mesh.triangle_count());
}

void BM_CutInitial(benchmark::State &state) { run_cut(state, SX_INITIAL_TESSEL); }
void BM_CutSubdivision(benchmark::State &state) { run_cut(state, SX_CATMULL_CLARK_SUBDIVISION); }

// Kinds: 0 geodesic sphere, 1 torus, 2 genus 3, 3 grid disk.
void mesh_kinds(benchmark::internal::Benchmark *b, int size)
{
    b->ArgNames({"kind", "size"});
    for (int kind : {kSphere, kTorus, kGenus3, kGridDisk})
        b->Args({kind, size});
}

const int registered = (bench::register_by_size("BM_CutInitial", BM_CutInitial, mesh_kinds),
                        bench::register_by_size("BM_CutSubdivision", BM_CutSubdivision, mesh_kinds), 0);

} // namespace
