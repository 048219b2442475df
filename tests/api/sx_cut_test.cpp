/*
 * Cuts meshes with both cutters and checks the result through the mesh queries and the exports. A
 * test builds the bound mesh, sets the cutter, calls sxCut and then reads either the whole mesh or
 * one active patch. Cutter settings belong to the context and last from one cut to the next, so
 * tests that use both cutters set them explicitly. The sideband holds three integers per patch
 * side: the partner's patch, the boundary vertices and the segments.
 */
#include <gtest/gtest.h>

#include <vector>

#include "api/context_fixture.h"
#include "sarnix.h"
#include "support/test_meshes.h"

namespace {

struct Cut : BoundMeshTest {
    std::vector<SXint> sideband()
    {
        // The length query counts sides, so the buffer takes three values for each.
        std::vector<SXint> values(3 * static_cast<size_t>(mesh_integer(SX_TOPOLOGICAL_SIDEBAND_LENGTH)));
        sxGetMeshiv(SX_TOPOLOGICAL_SIDEBAND, values.data());
        return values;
    }
    // The positions of the non-indexed export of the bound mesh or its active patch.
    std::vector<float> exported_positions()
    {
        // 9 floats per face: three corners of three coordinates. The face count follows the active
        // patch, as the export does, so the buffer fits either.
        std::vector<float> out(9 * static_cast<size_t>(mesh_integer(SX_FACE_COUNT)));
        // Slot 0 stays pointed at this buffer afterwards, so it must be set again before another
        // build or export.
        sxAttribPointer(0, 3, SX_FALSE, 0, out.data());
        SXint count = 0;
        sxGetNonIndexedMesh(&count);
        EXPECT_EQ(3 * static_cast<size_t>(count), out.size());
        return out;
    }
};

// ---- settings ----

TEST_F(Cut, CutterParametersRejectEverythingOutsideTheirRanges)
{
    // The first two values lie just outside the cutter range, and a subdivision needs at least one
    // iteration. SX_PARAM_RESOLUTION is no cutter setting at all. Even a bad value for a known
    // name counts as SX_INVALID_ENUM here.
    const struct {
        SXenum pname;
        SXint param;
    } rejected[] = {
        {SX_CUTTER, SX_INITIAL_TESSEL - 1},
        {SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION + 1},
        {SX_SUBDIVISION_ITERATIONS, 0},
        {SX_SUBDIVISION_ITERATIONS, -3},
        {SX_PARAM_RESOLUTION, 5},
    };
    for (const auto &c : rejected) {
        sxCutterParameteri(c.pname, c.param);
        EXPECT_SX_ERROR(SX_INVALID_ENUM);
    }
    sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
    sxCutterParameteri(SX_SUBDIVISION_ITERATIONS, 2);
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(Cut, RejectedIterationCountKeepsThePreviousOne)
{
    build(make_cube());
    sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
    sxCutterParameteri(SX_SUBDIVISION_ITERATIONS, 2);
    sxCutterParameteri(SX_SUBDIVISION_ITERATIONS, 0);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    sxCut();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    sxMeshActivePatch(0);
    // Two iterations leave 2 segments along each patch side: 2 x 2 quads of two triangles make 8
    // faces, with 3 points per side. A count of 1 would have given 2 faces and 2 points.
    EXPECT_EQ(mesh_integer(SX_FACE_COUNT), 8);
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 3);
}

// ---- dispatch and errors ----

TEST_F(Cut, NeedsABoundMeshWithFaces)
{
    // Two different states must give the same error: no mesh bound at all, then a bound mesh
    // without faces.
    sxBindMesh(0);
    sxCut();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    sxBindMesh(sxGenMesh());
    sxCut();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    EXPECT_FALSE(mesh_boolean(SX_HAS_CUT));
}

TEST_F(Cut, NonManifoldInputLeavesNothingToCut)
{
    // The failed build has to leave the bound mesh without faces, so the cut is refused as it is
    // for an empty mesh.
    for (TestMesh (*make)() : {make_edge_fan, make_bowtie, make_tetrahedra_touching}) {
        build(make());
        EXPECT_SX_ERROR(SX_INVALID_MESH);
        sxCut();
        EXPECT_SX_ERROR(SX_INVALID_OPERATION);
        EXPECT_FALSE(mesh_boolean(SX_HAS_CUT));
    }
}

TEST_F(Cut, DisconnectedMeshIsNotCut)
{
    // Copies the triangle to z = 4 with its own vertices 3, 4 and 5, so the two parts share
    // nothing. The braces copy the three values before the vector grows, which keeps the
    // self-insertion sound.
    TestMesh two = make_single_triangle();
    for (unsigned i = 0; i < 3; ++i)
        two.positions.insert(two.positions.end(), {two.positions[3 * i], two.positions[3 * i + 1], 4.0f});
    two.indices.insert(two.indices.end(), {3, 4, 5});
    build(two);
    sxCut();
    EXPECT_SX_ERROR(SX_INVALID_CUT);
    EXPECT_FALSE(mesh_boolean(SX_HAS_CUT));
}

// ---- results seen through the queries ----

TEST_F(Cut, SphereBecomesOnePatchWithTwoPairedSides)
{
    TestMesh sphere = make_icosphere(2);
    build(sphere);
    sxCut();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_TRUE(mesh_boolean(SX_HAS_CUT));
    // This cutter only opens the surface; coordinates come from a later parameterization, so there
    // are none to count yet.
    EXPECT_FALSE(mesh_boolean(SX_HAS_PARAMS));
    EXPECT_EQ(mesh_integer(SX_PATCH_COUNT), 1);
    EXPECT_EQ(mesh_integer(SX_ACTIVE_PATCH), -1);
    EXPECT_EQ(mesh_integer(SX_PARAM_COUNT), 0);
    // One pair of sides along the two cut edges, two boundary vertices each, no segments yet.
    EXPECT_EQ(sideband(), (std::vector<SXint>{0, 2, 0, 0, 2, 0}));
    sxMeshActivePatch(0);
    EXPECT_EQ(mesh_integer(SX_ACTIVE_PATCH), 0);
    // Mesh vertices are counted, not their copies on the two sides of the cut, so the count equals
    // the input's.
    EXPECT_EQ(mesh_integer(SX_VERTEX_COUNT), static_cast<SXint>(sphere.vertex_count()));
}

TEST_F(Cut, CuttingTwiceGivesTheSameResult)
{
    build(make_holed_slab(2));
    sxCut();
    std::vector<SXint> first = sideband();
    std::vector<float> first_export = exported_positions();
    sxCut();
    EXPECT_EQ(sideband(), first);
    EXPECT_EQ(exported_positions(), first_export);
}

TEST_F(Cut, SubdivisionPatchesAnswerThePatchQueries)
{
    TestMesh cube = make_cube();
    build(cube);
    sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
    sxCut();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // Each triangle gives three quads, one per corner, and each quad becomes a patch: 12 triangles
    // make 36.
    EXPECT_EQ(mesh_integer(SX_PATCH_COUNT), 36);
    EXPECT_TRUE(mesh_boolean(SX_HAS_PARAMS));
    EXPECT_EQ(mesh_integer(SX_FACE_COUNT), 36 * 2);
    EXPECT_EQ(mesh_integer(SX_PARAM_COUNT), 36 * 4);
    // With several patches and none active, the sideband has no single answer, so the query is
    // refused; only its error matters here.
    mesh_integer(SX_TOPOLOGICAL_SIDEBAND_LENGTH);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);

