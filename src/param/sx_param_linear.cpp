#include "sx_param_linear.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sx_common.h"
#include "sx_map_check.h"
#include "sx_mesh.h"
#include "sx_precond.h"
#include "sx_solvers.h"
#include "sx_sparse.h"
#include "sx_thread.h"

namespace {

// A map of positive weights that folds at kLinearSolveTolerance is solved on at tolerances smaller by
// this factor each time, down to about the relative precision of a double.
constexpr double kTightening = 1e-3;
constexpr int kTighterSolves = 3;
// Row entries reserved ahead of the assembly: a vertex of up to 7 neighbours and its diagonal,
// or its lower half in symmetric storage.
constexpr uint32_t kReservedRow = 8;
constexpr uint32_t kReservedSymmetricRow = 4;
// Floors that keep the weights of degenerate triangles finite.
constexpr double kMinSineSquared = 1e-24;
constexpr double kMinCosinePlusOne = 1e-24;

// One neighbour of the vertex whose row is being built.
struct Neighbour {
    ParamVertex *param;
    double weight;
    double x, y;  // planar position in the shape-preserving flattening
};

// Work space for the neighbours of one row, grown on the heap.
struct RowScratch {
    Neighbour *items;
    uint32_t count;
    uint32_t capacity;
};

bool scratch_push(RowScratch *scratch, ParamVertex *param)
{
    if (scratch->count == scratch->capacity) {
        uint32_t capacity = scratch->capacity ? 2 * scratch->capacity : 16;
        void *grown = heap_realloc(scratch->items, capacity * sizeof(Neighbour));
        if (!grown)
            return false;
        scratch->items = static_cast<Neighbour *>(grown);
        scratch->capacity = capacity;
    }
    scratch->items[scratch->count++] = Neighbour{param, 0.0, 0.0, 0.0};
    return true;
}

// Cosine of the angle at `at` between the directions to a and b, given the two edge lengths.
double corner_cosine(const double *at, const double *a, const double *b, double length_a, double length_b)
{
    double product = length_a * length_b;
    if (!(product > 0.0))
        return 0.0;
    double dot = 0.0;
    for (int k = 0; k < 3; ++k)
        dot += (a[k] - at[k]) * (b[k] - at[k]);
    return std::clamp(dot / product, -1.0, 1.0);
}

double cotangent(double cosine) { return cosine / std::sqrt(std::max(1.0 - cosine * cosine, kMinSineSquared)); }

double half_angle_tangent(double cosine)
{
    return std::sqrt((1.0 - cosine) / std::max(1.0 + cosine, kMinCosinePlusOne));
}

// Mean edge length over the length of the edge, 1 for an edge without length.
double length_ratio(double mean_length, double length) { return length > 0.0 ? mean_length / length : 1.0; }

// Weight of neighbour j of v for the geometric weightings; h runs from j to v.
double edge_weight(SXenum method, const ParameterizerState *state, double mean_length, const HalfEdge *h)
{
    if (method == SX_TUTTE_BARYCENTRIC)
        return 1.0;
    const double *v = h->next->vertex->position;
    const double *j = h->vertex->position;
    const double *jp = h->prev->vertex->position;        // third corner of h's face
    const double *jm = twin_of(h)->prev->vertex->position;  // third corner of the face across v-j
    double l_vj = edge_of(h)->length;
    double l_vjp = edge_of(h->next)->length;
    double l_jjp = edge_of(h->prev)->length;
    double l_vjm = edge_of(twin_of(h)->prev)->length;
    double l_jjm = edge_of(twin_of(h)->next)->length;

    auto harmonic = [&] {
        return cotangent(corner_cosine(jm, v, j, l_vjm, l_jjm)) + cotangent(corner_cosine(jp, v, j, l_vjp, l_jjp));
    };
    auto authalic = [&] {
        double ratio = length_ratio(mean_length, l_vj);
        return (cotangent(corner_cosine(j, v, jm, l_vj, l_jjm)) + cotangent(corner_cosine(j, v, jp, l_vj, l_jjp))) *
               ratio * ratio;
    };
    switch (method) {
    case SX_DISCRETE_HARMONIC:
        return harmonic();
    case SX_MEAN_VALUE:
        return length_ratio(mean_length, l_vj) * (half_angle_tangent(corner_cosine(v, jm, j, l_vjm, l_vj)) +
                                                  half_angle_tangent(corner_cosine(v, j, jp, l_vj, l_vjp)));
    case SX_DISCRETE_AUTHALIC:
        return authalic();
    default:  // SX_INTRINSIC
        return static_cast<double>(state->conformal_weight) * harmonic() +
               static_cast<double>(state->authalic_weight) * authalic();
    }
}

// Neighbours of an interior vertex with one weight each, from the half-edges that end at it.
bool gather_edge_weights(RowScratch *scratch, SXenum method, const ParameterizerState *state, double mean_length,
                         Vertex *v)
{
    HalfEdge *start = v->half_edge;
    HalfEdge *o = start;
    do {
        HalfEdge *h = o->prev;
        if (!scratch_push(scratch, h->param))
            return false;
        scratch->items[scratch->count - 1].weight = edge_weight(method, state, mean_length, h);
        o = rotate_clockwise(o);
    } while (o != start);
    return true;
}

double cross2(const Neighbour &a, const Neighbour &b) { return a.x * b.y - a.y * b.x; }

// Floater's shape-preserving weights: flatten the one-ring keeping lengths and the proportions of
// the angles, then spread each neighbour's barycentric share of the triangle of opposite
// neighbours that holds the centre.
bool gather_shape_preserving_weights(RowScratch *scratch, Vertex *v)
{
    // First pass: x holds the distance, y the angle from the first neighbour.
    double total = 0.0;
    HalfEdge *start = v->half_edge;
    HalfEdge *o = start;
    do {
        if (!scratch_push(scratch, o->next->param))
            return false;
        HalfEdge *following = rotate_counterclockwise(o);
        Neighbour &k = scratch->items[scratch->count - 1];
        k.x = edge_of(o)->length;
        k.y = total;
        total += std::acos(corner_cosine(v->position, target(o)->position, target(following)->position,
                                         edge_of(o)->length, edge_of(following)->length));
        o = following;
    } while (o != start);

    uint32_t d = scratch->count;
    Neighbour *p = scratch->items;
    double scale = total > 0.0 ? 2.0 * std::numbers::pi / total : 0.0;
    for (uint32_t k = 0; k < d; ++k) {
        double radius = p[k].x, angle = p[k].y * scale;
        p[k].x = radius * std::cos(angle);
        p[k].y = radius * std::sin(angle);
    }
    for (uint32_t k = 0; k < d; ++k) {
        uint32_t m = k + 1;
        while (m + 1 < k + d && cross2(p[k], p[(m + 1) % d]) > 0.0)
            ++m;
        uint32_t a = m % d, b = (m + 1) % d;
        if (b == k)
            continue;
        double lk = cross2(p[a], p[b]), la = cross2(p[b], p[k]), lb = cross2(p[k], p[a]);
        double sum = lk + la + lb;
        if (!(sum > 0.0))
            continue;
        p[k].weight += lk / sum;
        p[a].weight += la / sum;
        p[b].weight += lb / sum;
    }
    return true;
}

// Writes element (i, j): symmetric storage replaces the mirror set from the other row, full
// storage accumulates (a neighbour met twice keeps one entry).
bool put(SparseMatrix *matrix, uint32_t i, uint32_t j, double value)
{
    return matrix->symmetric ? sparse_matrix_set(matrix, i, j, value) : sparse_matrix_add(matrix, i, j, value);
}

struct SolveJob {
    const CompressedMatrix *matrix;
    const double *b;
    double *x;
    SolverFunction solver;
    uint32_t iterations;
    double tolerance;
    bool converged;
};

uint32_t run_solve(void *argument)
{
    SolveJob *job = static_cast<SolveJob *>(argument);
    return job->solver(job->matrix, job->b, job->x, compressed_matrix_multiply, compressed_matrix_precondition,
                       job->tolerance, job->iterations, &job->converged);
}

bool all_finite(const double *x, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i]))
            return false;
    return true;
}

