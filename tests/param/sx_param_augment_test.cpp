#include <gtest/gtest.h>
#include "support/shape_meshes.h"
#include "sx_map_check.h"
#include "sx_stretch.h"

#include <cmath>
#include <string>
#include <vector>

#include "support/param_test_support.h"
#include "sx_boundary.h"
#include "sx_param_augment.h"
#include "sx_param_stretch.h"
#include "sx_patch.h"
#include "support/error_checks.h"

namespace {

constexpr int kRms = 1;

// Everything of a cut and parameterized single-patch mesh that an extension touches.
struct PatchState {
    uint32_t vertices, edges, faces, splits, splits_at_cut;
    uint32_t param_count, boundary_count, side_count, pair_count;
    double boundary_length, param_area;
    int32_t resolution;
    std::vector<double> figures, params, sides;
    std::vector<int> valences;

    bool operator==(const PatchState &) const = default;
};

PatchState capture(const Mesh *mesh)
{
    const Patch *p = &mesh->patches[0];
    PatchState s{mesh->num_vertices,  mesh->num_edges,     mesh->num_faces,   mesh->splits.count,
                 mesh->splits_at_cut, p->param_count,      p->boundary_count, p->side_count,
                 p->pair_count,       p->boundary_length,  p->param_area,     p->param_resolution,
                 {},                  {},                  {},                {}};
    s.figures = {p->geometric_stretch[0], p->geometric_stretch[1], p->geometric_stretch[2], p->min_param_stretch,
                 p->max_param_stretch, static_cast<double>(p->param_stretch_metric)};
    ring_for_each(p->params, [&](ParamVertex *q) {
        s.params.insert(s.params.end(), {static_cast<double>(q->id), static_cast<double>(q->vertex->id), q->u, q->v,
                                         q->stretch, q->boundary ? 1.0 : 0.0});
    });
    const PatchSide *side = p->sides;
    for (uint32_t k = 0; k < p->side_count; ++k, side = side->next)
        s.sides.insert(s.sides.end(), {static_cast<double>(side->id), static_cast<double>(side->pair),
                                       static_cast<double>(side->segments), side->length,
                                       static_cast<double>(side->start->vertex->id)});
    ring_for_each(mesh->vertices, [&](Vertex *v) { s.valences.push_back(v->cut_valence); });
    return s;
}

// The patch's records agree with each other: every corner's parameter vertex belongs to its
// vertex, the boundary loop is one walk of boundary_count steps through boundary vertices that
// own their boundary half-edges, and the sides start on it.
void expect_consistent(const Patch *p)
{
    uint32_t ring = 0, boundary = 0;
    ring_for_each(p->params, [&](ParamVertex *q) {
        ++ring;
        boundary += q->boundary != nullptr;
        EXPECT_TRUE(!q->boundary || q->boundary->param == q);
    });
    EXPECT_EQ(ring, p->param_count);
    EXPECT_EQ(boundary, p->boundary_count);
    int mismatched = 0;
    patch_for_each_face(p, [&](Face *face) {
        face_for_each_half_edge(face, [&](HalfEdge *h) { mismatched += h->param->vertex != h->vertex; });
    });
    EXPECT_EQ(mismatched, 0);
    uint32_t walked = 0;
    const ParamVertex *q = p->params;
    do {
        ++walked;
        q = next_boundary_param(q);
    } while (q != p->params && walked <= p->boundary_count);
    EXPECT_EQ(walked, p->boundary_count);
    const PatchSide *side = p->sides;
    for (uint32_t k = 0; k < p->side_count; ++k, side = side->next)
        EXPECT_NE(side->start->boundary, nullptr);
}

struct Augment : ParamTest {
    // Cuts and maps the mesh, then runs one method on its patch.
    bool run(const TestMesh &m, bool augment)
    {
        load_cut(m);
        EXPECT_EQ(map_boundary(state(), patch()), BoundaryMapping::mapped);
        return augment ? augment_cut(param_run(), patch()) : minimize_stretch(param_run(), patch());
    }
};

TEST_F(Augment, ExtensionWithoutGainIsTakenBackExactly)
{
    struct Case {
        const char *name;
        TestMesh mesh;
    };
    // A flat disk mapped onto its own outline cannot do better; on this torus the first slit
    // happens not to help either.
    for (const Case &c : {Case{"grid", make_grid(8, 8)}, Case{"torus", make_torus(32, 10)}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run(c.mesh, false));
        PatchState minimized = capture(mesh);
        ASSERT_TRUE(run(c.mesh, true));
        EXPECT_TRUE(capture(mesh) == minimized);
        expect_consistent(patch());
        EXPECT_EQ(patch()->param_resolution, 33);
        EXPECT_EQ(patch()->param_area, 1.0);
    }
}

TEST_F(Augment, OpensEveryTubeWhateverTheVertexOrder)
{
    // Four tubes five to ten body radii long: the two-edge cut of the closed body and the
    // minimization alone leave their far ends collapsed. Each vertex order puts that cut
    // elsewhere.
    for (uint32_t order : {1u, 2u, 3u}) {
        SCOPED_TRACE(order);
        ASSERT_TRUE(run(make_tubed_sphere(4, {17, 23, 30, 33}, 1, Irregularity{order}), true));
        Patch *p = patch();
        EXPECT_EQ(patch_map_faults(p).faulty, 0u);
        double rms = 0.0;
        ASSERT_TRUE(reported_geometric_stretch(mesh, nullptr, SX_RMS_GEOMETRIC_STRETCH, 1.0, &rms));
        EXPECT_LT(rms, 5.0);
        EXPECT_GE(p->side_count, 2u + 2u * 4u);  // a slit into each tube at least
        expect_consistent(p);
        expect_square_parameterization(p);
        EXPECT_SX_ERROR(SX_NO_ERROR);
    }
}

TEST_F(Augment, AcceptedSlitsLowerTheStretchAndKeepThePatchSound)
{
    ASSERT_TRUE(run(make_icosphere(3), false));
    double minimized = patch()->geometric_stretch[kRms];
    uint32_t sides = patch()->side_count, boundary = patch()->boundary_count;
    ASSERT_TRUE(run(make_icosphere(3), true));
    Patch *p = patch();
    EXPECT_LT(p->geometric_stretch[kRms], minimized);
    EXPECT_GE(p->side_count, sides + 2);
    EXPECT_GT(p->boundary_count, boundary);
    EXPECT_EQ(p->boundary_count % 2, 0u);  // every slit edge is on the boundary twice
    expect_consistent(p);
    expect_square_parameterization(p);
    EXPECT_EQ(flipped_triangles(p), 0);
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

// A 16 x 16 grid over the unit square lifted by a height function.
template <class Height> TestMesh make_relief(Height height)
{
    TestMesh m = make_grid(16, 16);
    for (size_t i = 0; i < m.positions.size(); i += 3)
        m.positions[i + 2] = height(m.positions[i], m.positions[i + 1]);
    return m;
}

float bump(float x, float y, float cx, float cy) { return 2.0f * std::exp(-40.0f * ((x - cx) * (x - cx) + (y - cy) * (y - cy))); }

TEST_F(Augment, FixedCornersGainTheSlitOnTheirSquareSide)
{
    struct Case {
        const char *name;
        TestMesh mesh;
    };
    // On the ramp the slit starts at a corner: it belongs to the square side ending there.
    const Case cases[] = {
        {"two bumps", make_relief([](float x, float y) { return bump(x, y, 0.3f, 0.6f) + bump(x, y, 0.7f, 0.3f); })},
        {"ramp", make_relief([](float x, float y) { return 4.0f * x * x * y; })},
    };
    const SXint corners[4] = {0, 16, 288, 272};
    sxVertexSubset(SX_PARAM_CORNER_SUBSET, 4, SX_FALSE, corners);
    sxEnable(SX_PARAM_CORNER_SUBSET);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run(c.mesh, false));
        double minimized = patch()->geometric_stretch[kRms];
        ASSERT_TRUE(run(c.mesh, true));
        Patch *p = patch();
        ASSERT_TRUE(p->corners_fixed);
        EXPECT_LT(p->geometric_stretch[kRms], minimized);
        EXPECT_GT(p->side_count, 4u);
        expect_consistent(p);
        expect_square_parameterization(p);
        double total = 0.0;
        for (int k = 0; k < 4; ++k) {
            double arc = 0.0;
            int segments = 0;
            const PatchSide *side = p->sides;
            while (side->start != p->corners[k])
                side = side->next;
            for (; side->start != p->corners[(k + 1) % 4]; side = side->next)
                segments += side->segments;
            for (const ParamVertex *q = p->corners[k]; q != p->corners[(k + 1) % 4]; q = next_boundary_param(q))
                arc += edge_of(q->boundary)->length;
            EXPECT_EQ(segments, 32) << k;
            EXPECT_NEAR(arc, p->square_side_length[k], 1e-9) << k;
            total += p->square_side_length[k];
        }
        EXPECT_NEAR(total, p->boundary_length, 1e-9);
    }
}