    sxMeshActivePatch(5);
    EXPECT_EQ(mesh_integer(SX_ACTIVE_PATCH), 5);
    // Counting patches concerns the whole mesh, so it is refused while one patch is active.
    mesh_integer(SX_PATCH_COUNT);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    EXPECT_EQ(mesh_integer(SX_FACE_COUNT), 2);
    EXPECT_EQ(mesh_integer(SX_VERTEX_COUNT), 4);
    EXPECT_EQ(mesh_integer(SX_PARAM_COUNT), 4);
    // The four sides and the diagonal between the patch's two triangles.
    EXPECT_EQ(mesh_integer(SX_EDGE_COUNT), 5);
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 2);
    // Four sides of one segment, each paired with a side of another patch.
    std::vector<SXint> band = sideband();
    ASSERT_EQ(band.size(), 12u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_GE(band[3 * k], 0);
        // Patch 5 is the active one; a side paired with its own patch would show 5 here.
        EXPECT_NE(band[3 * k], 5);
        EXPECT_EQ(band[3 * k + 1], 1);
        EXPECT_EQ(band[3 * k + 2], 1);
    }
    EXPECT_EQ(exported_positions().size(), 2u * 3u * 3u);
    SXint vertices = 0, indices = 0;
    // With slot 14 enabled the indexed export writes coordinates beside the positions: 4 vertices
    // take 8 and 12 floats.
    sxEnableAttribArray(14);
    std::vector<float> uv(8);
    sxAttribPointer(14, 2, SX_FALSE, 0, uv.data());
    std::vector<float> positions(12);
    sxAttribPointer(0, 3, SX_FALSE, 0, positions.data());
    std::vector<SXuint> index_array(6);
    sxGetIndexedMesh(&vertices, &indices, index_array.data());
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(vertices, 4);
    EXPECT_EQ(indices, 6);
    // One quad fills the whole unit square, so its four vertices are the corners and each
    // coordinate is exactly 0 or 1.
    for (size_t k = 0; k < uv.size(); ++k)
        EXPECT_TRUE(uv[k] == 0.0f || uv[k] == 1.0f);
}

