// Cutting against construction of the same mesh: the initial cut and the subdivision cut on
// closed meshes (sphere, torus, genus 3) and a disk, at about 10^4, 10^5 and 10^6 triangles,
// regular and irregular (jittered, in random vertex and triangle order; random points on a
// disk triangulated); with what each cut allocates and the most it holds at once, per face.
#include <benchmark/benchmark.h>

#include <chrono>
#include <utility>

#include "alloc_tracker.h"
#include "bench_meshes.h"
#include "sarnix.h"
#include "support/test_meshes.h"

namespace {

enum Kind { kSphere, kTorus, kGenus3, kGridDisk, kIrregularTorus, kIrregularGenus3, kRandomDisk };

// Jittered by a fifth of the edge length, vertices and triangles in random order.
TestMesh irregular(TestMesh mesh, unsigned seed)
{
    jitter_vertices(&mesh, 0.2f, seed);
    return make_shuffled(mesh, seed + 1);
}

const TestMesh &input(int kind, int size)
{
    return bench::cached_input(kind, size, [](int k, int n) {
        switch (k) {
        case kSphere: return bench::geodesic_sphere(n);
        case kTorus: return bench::torus(n);
        case kGenus3: return bench::genus3(n);
        case kIrregularTorus: return irregular(bench::torus(n), 31);
        case kIrregularGenus3: return irregular(bench::genus3(n), 37);
        case kRandomDisk: return bench::random_disk(n, true);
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
    HeapScope heap;
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        bench::fresh_mesh();
        Clock::time_point start = Clock::now();
        bench::build_mesh(mesh);
        build_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        failed |= sxGetError() != SX_NO_ERROR;
        heap = HeapScope();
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
    const double faces = mesh.triangle_count();
    state.counters["heap_peak_per_face"] = heap.peak_above_start() / faces;
    state.counters["allocated_per_face"] = heap.allocated() / faces;
    state.counters["allocations_per_face"] = heap.allocations() / faces;
    state.SetItemsProcessed(state.iterations() * mesh.triangle_count());
}

void BM_CutInitial(benchmark::State &state) { run_cut(state, SX_INITIAL_TESSEL); }
void BM_CutSubdivision(benchmark::State &state) { run_cut(state, SX_CATMULL_CLARK_SUBDIVISION); }

// Kinds: 0 geodesic sphere, 1 torus, 2 genus 3, 3 grid disk, 4 irregular torus, 5 irregular
// genus 3, 6 shuffled random disk.
void mesh_kinds(benchmark::internal::Benchmark *b, int size)
{
    b->ArgNames({"kind", "size"});
    for (int kind : {kSphere, kTorus, kGenus3, kGridDisk, kIrregularTorus, kIrregularGenus3, kRandomDisk})
        b->Args({kind, size});
}

const int registered = (bench::register_by_size("BM_CutInitial", BM_CutInitial, mesh_kinds),
                        bench::register_by_size("BM_CutSubdivision", BM_CutSubdivision, mesh_kinds), 0);

} // namespace
