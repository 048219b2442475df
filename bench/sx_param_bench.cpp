// Parameterization of disk patches (a grid disk with jittered interior, a hemisphere, the one
// patch of a cut closed sphere, and the Delaunay triangulation of random points on a curved
// disk in sweep order and in random vertex and triangle order) at about 10^4, 10^5 and 10^6
// triangles: our mean-value, discrete harmonic and stretch-minimizing maps with and without the
// second solver thread, the linear solve alone, one solver iteration against a streaming copy,
// and, side by side, CGAL's mean-value and discrete conformal maps on its arc-length square
// border, on the same patch with the same corners; with what each call allocates and the most
// it holds at once, per face.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "alloc_tracker.h"
#include "bench_meshes.h"
#include "cgal_peers.h"
#include "sarnix.h"
#include "support/test_meshes.h"
#include "sx_context.h"
#include "sx_mesh.h"
#include "sx_param_linear.h"
#include "solver_traffic.h"
#include "sx_precond.h"
#include "sx_solvers.h"
#include "sx_sparse.h"

namespace {

enum Kind { kGridDisk, kHemisphere, kCutSphere, kRandomDisk, kShuffledRandomDisk };

const TestMesh &input(int kind, int size)
{
    return bench::cached_input(kind, size, [](int k, int n) {
        switch (k) {
        case kGridDisk: return bench::integer_grid(bench::kGridSide[n], 0.15f, true);
        case kHemisphere: return bench::hemisphere(n);
        case kCutSphere: return bench::geodesic_sphere(n);
        default: return bench::random_disk(n, k == kShuffledRandomDisk);
        }
    });
}

constexpr SXenum kMethods[] = {SX_MEAN_VALUE, SX_DISCRETE_HARMONIC, SX_STRETCH_MINIMIZING};

// Builds the mesh into a new mesh object and cuts it (one patch for these disks and spheres).
bool build_and_cut(const TestMesh &mesh)
{
    bench::fresh_mesh();
    bench::build_mesh(mesh);
    sxCut();
    return sxGetError() == SX_NO_ERROR;
}

// The parameterized patch of the bound mesh as a disk: positions, coordinates, triangles (the
// two sides of a cut are different vertices), and the vertices on the square's corners.
struct PatchExport {
    std::vector<float> positions;
    std::vector<float> uv;
    std::vector<unsigned> indices;
    unsigned corners[4];

    size_t vertex_count() const { return uv.size() / 2; }
    size_t triangle_count() const { return indices.size() / 3; }
};

bool export_patch(PatchExport *patch)
{
    constexpr SXuint kParamSlot = 14;
    SXint vertices = 0, count = 0;
    float scratch[3];
    sxAttribPointer(0, 3, SX_FALSE, 0, scratch);
    sxAttribPointer(kParamSlot, 2, SX_FALSE, 0, scratch);
    sxEnableAttribArray(kParamSlot);
    sxGetIndexedMesh(&vertices, &count, nullptr);
    patch->positions.resize(3 * static_cast<size_t>(vertices));
    patch->uv.resize(2 * static_cast<size_t>(vertices));
    patch->indices.resize(static_cast<size_t>(count));
    sxAttribPointer(0, 3, SX_FALSE, 0, patch->positions.data());
    sxAttribPointer(kParamSlot, 2, SX_FALSE, 0, patch->uv.data());
    sxGetIndexedMesh(&vertices, &count, patch->indices.data());
    sxDisableAttribArray(kParamSlot);
    if (sxGetError() != SX_NO_ERROR || vertices == 0)
        return false;
    static constexpr float kSquare[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        double nearest = HUGE_VAL;
        for (size_t v = 0; v < patch->vertex_count(); ++v) {
            double du = patch->uv[2 * v] - kSquare[k][0], dv = patch->uv[2 * v + 1] - kSquare[k][1];
            if (du * du + dv * dv < nearest) {
                nearest = du * du + dv * dv;
                patch->corners[k] = static_cast<unsigned>(v);
            }
        }
    }
    return true;
}

bench::StretchFigure patch_stretch(const PatchExport &patch)
{
    auto position = [&patch](unsigned v, double q[3]) {
        for (int c = 0; c < 3; ++c)
            q[c] = patch.positions[3 * v + c];
    };
    auto coordinate = [&patch](unsigned v, double *u, double *w) {
        *u = patch.uv[2 * v];
        *w = patch.uv[2 * v + 1];
    };
    return bench::rms_stretch(patch.triangle_count(), patch.indices.data(), position, coordinate);
}

// Our whole sxParameterize call on a freshly built and cut mesh. rms_stretch is the library's
// SX_RMS_GEOMETRIC_STRETCH; rms_check the same figure computed here from the exported patch.
void BM_Parameterize(benchmark::State &state)
{
    const TestMesh &mesh = input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    bench::Session session;
    sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(kMethods[state.range(2)]));
    if (state.range(3))
        sxEnable(SX_MULTITHREADING);
    else
        sxDisable(SX_MULTITHREADING);
    bool failed = false;
    HeapScope heap;
    for (auto _ : state) {
        state.PauseTiming();
        failed |= !build_and_cut(mesh);
        heap = HeapScope();
        state.ResumeTiming();
        sxParameterize();
    }
    const double faces = mesh.triangle_count();
    state.counters["heap_peak_per_face"] = heap.peak_above_start() / faces;
    state.counters["allocated_per_face"] = heap.allocated() / faces;
    state.counters["allocations_per_face"] = heap.allocations() / faces;
    failed |= sxGetError() != SX_NO_ERROR;
    float stretch = 0.0f;
    sxGetMeshfv(SX_RMS_GEOMETRIC_STRETCH, &stretch);
    PatchExport patch;
    if (failed || !export_patch(&patch)) {
        state.SkipWithError("cut, parameterization or export failed");
        return;
    }
    bench::StretchFigure check = patch_stretch(patch);
    SXint patches = 0;
    sxGetMeshiv(SX_PATCH_COUNT, &patches);
    state.counters["triangles"] = mesh.triangle_count();
    state.counters["patches"] = patches;
    state.counters["rms_stretch"] = stretch;
    state.counters["rms_check"] = check.rms;
    state.counters["folded"] = static_cast<double>(check.folded);
    state.SetItemsProcessed(state.iterations() * mesh.triangle_count());
}

