/*
 * Measures how strongly the map from the parameter plane to the surface stretches each triangle,
 * and gathers this per patch, per mesh and per parameter vertex. Face figures are summed up by
 * patch_stretch, whose stored results mesh_stretch combines; the reporting functions read them,
 * and the geometric one computes what is missing. In the stored figures 0 means not computed: a
 * stretch or patch area of 0 is measured anew, and a param_stretch_metric of 0 marks the
 * per-vertex range as unusable. Code that changes coordinates must therefore zero these figures.
 */
#include "sx_stretch.h"

#include <cfloat>
#include <cmath>

#include "sx_map_check.h"
#include "sx_mesh.h"

namespace {

// Larger than any stretch a finite face can usefully have, so the first such value replaces it in
// widen.
constexpr double kNoMinimum = DBL_MAX;

// Stretch value and areas of one triangle.
struct FaceFigure {
    double value;
    bool faulty;
    double param_area;    // signed
    double surface_area;
};

// Value of the metric from the first fundamental form (a, b, c) of the map and the norm of
// Ss x St (the area scale, computed directly so that the smaller eigenvalue never rounds
// below zero).
double metric_value(SXenum metric, double a, double b, double c, double area_scale, double theta)
{
    double r = std::sqrt((a - c) * (a - c) + 4.0 * b * b);
    // The larger eigenvalue of the matrix (a b; b c), the square of the greatest stretch in any
    // direction. For a = 4, b = 0, c = 1, r is 3 and lambda1 is 4, so the maximum metric gives 2.
    double lambda1 = (a + c + r) / 2.0;
    switch (metric) {
    case SX_MAX_GEOMETRIC_STRETCH:
        return std::sqrt(lambda1);
    case SX_RMS_GEOMETRIC_STRETCH:
        // Still a mean square, 2.5 in that example; the root is taken only after the area-weighted
        // sum.
        return (a + c) / 2.0;
    case SX_COMBINED_STRETCH: {
        // The eigenvalues' product is the squared area scale. With a = 4, b = 0, c = 1 the area
        // scale is 2 and lambda2 is 1, so s1 = 2 and s2 = 2; both terms are 2.5 and theta 1 gives
        // 6.25. A map without distortion gives 2 * 2 = 4.
        double lambda2 = area_scale * area_scale / lambda1;
        double s1 = std::sqrt(lambda1 / lambda2);
        double s2 = area_scale;
        double conformal = s1 + 1.0 / s1;
        double areal = s2 + 1.0 / s2;
        return std::fabs(theta - 1.0) <= 0.0001 ? conformal * areal : conformal * std::pow(areal, theta);
    }
    default:
        return 0.0;
    }
}

// The face's figure; a parameter triangle that folds against the patch's orientation or has no
// area, in double precision or as exported floats, stretches without bound.
FaceFigure face_figure(const Face *face, int orientation, SXenum metric, double theta)
{
    const HalfEdge *h1 = face->half_edge;
    const HalfEdge *h2 = h1->next;
    const HalfEdge *h3 = h2->next;
    double u1 = h1->param->u, v1 = h1->param->v;
    double u2 = h2->param->u, v2 = h2->param->v;
    double u3 = h3->param->u, v3 = h3->param->v;
    const double *q1 = h1->vertex->position;
    const double *q2 = h2->vertex->position;
    const double *q3 = h3->vertex->position;

    FaceFigure figure;
    // Twice the signed parameter area, negative for a clockwise triangle.
    double d = (u2 - u1) * (v3 - v1) - (u3 - u1) * (v2 - v1);
    figure.param_area = d / 2.0;
    double e1[3], e2[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = q2[k] - q1[k];
        e2[k] = q3[k] - q1[k];
    }
    double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    figure.surface_area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2.0;

    // Tested after both areas are set, so a faulty face still counts in the area sums, and before
    // the divisions by d.
    figure.faulty = d == 0.0 || face_is_faulty(face, orientation);
    if (figure.faulty) {
        figure.value = HUGE_VAL;
        return figure;
    }
    double ss[3], st[3];
    for (int k = 0; k < 3; ++k) {
        // The derivatives of the surface position by u and by v, constant over the triangle. For
        // parameters (0,0), (1,0), (0,1), d is 1 and they reduce to the edges q2 - q1 and q3 - q1.
        ss[k] = (q1[k] * (v2 - v3) + q2[k] * (v3 - v1) + q3[k] * (v1 - v2)) / d;
        st[k] = (q1[k] * (u3 - u2) + q2[k] * (u1 - u3) + q3[k] * (u2 - u1)) / d;
    }
    double a = ss[0] * ss[0] + ss[1] * ss[1] + ss[2] * ss[2];
    double b = ss[0] * st[0] + ss[1] * st[1] + ss[2] * st[2];
    double c = st[0] * st[0] + st[1] * st[1] + st[2] * st[2];
    double x[3] = {ss[1] * st[2] - ss[2] * st[1], ss[2] * st[0] - ss[0] * st[2], ss[0] * st[1] - ss[1] * st[0]};
    double area_scale = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    figure.value = metric_value(metric, a, b, c, area_scale, theta);
    return figure;
}

void widen(double *minimum, double *maximum, double value)
{
    // A NaN fails both comparisons and leaves the range as it was.
    if (value < *minimum)
        *minimum = value;
    if (value > *maximum)
        *maximum = value;
}

} // namespace

