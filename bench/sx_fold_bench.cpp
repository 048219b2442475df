// Maps of surfaces shaped like users' meshes (closed bodies with long tubes, a thin knotted
// tube, a genus-3 slab, a disk with three holes, a single triangle; irregular triangulations in
// random vertex order): folded and zero-area parameter triangles in double precision and in the
// exported floats, the RMS stretch and the time of each method.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench_meshes.h"
#include "sarnix.h"
#include "support/shape_meshes.h"
#include "support/test_meshes.h"
#include "sx_context.h"
#include "sx_mesh.h"
#include "sx_map_check.h"

namespace {

struct Shape {
    const char *name;
    TestMesh (*make)();
};

// Tube lengths are in tube radii (about 0.3 of the body's radius): 17 to 33 are 5 to 10 body radii.
const Shape kShapes[] = {
    {"tubes4_30k", [] { return make_tubed_sphere(4, {17, 23, 30, 33}, 3, Irregularity{1}); }},
    {"tubes6_43k_a", [] { return make_tubed_sphere(6, {17, 20, 23, 27, 30, 33}, 3, Irregularity{1}); }},
    {"tubes6_43k_b", [] { return make_tubed_sphere(6, {17, 20, 23, 27, 30, 33}, 3, Irregularity{2}); }},
    {"tubes5_56k", [] { return make_tubed_sphere(5, {5, 10, 8, 6, 9}, 4, Irregularity{3}); }},
    {"knot_29k", [] { return make_torus_knot(2, 3, 0.05, 900, 16, Irregularity{4}); }},
    {"genus3_92k", [] { return make_genus3_slab(26, Irregularity{5}); }},
    {"disk3holes_25k", [] { return make_disk_with_three_holes(120, Irregularity{6}); }},
    {"triangle", [] { return make_single_triangle(); }},
};
constexpr int kShapeCount = sizeof kShapes / sizeof kShapes[0];

const TestMesh &shape(int k)
{
    return bench::cached_input(k, 0, [](int kind, int) { return kShapes[kind].make(); });
}

constexpr SXenum kMethods[] = {SX_TUTTE_BARYCENTRIC, SX_MEAN_VALUE, SX_SHAPE_PRESERVING, SX_STRETCH_MINIMIZING,
                               SX_TESSEL};
const char *const kMethodNames[] = {"tutte", "mean_value", "shape_preserving", "stretch_minimizing", "tessel"};

// The map faults of every parameterized patch, added up.
MapFaults mesh_faults(const Mesh *mesh)
{
    MapFaults total{};
    for (uint32_t i = 0; i < mesh->num_patches; ++i) {
        if (!mesh->patches[i].has_params)
            continue;
        MapFaults f = patch_map_faults(&mesh->patches[i]);
        total.folded += f.folded;
        total.degenerate += f.degenerate;
        total.folded_float += f.folded_float;
        total.degenerate_float += f.degenerate_float;
        total.faulty += f.faulty;
    }
    return total;
}

void BM_FoldFreeMap(benchmark::State &state)
{
    const TestMesh &mesh = shape(static_cast<int>(state.range(0)));
    SXenum method = kMethods[state.range(1)];
    bench::Session session;
    sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(method));
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        bench::fresh_mesh();
        bench::build_mesh(mesh);
        sxCut();
        failed |= sxGetError() != SX_NO_ERROR;
        state.ResumeTiming();
        sxParameterize();
    }
    SXenum error = sxGetError();
    const Mesh *built = current_context->bound_mesh;
    if (failed || built->num_param_patches != built->num_patches) {
        state.SkipWithError("cut or parameterization failed");
        return;
    }
    MapFaults faults = mesh_faults(built);
    float rms = 0.0f;
    sxGetMeshfv(SX_RMS_GEOMETRIC_STRETCH, &rms);
    state.counters["triangles"] = built->num_faces;
    state.counters["folded"] = static_cast<double>(faults.folded);
    state.counters["zero_area"] = static_cast<double>(faults.degenerate);
    state.counters["folded_f"] = static_cast<double>(faults.folded_float);
    state.counters["zero_area_f"] = static_cast<double>(faults.degenerate_float);
    state.counters["rms"] = rms;
    state.counters["error"] = error;
    state.SetLabel(std::string(kShapes[state.range(0)].name) + "/" + kMethodNames[state.range(1)]);
}

const int registered = [] {
    for (int k = 0; k < kShapeCount; ++k)
        for (int m = 0; m < 5; ++m)
            benchmark::RegisterBenchmark("BM_FoldFreeMap", BM_FoldFreeMap)
                ->Args({k, m})
                ->ArgNames({"mesh", "method"})
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace
