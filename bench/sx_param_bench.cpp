// Parameterization of a cut closed mesh: a linear method (mean value) and the stretch
// minimization, on spheres and tori of about 10^4 and 10^5 triangles.
#include <benchmark/benchmark.h>

#include "sarnix.h"
#include "support/test_meshes.h"

namespace {

enum Shape { kSphere, kTorus };

// Sphere levels 5 and 6 have 20480 and 81920 triangles; the tori 10^4 and 10^5.
TestMesh make_shape(int shape, int size)
{
    if (shape == kSphere)
        return make_icosphere(size == 0 ? 5 : 6);
    return size == 0 ? make_torus(100, 50) : make_torus(250, 200);
}

void BM_Parameterize(benchmark::State &state)
{
    SXenum method = static_cast<SXenum>(state.range(0));
    TestMesh mesh = make_shape(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    SXcontext *context = sxCreateContext();
    sxMakeCurrent(context);
    sxBindMesh(sxGenMesh());
    sxAttribPointer(0, 3, SX_FALSE, 0, mesh.positions.data());
    sxEnableAttribArray(0);
    sxIndexedMesh(0, mesh.vertex_count() - 1, mesh.index_count(), mesh.indices.data());
    sxCut();
    sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(method));
    sxParameterize();  // the boundary mapping of the first run is kept by the later ones
    if (sxGetError() != SX_NO_ERROR)
        state.SkipWithError("parameterization failed");
    for (auto _ : state)
        sxParameterize();
    if (sxGetError() != SX_NO_ERROR)
        state.SkipWithError("parameterization failed");
    float stretch = 0.0f;
    sxGetMeshfv(SX_RMS_GEOMETRIC_STRETCH, &stretch);
    state.counters["triangles"] = static_cast<double>(mesh.triangle_count());
    state.counters["rms_stretch"] = stretch;
    sxDestroyContext(context);
}

void parameterize_arguments(benchmark::internal::Benchmark *b)
{
    for (int method : {SX_MEAN_VALUE, SX_STRETCH_MINIMIZING})
        for (int shape : {kSphere, kTorus})
            for (int size : {0, 1})
                b->Args({method, shape, size});
}

BENCHMARK(BM_Parameterize)->Apply(parameterize_arguments)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
