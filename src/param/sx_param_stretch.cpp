#include "sx_param_stretch.h"

#include <algorithm>
#include <cmath>

#include "sx_map_check.h"
#include "sx_mesh.h"
#include "sx_param_linear.h"
#include "sx_parameterizer.h"
#include "sx_sparse.h"
#include "sx_stretch.h"

namespace {

// Working arrays of one minimization, indexed by parameter-vertex id.
struct StretchWork {
    ParamVertex **boundary;  // boundary vertex with id n + k at k
    double *saved_uv;        // 2 per interior vertex
    double *saved_stretch;
    double *divisor;         // sigma^eta, the factor each neighbour's weight is divided by
    double *scratch;         // the finite stretch values, for their median
};

void work_free(StretchWork *work)
{
    heap_free(work->boundary);
    heap_free(work->saved_uv);
    heap_free(work->saved_stretch);
    heap_free(work->divisor);
    heap_free(work->scratch);
}

bool work_alloc(StretchWork *work, const Patch *patch, uint32_t n)
{
    *work = StretchWork{};
    work->boundary = static_cast<ParamVertex **>(heap_malloc(patch->boundary_count * sizeof(ParamVertex *)));
    work->saved_uv = static_cast<double *>(heap_malloc(2 * static_cast<size_t>(n) * sizeof(double)));
    work->saved_stretch = static_cast<double *>(heap_malloc(patch->param_count * sizeof(double)));
    work->divisor = static_cast<double *>(heap_malloc(patch->param_count * sizeof(double)));
    work->scratch = static_cast<double *>(heap_malloc(patch->param_count * sizeof(double)));
    if (work->boundary && work->saved_uv && work->saved_stretch && work->divisor && work->scratch)
        return true;
    work_free(work);
    return false;
}

// Per-vertex stretch of the current coordinates; false when its work space ran out.
bool measure(Patch *patch, SXenum metric, double area_weight)
{
    ring_for_each(patch->params, [](ParamVertex *p) { p->stretch = 0.0; });
    return patch_stretch(patch, metric, true, false, area_weight) != nullptr;
}

// Divides every weight of the system by the divisor of its neighbour, in place, and rebuilds
// the right-hand sides and the diagonals from the new weights.
void reweight(LinearSystem *system, const StretchWork *work)
{
    CompressedMatrix *a = system->matrix;
    const SparseMatrix *boundary = system->boundary_matrix;
    uint32_t n = a->size;
    for (uint32_t i = 0; i < n; ++i) {
        double off_diagonal = 0.0;
        uint32_t diagonal = a->row_start[i];
        for (uint32_t k = a->row_start[i]; k < a->row_start[i + 1]; ++k) {
            uint32_t column = a->columns[k];
            if (column == i) {
                diagonal = k;
                continue;
            }
            a->values[k] /= work->divisor[column];
            off_diagonal += a->values[k];
        }
        double b_u = 0.0, b_v = 0.0, boundary_sum = 0.0;
        const SparseRow &row = boundary->rows[i];
        for (uint32_t k = 0; k < row.count; ++k) {
            SparseEntry &entry = row.entries[k];
            entry.value /= work->divisor[entry.column];
            const ParamVertex *j = work->boundary[entry.column - n];
            b_u += entry.value * j->u;
            b_v += entry.value * j->v;
            boundary_sum += entry.value;
        }
        system->b_u[i] = b_u;
        system->b_v[i] = b_v;
        a->values[diagonal] = -off_diagonal + boundary_sum;
    }
}

// The stretch each vertex's weights are divided by (before the exponent). A vertex at a folded
// or collapsed triangle has no finite stretch; it counts as the most stretched vertex that has
// one, so that its neighbourhood spreads. No value exceeds kStretchSpread times the median:
// beyond that the reweighted system is too ill-conditioned to solve, and maps that compress
// regions by orders of magnitude need several iterations anyway.
constexpr double kStretchSpread = 1e6;

double stretch_ceiling(const Patch *patch, StretchWork *work)
{
    uint32_t count = 0;
    double largest = 0.0;
    ring_for_each(patch->params, [&](ParamVertex *p) {
        if (std::isfinite(p->stretch) && p->stretch > 0.0) {
            work->scratch[count++] = p->stretch;
            largest = std::fmax(largest, p->stretch);
        }
    });
    if (count == 0)
        return 1.0;
    std::nth_element(work->scratch, work->scratch + count / 2, work->scratch + count);
    return std::fmin(largest, kStretchSpread * work->scratch[count / 2]);
}

} // namespace