Face *patch_stretch(Patch *patch, SXenum metric, bool per_vertex, bool reset, double area_weight)
{
    if (!is_stretch_metric(metric))
        return nullptr;
    bool maximum_metric = metric == SX_MAX_GEOMETRIC_STRETCH;
    double *vertex_area = nullptr;
    // Allocated before anything is modified, so that a null result leaves the patch unchanged. The
    // maximum metric needs no areas, as it averages nothing.
    if (per_vertex && !maximum_metric) {
        // At least one element is requested, since a zero-sized allocation may return null and
        // would pass for a failure.
        vertex_area = static_cast<double *>(heap_calloc(patch->param_count ? patch->param_count : 1, sizeof(double)));
        if (!vertex_area)
            return nullptr;
    }
    int m = stretch_index(metric);
    Mesh *mesh = patch->mesh;
    // Only the maximum is built up in place; the other metrics assign their result after the walk.
    if (maximum_metric)
        patch->geometric_stretch[m] = 0.0;
    if (per_vertex) {
        // New per-vertex values change the exported stretch slot: the cached export count is stale.
        mesh->export_slot_mask = 0;
        patch->min_param_stretch = kNoMinimum;
        patch->max_param_stretch = 0.0;
        // Without reset, the old vertex values take part in the new maximum or sum.
        if (reset)
            ring_for_each(patch->params, [](ParamVertex *p) { p->stretch = 0.0; });
    }

    // Areas do not depend on the metric, so they are summed once and kept for later calls.
    bool count_surface = patch->surface_area == 0.0;
    bool count_param = patch->param_area == 0.0;
    double surface_sum = 0.0, param_sum = 0.0, weighted_sum = 0.0;
    // Starting from the first face gives a result even when no face exceeds 0, so that null is
    // left to mean failure.
    Face *worst = patch->first_face;
    double worst_value = 0.0;
    int orientation = param_orientation(patch);
    patch_for_each_face(patch, [&](Face *face) {
        FaceFigure f = face_figure(face, orientation, metric, area_weight);
        if (count_surface)
            surface_sum += f.surface_area;
        if (count_param)
            param_sum += f.param_area;
        double figure_value = f.faulty ? HUGE_VAL : f.value;
        if (maximum_metric) {
            if (figure_value > patch->geometric_stretch[m])
                patch->geometric_stretch[m] = figure_value;
            if (per_vertex) {
                // A vertex takes the largest value among its faces, while the range is that of the
                // face values; the other metrics take the range from the finished vertex values.
                face_for_each_half_edge(face, [&](HalfEdge *h) {
                    if (f.value > h->param->stretch)
                        h->param->stretch = f.value;
                });
                widen(&patch->min_param_stretch, &patch->max_param_stretch, f.value);
            }
        } else {
            // A face without surface area carries no weight, whatever its value.
            double w = f.surface_area > 0.0 ? f.value * f.surface_area : 0.0;
            // The test matters because an infinite value times a zero area is NaN, which would
            // spoil the whole sum.
            weighted_sum += f.surface_area > 0.0 ? figure_value * f.surface_area : 0.0;
            if (per_vertex)
                face_for_each_half_edge(face, [&](HalfEdge *h) {
                    h->param->stretch += w;
                    // The work array is indexed by id, so the ids of a patch's parameter vertices
                    // must lie below param_count.
                    vertex_area[h->param->id] += f.surface_area;
                });
        }
        if (figure_value > worst_value) {
            worst_value = figure_value;
            worst = face;
        }
    });
    if (count_surface)
        patch->surface_area = surface_sum;
    if (count_param)
        patch->param_area = param_sum;

    if (!maximum_metric) {
        // The area-weighted root mean: values 3 and 7 on areas 3 and 1 give sqrt((9 + 7) / 4) = 2.
        patch->geometric_stretch[m] = std::sqrt(weighted_sum / patch->surface_area);
        if (per_vertex) {
            ring_for_each(patch->params, [&](ParamVertex *p) {
                double area = vertex_area[p->id];
                // A vertex whose faces have no surface area gets 0 instead of 0 / 0.
                p->stretch = area > 0.0 ? std::sqrt(p->stretch / area) : 0.0;
                widen(&patch->min_param_stretch, &patch->max_param_stretch, p->stretch);
            });
            heap_free(vertex_area);
        }
    }

    if (per_vertex)
        set_patch_stretch_range(patch, patch->min_param_stretch, patch->max_param_stretch, metric);
    return worst;
}