// The two linear solves of one method alone (factorization included), on the system the
// library assembles for the patch after mapping its boundary; each run starts from zero.
void BM_LinearSolve(benchmark::State &state)
{
    const TestMesh &mesh = input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SXenum method = kMethods[state.range(2)];
    bench::Session session;
    sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(method));
    if (!build_and_cut(mesh)) {
        state.SkipWithError("cut failed");
        return;
    }
    sxParameterize();
    if (state.range(3))
        sxEnable(SX_MULTITHREADING);
    else
        sxDisable(SX_MULTITHREADING);
    Context *context = current_context;
    Patch *patch = context->bound_mesh->patches;
    bool solved = sxGetError() == SX_NO_ERROR;
    uint32_t unknowns = 0;
    ErrorSink errors = context_errors(context);
    ParamRun run{&context->parameterizer_state, &errors, context->multithreading};
    for (auto _ : state) {
        state.PauseTiming();
        LinearSystem system;
        solved &= linear_system_assemble(&system, &run, patch, method, false, false);
        unknowns = system.matrix ? system.matrix->size : 0;
        state.ResumeTiming();
        solved &= linear_system_solve(&system);
        state.PauseTiming();
        linear_system_destroy(&system);
        state.ResumeTiming();
    }
    if (!solved)
        state.SkipWithError("assembly or solve failed");
    state.counters["triangles"] = mesh.triangle_count();
    state.counters["unknowns"] = unknowns;
}

// One thread, the factorization and the u and v solves of the method's system called directly,
// as the parameterizer calls them but for at most kIterationsTimed iterations each (an
// iteration costs the same converged or not): time per iteration, and that time against an
// iteration moving its bytes at the speed of a streaming copy, or at the speed of a plain read
// (1 = at that speed). paired: mean value's two BiCGSTAB solves in step, as the parameterizer
// runs them on one thread, the figures per iteration of one solve.
constexpr uint32_t kIterationsTimed = 120;