double *vector_alloc(uint32_t n, bool zeroed)
{
    size_t size = n * sizeof(double);
    return static_cast<double *>(zeroed ? aligned_buffer_calloc(size, 8) : aligned_buffer_alloc(size, 8));
}

} // namespace

void report_out_of_memory(const ParamRun *run) { report_error(run->errors, SX_INVALID_OPERATION); }

bool linear_system_assemble(LinearSystem *system, const ParamRun *run, Patch *patch, SXenum method,
                            bool unsymmetric, bool keep_boundary_weights)
{
    *system = LinearSystem{};
    system->run = run;
    system->patch = patch;
    uint32_t n = patch->param_count - patch->boundary_count;
    bool symmetric = !unsymmetric && (method == SX_TUTTE_BARYCENTRIC || method == SX_DISCRETE_HARMONIC);
    double mean_length = patch->mesh->mean_edge_length;

    SparseMatrix sparse{};
    bool ok = sparse_matrix_init(&sparse, n, symmetric);
    // Room for most rows of a triangulation in one block; without it every row allocates as it
    // grows.
    if (ok)
        sparse_matrix_reserve(&sparse, symmetric ? kReservedSymmetricRow : kReservedRow);
    system->matrix = pool_new<CompressedMatrix>(object_pool);
    system->b_u = vector_alloc(n, false);
    system->b_v = vector_alloc(n, false);
    system->x_u = vector_alloc(n, true);
    system->x_v = vector_alloc(n, true);
    ok = ok && system->matrix && system->b_u && system->b_v && system->x_u && system->x_v;
    if (ok && keep_boundary_weights) {
        system->boundary_matrix = pool_new<SparseMatrix>(object_pool);
        ok = system->boundary_matrix && sparse_matrix_init(system->boundary_matrix, patch->param_count, false);
    }

    RowScratch scratch{};
    ParamVertex *p = patch->params;
    for (uint32_t visited = 0; ok && visited < patch->param_count; ++visited, p = p->next) {
        if (p->id >= n)
            continue;
        uint32_t i = p->id;
        scratch.count = 0;
        ok = method == SX_SHAPE_PRESERVING ? gather_shape_preserving_weights(&scratch, p->vertex)
                                           : gather_edge_weights(&scratch, method, run->state, mean_length, p->vertex);
        double b_u = 0.0, b_v = 0.0, diagonal = 0.0;
        for (uint32_t k = 0; ok && k < scratch.count; ++k) {
            const Neighbour &j = scratch.items[k];
            if (j.param->id < n) {
                ok = put(&sparse, i, j.param->id, -j.weight);
            } else {
                b_u += j.weight * j.param->u;
                b_v += j.weight * j.param->v;
                if (system->boundary_matrix)
                    ok = sparse_matrix_add(system->boundary_matrix, i, j.param->id, j.weight);
            }
            diagonal += j.weight;
        }
        if (ok)
            ok = put(&sparse, i, i, diagonal);
        // No weight at all (the intrinsic weights with both factors 0) leaves the unknown free:
        // the solve would keep its start value and collapse the map.
        if (!(std::isfinite(diagonal) && diagonal != 0.0))
            system->singular = true;
        system->b_u[i] = b_u;
        system->b_v[i] = b_v;
    }
    heap_free(scratch.items);
    if (ok)
        ok = compressed_matrix_from_sparse(system->matrix, &sparse);
    sparse_matrix_destroy(&sparse);
    if (!ok)
        linear_system_destroy(system);
    return ok;
}

