/*
 * Checks the cut that turns each triangle into three quadrilateral patches and refines them into
 * regular grids. A test builds a mesh, runs the cut through the fixture with a number of levels,
 * and then inspects patches, sides, parameter vertices and positions. The properties that do not
 * depend on the input are gathered in expect_grid_patches, so a test adds only what is special to
 * its mesh. Snapshots taken between build and cut are the reference for clearing and for failed
 * cuts, which must both give back the built mesh.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "support/cut_checks.h"
#include "sx_cut_subdivision.h"
#include "sx_memory.h"

namespace {

// The cut reads its level count from the context's cutter state, so cut() stores it there before
// the call. A false result means that the cut failed.
struct CutSubdivision : CutTest {
    bool cut(int levels)
    {
        context->cutter_state.subdivision_iterations = levels;
        return cut_subdivision(&context->cutter_state, mesh(), &errors);
    }
};

// Every patch lies on its g x g grid, with its four corners at the square's corners, four
// sides of g - 1 segments starting at them, and side lengths that add up.
void expect_grid_patches(const Mesh *mesh, int levels)
{
    expect_disk_patches(mesh);
    // Each level after the first doubles the segments of a side. Level 1 gives 1 segment, 2 faces
    // and 4 parameter vertices; level 3 gives 4 segments, 2 * 4 * 4 = 32 faces, 5 * 5 = 25
    // parameter vertices and 4 * 4 = 16 boundary edges.
    int segments = 1 << (levels - 1);
    int32_t resolution = segments + 1;
    EXPECT_EQ(mesh->num_param_patches, mesh->num_patches);
    const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (uint32_t i = 0; i < mesh->num_patches; ++i) {
        const Patch &patch = mesh->patches[i];
        EXPECT_TRUE(patch.has_params);
        EXPECT_TRUE(patch.corners_fixed);
        EXPECT_EQ(patch.param_resolution, resolution);
        EXPECT_EQ(patch.num_faces, static_cast<uint32_t>(2 * segments * segments));
        EXPECT_EQ(patch.param_count, static_cast<uint32_t>(resolution * resolution));
        EXPECT_EQ(patch.boundary_count, static_cast<uint32_t>(4 * segments));
        // The loop below pairs side k with corner k while following side->next, so another count
        // has to end the function here.
        ASSERT_EQ(patch.side_count, 4u);
        const PatchSide *side = patch.sides;
        double lengths = 0.0;
        for (int k = 0; k < 4; ++k, side = side->next) {
            EXPECT_EQ(patch.corners[k]->u, corners[k][0]);
            EXPECT_EQ(patch.corners[k]->v, corners[k][1]);
            EXPECT_EQ(side->start, patch.corners[k]);
            EXPECT_EQ(side->segments, segments);
            EXPECT_NEAR(side->length, patch.square_side_length[k], 1e-12);
            lengths += patch.square_side_length[k];
        }
        EXPECT_NEAR(lengths, patch.boundary_length, 1e-12);
        ring_for_each(patch.params, [segments](ParamVertex *p) {
            // A coordinate is on the grid when scaling by the segment count gives a whole number:
            // with 4 segments 0.75 becomes 3, while 0.3 becomes 1.2 and fails.
            EXPECT_DOUBLE_EQ(p->u * segments, std::round(p->u * segments));
            EXPECT_DOUBLE_EQ(p->v * segments, std::round(p->v * segments));
        });
    }
}

TEST_F(CutSubdivision, OneLevelMakesThreeQuadPatchesPerTriangle)
{
    build(make_cube());
    Mesh *m = mesh();
    ASSERT_TRUE(cut(1));
    EXPECT_EQ(m->num_patches, 36u);
    expect_grid_patches(m, 1);
    // A closed mesh of 12 triangles has 12 * 3 / 2 = 18 edges. One point per edge and one per face
    // join the 8 built vertices, and each of these 30 new points costs one split.
    EXPECT_EQ(m->num_vertices, 8u + 18u + 12u);
    EXPECT_EQ(m->splits_by_subdivision, 18u + 12u);
    EXPECT_EQ(m->splits_at_cut, m->splits.count);
    ASSERT_NE(m->saved_positions, nullptr);
    // Cut valences count the patch-boundary edges: degree at initial vertices, 4 at interior
    // edge points, 3 at face points.
    uint32_t index = 0;
    ring_for_each(m->vertices, [&index](Vertex *v) {
        EXPECT_EQ(v->cut_valence, cut_edges_at(v));
        // The ring keeps the order of creation: indices 0 to 7 are the built corners, 8 to 25 the
        // edge points and 26 to 37 the face points.
        if (index >= 8 && index < 26) {
            EXPECT_EQ(v->cut_valence, 4);
        }
        if (index >= 26) {
            EXPECT_EQ(v->cut_valence, 3);
        }
        ++index;
    });
}

TEST_F(CutSubdivision, TwoLevelsPutNineParameterVerticesOnTheThreeByThreeGrid)
{
    build(make_icosphere(1));
    ASSERT_TRUE(cut(2));
    EXPECT_EQ(mesh()->num_patches, 3u * 80u);
    expect_grid_patches(mesh(), 2);
}

// Closed, bounded and higher-genus inputs all come out as grids of disks, and clearing the cut
// gives back the built mesh exactly.
struct LevelCase {
    const char *name;
    // A plain function pointer without arguments; the wrappers below fix the sizes so that every
    // generator fits this type.
    TestMesh (*make)();
    int levels;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const LevelCase &c, std::ostream *os) { *os << c.name; }

TestMesh torus() { return make_torus(8, 5); }
TestMesh genus2() { return make_holed_slab(2); }
TestMesh grid() { return make_grid(3, 2); }
TestMesh triangle() { return make_single_triangle(); }
TestMesh perforated() { return make_perforated_grid(); }
TestMesh cylinder() { return make_open_cylinder(8, 3); }
TestMesh pillow() { return make_pillow(); }

struct CutSubdivisionCases : CutSubdivision, ::testing::WithParamInterface<LevelCase> {};

TEST_P(CutSubdivisionCases, PatchesAreGridsAndClearingRestoresTheMesh)
{
    build(GetParam().make());
    MeshSnapshot built = snapshot(mesh());
    // Read before the cut, which multiplies the faces: at level 1 a triangle already becomes 3
    // patches of 2 faces.
    uint32_t faces = mesh()->num_faces;
    ASSERT_TRUE(cut(GetParam().levels));
    EXPECT_EQ(mesh()->num_patches, 3 * faces);
    expect_grid_patches(mesh(), GetParam().levels);
    cut_clear(mesh());
    expect_uncut_as(mesh(), built);
}

// The last argument names each test after its case. Test names must be unique, so the same mesh at
// two levels needs two names.
INSTANTIATE_TEST_SUITE_P(Meshes, CutSubdivisionCases,
                         ::testing::Values(LevelCase{"triangle1", triangle, 1}, LevelCase{"triangle3", triangle, 3},
                                           LevelCase{"pillow1", pillow, 1}, LevelCase{"pillow2", pillow, 2},
                                           LevelCase{"grid2", grid, 2}, LevelCase{"perforated2", perforated, 2},
                                           LevelCase{"cylinder2", cylinder, 2},
                                           LevelCase{"torus1", torus, 1}, LevelCase{"torus3", torus, 3},
                                           LevelCase{"genus2_2", genus2, 2}),
                         [](const ::testing::TestParamInfo<LevelCase> &info) { return std::string(info.param.name); });

// A vertex of degree 2 has two cut edges, on the mesh boundary and inside alike; as a fixed
// corner of its patch it still starts a side.
TEST_F(CutSubdivision, DegreeTwoInteriorVertexStartsASide)
{
    build(make_pillow());
    ASSERT_TRUE(cut(1));
    const Mesh *m = mesh();
    ASSERT_EQ(m->num_patches, 6u);
    for (uint32_t i = 0; i < m->num_patches; ++i) {
        const Patch &patch = m->patches[i];
        ASSERT_EQ(patch.side_count, 4u) << "patch " << i;
        const PatchSide *side = patch.sides;
        for (int k = 0; k < 4; ++k, side = side->next) {
            EXPECT_EQ(side->start, patch.corners[k]);
            // The pillow is closed, so no side lies on a mesh boundary and each must have a side
            // across from it.
            EXPECT_NE(side->partner, nullptr);
        }
    }
}

TEST_F(CutSubdivision, DegreeTwoBoundaryCornerIsCornerZeroOfItsPatch)
{
    build(make_single_triangle());
    ASSERT_TRUE(cut(1));
    const Mesh *m = mesh();
    // Each of the triangle's corners is a boundary vertex of degree 2, alone in its quadrilateral.
    for (uint32_t i = 0; i < m->num_patches; ++i) {
        const Patch &patch = m->patches[i];
        // Ids 0 to 2 belong to the built vertices, so corner 0 has to be one of the triangle's own
        // corners and not an edge point or the face point.
        EXPECT_LT(patch.corners[0]->vertex->id, 3u);
        EXPECT_EQ(patch.corners[0]->vertex->cut_valence, 2);
        EXPECT_EQ(patch.side_count, 4u);
    }
}

TEST_F(CutSubdivision, FirstStepMovesBoundaryVerticesByTheCurveRule)
{
    build(make_grid(2, 2));
    std::vector<double> before = snapshot(mesh()).positions;
    // (a + 6 v + b) / 8 with a and b the neighbours along the boundary, as built.
    std::vector<std::vector<double>> expected;
    // The expected points are computed now because the cut moves the vertices. Interior vertices
    // leave an empty entry, which the comparison below skips.
    ring_for_each(mesh()->vertices, [&](Vertex *v) {
        std::vector<double> point;
        if (is_boundary_vertex(v)) {
            // For a boundary vertex half_edge runs along the boundary, so its target and the start
            // of its predecessor are the two boundary neighbours. For the grid corner (0, 0) they
            // are (0.5, 0) and (0, 0.5), which moves it to (0.0625, 0.0625).
            const double *a = target(v->half_edge)->position, *b = v->half_edge->prev->vertex->position;
            for (int k = 0; k < 3; ++k)
                point.push_back((a[k] + 6.0 * v->position[k] + b[k]) * 0.125);
        }
        expected.push_back(point);
    });
    ASSERT_TRUE(cut(1));
    const Mesh *m = mesh();
    ASSERT_NE(m->saved_positions, nullptr);
    const Vertex *v = m->vertices;
    // The nine built vertices still lead the ring in their old order, so i indexes the saved
    // coordinates and the expected points alike.
    for (uint32_t i = 0; i < 9; ++i, v = v->next) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(m->saved_positions[3 * i + k], before[3 * i + k]);
            if (!expected[i].empty()) {
                EXPECT_DOUBLE_EQ(v->position[k], expected[i][k]);
            }
        }
    }
}

TEST_F(CutSubdivision, FacePointLiesAtTheGivenFractionOfTheDiagonal)
{
    build(make_single_triangle());
    ASSERT_TRUE(cut(1));
    const Mesh *m = mesh();
    // Vertices: 3 corners, 3 edge points (not moved: their edges have one face), 1 face point.
    const Vertex *face_point = m->vertices->prev;
    EXPECT_EQ(face_point->cut_valence, 3);
    double centroid[3] = {1.0 / 3.0, 1.0 / 3.0, 0.0};
    double off = std::hypot(face_point->position[0] - centroid[0], face_point->position[1] - centroid[1]);
    // The fraction 0.333333 falls short of 1/3 by about 3.3e-7. Times a median length between 0.71
    // and 1.12 this puts the point some 2.4e-7 to 3.7e-7 from the centroid, so the lower bound
    // tells the rounded fraction from an exact third.
    EXPECT_GT(off, 1e-8);
    EXPECT_LT(off, 1e-6);
    // It lies on the segment from one edge point to the opposite built corner.
    bool found = false;
    const Vertex *e = m->vertices;
    for (int i = 0; i < 3; ++i)
        e = e->next;
    // Which edge point was used is left open, so all nine pairs of edge point and corner are
    // tried. The corners come from saved_positions because the vertices themselves have been
    // moved.
    for (int i = 0; i < 3; ++i, e = e->next) {
        for (int c = 0; c < 3; ++c) {
            const double *corner = &m->saved_positions[3 * c];
            double expected[2];
            for (int k = 0; k < 2; ++k)
                expected[k] = (1.0 - 0.333333) * e->position[k] + 0.333333 * corner[k];
            if (std::hypot(expected[0] - face_point->position[0], expected[1] - face_point->position[1]) < 1e-15)
                found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(CutSubdivision, FacePointAttributeIsTheMeanOfItsQuadCorners)
{
    TestMesh input = make_icosphere(0);
    std::vector<float> values;
    for (unsigned i = 0; i < input.vertex_count(); ++i)
        values.push_back(static_cast<float>(i * i % 7));
    sxAttribPointer(3, 1, SX_FALSE, 0, values.data());
    sxEnableAttribArray(3);
    build(input);
    ASSERT_TRUE(cut(2));
    const Mesh *m = mesh();
    for (uint32_t i = 0; i < m->num_patches; ++i) {
        const Patch &patch = m->patches[i];
        double corner_sum = 0.0;
        for (const ParamVertex *corner : patch.corners)
            corner_sum += attrib_values(corner->boundary->attrib)[0];
        // With two levels the grid is 3 x 3 and its middle vertex sits at exactly (0.5, 0.5).
        // Several faces meet there, and the last matching half-edge is kept.
        const HalfEdge *centre = nullptr;
        patch_for_each_face(&patch, [&centre](Face *f) {
            face_for_each_half_edge(f, [&centre](HalfEdge *h) {
                if (h->param->u == 0.5 && h->param->v == 0.5)
                    centre = h;
            });
        });
        ASSERT_NE(centre, nullptr);
        EXPECT_NEAR(attrib_values(centre->attrib)[0], corner_sum / 4.0, 1e-5);
    }
}

TEST_F(CutSubdivision, TooManyLevelsFailAndLeaveTheMeshAsBuilt)
{
    build(make_cube());
    MeshSnapshot built = snapshot(mesh());
    // Twenty levels would mean 2^19 segments per side and 2^39 faces per patch, more than a 32-bit
    // face count can hold.
    EXPECT_FALSE(cut(20));
    EXPECT_EQ(context->error, static_cast<SXenum>(SX_INVALID_OPERATION));
    expect_uncut_as(mesh(), built);
}

TEST_F(CutSubdivision, RunningOutOfMemoryLeavesTheMeshAsBuilt)
{
    build(make_torus(6, 4));
    MeshSnapshot built = snapshot(mesh());
    bool succeeded = false;
    // Each round lets one more allocation through than the last, so the failure wanders through
    // the whole cut until a round gets by without one. The pools are trimmed first so that a round
    // does not live off blocks kept from the previous one.
    for (long n = 0; n < 400 && !succeeded; ++n) {
        pool_trim(mesh_pool);
        pool_trim(object_pool);
        heap_fail_after(n);
        succeeded = cut(2);
        heap_fail_reset();
        if (succeeded) {
            expect_grid_patches(mesh(), 2);
        } else {
            EXPECT_EQ(context->error, static_cast<SXenum>(SX_INVALID_OPERATION));
            // The mesh is built only once, so the next round depends on this one having been
            // unwound completely.
            expect_uncut_as(mesh(), built);
        }
    }
    // Without this check the loop could use up its 400 rounds on failures and never see a finished
    // cut.
    EXPECT_TRUE(succeeded);
}

} // namespace
