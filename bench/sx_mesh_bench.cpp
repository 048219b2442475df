// Construction of indexed meshes (a regular integer grid, the same grid jittered, a geodesic
// sphere, the Delaunay triangulation of random points on a curved disk in sweep order and in
// random vertex and triangle order; about 10^4, 10^5 and 10^6 triangles; positions alone or
// with a 3-component normal slot), side by side with the same arrays built into
// CGAL::Surface_mesh; and the memory each keeps per face.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "alloc_tracker.h"
#include "bench_meshes.h"
#include "cgal_peers.h"
#include "sarnix.h"
#include "support/test_meshes.h"
#include "sx_memory.h"

namespace {

enum Shape { kGrid, kJitteredGrid, kSphere, kRandomDisk, kShuffledRandomDisk };

struct Input {
    TestMesh mesh;
    std::vector<float> normals;  // one per vertex
};

const Input &input(int shape, int size)
{
    static std::map<std::pair<int, int>, Input> cache;
    auto key = std::make_pair(shape, size);
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    Input in;
    if (shape == kSphere) {
        in.mesh = bench::geodesic_sphere(size);
        in.normals = in.mesh.positions;  // the unit sphere's normals are its positions
    } else if (shape == kRandomDisk || shape == kShuffledRandomDisk) {
        in.mesh = bench::random_disk(size, shape == kShuffledRandomDisk);
        in.normals = bench::vertex_normals(in.mesh);
    } else {
        in.mesh = bench::integer_grid(bench::kGridSide[size], shape == kJitteredGrid ? 0.15f : 0.0f, false);
        in.normals.resize(in.mesh.positions.size());
        for (size_t v = 2; v < in.normals.size(); v += 3)
            in.normals[v] = 1.0f;
    }
    return cache.emplace(key, std::move(in)).first->second;
}

// Bytes of the pool's blocks in use and of its chunks.
struct PoolBytes {
    double in_use;
    double chunks;
};

PoolBytes pool_bytes(const BlockPool *pool)
{
    PoolBytes bytes{0.0, 0.0};
    for (int a = 0; a < kPoolAllocatorCount; ++a) {
        const BlockAllocator &alloc = pool->allocators[a];
        for (uint32_t c = 0; c < alloc.num_chunks; ++c)
            bytes.in_use += static_cast<double>(alloc.num_blocks - alloc.chunks[c].num_free_blocks) * alloc.block_size;
        bytes.chunks += static_cast<double>(alloc.num_chunks) * alloc.num_blocks * alloc.block_size;
    }
    return bytes;
}

// What a build allocated, per face: the most the heap held above its start (working data
// included), what it still holds (the mesh), and the number of allocations. Chunk storage counts
// by the slots the build took, wherever they came from (slots and regions kept from an earlier
// mesh are reused), in place of the storage regions it took from the heap.
void set_heap_counters(benchmark::State &state, const HeapScope &scope, double faces)
{
    state.counters["heap_peak_per_face"] = scope.peak_above_start() / faces;
    state.counters["heap_held_per_face"] = scope.still_held() / faces;
    state.counters["allocations_per_face"] = scope.allocations() / faces;
}

void set_counters(benchmark::State &state, const TestMesh &mesh)
{
    state.counters["triangles"] = mesh.triangle_count();
    state.SetItemsProcessed(state.iterations() * mesh.triangle_count());
}

// Each run builds into a new mesh object, so that releasing the previous mesh is not measured.
void BM_IndexedConstruction(benchmark::State &state)
{
    const Input &in = input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    bool normals = state.range(2) != 0;
    bench::Session session;
    if (normals) {
        sxAttribPointer(1, 3, SX_FALSE, 0, const_cast<float *>(in.normals.data()));
        sxEnableAttribArray(1);
    }
    PoolBytes pool_before{}, pool_after{};
    HeapScope heap;
    for (auto _ : state) {
        state.PauseTiming();
        bench::fresh_mesh();
        pool_before = pool_bytes(mesh_pool);
        heap = HeapScope();
        state.ResumeTiming();
        bench::build_mesh(in.mesh);
    }
    pool_after = pool_bytes(mesh_pool);
    if (sxGetError() != SX_NO_ERROR)
        state.SkipWithError("construction failed");
    double faces = in.mesh.triangle_count();
    state.counters["pool_in_use_per_face"] = (pool_after.in_use - pool_before.in_use) / faces;
    state.counters["pool_chunks_per_face"] = (pool_after.chunks - pool_before.chunks) / faces;
    set_heap_counters(state, heap, faces);
    set_counters(state, in.mesh);
}

void BM_CgalIndexedConstruction(benchmark::State &state)
{
#ifdef SARNIX_HAVE_CGAL
    const Input &in = input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    bool normals = state.range(2) != 0;
    std::unique_ptr<cgal_peer::SurfaceMesh> mesh;
    HeapScope heap;
    bool built = true;
    for (auto _ : state) {
        state.PauseTiming();
        mesh.reset();
        heap = HeapScope();
        mesh = std::make_unique<cgal_peer::SurfaceMesh>();
        state.ResumeTiming();
        built = cgal_peer::build(*mesh, in.mesh.positions.data(), in.mesh.vertex_count(), in.mesh.indices.data(),
                                 in.mesh.triangle_count(), normals ? in.normals.data() : nullptr);
    }
    if (!built)
        state.SkipWithError("CGAL refused a face");
    double faces = in.mesh.triangle_count();
    cgal_peer::Memory memory = cgal_peer::memory(*mesh, normals);
    state.counters["estimate_per_face"] = memory.payload / faces;
    state.counters["capacity_per_face"] = memory.capacity / faces;
    set_heap_counters(state, heap, faces);
    set_counters(state, in.mesh);
#else
    state.SkipWithError("CGAL not found: no comparison");
#endif
}

// Shapes: 0 integer grid, 1 jittered grid, 2 geodesic sphere, 3 random disk, 4 shuffled random
// disk; normals 0 (positions only) or 1 (a 3-component normal slot).
void construction_arguments(benchmark::internal::Benchmark *b, int size)
{
    b->ArgNames({"shape", "size", "normals"});
    for (int shape : {kGrid, kJitteredGrid, kSphere, kRandomDisk, kShuffledRandomDisk})
        for (int normals : {0, 1})
            b->Args({shape, size, normals});
}

void size_argument(benchmark::internal::Benchmark *b, int size) { b->ArgNames({"size"})->Arg(size); }

const int registered = (bench::register_by_size("BM_IndexedConstruction", BM_IndexedConstruction, construction_arguments),
                        bench::register_by_size("BM_CgalIndexedConstruction", BM_CgalIndexedConstruction,
                                                construction_arguments),
                        0);

void BM_NonIndexedConstruction(benchmark::State &state)
{
    TestMesh grid = bench::integer_grid(bench::kGridSide[state.range(0)], 0.0f, false);
    std::vector<float> corners = grid.corner_positions();
    bench::Session session;
    sxAttribPointer(0, 3, SX_FALSE, 0, corners.data());
    sxEnableAttribArray(0);
    for (auto _ : state) {
        state.PauseTiming();
        bench::fresh_mesh();
        state.ResumeTiming();
        sxNonIndexedMesh(0, grid.index_count());
    }
    if (sxGetError() != SX_NO_ERROR)
        state.SkipWithError("construction failed");
    set_counters(state, grid);
}

// Welding export of the positions with an index array.
void BM_IndexedExport(benchmark::State &state)
{
    TestMesh grid = bench::integer_grid(bench::kGridSide[state.range(0)], 0.0f, false);
    bench::Session session;
    bench::build_mesh(grid);
    std::vector<float> out(grid.positions.size());
    std::vector<SXuint> indices(grid.indices.size());
    sxAttribPointer(0, 3, SX_FALSE, 0, out.data());
    SXint vertices = 0, count = 0;
    for (auto _ : state)
        sxGetIndexedMesh(&vertices, &count, indices.data());
    if (sxGetError() != SX_NO_ERROR)
        state.SkipWithError("export failed");
    set_counters(state, grid);
}

const int registered_grid = (bench::register_by_size("BM_NonIndexedConstruction", BM_NonIndexedConstruction, size_argument),
                             bench::register_by_size("BM_IndexedExport", BM_IndexedExport, size_argument), 0);

} // namespace