void set_patch_stretch_range(Patch *patch, double minimum, double maximum, SXenum metric)
{
    Mesh *mesh = patch->mesh;
    // Must be read before the metric is overwritten below.
    bool changed = patch->param_stretch_metric != metric;
    patch->min_param_stretch = minimum;
    patch->max_param_stretch = maximum;
    patch->param_stretch_metric = metric;
    // Kept current on every computation, not only when the metric changes, so that the mesh's
    // range never lags behind its only patch.
    if (mesh->num_patches == 1) {
        mesh->min_param_stretch = minimum;
        mesh->max_param_stretch = maximum;
        mesh->param_stretch_metric = metric;
    } else if (changed) {
        // The patches may now hold different metrics, so the mesh has no common range until
        // mesh_stretch computes one.
        mesh->param_stretch_metric = 0;
    }
}

void mesh_stretch(Mesh *mesh, SXenum metric, bool per_vertex, double area_weight)
{
    if (!mesh->patches || !is_stretch_metric(metric))
        return;
    int m = stretch_index(metric);
    mesh->surface_area = 0.0;
    mesh->param_area = 0.0;
    mesh->geometric_stretch[m] = 0.0;
    if (per_vertex) {
        mesh->min_param_stretch = kNoMinimum;
        mesh->max_param_stretch = 0.0;
    }
    bool complete = true;
    Patch *patch = mesh->patches;
    do {
        // Patches without coordinates have nothing to measure.
        if (patch->has_params) {
            // Reuses a patch's stored figure unless it is missing or its vertices hold another
            // metric.
            if (patch->geometric_stretch[m] == 0.0 || (per_vertex && patch->param_stretch_metric != metric))
                if (!patch_stretch(patch, metric, per_vertex, true, area_weight))
                    complete = false;
            mesh->surface_area += patch->surface_area;
            mesh->param_area += patch->param_area;
            double value = patch->geometric_stretch[m];
            if (metric == SX_MAX_GEOMETRIC_STRETCH) {
                if (value > mesh->geometric_stretch[m])
                    mesh->geometric_stretch[m] = value;
            } else {
                // Squaring undoes the patch's root and recovers its weighted sum. Patches with
                // values 1 and 3 on areas 5 and 3 give 5 + 27 = 32, and the final root is sqrt(32
                // / 8) = 2.
                mesh->geometric_stretch[m] += value * value * patch->surface_area;
            }
            if (per_vertex) {
                widen(&mesh->min_param_stretch, &mesh->max_param_stretch, patch->min_param_stretch);
                widen(&mesh->min_param_stretch, &mesh->max_param_stretch, patch->max_param_stretch);
            }
        }
        patch = patch->next;
    } while (patch != mesh->patches);
    if (metric != SX_MAX_GEOMETRIC_STRETCH)
        mesh->geometric_stretch[m] = std::sqrt(mesh->geometric_stretch[m] / mesh->surface_area);
    // Set after the loop, because patch_stretch may have cleared it through
    // set_patch_stretch_range.
    if (per_vertex)
        mesh->param_stretch_metric = complete ? metric : 0;
}