void BM_SolverIteration(benchmark::State &state)
{
    const TestMesh &mesh = input(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SXenum method = kMethods[state.range(2)];
    bench::Session session;
    sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(method));
    sxDisable(SX_MULTITHREADING);
    if (!build_and_cut(mesh)) {
        state.SkipWithError("cut failed");
        return;
    }
    sxParameterize();
    Context *context = current_context;
    ErrorSink errors = context_errors(context);
    ParamRun run{&context->parameterizer_state, &errors, false};
    LinearSystem system;
    if (sxGetError() != SX_NO_ERROR || !linear_system_assemble(&system, &run, context->bound_mesh->patches, method, false, false)) {
        state.SkipWithError("parameterization or assembly failed");
        return;
    }
    const CompressedMatrix *matrix = system.matrix;
    const uint32_t n = matrix->size;
    const SolverFunction solver = matrix->symmetric ? solve_cg : solve_bicgstab;
    const uint32_t limit =
        std::min(kIterationsTimed, static_cast<uint32_t>(13 * std::sqrt(static_cast<double>(n))));
    const bool paired = state.range(3) != 0 && solver == solve_bicgstab;
    std::vector<double> x(n), y(n);
    double iterations = 0.0, solve_seconds = 0.0;
    for (auto _ : state) {
        compressed_matrix_factorize(system.matrix);
        std::fill(x.begin(), x.end(), 0.0);
        std::fill(y.begin(), y.end(), 0.0);
        const auto start = std::chrono::steady_clock::now();
        // A solve cut short at the limit counts limit + 1 but ran limit iterations.
        if (paired) {
            const SolvePairKernels kernels = {compressed_matrix_multiply, compressed_matrix_multiply_pair,
                                              compressed_matrix_precondition, compressed_matrix_precondition_pair};
            const double *const b[2] = {system.b_u, system.b_v};
            double *const solutions[2] = {x.data(), y.data()};
            uint32_t counts[2];
            bool converged[2];
            solve_bicgstab_pair(matrix, kernels, b, solutions, 1e-6, limit, counts, converged);
            iterations += std::min(limit, counts[0]) + std::min(limit, counts[1]);
        } else {
            for (const auto &[b, solution] : {std::pair{system.b_u, &x}, std::pair{system.b_v, &y}})
                iterations += std::min(limit, solver(matrix, b, solution->data(), compressed_matrix_multiply,
                                                     compressed_matrix_precondition, 1e-6, limit, nullptr));
        }
        solve_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(x.data());
        benchmark::DoNotOptimize(y.data());
    }
    // Bytes of one iteration of one solve; two in step share the reads of the matrix and factor.
    // They count the factor as stored once: the padding of an unsymmetric factor's walk is extra
    // (walk_slots_per_unknown against nonzeros_per_unknown + 1 without it).
    const double bytes = matrix->symmetric ? bench::cg_bytes_per_iteration(n, matrix->nonzeros)
                         : paired          ? bench::bicgstab_pair_bytes_per_iteration(n, matrix->nonzeros) / 2
                                           : bench::bicgstab_bytes_per_iteration(n, matrix->nonzeros);
    const uint64_t walk_slots = matrix->walk_count, nonzeros = matrix->nonzeros;
    linear_system_destroy(&system);
    const double per_iteration = solve_seconds / iterations;
    state.counters["unknowns"] = n;
    state.counters["nonzeros_per_unknown"] = static_cast<double>(nonzeros) / n;
    state.counters["walk_slots_per_unknown"] = static_cast<double>(walk_slots) / n;
    state.counters["iterations_per_solve"] = iterations / (2.0 * static_cast<double>(state.iterations()));
    state.counters["ms_per_iteration"] = 1e3 * per_iteration;
    state.counters["MB_per_iteration"] = bytes / 1e6;
    state.counters["iteration_over_stream"] = per_iteration / (bytes / bench::stream_bandwidth());
    state.counters["iteration_over_read"] = per_iteration / (bytes / bench::read_bandwidth());
    state.counters["copy_GB_per_s"] = bench::stream_bandwidth() / 1e9;
    state.counters["read_GB_per_s"] = bench::read_bandwidth() / 1e9;
}

#ifdef SARNIX_HAVE_CGAL
// Our patch after a mean-value map, exported once per mesh: the disk CGAL gets.
const PatchExport &exported_patch(int kind, int size)
{
    static std::map<std::pair<int, int>, PatchExport> cache;
    auto key = std::make_pair(kind, size);
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    bench::Session session;
    sxParameterizerParameteri(SX_PARAMETERIZER, SX_MEAN_VALUE);
    PatchExport patch;
    if (build_and_cut(input(kind, size))) {
        sxParameterize();
        if (sxGetError() != SX_NO_ERROR || !export_patch(&patch))
            patch = PatchExport{};
    }
    return cache.emplace(key, std::move(patch)).first->second;
}
#endif

