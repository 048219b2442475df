/*
 * Tests how strongly a surface is stretched relative to its parameter coordinates, and the
 * sxComputeParamStretch call that stores this per vertex. Each measuring test loads and cuts a
 * small mesh, then writes u and v straight from the vertex positions, so the expected figures can
 * be worked out by hand. Results are read back from the patch and mesh records, from single
 * vertices, or through the reporting functions. Coordinates must be set before measuring, and
 * setting new ones discards the figures of the previous map.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/param_test_support.h"
#include "sx_map_check.h"
#include "sx_stretch.h"
#include "support/error_checks.h"

namespace {

struct Stretch : ParamTest {
    // Gives every parameter vertex of the only patch coordinates from its position.
    template <class Map> void set_coordinates(Map map)
    {
        Patch *p = patch();
        ring_for_each(p->params, [&](ParamVertex *q) { map(q->vertex->position, &q->u, &q->v); });
        // The mesh counts its parameterized patches, so the patch is added only with its first
        // map. Tests that set several maps in a row would otherwise count it again each time.
        if (!p->has_params) {
            p->has_params = true;
            ++mesh->num_param_patches;
        }
        // Figures measured under the previous map are void once u and v change. Clearing them on
        // the patch and the mesh keeps a loop over several maps from reading the last round's
        // result.
        p->param_area = 0.0;
        p->surface_area = 0.0;
        for (double &figure : p->geometric_stretch)
            figure = 0.0;
        // The vertex values belong to the old map too, so the record of which metric they hold is
        // cleared with them.
        p->param_stretch_metric = 0;
        for (double &figure : mesh->geometric_stretch)
            figure = 0.0;
        mesh->param_stretch_metric = 0;
    }
    void identity(double scale = 1.0)
    {
        set_coordinates([scale](const double *x, double *u, double *v) {
            *u = scale * x[0];
            *v = scale * x[1];
        });
    }
    double reported(SXenum metric)
    {
        // A stretch is not negative, so -1 would expose a query that returned true without
        // writing. The null patch asks for the figure of the whole mesh.
        double value = -1.0;
        EXPECT_TRUE(reported_geometric_stretch(mesh, nullptr, metric, state()->area_weight, &value));
        return value;
    }
};

// The reported figure must not depend on the overall size of the map. At scale 2 each triangle's
// raw stretch is 0.5, while the parameter area is 4 against a surface area of 1; 0.5 * sqrt(4 / 1)
// is again 1.
TEST_F(Stretch, CongruentTrianglesHaveUnitStretch)
{
    load_cut(make_grid(4, 4));
    for (double scale : {1.0, 2.0}) {
        identity(scale);
        EXPECT_NEAR(reported(SX_MAX_GEOMETRIC_STRETCH), 1.0, 1e-12) << scale;
        EXPECT_NEAR(reported(SX_RMS_GEOMETRIC_STRETCH), 1.0, 1e-12) << scale;
    }
    // The loop ends at scale 2, where the parameter area is 4, so the unit map is restored before
    // the areas are checked.
    identity();
    EXPECT_NEAR(reported(SX_COMBINED_STRETCH), 2.0, 1e-12);
    EXPECT_NEAR(patch()->surface_area, 1.0, 1e-12);
    EXPECT_NEAR(patch()->param_area, 1.0, 1e-12);
}

TEST_F(Stretch, AreaWeightIsTheExponentOfTheCombinedMetric)
{
    load_cut(make_grid(3, 3));
    sxParameterizerParameterf(SX_AREA_WEIGHT, 0.5f);
    identity();
    // Every triangle: (1 + 1) * (1 + 1)^0.5.
    EXPECT_NEAR(reported(SX_COMBINED_STRETCH), std::sqrt(2.0 * std::sqrt(2.0)), 1e-12);
}

// Checks the raw patch figures, before any scaling by area. The surface triangle has legs 1 and 2
// and its image has legs 1 and 1, so one unit of u covers 1 on the surface and one unit of v
// covers 2.
TEST_F(Stretch, RightTriangleFigures)
{
    TestMesh m = make_single_triangle();
    m.positions[7] = 2.0f;  // (0, 2, 0)
    load_cut(m);
    set_coordinates([](const double *x, double *u, double *v) {
        *u = x[0];
        *v = x[1] / 2.0;
    });
    Patch *p = patch();
    // The maximum metric takes the larger of the two stretches, 2, and the call returns the face
    // where the worst value occurs, here the only one.
    EXPECT_EQ(patch_stretch(p, SX_MAX_GEOMETRIC_STRETCH, false, false, state()->area_weight), p->first_face);
    EXPECT_DOUBLE_EQ(p->geometric_stretch[0], 2.0);
    // The RMS metric averages the squares of both stretches: sqrt((1 + 4) / 2) = sqrt(2.5).
    patch_stretch(p, SX_RMS_GEOMETRIC_STRETCH, false, false, state()->area_weight);
    EXPECT_DOUBLE_EQ(p->geometric_stretch[1], std::sqrt(2.5));
    EXPECT_DOUBLE_EQ(p->surface_area, 1.0);
    EXPECT_DOUBLE_EQ(p->param_area, 0.5);
}

TEST_F(Stretch, PerVertexRangesFollowTheirMetric)
{
    load_cut(make_grid(6, 6));
    // Squaring x makes the stretch vary across the grid. In a cell from 0 to h, x advances by h
    // while u advances by only h * h, a stretch of 1 / h, so the triangles nearest x = 0 are the
    // worst.
    set_coordinates([](const double *x, double *u, double *v) {
        *u = x[0] * x[0];
        *v = x[1];
    });
    Patch *p = patch();
    // Maximum metric: the range spans the triangle values, and every vertex has its worst triangle's.
    patch_stretch(p, SX_MAX_GEOMETRIC_STRETCH, true, true, state()->area_weight);
    EXPECT_EQ(p->max_param_stretch, p->geometric_stretch[0]);
    double lowest_vertex = HUGE_VAL;
    ring_for_each(p->params, [&](ParamVertex *q) {
        EXPECT_GE(q->stretch, p->min_param_stretch);
        EXPECT_LE(q->stretch, p->max_param_stretch);
        lowest_vertex = std::fmin(lowest_vertex, q->stretch);
    });
    EXPECT_LT(p->min_param_stretch, lowest_vertex);
    EXPECT_EQ(p->param_stretch_metric, static_cast<SXenum>(SX_MAX_GEOMETRIC_STRETCH));
    // RMS: the range is exactly that of the vertex values.
    patch_stretch(p, SX_RMS_GEOMETRIC_STRETCH, true, true, state()->area_weight);
    double lowest = HUGE_VAL, highest = 0.0;
    ring_for_each(p->params, [&](ParamVertex *q) {
        lowest = std::fmin(lowest, q->stretch);
        highest = std::fmax(highest, q->stretch);
    });
    EXPECT_EQ(p->min_param_stretch, lowest);
    EXPECT_EQ(p->max_param_stretch, highest);
    // The only patch's range is the mesh's.
    EXPECT_EQ(mesh->min_param_stretch, lowest);
    EXPECT_EQ(mesh->max_param_stretch, highest);
    EXPECT_EQ(mesh->param_stretch_metric, static_cast<SXenum>(SX_RMS_GEOMETRIC_STRETCH));
}

TEST_F(Stretch, FoldedOrCollapsedTrianglesStretchWithoutBound)
{
    using Map = void (*)(const double *, double *, double *);
    struct Case {
        const char *name;
        Map map;
    };
    const Case cases[] = {
        {"collinear", [](const double *x, double *u, double *v) { *u = x[0], *v = 0.0; }},
        {"one vertex pushed across its neighbours",
         [](const double *x, double *u, double *v) {
             // The centre moves to (0.9, 0.6), beyond its neighbours at 0.25 and 0.75, which turns
             // some triangles over while the rest keep their orientation. A grid without a vertex
             // at exactly (0.5, 0.5) would leave this map the identity.
             bool centre = x[0] == 0.5 && x[1] == 0.5;
             *u = centre ? 0.9 : x[0], *v = centre ? 0.6 : x[1];
         }},
        {"one point as floats", [](const double *x, double *u, double *v) { *u = 0.5 + 1e-10 * x[0], *v = 0.5 + 1e-10 * x[1]; }},
    };
    // The last map still has distinct points in double precision, but offsets of 1e-10 vanish when
    // 0.5 is rounded to float. It must therefore count as collapsed, like the collinear one.
    load_cut(make_grid(4, 4));
    for (const Case &c : cases) {
        set_coordinates(c.map);
        for (SXenum metric : {SX_MAX_GEOMETRIC_STRETCH, SX_RMS_GEOMETRIC_STRETCH, SX_COMBINED_STRETCH}) {
            Face *worst = patch_stretch(patch(), metric, true, true, state()->area_weight);
            EXPECT_EQ(patch()->geometric_stretch[stretch_index(metric)], HUGE_VAL) << c.name << std::hex << metric;
            ASSERT_NE(worst, nullptr);
            EXPECT_TRUE(face_is_faulty(worst, 1)) << c.name;
            EXPECT_EQ(patch()->max_param_stretch, HUGE_VAL) << c.name;
            // A vertex takes on the unbounded value of its faulty triangle, so all corners of the
            // worst face must show it.
            face_for_each_half_edge(worst, [&](HalfEdge *h) { EXPECT_EQ(h->param->stretch, HUGE_VAL) << c.name; });
        }
    }
}

// Negating u reverses every triangle at once. Unlike a single fold, that is a consistent
// orientation, so the figures must stay finite and equal to those of the unmirrored map.
TEST_F(Stretch, MirroredMapMeasuresAsTheMapItself)
{
    load_cut(make_grid(5, 5));
    auto bent = [](const double *x, double *u, double *v) {
        *u = x[0] * (0.5 + 0.5 * x[1]);
        *v = x[1];
    };
    double figures[2][3];
    for (int mirrored = 0; mirrored < 2; ++mirrored) {
        set_coordinates([&](const double *x, double *u, double *v) {
            bent(x, u, v);
            if (mirrored)
                *u = -*u;
        });
        for (SXenum metric : {SX_MAX_GEOMETRIC_STRETCH, SX_RMS_GEOMETRIC_STRETCH, SX_COMBINED_STRETCH}) {
            patch_stretch(patch(), metric, false, false, state()->area_weight);
            figures[mirrored][stretch_index(metric)] = patch()->geometric_stretch[stretch_index(metric)];
        }
    }
    for (int m = 0; m < 3; ++m) {
        // Two infinite figures would also compare equal below, so finiteness is checked first.
        EXPECT_TRUE(std::isfinite(figures[0][m])) << m;
        EXPECT_DOUBLE_EQ(figures[1][m], figures[0][m]) << m;
    }
}

TEST_F(Stretch, ComputeParamStretchRunsOncePerMetric)
{
    load_cut(make_grid(4, 4));
    identity();
    sxComputeParamStretch(SX_RMS_GEOMETRIC_STRETCH);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(mesh->param_stretch_metric, static_cast<SXenum>(SX_RMS_GEOMETRIC_STRETCH));
    ParamVertex *q = patch()->params->next;
    EXPECT_NEAR(q->stretch, 1.0, 1e-12);
    q->stretch = 5.0;  // a second run for the same metric would overwrite this
    sxComputeParamStretch(SX_RMS_GEOMETRIC_STRETCH);
    EXPECT_EQ(q->stretch, 5.0);
    // A different metric does force a new run, which replaces the planted 5.0 with the unit
    // stretch of the identity map.
    sxComputeParamStretch(SX_MAX_GEOMETRIC_STRETCH);
    EXPECT_NEAR(q->stretch, 1.0, 1e-12);
    EXPECT_EQ(mesh->param_stretch_metric, static_cast<SXenum>(SX_MAX_GEOMETRIC_STRETCH));
}

// Satisfies the preconditions one at a time, so the order of the steps matters: mesh, cut, valid
// metric, coordinates. Each call fails on the first thing still lacking, and the last one
// succeeds.
TEST_F(Stretch, ComputeParamStretchErrors)
{
    sxComputeParamStretch(SX_RMS_GEOMETRIC_STRETCH);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);  // no mesh
    load(make_grid(2, 2));
    sxComputeParamStretch(SX_RMS_GEOMETRIC_STRETCH);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);  // no cut
    ASSERT_TRUE(cut_initial(mesh, param_run()->errors));
    sxComputeParamStretch(SX_POSITION_ATTRIB);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    sxComputeParamStretch(SX_RMS_GEOMETRIC_STRETCH);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);  // no coordinates
    sxMeshActivePatch(0);
    sxComputeParamStretch(SX_RMS_GEOMETRIC_STRETCH);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);  // active patch without them
    identity();
    sxComputeParamStretch(SX_COMBINED_STRETCH);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(patch()->param_stretch_metric, static_cast<SXenum>(SX_COMBINED_STRETCH));
    EXPECT_EQ(mesh->param_stretch_metric, static_cast<SXenum>(SX_COMBINED_STRETCH));
}

// A query that has nothing to report returns false and leaves the caller's value alone, for the
// whole mesh as well as for a single patch.
TEST_F(Stretch, QueriesWithoutCoordinatesReportNothing)
{
    load_cut(make_grid(2, 2));
    double value = -1.0;
    EXPECT_FALSE(reported_geometric_stretch(mesh, nullptr, SX_MAX_GEOMETRIC_STRETCH, state()->area_weight, &value));
    EXPECT_FALSE(reported_geometric_stretch(mesh, patch(), SX_MAX_GEOMETRIC_STRETCH, state()->area_weight, &value));
    EXPECT_FALSE(reported_param_stretch_range(mesh, nullptr, true, &value));
    EXPECT_EQ(value, -1.0);
}

} // namespace