// The factor sqrt(param_area / surface_area) takes out the scale of the coordinates: doubling them
// halves the maximum and root-mean-square stretch but doubles the factor. The metric must be a
// valid one, since it indexes the array unchecked.
bool reported_geometric_stretch(Mesh *mesh, Patch *patch, SXenum metric, double area_weight, double *value)
{
    int m = stretch_index(metric);
    if (patch ? !patch->has_params : mesh->num_param_patches == 0)
        return false;
    const StretchFigures *figures = patch ? static_cast<StretchFigures *>(patch) : mesh;
    // Computed without per-vertex values, so a query never disturbs the exported stretch or its
    // range.
    if (figures->geometric_stretch[m] == 0.0) {
        if (patch)
            patch_stretch(patch, metric, false, false, area_weight);
        else
            mesh_stretch(mesh, metric, false, area_weight);
    }
    *value = std::sqrt(figures->param_area / figures->surface_area) * figures->geometric_stretch[m];
    return true;
}

bool reported_param_stretch_range(const Mesh *mesh, const Patch *patch, bool maximum, double *value)
{
    // Only reads what compute_param_stretch or another per-vertex run has left; nothing is
    // computed here, and value is untouched on failure.
    const StretchFigures *figures = patch ? static_cast<const StretchFigures *>(patch) : mesh;
    if (!figures->param_stretch_metric)
        return false;
    *value = maximum ? figures->max_param_stretch : figures->min_param_stretch;
    return true;
}

SXenum compute_param_stretch(Mesh *mesh, SXenum metric, double area_weight)
{
    Patch *patch = mesh->active_patch;
    if (patch && patch->has_params) {
        // Vertices that already hold this metric are kept, and the call succeeds without work.
        if (patch->param_stretch_metric != metric) {
            if (!patch_stretch(patch, metric, true, true, area_weight))
                return SX_INVALID_OPERATION;
            // With several patches, one patch's range says nothing about the mesh, so the mesh's
            // metric is cleared.
            mesh->param_stretch_metric = mesh->num_patches < 2 ? patch->param_stretch_metric : 0;
        }
        return SX_NO_ERROR;
    }
    if (patch || mesh->num_param_patches != mesh->num_patches)
        return SX_INVALID_OPERATION;
    if (mesh->param_stretch_metric != metric) {
        mesh_stretch(mesh, metric, true, area_weight);
        // mesh_stretch returns nothing, so its outcome is read from the metric. This also catches
        // a mesh without patches, where 0 == 0 passes the check above and nothing is computed.
        if (mesh->param_stretch_metric != metric)
            return SX_INVALID_OPERATION;
    }
    return SX_NO_ERROR;
}
