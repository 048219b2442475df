// Cutting against construction of the same mesh: the initial cut and the subdivision cut on
// closed meshes (sphere, torus, genus 3) and a disk, at about 10^4, 10^5 and 10^6 triangles.
#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

#include "sarnix.h"
#include "support/test_meshes.h"

namespace {

// Every triangle into four at its edge midpoints.
TestMesh refine(const TestMesh &input)
{
    TestMesh out;
    out.positions = input.positions;
    std::map<std::pair<unsigned, unsigned>, unsigned> midpoints;
    auto midpoint = [&](unsigned a, unsigned b) {
        auto key = std::minmax(a, b);
        auto found = midpoints.find(key);
        if (found != midpoints.end())
            return found->second;
        unsigned index = out.vertex_count();
        for (int k = 0; k < 3; ++k)
            out.positions.push_back(0.5f * (input.positions[3 * a + k] + input.positions[3 * b + k]));
        midpoints.emplace(key, index);
        return index;
    };
    for (size_t t = 0; t + 2 < input.indices.size(); t += 3) {
        unsigned a = input.indices[t], b = input.indices[t + 1], c = input.indices[t + 2];
        unsigned ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
        out.indices.insert(out.indices.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
    }
    return out;
}

TestMesh genus3(int refinements)
{
    TestMesh mesh = make_holed_slab(3);
    for (int k = 0; k < refinements; ++k)
        mesh = refine(mesh);
    return mesh;
}

// The test meshes by kind and size class (0: ~10^4, 1: ~10^5, 2: ~10^6 triangles).
const TestMesh &input(int kind, int size)
{
    static std::map<std::pair<int, int>, TestMesh> cache;
    auto key = std::make_pair(kind, size);
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    static const int sphere_levels[] = {5, 6, 8};
    static const int torus_size[][2] = {{100, 50}, {316, 158}, {1000, 500}};
    static const int genus_refinements[] = {3, 5, 7};
    static const int grid_size[] = {71, 224, 707};
    TestMesh mesh;
    switch (kind) {
    case 0:
        mesh = make_icosphere(sphere_levels[size]);
        break;
    case 1:
        mesh = make_torus(torus_size[size][0], torus_size[size][1]);
        break;
    case 2:
        mesh = genus3(genus_refinements[size]);
        break;
    default:
        mesh = make_grid(grid_size[size], grid_size[size]);
        break;
    }
    return cache.emplace(key, std::move(mesh)).first->second;
}

struct Session {
    SXcontext *context;
    Session()
    {
        context = sxCreateContext();
        sxMakeCurrent(context);
        sxBindMesh(sxGenMesh());
    }
    ~Session() { sxDestroyContext(context); }
};

void build(const TestMesh &mesh)
{
    sxAttribPointer(0, 3, SX_FALSE, 0, const_cast<float *>(mesh.positions.data()));
    sxEnableAttribArray(0);
    sxIndexedMesh(0, mesh.vertex_count() - 1, mesh.index_count(), mesh.indices.data());
}

void BM_Build(benchmark::State &state)
{
    const TestMesh &mesh = input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Session session;
    for (auto _ : state)
        build(mesh);
    state.counters["triangles"] = mesh.triangle_count();
    state.SetItemsProcessed(state.iterations() * mesh.triangle_count());
}

// Each cut runs on a freshly built mesh, so that clearing the previous cut is not measured.
void run_cut(benchmark::State &state, SXenum cutter)
{
    const TestMesh &mesh = input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    Session session;
    sxCutterParameteri(SX_CUTTER, static_cast<SXint>(cutter));
    for (auto _ : state) {
        state.PauseTiming();
        build(mesh);
        state.ResumeTiming();
        sxCut();
    }
    if (sxGetError() != SX_NO_ERROR)
        state.SkipWithError("the cut failed");
    SXint patches = 0;
    sxGetMeshiv(SX_PATCH_COUNT, &patches);
    state.counters["triangles"] = mesh.triangle_count();
    state.counters["patches"] = patches;
    state.SetItemsProcessed(state.iterations() * mesh.triangle_count());
}

void BM_CutInitial(benchmark::State &state) { run_cut(state, SX_INITIAL_TESSEL); }
void BM_CutSubdivision(benchmark::State &state) { run_cut(state, SX_CATMULL_CLARK_SUBDIVISION); }

// Kinds: 0 sphere, 1 torus, 2 genus 3, 3 grid disk.
void mesh_sizes(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"kind", "size"});
    for (int kind = 0; kind < 4; ++kind)
        for (int size = 0; size < 3; ++size)
            b->Args({kind, size});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Build)->Apply(mesh_sizes);
BENCHMARK(BM_CutInitial)->Apply(mesh_sizes);
BENCHMARK(BM_CutSubdivision)->Apply(mesh_sizes);

} // namespace