bool minimize_stretch(const ParamRun *run, Patch *patch)
{
    const ParameterizerState *state = run->state;
    SXenum metric = state->stretch_metric;
    int m = stretch_index(metric);
    double eta = state->stretch_weight;
    bool powered = std::fabs(eta - 1.0) > 0.0001;
    uint32_t n = patch->param_count - patch->boundary_count;

    StretchWork work;
    LinearSystem system;
    if (!work_alloc(&work, patch, n)) {
        report_out_of_memory(run);
        return false;
    }
    if (!linear_system_assemble(&system, run, patch, state->initial_parameterization, true, true)) {
        work_free(&work);
        report_out_of_memory(run);
        return false;
    }
    ring_for_each(patch->params, [&](ParamVertex *p) {
        p->stretch = 0.0;
        if (p->id >= n)
            work.boundary[p->id - n] = p;
    });

    // Each solve is the standard one, then on from its result to kStretchSolveTolerance. The
    // 1e-6 of the standard solve is relative to the right-hand side, which only the rows next
    // to the boundary feed; on a large patch with a short boundary that leaves the interior far
    // from converged, and the figure of a reweighted system then seldom falls below the last
    // one although the exact solutions' would. A refinement that fails keeps the standard
    // solution. Dividing positive weights by stretch values keeps them positive: every system
    // of the minimization has a fold-free solution when its first one has.
    bool fold_free = is_fold_free_method(state->initial_parameterization);
    auto solve = [&] {
        bool converged = linear_system_solve(&system);
        bool refined = converged && linear_system_refine(&system, kStretchSolveTolerance);
        linear_system_store(&system);
        if (converged && fold_free)
            linear_system_mend_folds(&system, refined ? kStretchSolveTolerance : kLinearSolveTolerance);
        return converged;
    };
    bool solved = solve();
    bool measured = solved && measure(patch, metric, state->area_weight);
    uint32_t faults = patch_map_faults(patch).faulty;
    bool result = measured;
    if (solved && !measured)
        report_out_of_memory(run);
    while (measured) {
        if (!param_changed(state, patch->mesh)) {
            result = false;
            break;
        }
        double best = patch->geometric_stretch[m];
        uint32_t best_faults = faults;
        double best_min = patch->min_param_stretch;
        double best_max = patch->max_param_stretch;
        double ceiling = stretch_ceiling(patch, &work);
        ring_for_each(patch->params, [&](ParamVertex *p) {
            if (p->id < n) {
                work.saved_uv[2 * p->id] = p->u;
                work.saved_uv[2 * p->id + 1] = p->v;
            }
            work.saved_stretch[p->id] = p->stretch;
            double sigma = std::fmin(p->stretch, ceiling);
            double divisor = powered ? std::pow(sigma, eta) : sigma;
            // A vertex without a usable stretch value keeps its weights.
            work.divisor[p->id] = divisor > 0.0 && std::isfinite(divisor) ? divisor : 1.0;
            p->stretch = 0.0;
        });

        reweight(&system, &work);
        solved = solve();
        measured = solved && measure(patch, metric, state->area_weight);
        if (solved && !measured)
            report_out_of_memory(run);
        // Fewer folded or collapsed triangles improve a map whatever its figure (which is
        // infinite while there are any); with as many, the figure must fall.
        faults = patch_map_faults(patch).faulty;
        if (measured && (faults < best_faults || (faults == best_faults && patch->geometric_stretch[m] < best)))
            continue;

        // No improvement (or the solve failed): go back to the best result.
        ring_for_each(patch->params, [&](ParamVertex *p) {
            if (p->id < n) {
                p->u = work.saved_uv[2 * p->id];
                p->v = work.saved_uv[2 * p->id + 1];
            }
            p->stretch = work.saved_stretch[p->id];
        });
        patch->geometric_stretch[m] = best;
        set_patch_stretch_range(patch, best_min, best_max, metric);
        break;
    }
    linear_system_destroy(&system);
    work_free(&work);
    return result;
}
