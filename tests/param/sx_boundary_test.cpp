#include <gtest/gtest.h>

#include <cmath>

#include "support/param_test_support.h"
#include "support/error_checks.h"
#include "sx_boundary.h"
#include "sx_map_check.h"
#include "sx_stretch.h"
#include "sx_patch.h"

namespace {

using BoundaryMap = ParamTest;

// Sum of segments of the sides from the one starting at `from` up to the one starting at `to`.
int segments_between(const Patch *patch, const ParamVertex *from, const ParamVertex *to)
{
    const PatchSide *s = patch->sides;
    while (s->start != from)
        s = s->next;
    int sum = 0;
    do {
        sum += s->segments;
        s = s->next;
    } while (s->start != to);
    return sum;
}

TEST_F(BoundaryMap, OneSidedDiskGetsCornersAtArcLengthQuarters)
{
    // A 2 x 1 rectangle with three columns: two of the quarter points are not vertices.
    TestMesh m = make_grid(3, 1);
    for (size_t i = 0; i < m.positions.size(); i += 3)
        m.positions[i] *= 2.0f;
    load_cut(m);
    Patch *p = patch();
    ASSERT_EQ(p->side_count, 1u);
    uint32_t vertices = mesh->num_vertices;
    double boundary_length = p->boundary_length;
    EXPECT_NEAR(boundary_length, 6.0, 1e-6);

    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    EXPECT_EQ(mesh->num_vertices, vertices + 2);  // two corners by edge splits
    EXPECT_EQ(p->param_resolution, 33);
    EXPECT_EQ(p->param_area, 1.0);
    EXPECT_EQ(p->side_count, 1u);  // the corner splits of the side are taken back
    EXPECT_EQ(p->sides->segments, 4 * 32);
    // Every boundary vertex sits at its arc length from corner 0, scaled to the perimeter.
    double arc = 0.0;
    const ParamVertex *q = p->corners[0];
    int corner = 0;
    do {
        if (corner < 4 && q == p->corners[corner]) {
            EXPECT_NEAR(arc, corner * boundary_length / 4, 1e-9) << "corner " << corner;
            ++corner;
        }
        EXPECT_NEAR(perimeter_position(q->u, q->v), 4.0 * arc / boundary_length, 1e-9);
        arc += edge_of(q->boundary)->length;
        q = q->boundary->next->param;
    } while (q != p->corners[0]);
    EXPECT_EQ(corner, 4);
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(p->square_side_length[c], boundary_length / 4, 1e-9);
}

TEST_F(BoundaryMap, CornerJustShortOfAVertexMovesOntoIt)
{
    // A 2 x h rectangle of two columns walked from (0, 0): the first quarter point lies 0.05
    // past the vertex (1, 0) for h = 0.1, where a split would leave a sliver, and a quarter of
    // the next edge past it for h = 0.5, where that edge is split.
    struct Case {
        float height;
        bool onto_vertex;
        double first_corner_arc;
    };
    for (const Case &c : {Case{0.1f, true, 1.0}, Case{0.5f, false, 1.25}}) {
        SCOPED_TRACE(c.height);
        TestMesh m = make_grid(2, 1);
        for (size_t i = 0; i < m.positions.size(); i += 3) {
            m.positions[i] *= 2.0f;
            m.positions[i + 1] *= c.height;
        }
        load_cut(m);
        Patch *p = patch();
        uint32_t vertices = mesh->num_vertices;
        ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
        EXPECT_EQ(p->corners[1]->vertex->id < vertices, c.onto_vertex);
        EXPECT_NEAR(p->corners[1]->vertex->position[0], c.first_corner_arc, 1e-6);
        // No corner split leaves an edge shorter than a tenth of the edge it split.
        ring_for_each(p->params, [&](ParamVertex *q) {
            if (!q->boundary || q->vertex->id < vertices)
                return;
            const ParamVertex *before = q;
            while (before->boundary->next->param != q)
                before = before->boundary->next->param;
            double left = edge_of(before->boundary)->length, right = edge_of(q->boundary)->length;
            EXPECT_GE(std::fmin(left, right), 0.1 * (left + right) - 1e-9);
        });
        const double square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(p->corners[k]->u, square[k][0]) << k;
            EXPECT_EQ(p->corners[k]->v, square[k][1]) << k;
        }
    }
}

TEST_F(BoundaryMap, SphereCutSidesShareHalfThePerimeterEach)
{
    load_cut(make_icosphere(2));
    Patch *p = patch();
    ASSERT_EQ(p->side_count, 2u);
    ASSERT_EQ(p->sides->pair, p->sides->next->pair);
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    EXPECT_EQ(p->sides->segments, 64);
    EXPECT_EQ(p->sides->next->segments, 64);
    p->has_params = true;
    expect_square_parameterization(p);
    // The cut's end points are corners 0 and 2.
    EXPECT_EQ(p->corners[0], p->sides->start);
    EXPECT_EQ(p->corners[2], p->sides->next->start);
}