TEST_F(Cut, MeshBoundarySidesOfSubdivisionPatchesHaveNoPartner)
{
    build(make_single_triangle());
    sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
    sxCut();
    ASSERT_EQ(mesh_integer(SX_PATCH_COUNT), 3);
    for (int p = 0; p < 3; ++p) {
        sxMeshActivePatch(p);
        std::vector<SXint> band = sideband();
        ASSERT_EQ(band.size(), 12u);
        int on_boundary = 0;
        // Adds 1 for each side whose partner is -1. Each quad of the triangle has two sides on the
        // triangle's edges and two that meet the other quads.
        for (int k = 0; k < 4; ++k)
            on_boundary += band[3 * k] == -1;
        EXPECT_EQ(on_boundary, 2);
    }
}

// The float getter writes the sideband as the integer getter does, value for value and no more.
TEST_F(Cut, SidebandReadsTheSameAsFloats)
{
    for (bool subdivide : {false, true}) {
        SCOPED_TRACE(subdivide ? "a subdivision patch" : "the one patch of the initial cut");
        build(make_torus(8, 4));
        // Set in both rounds because the choice made in one round would otherwise carry over to
        // the next.
        sxCutterParameteri(SX_CUTTER, subdivide ? SX_CATMULL_CLARK_SUBDIVISION : SX_INITIAL_TESSEL);
        sxCut();
        if (subdivide)
            sxMeshActivePatch(1);
        const std::vector<SXint> band = sideband();
        ASSERT_FALSE(band.empty());
        // Eight extra values past the end keep their start value only if the getter writes no more
        // than the sideband's length.
        std::vector<float> floats(band.size() + 8, -12345.0f);
        sxGetMeshfv(SX_TOPOLOGICAL_SIDEBAND, floats.data());
        EXPECT_SX_ERROR(SX_NO_ERROR);
        for (size_t k = 0; k < band.size(); ++k)
            EXPECT_EQ(floats[k], static_cast<float>(band[k])) << k;
        for (size_t k = band.size(); k < floats.size(); ++k)
            EXPECT_EQ(floats[k], -12345.0f) << k;
    }
}

TEST_F(Cut, InitialCutAfterSubdivisionIsTheInitialCutOfTheBuiltMesh)
{
    TestMesh torus = make_torus(8, 5);
    build(torus);
    sxCut();
    std::vector<SXint> first_sideband = sideband();
    SXint vertices = mesh_integer(SX_VERTEX_COUNT);
    std::vector<float> first_export = exported_positions();
    sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
    sxCutterParameteri(SX_SUBDIVISION_ITERATIONS, 2);
    sxCut();
    // Subdivision refines the mesh itself, so the later initial cut has to bring back the built
    // one first; the equal counts and exports below show that it does.
    EXPECT_GT(mesh_integer(SX_VERTEX_COUNT), vertices);
    sxCutterParameteri(SX_CUTTER, SX_INITIAL_TESSEL);
    sxCut();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(mesh_integer(SX_VERTEX_COUNT), vertices);
    EXPECT_EQ(sideband(), first_sideband);
    EXPECT_EQ(exported_positions(), first_export);
}

TEST_F(Cut, NewCutDiscardsGivenCoordinates)
{
    TestMesh grid = make_grid(3, 3);
    std::vector<float> uv;
    for (unsigned i = 0; i < grid.vertex_count(); ++i)
        uv.insert(uv.end(), {grid.positions[3 * i], grid.positions[3 * i + 1]});
    // The slot has to be set and enabled before the build, which is when given coordinates are
    // read. Here they are the grid's own x and y.
    sxAttribPointer(14, 2, SX_FALSE, 0, uv.data());
    sxEnableAttribArray(14);
    build(grid);
    sxDisableAttribArray(14);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_TRUE(mesh_boolean(SX_HAS_PARAMS));
    sxCut();
    EXPECT_TRUE(mesh_boolean(SX_HAS_CUT));
    EXPECT_FALSE(mesh_boolean(SX_HAS_PARAMS));
}

} // namespace