namespace {

// The solver for the system's storage and the parameterizer's setting, with its iteration
// argument and the limit it stands for.
SolverFunction system_solver(const LinearSystem *system, uint32_t *iterations, uint32_t *limit)
{
    const CompressedMatrix *matrix = system->matrix;
    SolverFunction solver = matrix->symmetric                                              ? solve_cg
                            : system->run->state->unsymmetric_solver == SX_SOLVER_BICGSTAB ? solve_bicgstab
                                                                                           : solve_gmres;
    double k = solver == solve_gmres ? 3.0 : 13.0;
    *limit = static_cast<uint32_t>(k * std::sqrt(static_cast<double>(matrix->size)));
    *iterations = solver == solve_gmres ? gmres_iterations(*limit, 25) : *limit;
    return solver;
}

// Solves both systems from the current solutions (u on a worker thread when allowed; else two
// BiCGSTAB solves go in step); the convergence of each with a finite result, and whether a
// solver could not even start for want of memory for its work vectors.
struct PairSolved {
    bool u, v;
    bool out_of_memory;
};

PairSolved solve_pair(LinearSystem *system, double tolerance)
{
    const CompressedMatrix *matrix = system->matrix;
    uint32_t n = matrix->size;
    const ParamRun *run = system->run;
    if (system->singular) {
        report_error(run->errors, SX_NUMERICAL_ERROR);
        return {false, false, false};
    }
    uint32_t iterations, limit;
    SolverFunction solver = system_solver(system, &iterations, &limit);

    SolveJob u{matrix, system->b_u, system->x_u, solver, iterations, tolerance, false};
    SolveJob v{matrix, system->b_v, system->x_v, solver, iterations, tolerance, false};
    uint32_t u_count, v_count;
    if (!run->multithreading && solver == solve_bicgstab) {
        const SolvePairKernels kernels = {compressed_matrix_multiply, compressed_matrix_multiply_pair,
                                          compressed_matrix_precondition, compressed_matrix_precondition_pair};
        const double *const b[2] = {u.b, v.b};
        double *const x[2] = {u.x, v.x};
        uint32_t counts[2];
        bool converged[2];
        solve_bicgstab_pair(matrix, kernels, b, x, tolerance, iterations, counts, converged);
        u_count = counts[0];
        v_count = counts[1];
        u.converged = converged[0];
        v.converged = converged[1];
    } else if (run->multithreading) {
        Thread thread;
        thread_start(&thread, run_solve, &u);
        v_count = run_solve(&v);
        u_count = thread_join(&thread);
    } else {
        u_count = run_solve(&u);
        v_count = run_solve(&v);
    }
    SX_DEBUG_PRINT("iterations: %d , %d (%d) to %g\n", static_cast<int>(u_count), static_cast<int>(v_count),
                   static_cast<int>(limit), tolerance);
    // A solver that could not allocate its work vectors returns 0 without converging.
    const bool starved = (!u.converged && u_count == 0) || (!v.converged && v_count == 0);
    return {u.converged && all_finite(system->x_u, n), v.converged && all_finite(system->x_v, n), starved};
}

// Faces of the stored map that fold or have no area in double precision.
uint32_t folds_in_double(const Patch *patch)
{
    MapFaults faults = patch_map_faults(patch);
    return faults.folded + faults.degenerate;
}

} // namespace