// The two copies of every cut vertex lie at mirrored offsets of their partner sides.
void expect_cut_copies_sampled_alike(const Patch *p, int n)
{
    const PatchSide *s = p->sides;
    int checked = 0;
    for (uint32_t k = 0; k < p->side_count; ++k, s = s->next) {
        if (!s->partner || s->partner->patch != p)
            continue;
        EXPECT_EQ(s->segments, s->partner->segments);
        double start = perimeter_position(s->start->u, s->start->v) * n;
        double partner_start = perimeter_position(s->partner->start->u, s->partner->start->v) * n;
        for (const ParamVertex *q = s->start; q != s->next->start; q = q->boundary->next->param) {
            const ParamVertex *across = twin_of(q->boundary)->next->param;
            double offset = perimeter_position(q->u, q->v) * n - start;
            double across_offset = perimeter_position(across->u, across->v) * n - partner_start;
            if (across == s->partner->start)
                across_offset = s->segments;  // the partner's start ends this side's walk
            if (across_offset < 0)
                across_offset += 4 * n;
            EXPECT_NEAR(offset + across_offset, s->segments, 1e-6);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

TEST_F(BoundaryMap, TorusCutCopiesAreSampledAlike)
{
    load_cut(make_torus(12, 6));
    Patch *p = patch();
    ASSERT_GE(p->side_count, 4u);
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    p->has_params = true;
    expect_square_parameterization(p);
    expect_cut_copies_sampled_alike(p, 32);
}

TEST_F(BoundaryMap, FixedCornersGiveEverySquareSideTheResolution)
{
    // Corners at three grid corners and one point in the middle of the top edge.
    TestMesh m = make_grid(4, 4);
    const SXint corners[4] = {0, 4, 24, 22};
    sxVertexSubset(SX_PARAM_CORNER_SUBSET, 4, SX_FALSE, corners);
    sxEnable(SX_PARAM_CORNER_SUBSET);
    load_cut(m);
    Patch *p = patch();
    ASSERT_TRUE(p->corners_fixed);
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, 9);
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(segments_between(p, p->corners[c], p->corners[(c + 1) % 4]), 8) << "square side " << c;
    p->has_params = true;
    expect_square_parameterization(p);
    // Within each square side the vertices are spaced by arc length.
    for (int c = 0; c < 4; ++c) {
        double arc = 0.0;
        for (const ParamVertex *q = p->corners[c]; q != p->corners[(c + 1) % 4]; q = q->boundary->next->param) {
            EXPECT_NEAR(perimeter_position(q->u, q->v), c + arc / p->square_side_length[c], 1e-9);
            arc += edge_of(q->boundary)->length;
        }
        EXPECT_NEAR(arc, p->square_side_length[c], 1e-9);
    }
}

TEST_F(BoundaryMap, TooFewIntervalsForTheSidesFail)
{
    load_cut(make_holed_slab(2));
    Patch *p = patch();
    ASSERT_GT(p->side_count, 4u);
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, 2);
    EXPECT_EQ(map_boundary(state(), p), BoundaryMapping::resolution_too_small);
    // With enough intervals the same patch maps.
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, 65);
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    p->has_params = true;
    expect_square_parameterization(p);
    expect_cut_copies_sampled_alike(p, 64);
}

TEST_F(BoundaryMap, MappedPatchIsNotMappedAgainAtTheSameResolution)
{
    load_cut(make_icosphere(1));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    p->has_params = true;
    uint32_t splits = mesh->splits.count;
    p->sides->segments = 7;  // would be recomputed by a new mapping
    EXPECT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    EXPECT_EQ(p->sides->segments, 7);
    EXPECT_EQ(mesh->splits.count, splits);
}

TEST_F(BoundaryMap, MemoryShortageFailsWithoutDamage)
{
    load_cut(make_icosphere(1));
    Patch *p = patch();
    uint32_t sides = p->side_count;
    heap_fail_after(0);
    EXPECT_EQ(map_boundary(state(), p), BoundaryMapping::out_of_memory);
    heap_fail_reset();
    EXPECT_EQ(p->side_count, sides);
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
}

TEST_F(BoundaryMap, SingleTriangleMapsWithoutACollapsedTriangle)
{
    // Three of the four corners split the triangle's edges; the edge from such a corner to the
    // opposite corner joins two boundary vertices and is split in turn, or a triangle would
    // have its three corners on one side of the square.
    for (SXenum method : {SX_TUTTE_BARYCENTRIC, SX_SHAPE_PRESERVING, SX_DISCRETE_HARMONIC, SX_MEAN_VALUE,
                          SX_DISCRETE_AUTHALIC, SX_INTRINSIC, SX_STRETCH_MINIMIZING, SX_TESSEL}) {
        SCOPED_TRACE(method);
        load_cut(make_single_triangle());
        sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(method));
        sxParameterize();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        Patch *p = patch();
        ASSERT_TRUE(p->has_params);
        EXPECT_GT(p->param_count, p->boundary_count);
        MapFaults faults = patch_map_faults(p);
        EXPECT_EQ(faults.faulty, 0u);
        expect_square_parameterization(p);
        double rms = 0.0;
        ASSERT_TRUE(reported_geometric_stretch(mesh, nullptr, SX_RMS_GEOMETRIC_STRETCH, 1.0, &rms));
        EXPECT_TRUE(std::isfinite(rms));
    }
}

} // namespace