// CGAL's parameterize call with its default solver. corners 0: our patch's corners go to the
// square's corners; 1: CGAL's border parameterizer picks them by arc length.
void BM_CgalParameterize(benchmark::State &state)
{
#ifdef SARNIX_HAVE_CGAL
    using namespace cgal_peer;
    const PatchExport &patch = exported_patch(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SurfaceMesh mesh;
    if (patch.indices.empty() || !build(mesh, patch.positions.data(), patch.vertex_count(), patch.indices.data(),
                                        patch.triangle_count(), nullptr)) {
        state.SkipWithError("no patch to give CGAL");
        return;
    }
    HalfedgeIndex border = border_halfedge(mesh);
    VertexIndex corners[4];
    for (int k = 0; k < 4; ++k)
        corners[k] = VertexIndex(patch.corners[k]);
    const VertexIndex *given = state.range(3) == 0 ? corners : nullptr;
    UvMap uv;
    HeapScope heap;
    auto error = CGAL::Surface_mesh_parameterization::OK;
    for (auto _ : state) {
        state.PauseTiming();
        if (uv)
            mesh.remove_property_map(uv);
        uv = mesh.add_property_map<VertexIndex, Point2>("v:uv").first;
        state.ResumeTiming();
        heap = HeapScope();
        error = state.range(2) == 0 ? parameterize<MeanValue>(mesh, border, given, uv)
                                    : parameterize<Conformal>(mesh, border, given, uv);
    }
    const double faces = static_cast<double>(patch.triangle_count());
    state.counters["heap_peak_per_face"] = heap.peak_above_start() / faces;
    state.counters["allocated_per_face"] = heap.allocated() / faces;
    state.counters["allocations_per_face"] = heap.allocations() / faces;
    if (error != CGAL::Surface_mesh_parameterization::OK) {
        state.SkipWithError(CGAL::Surface_mesh_parameterization::get_error_message(error));
        return;
    }
    auto position = [&mesh](unsigned v, double q[3]) {
        const Point &p = mesh.point(VertexIndex(v));
        q[0] = p.x();
        q[1] = p.y();
        q[2] = p.z();
    };
    auto coordinate = [&uv](unsigned v, double *u, double *w) {
        *u = uv[VertexIndex(v)].x();
        *w = uv[VertexIndex(v)].y();
    };
    bench::StretchFigure figure = bench::rms_stretch(patch.triangle_count(), patch.indices.data(), position, coordinate);
    state.counters["triangles"] = static_cast<double>(patch.triangle_count());
    state.counters["rms_stretch"] = figure.rms;
    state.counters["folded"] = static_cast<double>(figure.folded);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(patch.triangle_count()));
#else
    state.SkipWithError("CGAL not found: no comparison");
#endif
}

constexpr int kKinds[] = {kGridDisk, kHemisphere, kCutSphere, kRandomDisk, kShuffledRandomDisk};

// Kinds: 0 grid disk with jittered interior, 1 hemisphere, 2 cut sphere, 3 random disk, 4
// shuffled random disk. Methods: 0 mean value, 1 discrete harmonic, 2 stretch minimizing.
// threads: 0 one, 1 two (SX_MULTITHREADING).
void param_arguments(benchmark::internal::Benchmark *b, int size)
{
    b->ArgNames({"kind", "size", "method", "threads"});
    for (int kind : kKinds)
        for (int method = 0; method < 3; ++method)
            for (int threads : {0, 1})
                b->Args({kind, size, method, threads});
    b->UseRealTime();
}

void solve_arguments(benchmark::internal::Benchmark *b, int size)
{
    b->ArgNames({"kind", "size", "method", "threads"});
    for (int kind : kKinds)
        for (int method = 0; method < 2; ++method)
            for (int threads : {0, 1})
                b->Args({kind, size, method, threads});
    b->UseRealTime();
}

// Methods: 0 mean value coordinates, 1 discrete conformal map. CGAL's own corners are compared
// below the largest size only.
void cgal_arguments(benchmark::internal::Benchmark *b, int size)
{
    b->ArgNames({"kind", "size", "method", "corners"});
    for (int kind : kKinds)
        for (int method = 0; method < 2; ++method)
            for (int corners = 0; corners < (size + 1 < bench::kSizeClasses ? 2 : 1); ++corners)
                b->Args({kind, size, method, corners});
}

void iteration_arguments(benchmark::internal::Benchmark *b, int size)
{
    b->ArgNames({"kind", "size", "method", "paired"});
    for (int kind : kKinds)
        for (int method = 0; method < 2; ++method)
            for (int paired = 0; paired < (kMethods[method] == SX_MEAN_VALUE ? 2 : 1); ++paired)
                b->Args({kind, size, method, paired});
    b->UseRealTime();
}

const int registered = (bench::register_by_size("BM_Parameterize", BM_Parameterize, param_arguments),
                        bench::register_by_size("BM_SolverIteration", BM_SolverIteration, iteration_arguments),
                        bench::register_by_size("BM_LinearSolve", BM_LinearSolve, solve_arguments),
                        bench::register_by_size("BM_CgalParameterize", BM_CgalParameterize, cgal_arguments), 0);

} // namespace