bool linear_system_solve(LinearSystem *system)
{
    if (system->matrix->size == 0)
        return true;
    // Without a factor (memory ran out) the preconditioner is the identity; the solve still runs.
    compressed_matrix_factorize(system->matrix);
    PairSolved solved = solve_pair(system, kLinearSolveTolerance);
    if (solved.out_of_memory) {
        report_out_of_memory(system->run);
        return false;
    }
    if (!solved.u || !solved.v) {
        report_error(system->run->errors, SX_NUMERICAL_ERROR);
        return false;
    }
    return true;
}

bool linear_system_refine(LinearSystem *system, double tolerance)
{
    const uint32_t n = system->matrix->size;
    if (n == 0)
        return true;
    if (system->singular)
        return false;
    double *kept = vector_alloc(2 * n, false);
    if (!kept)
        return false;
    std::copy(system->x_u, system->x_u + n, kept);
    std::copy(system->x_v, system->x_v + n, kept + n);
    PairSolved refined = solve_pair(system, tolerance);
    if (!refined.u)
        std::copy(kept, kept + n, system->x_u);
    if (!refined.v)
        std::copy(kept + n, kept + 2 * n, system->x_v);
    aligned_buffer_free(kept);
    return refined.u && refined.v;
}

void linear_system_mend_folds(LinearSystem *system, double reached)
{
    uint32_t n = system->matrix->size;
    uint32_t folds = n ? folds_in_double(system->patch) : 0;
    if (folds == 0)
        return;
    // The tolerance bounds the residual relative to the right-hand side, and a region the map
    // compresses can be smaller than that: solve on from here, keeping a tighter solve only
    // when it folds fewer triangles.
    double *previous = vector_alloc(2 * n, false);
    if (!previous) {
        report_out_of_memory(system->run);
        return;
    }
    double tolerance = reached;
    for (int k = 0; k < kTighterSolves && folds > 0; ++k) {
        tolerance *= kTightening;
        std::copy(system->x_u, system->x_u + n, previous);
        std::copy(system->x_v, system->x_v + n, previous + n);
        solve_pair(system, tolerance);
        uint32_t now = UINT32_MAX;
        if (all_finite(system->x_u, n) && all_finite(system->x_v, n)) {
            linear_system_store(system);
            now = folds_in_double(system->patch);
        }
        if (now >= folds) {
            std::copy(previous, previous + n, system->x_u);
            std::copy(previous + n, previous + 2 * n, system->x_v);
            linear_system_store(system);
            break;
        }
        folds = now;
    }
    aligned_buffer_free(previous);
}

