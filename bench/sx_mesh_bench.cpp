#include <benchmark/benchmark.h>

#include <vector>

#include "sarnix.h"
#include "support/test_meshes.h"

namespace {

// A context with one bound mesh whose position slot holds the given array.
struct BoundMesh {
    SXcontext *context;
    explicit BoundMesh(std::vector<float> &positions)
    {
        context = sxCreateContext();
        sxMakeCurrent(context);
        sxBindMesh(sxGenMesh());
        sxAttribPointer(0, 3, SX_FALSE, 0, positions.data());
        sxEnableAttribArray(0);
    }
    ~BoundMesh() { sxDestroyContext(context); }
};

// Construction of an n x n grid (2 n^2 triangles; n = 707 gives about 10^6).
void BM_IndexedConstruction(benchmark::State &state)
{
    int n = static_cast<int>(state.range(0));
    TestMesh grid = make_grid(n, n);
    BoundMesh bound(grid.positions);
    for (auto _ : state)
        sxIndexedMesh(0, grid.vertex_count() - 1, grid.index_count(), grid.indices.data());
    state.SetItemsProcessed(state.iterations() * grid.triangle_count());
}
BENCHMARK(BM_IndexedConstruction)->Arg(100)->Arg(707)->Unit(benchmark::kMillisecond);

void BM_NonIndexedConstruction(benchmark::State &state)
{
    int n = static_cast<int>(state.range(0));
    TestMesh grid = make_grid(n, n);
    std::vector<float> corners = grid.corner_positions();
    BoundMesh bound(corners);
    for (auto _ : state)
        sxNonIndexedMesh(0, grid.index_count());
    state.SetItemsProcessed(state.iterations() * grid.triangle_count());
}
BENCHMARK(BM_NonIndexedConstruction)->Arg(100)->Arg(707)->Unit(benchmark::kMillisecond);

// Welding export of the positions with an index array.
void BM_IndexedExport(benchmark::State &state)
{
    int n = static_cast<int>(state.range(0));
    TestMesh grid = make_grid(n, n);
    BoundMesh bound(grid.positions);
    sxIndexedMesh(0, grid.vertex_count() - 1, grid.index_count(), grid.indices.data());
    std::vector<float> out(grid.positions.size());
    std::vector<SXuint> indices(grid.indices.size());
    sxAttribPointer(0, 3, SX_FALSE, 0, out.data());
    SXint vertices = 0, count = 0;
    for (auto _ : state)
        sxGetIndexedMesh(&vertices, &count, indices.data());
    state.SetItemsProcessed(state.iterations() * grid.triangle_count());
}
BENCHMARK(BM_IndexedExport)->Arg(100)->Arg(707)->Unit(benchmark::kMillisecond);

} // namespace
