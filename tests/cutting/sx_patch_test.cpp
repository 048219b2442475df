/*
 * Checks how a mesh is divided into patches and how a patch gets its corners and sides. The first
 * half feeds texture coordinates to the build, which cuts wherever they differ across an edge; an
 * unusable cut is reported through the error callback and leaves an empty mesh. The second half
 * builds without coordinates, calls cut_initial itself and steers the corners and side breaks with
 * vertex subsets. The last tests split sides by hand and check that partners, pair numbers and
 * counts stay consistent, and that undoing or rebuilding drops the splits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "support/cut_checks.h"
#include "sx_cut_initial.h"
#include "sx_patch.h"
#include "sx_patch_sides.h"

namespace {

// Per-vertex coordinates from the positions: (x, y) scaled and offset.
std::vector<float> planar_uv(const TestMesh &input, float scale = 1.0f, bool swap = false)
{
    std::vector<float> uv;
    for (unsigned i = 0; i < input.vertex_count(); ++i) {
        float x = input.positions[3 * i] * scale, y = input.positions[3 * i + 1] * scale;
        // Swapping x and y mirrors the chart, so its orientation is opposite to that of the mesh.
        uv.insert(uv.end(), {swap ? y : x, swap ? x : y});
    }
    return uv;
}

// Element index of a vertex of make_grid(n, n).
int grid_index(const Vertex *v, int n)
{
    // Column plus row times the n + 1 vertices of a row: for n = 4 the position (1, 0.25) gives 4
    // + 5 * 1 = 9. Rounding absorbs coordinates such as 1/3 that are not exact.
    return static_cast<int>(std::lround(v->position[0] * n) + (n + 1) * std::lround(v->position[1] * n));
}

// The callback is a plain function, so it collects the codes in a variable at namespace scope, in
// the order they are raised.
std::vector<SXenum> recorded_errors;
void record_error(SXenum code, void *) { recorded_errors.push_back(code); }

struct SeamCut : CutTest {
    void SetUp() override
    {
        CutTest::SetUp();
        // The vector outlives a test, so codes left by the previous one must go before anything is
        // built.
        recorded_errors.clear();
        sxErrorCallback(record_error, nullptr);
    }
    void expect_rejected()
    {
        // Both codes are expected, in this order: first the cut is refused, then the mesh as a
        // whole.
        EXPECT_EQ(recorded_errors, (std::vector<SXenum>{SX_INVALID_CUT, SX_INVALID_MESH}));
        EXPECT_EQ(mesh()->num_faces, 0u);
        EXPECT_EQ(mesh()->patches, nullptr);
    }
};

TEST_F(SeamCut, ContinuousCoordinatesOnADiskGiveOneSquarePatch)
{
    TestMesh grid = make_grid(4, 4);
    std::vector<float> uv = planar_uv(grid);
    Mesh *m = build(grid, &uv);
    ASSERT_TRUE(recorded_errors.empty());
    ASSERT_EQ(m->num_patches, 1u);
    expect_disk_patches(m);
    const Patch &patch = m->patches[0];
    EXPECT_TRUE(patch.has_params);
    // The coordinates cover the square but were supplied with the mesh, so there is no grid
    // resolution to give; -1 stands for that.
    EXPECT_EQ(patch.param_resolution, -1);
    EXPECT_EQ(m->num_param_patches, 1u);
    EXPECT_FALSE(patch.corners_fixed);
    const double expected[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int k = 0; k < 4; ++k) {
        ASSERT_NE(patch.corners[k], nullptr);
        EXPECT_EQ(patch.corners[k]->u, expected[k][0]);
        EXPECT_EQ(patch.corners[k]->v, expected[k][1]);
    }
    // The parameter ring starts at corner 0, so a walk along it meets the corners in the order of
    // the array.
    EXPECT_EQ(patch.params, patch.corners[0]);
    // The only cut is the mesh boundary, once around.
    EXPECT_EQ(patch.boundary_count, static_cast<uint32_t>(count_boundary_edges(m)));
    ring_for_each(m->faces, [](Face *f) {
        face_for_each_half_edge(f, [](HalfEdge *h) {
            // The coordinates must come through bit for bit. The positions are held as doubles,
            // hence the conversion back to float before comparing.
            EXPECT_EQ(h->param->u, static_cast<float>(h->vertex->position[0]));
            EXPECT_EQ(h->param->v, static_cast<float>(h->vertex->position[1]));
        });
    });
}

TEST_F(SeamCut, MirroredCoordinatesRunTheSquareTheOtherWay)
{
    TestMesh grid = make_grid(3, 3);
    std::vector<float> uv = planar_uv(grid, 1.0f, true);
    Mesh *m = build(grid, &uv);
    ASSERT_EQ(m->num_patches, 1u);
    const Patch &patch = m->patches[0];
    ASSERT_TRUE(patch.has_params);
    // Corners 0 and 2 are (0, 0) and (1, 1) in either direction; only corners 1 and 3 change
    // places, so they tell the orientation.
    EXPECT_EQ(patch.corners[1]->u, 0.0);
    EXPECT_EQ(patch.corners[1]->v, 1.0);
    EXPECT_EQ(patch.corners[3]->u, 1.0);
    EXPECT_EQ(patch.corners[3]->v, 0.0);
}

// Boundary coordinates must run within 0.001 of the square's sides, corners within 0.001.
struct SquareCase {
    // A scale of 0.5 puts the far corner at (0.5, 0.5), which leaves the shape a square but not
    // the unit square.
    float scale;
    float bulge;  // added to v of the boundary vertex in the middle of the bottom side
    bool square;
};

void PrintTo(const SquareCase &c, std::ostream *os) { *os << c.scale << " " << c.bulge; }

struct SquareDetection : SeamCut, ::testing::WithParamInterface<SquareCase> {};

TEST_P(SquareDetection, DetectsOnlyProperSquareBoundaries)
{
    TestMesh grid = make_grid(4, 4);
    std::vector<float> uv = planar_uv(grid, GetParam().scale);
    // Two floats per vertex, so index 2 * 2 + 1 is v of vertex 2. That v is 0 before the bulge is
    // added, so the bulge is also the distance from the bottom side.
    uv[2 * 2 + 1] += GetParam().bulge;  // vertex (2, 0)
    Mesh *m = build(grid, &uv);
    ASSERT_EQ(m->num_patches, 1u);
    // Failing the test for a square does not reject the mesh: the patch stays, merely without
    // parameters and corners.
    EXPECT_EQ(m->patches[0].has_params, GetParam().square);
    EXPECT_EQ(m->patches[0].corners[0] != nullptr, GetParam().square);
    EXPECT_EQ(m->num_param_patches, GetParam().square ? 1u : 0u);
}

// The two bulges lie on either side of the 0.001 tolerance, 0.0005 within it and 0.002 beyond.
INSTANTIATE_TEST_SUITE_P(Cases, SquareDetection,
                         ::testing::Values(SquareCase{1.0f, 0.0f, true}, SquareCase{0.5f, 0.0f, false},
                                           SquareCase{1.0f, 0.0005f, true}, SquareCase{1.0f, 0.002f, false}));

TEST_F(SeamCut, LastBitDifferenceAcrossAnEdgeSplitsThePatches)
{
    TestMesh two = make_two_triangles();
    // Positions are spread out to one entry per triangle corner, because only then can the two
    // sides of an edge carry different coordinates.
    std::vector<float> positions = two.corner_positions();
    std::vector<float> uv;
    for (size_t i = 0; i < positions.size() / 3; ++i)
        uv.insert(uv.end(), {positions[3 * i], positions[3 * i + 1]});
    Mesh *m = build_corners(positions, uv);
    ASSERT_EQ(m->num_patches, 1u);
    // The second triangle's first corner lies on the shared diagonal.
    uv[6] = std::nextafter(uv[6], 2.0f);
    m = build_corners(positions, uv);
    ASSERT_EQ(m->num_patches, 2u);
    expect_disk_patches(m);
    EXPECT_EQ(m->patches[0].num_faces, 1u);
    EXPECT_EQ(m->patches[1].num_faces, 1u);
    // The diagonal's two sides are partners in different patches, with their own pair numbers.
    const PatchSide *across = nullptr;
    ring_for_each(m->patches[0].sides, [&across](PatchSide *s) {
        // The triangles' other sides lie on the mesh boundary and have no partner, so the diagonal
        // is the one side found.
        if (s->partner)
            across = s;
    });
    ASSERT_NE(across, nullptr);
    EXPECT_EQ(across->partner->patch, &m->patches[1]);
}

TEST_F(SeamCut, OneChartPerQuadGivesOneSquarePatchEach)
{
    const int n = 3;
    TestMesh grid = make_grid(n, n);
    std::vector<float> positions = grid.corner_positions();
    std::vector<float> uv;
    for (size_t c = 0; c < positions.size() / 3; ++c) {
        // Two triangles of three corners make a quad, and quads run row by row. For n = 3 quad 5
        // is column 2, row 1; its corner at (1, 2/3) scales to (3, 2) and becomes (1, 1) in the
        // quad's own chart.
        size_t quad = c / 6;
        float x = positions[3 * c] * n - static_cast<float>(quad % n);
        float y = positions[3 * c + 1] * n - static_cast<float>(quad / n);
        // Rounding removes the float error of products such as 2/3 * 3. Without it the two
        // triangles of a quad could differ in the last bit and be cut apart along their diagonal.
        uv.insert(uv.end(), {std::round(x), std::round(y)});
    }
    Mesh *m = build_corners(positions, uv);
    ASSERT_EQ(m->num_patches, static_cast<uint32_t>(n * n));
    expect_disk_patches(m);
    EXPECT_EQ(m->num_param_patches, m->num_patches);
    for (uint32_t i = 0; i < m->num_patches; ++i) {
        const Patch &patch = m->patches[i];
        EXPECT_TRUE(patch.has_params);
        EXPECT_EQ(patch.boundary_count, 4u);
        // Sides along seams pair with sides of the neighbouring patches.
        ring_for_each(patch.sides, [&patch](PatchSide *s) {
            if (s->partner) {
                EXPECT_NE(s->partner->patch, &patch);
            }
        });
    }
}

// A slit from the bottom boundary to the centre of a 2 x 2 grid: the coordinates jump across
// the edge (1,0)-(1,1) at (1,0) only.
std::vector<float> slit_uv(const std::vector<float> &positions)
{
    std::vector<float> uv;
    for (size_t c = 0; c < positions.size() / 3; ++c) {
        float x = positions[3 * c], y = positions[3 * c + 1];
        size_t triangle = c / 3;
        // Triangles 2 and 3 form the lower right quad. Only their corners at the foot are shifted,
        // by 0.01, while both sides agree at the centre, so the slit ends there.
        bool right_of_slit = triangle == 2 || triangle == 3;
        bool at_slit_foot = x == 0.5f && y == 0.0f;
        uv.insert(uv.end(), {x + (right_of_slit && at_slit_foot ? 0.01f : 0.0f), y});
    }
    return uv;
}

TEST_F(SeamCut, SlitEndingInsideASinglePatchIsADisk)
{
    std::vector<float> positions = make_grid(2, 2).corner_positions();
    Mesh *m = build_corners(positions, slit_uv(positions));
    ASSERT_EQ(m->num_patches, 1u);
    expect_disk_patches(m);
    // The 2 x 2 grid has 8 boundary edges, and the slit edge is walked twice, once on either side:
    // 8 + 2 = 10.
    EXPECT_EQ(m->patches[0].boundary_count, 10u);
}

TEST_F(SeamCut, SlitEndingInsideWithSeveralPatchesIsRejected)
{
    std::vector<float> positions = make_grid(2, 2).corner_positions();
    std::vector<float> uv = slit_uv(positions);
    // A separate triangle makes a second patch.
    positions.insert(positions.end(), {3, 0, 0, 4, 0, 0, 3, 1, 0});
    uv.insert(uv.end(), {0, 0, 1, 0, 0, 1});
    build_corners(positions, uv);
    expect_rejected();
}

TEST_F(SeamCut, ClosedMeshWithoutSeamsIsRejected)
{
    TestMesh cube = make_cube();
    // With one coordinate pair per vertex, the two sides of an edge always agree. A closed mesh
    // then has no cut edge at all and its patch no boundary.
    std::vector<float> uv = planar_uv(cube);
    build(cube, &uv);
    expect_rejected();
}

TEST_F(SeamCut, PatchWithSeveralBoundaryLoopsIsRejected)
{
    TestMesh perforated = make_perforated_grid();
    // The coordinates are continuous, so the single patch keeps the rims of the holes as loops
    // beside its outer one.
    std::vector<float> uv = planar_uv(perforated);
    build(perforated, &uv);
    expect_rejected();
}

// ---- corners from the parameter-corner subset and side splits ----

struct Corners : CutTest {
    // The subset must be set before the build. An ASSERT in a helper returns from the helper only,
    // so a test goes on to its own checks even if the cut failed.
    void cut_with_corners(const TestMesh &input, const std::vector<SXint> &corners)
    {
        sxVertexSubset(SX_PARAM_CORNER_SUBSET, static_cast<SXint>(corners.size()), SX_FALSE, corners.data());
        sxEnable(SX_PARAM_CORNER_SUBSET);
        build(input);
        ASSERT_TRUE(cut_initial(mesh(), &errors));
    }
};

TEST_F(Corners, FourSubsetVerticesBecomeTheCornersAndBreakTheSides)
{
    // The list is deliberately out of order: corners are numbered along the boundary, from (0, 0)
    // over (1, 0) and (1, 1) to (0, 1), whatever order the subset names them in.
    cut_with_corners(make_grid(4, 4), {24, 4, 0, 20});
    const Patch &patch = mesh()->patches[0];
    expect_disk_patch(&patch);
    ASSERT_TRUE(patch.corners_fixed);
    const int expected[4] = {0, 4, 24, 20};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(grid_index(patch.corners[k]->vertex, 4), expected[k]);
    EXPECT_EQ(patch.params, patch.corners[0]);
    EXPECT_EQ(patch.side_count, 4u);
    const PatchSide *side = patch.sides;
    for (int k = 0; k < 4; ++k, side = side->next) {
        EXPECT_EQ(side->start, patch.corners[k]);
        EXPECT_DOUBLE_EQ(side->length, 1.0);
        EXPECT_DOUBLE_EQ(patch.square_side_length[k], 1.0);
    }
}

TEST_F(Corners, StretchBeforeTheFirstCornerStaysASideOfItsOwn)
{
    // Vertex 2 is the middle of the bottom side. From there the square's sides measure 0.5, 1 and
    // 1, and the last runs from vertex 20 around vertex 0 back to vertex 2, 1 + 0.5 = 1.5. It
    // consists of two patch sides, which makes five sides for four corners.
    cut_with_corners(make_grid(4, 4), {2, 4, 24, 20});
    const Patch &patch = mesh()->patches[0];
    expect_disk_patch(&patch);
    EXPECT_EQ(patch.side_count, 5u);
    EXPECT_EQ(grid_index(patch.params->vertex, 4), 2);
    EXPECT_EQ(patch.sides->start, patch.corners[0]);
    EXPECT_DOUBLE_EQ(patch.square_side_length[0], 0.5);
    EXPECT_DOUBLE_EQ(patch.square_side_length[1], 1.0);
    EXPECT_DOUBLE_EQ(patch.square_side_length[2], 1.0);
    EXPECT_DOUBLE_EQ(patch.square_side_length[3], 1.5);
    EXPECT_DOUBLE_EQ(patch.boundary_length, 4.0);
}

struct SubsetSize : Corners, ::testing::WithParamInterface<std::vector<SXint>> {};

TEST_P(SubsetSize, OtherThanFourCornersGiveNone)
{
    cut_with_corners(make_grid(4, 4), GetParam());
    const Patch &patch = mesh()->patches[0];
    EXPECT_FALSE(patch.corners_fixed);
    for (const ParamVertex *corner : patch.corners)
        EXPECT_EQ(corner, nullptr);
    // With no corner to break it, the whole boundary loop is one side.
    EXPECT_EQ(patch.side_count, 1u);
}

INSTANTIATE_TEST_SUITE_P(Counts, SubsetSize,
                         ::testing::Values(std::vector<SXint>{0, 4, 24}, std::vector<SXint>{0, 2, 4, 24, 20}));

TEST_F(Corners, ExactMappingVertexBreaksASide)
{
    // Exact-mapping vertices break a side without becoming corners; the second side starts at the
    // marked vertex.
    const SXint exact[] = {2};
    sxVertexSubset(SX_EXACT_MAPPING_SUBSET, 1, SX_TRUE, exact);
    sxEnable(SX_EXACT_MAPPING_SUBSET);
    build(make_grid(4, 4));
    ASSERT_TRUE(cut_initial(mesh(), &errors));
    const Patch &patch = mesh()->patches[0];
    ASSERT_EQ(patch.side_count, 2u);
    EXPECT_EQ(grid_index(patch.sides->next->start->vertex, 4), 2);
    EXPECT_DOUBLE_EQ(patch.sides->length + patch.sides->next->length, patch.boundary_length);
}

TEST_F(Corners, SplittingAPartneredSideInTheSamePatchPairsTheHalvesCrosswise)
{
    build(make_icosphere(1));
    ASSERT_TRUE(cut_initial(mesh(), &errors));
    Patch *patch = &mesh()->patches[0];
    PatchSide *s = patch->sides;
    PatchSide *q = s->partner;
    // A sphere is opened along a path that the boundary walks there and back, so its patch has
    // just two sides, each the other's partner.
    ASSERT_EQ(q, s->next);
    ParamVertex *middle = next_boundary_param(s->start);
    // Splitting at a side's own start would leave an empty half, so it is refused.
    EXPECT_FALSE(split_side(patch, s, s->start));
    ASSERT_TRUE(split_side(patch, s, middle));
    PatchSide *n = s->next;
    PatchSide *m = q->next;
    EXPECT_EQ(patch->side_count, 4u);
    EXPECT_EQ(patch->pair_count, 2u);
    EXPECT_EQ(n->start, middle);
    EXPECT_EQ(m->start->vertex, middle->vertex);
    EXPECT_NE(m->start, middle);
    // Partners run along the cut in opposite directions. The first half of s therefore lies across
    // from the second half of q, which is m, and the first half of q across from n.
    EXPECT_EQ(s->partner, m);
    EXPECT_EQ(m->partner, s);
    EXPECT_EQ(q->partner, n);
    EXPECT_EQ(n->partner, q);
    EXPECT_EQ(s->pair, m->pair);
    EXPECT_EQ(q->pair, n->pair);
    EXPECT_NE(s->pair, n->pair);
    // The halves get values of their own to show that undoing adds them up, 2 + 3 = 5 segments and
    // 1.0 + 0.5 = 1.5 in length, and gives the partner q the same sums.
    s->segments = 2;
    n->segments = 3;
    s->length = 1.0;
    n->length = 0.5;
    undo_side_splits(patch, -1);
    EXPECT_EQ(patch->side_count, 2u);
    EXPECT_EQ(patch->pair_count, 1u);
    EXPECT_EQ(s->next, q);
    EXPECT_EQ(s->partner, q);
    EXPECT_EQ(q->partner, s);
    EXPECT_EQ(q->pair, s->pair);
    EXPECT_EQ(s->segments, 5);
    EXPECT_EQ(q->segments, 5);
    EXPECT_DOUBLE_EQ(q->length, 1.5);
    EXPECT_EQ(patch->side_splits.count, 0u);
}

TEST_F(Corners, BuildingSidesAgainDropsTheSideSplits)
{
    build(make_icosphere(1));
    ASSERT_TRUE(cut_initial(mesh(), &errors));
    Patch *patch = &mesh()->patches[0];
    ASSERT_TRUE(split_side(patch, patch->sides, next_boundary_param(patch->sides->start)));
    // Sides are made afresh from the boundary here, so recorded splits would refer to sides that
    // are gone; the patch is back to its two sides.
    ASSERT_TRUE(build_patch_sides(mesh()));
    EXPECT_EQ(patch->side_count, 2u);
    EXPECT_EQ(patch->side_splits.count, 0u);
    expect_disk_patch(patch);
}

} // namespace