bool linear_system_solve_fold_free(LinearSystem *system)
{
    bool solved = linear_system_solve(system);
    linear_system_store(system);
    if (solved)
        linear_system_mend_folds(system, kLinearSolveTolerance);
    return solved;
}

void linear_system_store(LinearSystem *system)
{
    Patch *patch = system->patch;
    uint32_t n = system->matrix->size;
    // For positive weights the solution is a convex combination of the boundary points; the
    // solver's tolerance must not carry it past their bounding box (the square's sides).
    double low[2] = {HUGE_VAL, HUGE_VAL}, high[2] = {-HUGE_VAL, -HUGE_VAL};
    ring_for_each(patch->params, [&](ParamVertex *p) {
        if (p->id >= n) {
            low[0] = std::fmin(low[0], p->u);
            low[1] = std::fmin(low[1], p->v);
            high[0] = std::fmax(high[0], p->u);
            high[1] = std::fmax(high[1], p->v);
        }
    });
    ring_for_each(patch->params, [&](ParamVertex *p) {
        if (p->id >= n)
            return;
        const double u = system->x_u[p->id], v = system->x_v[p->id];
        if (std::isfinite(u) && std::isfinite(v)) {
            p->u = std::clamp(u, low[0], high[0]);
            p->v = std::clamp(v, low[1], high[1]);
        }
    });
    if (!patch->has_params) {
        patch->has_params = true;
        ++patch->mesh->num_param_patches;
    }
    for (double &figure : patch->geometric_stretch)
        figure = 0.0;
    patch->param_stretch_metric = 0;
}

void linear_system_destroy(LinearSystem *system)
{
    if (system->matrix) {
        compressed_matrix_destroy(system->matrix);
        pool_delete(object_pool, system->matrix);
    }
    if (system->boundary_matrix) {
        sparse_matrix_destroy(system->boundary_matrix);
        pool_delete(object_pool, system->boundary_matrix);
    }
    aligned_buffer_free(system->b_u);
    aligned_buffer_free(system->b_v);
    aligned_buffer_free(system->x_u);
    aligned_buffer_free(system->x_v);
    *system = LinearSystem{};
}

bool linear_parameterize(const ParamRun *run, Patch *patch, SXenum method)
{
    LinearSystem system;
    if (!linear_system_assemble(&system, run, patch, method, false, false)) {
        report_out_of_memory(run);
        return false;
    }
    bool solved;
    if (is_fold_free_method(method)) {
        solved = linear_system_solve_fold_free(&system);
    } else {
        solved = linear_system_solve(&system);
        linear_system_store(&system);
    }
    linear_system_destroy(&system);
    return solved;
}