TEST_F(Augment, FailedExtensionKeepsTheEarlierResult)
{
    // At resolution 2 the perimeter has four intervals: the sphere's two cut sides and one slit
    // from a cut end fit, a further slit does not map and is taken back.
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, 2);
    ASSERT_TRUE(run(make_icosphere(2), false));
    double minimized = patch()->geometric_stretch[kRms];
    ASSERT_TRUE(run(make_icosphere(2), true));
    Patch *p = patch();
    EXPECT_EQ(p->side_count, 4u);
    EXPECT_LT(p->geometric_stretch[kRms], minimized);
    expect_consistent(p);
    expect_square_parameterization(p);
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(Augment, WorstFaceWithoutInteriorCornerEndsTheLoop)
{
    load_cut(make_single_triangle());
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    ASSERT_TRUE(minimize_stretch(param_run(), p));
    PatchState minimized = capture(mesh);
    ASSERT_TRUE(augment_cut(param_run(), p));
    // The disk map's coordinates, area and resolution are taken back with the rest.
    EXPECT_TRUE(capture(mesh) == minimized);
    EXPECT_EQ(p->param_resolution, 33);
    EXPECT_EQ(p->param_area, 1.0);
}

TEST_F(Augment, MemoryShortageAnywhereLeavesASoundPatch)
{
    for (long successes = 0; successes < 4000; successes += 53) {
        sxGetError();  // the previous round's report
        load_cut(make_icosphere(2));
        sxParameterizerParameteri(SX_PARAMETERIZER, SX_TESSEL);
        heap_fail_after(successes);
        sxParameterize();
        heap_fail_reset();
        SCOPED_TRACE(successes);
        expect_consistent(patch());
        if (patch()->has_params) {
            expect_square_parameterization(patch());
        }
    }
}

TEST_F(Augment, ProgressIsPrintedInOrder)
{
    load_cut(make_icosphere(2));
    ASSERT_EQ(map_boundary(state(), patch()), BoundaryMapping::mapped);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(augment_cut(param_run(), patch()));
    std::string out = testing::internal::GetCapturedStdout();
    const char *steps[] = {"save old parameterization\n", "conformal parameterization\n", "find max stretch vertex\n",
                           "dijkstra\n",                  "assemble cut path\n",          "stretch minimization\n"};
    size_t at = 0;
    for (const char *step : steps) {
        size_t found = out.find(step, at);
        ASSERT_NE(found, std::string::npos) << step;
        at = found + 1;
    }
}

} // namespace
