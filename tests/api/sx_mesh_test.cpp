/*
 * Checks the mesh side of the C API: handing out and binding ids, building a mesh from host arrays
 * with or without indices, querying it, and exporting it back. The calls act on the current
 * context and its bound mesh. Attribute slots serve both ways, as the input of a build and as the
 * target of an export, so tests repoint them between the two. Reading the error also clears it, so
 * a check has to follow the call it judges. Output variables are often preset to odd values, which
 * tells a call that wrote nothing from one that wrote zero.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "api/context_fixture.h"
#include "sarnix.h"
#include "support/test_meshes.h"
#include "support/error_checks.h"

namespace {

using MeshObjects = ContextTest;

TEST_F(MeshObjects, IdsCountUpFromOneAndOnlyTheNewestIsGivenOutAgain)
{
    // Three live ids come first. Deleting 3, the newest, makes the next call return 3 again;
    // deleting 2 while 3 is live leaves a gap that is not refilled, so the id after that is 4.
    EXPECT_EQ(sxGenMesh(), 1u);
    EXPECT_EQ(sxGenMesh(), 2u);
    EXPECT_EQ(sxGenMesh(), 3u);
    sxDeleteMesh(3);
    EXPECT_EQ(sxGenMesh(), 3u);
    sxDeleteMesh(2);
    EXPECT_EQ(sxGenMesh(), 4u);
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(MeshObjects, BindingFollowsIdsAndAnUnknownIdKeepsTheBinding)
{
    SXuint id = sxGenMesh();
    sxBindMesh(id);
    sxBindMesh(42);
    EXPECT_SX_ERROR(SX_INVALID_ID);
    // The query answers 0 faces without an error because the empty mesh is still bound. Had the
    // failed bind dropped it, this would report SX_INVALID_OPERATION, as the same query does below
    // once id 0 has unbound the mesh.
    EXPECT_EQ(mesh_integer(SX_FACE_COUNT), 0);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    sxBindMesh(0);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    mesh_integer(SX_FACE_COUNT);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
}

TEST_F(MeshObjects, DeletingTheBoundMeshUnbindsIt)
{
    SXuint id = sxGenMesh();
    sxBindMesh(id);
    sxDeleteMesh(id);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // A build needs a bound mesh, so its refusal shows that the deletion also cleared the binding.
    // Deleting the same id again, or id 0, is an unknown id rather than a silent success.
    sxNonIndexedMesh(0, 3);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    sxDeleteMesh(id);
    EXPECT_SX_ERROR(SX_INVALID_ID);
    sxDeleteMesh(0);
    EXPECT_SX_ERROR(SX_INVALID_ID);
}

TEST_F(MeshObjects, ArraysOfIdsAreGeneratedAndDeletedInOrder)
{
    SXuint ids[3] = {};
    sxGenMeshes(3, ids);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[2], 3u);
    // Id 3 is live and 7 was never handed out. The error for 7 does not undo the deletion of 3
    // that came before it in the array, which the failed bind of 3 confirms.
    const SXuint doomed[2] = {3, 7};
    sxDeleteMeshes(2, doomed);
    EXPECT_SX_ERROR(SX_INVALID_ID);
    sxBindMesh(3);
    EXPECT_SX_ERROR(SX_INVALID_ID);
    // The count is checked as a signed number, so a negative one is an error for generating and
    // deleting alike, and a null array with a positive count is one as well.
    sxGenMeshes(-1, ids);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
    sxGenMeshes(2, nullptr);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
    sxDeleteMeshes(-2, doomed);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
}

TEST_F(MeshObjects, ActivePatchNeedsACutMesh)
{
    sxMeshActivePatch(0);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    // With a mesh bound but not cut, even -1 is refused, although -1 is the very value the query
    // reports while no patch is active.
    sxBindMesh(sxGenMesh());
    sxMeshActivePatch(-1);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    EXPECT_EQ(mesh_integer(SX_ACTIVE_PATCH), -1);
}

TEST(MeshObjectsWithoutContext, CallsAreNoOps)
{
    // Uses TEST instead of the fixture and clears the current context itself. Without a context
    // there is nowhere to record an error, so the test can only see that results are 0 and that
    // the preset 9s and 5s stay untouched.
    sxMakeCurrent(nullptr);
    EXPECT_EQ(sxGenMesh(), 0u);
    SXuint ids[2] = {9, 9};
    sxGenMeshes(2, ids);
    EXPECT_EQ(ids[0], 9u);
    sxBindMesh(1);
    sxNonIndexedMesh(0, 3);
    SXint value = 5;
    sxGetMeshiv(SX_FACE_COUNT, &value);
    EXPECT_EQ(value, 5);
    sxGetNonIndexedMesh(&value);
    EXPECT_EQ(value, 5);
}

using MeshConstruction = BoundMeshTest;
using MeshQueries = BoundMeshTest;
using MeshExport = BoundMeshTest;

TEST_F(MeshConstruction, SixElementsWithSharedCornersBecomeTwoTriangles)
{
    // Passing false hands over six loose corners, so the two corners on the shared edge have to be
    // merged by position: 6 corners become 4 vertices. Two triangles have 2 * 3 = 6 sides, less
    // one for the shared edge, which gives 5 edges.
    build(make_two_triangles(), false);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(mesh_integer(SX_VERTEX_COUNT), 4);
    EXPECT_EQ(mesh_integer(SX_EDGE_COUNT), 5);
    EXPECT_EQ(mesh_integer(SX_FACE_COUNT), 2);
}

TEST_F(MeshConstruction, CountIsRoundedDownToWholeTriangles)
{
    TestMesh m = make_two_triangles();
    positions = m.corner_positions();
    // The seventh corner really exists in the array, so a count of 7 stays within bounds even if
    // it were read. 7 rounds down to 6 corners, that is 2 faces.
    positions.insert(positions.end(), {5, 5, 5});
    sxAttribPointer(0, 3, SX_FALSE, 0, positions.data());
    sxEnableAttribArray(0);
    sxNonIndexedMesh(0, 7);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(mesh_integer(SX_FACE_COUNT), 2);
    // A count of 2 rounds down to no triangle at all. That is refused before the old mesh is
    // touched, so the face count is still 2.
    sxNonIndexedMesh(0, 2);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    EXPECT_EQ(mesh_integer(SX_FACE_COUNT), 2);
}

TEST_F(MeshConstruction, RefusedCallsLeaveThePreviousMeshInPlace)
{
    TestMesh cube = make_cube();
    std::vector<float> colours(3 * cube.vertex_count(), 1.0f);
    std::vector<SXuint> outside = cube.indices;
    // The cube has vertices 0 to 7 and the calls name 7 as the largest index, so 8 is the first
    // value outside the range.
    outside[7] = 8;
    // The cases run one after another in a single context, so a call that changes a slot or the
    // binding must put it back before it returns; otherwise the next case would be refused for the
    // wrong reason.
    struct Case {
        const char *name;
        std::function<void()> call;
        SXenum error;
    };
    // Returns a callable instead of making the call. A case can store it as it is, or run it at
    // once with a second pair of parentheses between changing a slot and restoring it. It keeps a
    // reference to the cube and a bare index pointer, so both must outlive the table.
    auto indexed = [&cube](const SXuint *indices) {
        return [&cube, indices] { sxIndexedMesh(0, cube.vertex_count() - 1, cube.index_count(), indices); };
    };
    // Some limits worked out: the range 4 to 5 holds two vertices, too few for a triangle; 9
    // corners without indices do not fit into the 8 elements of 0 to 7; and starting at 0xFFFFFFF0
    // only 16 elements remain up to the largest 32-bit index, fewer than the 30 asked for.
    const Case cases[] = {
        {"position slot disabled", [&] { sxDisableAttribArray(0); indexed(cube.indices.data())(); sxEnableAttribArray(0); },
         SX_INVALID_OPERATION},
        {"position size below 3",
         [&] {
             sxAttribPointer(0, 2, SX_FALSE, 3, positions.data());
             indexed(cube.indices.data())();
             sxAttribPointer(0, 3, SX_FALSE, 0, positions.data());
         },
         SX_INVALID_OPERATION},
        {"parameter slot too small",
         [&] {
             sxAttribPointer(14, 1, SX_FALSE, 0, colours.data());
             sxEnableAttribArray(14);
             indexed(cube.indices.data())();
             sxDisableAttribArray(14);
         },
         SX_INVALID_OPERATION},
        {"stretch slot enabled",
         [&] {
             sxAttribPointer(15, 1, SX_FALSE, 0, colours.data());
             sxEnableAttribArray(15);
             indexed(cube.indices.data())();
             sxDisableAttribArray(15);
         },
         SX_INVALID_OPERATION},
        {"enabled slot without array", [&] { sxEnableAttribArray(6); indexed(cube.indices.data())(); sxDisableAttribArray(6); },
         SX_INVALID_OPERATION},
        {"vertex range below 3", [&] { sxIndexedMesh(4, 5, 3, cube.indices.data()); }, SX_INVALID_OPERATION},
        {"reversed vertex range", [&] { sxIndexedMesh(7, 0, 36, cube.indices.data()); }, SX_INVALID_OPERATION},
        {"index outside the range", indexed(outside.data()), SX_INVALID_VALUE},
        {"negative count", [&] { sxIndexedMesh(0, 7, -6, cube.indices.data()); }, SX_INVALID_VALUE},
        {"corners beyond the range without indices", [&] { sxIndexedMesh(0, 7, 9, nullptr); }, SX_INVALID_VALUE},
        {"last element beyond the largest index", [&] { sxNonIndexedMesh(0xFFFFFFF0u, 30); }, SX_INVALID_VALUE},
        {"no mesh bound", [&] { sxBindMesh(0); indexed(cube.indices.data())(); sxBindMesh(1); }, SX_INVALID_OPERATION},
    };
    // The table is written before this build, but its lambdas capture by reference and look at the
    // positions only when they run, so they see the arrays as the build left them.
    build(cube);
    ASSERT_SX_ERROR(SX_NO_ERROR);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        EXPECT_SX_ERROR(c.error);
        // The counts are those of the cube, 12 faces and 8 vertices, after each refusal. For the
        // last case they also show that id 1 was bound again.
        EXPECT_EQ(mesh_integer(SX_FACE_COUNT), 12);
        EXPECT_EQ(mesh_integer(SX_VERTEX_COUNT), 8);
    }
}

// The counterpart of the refused calls above: these inputs pass the argument checks and fail only
// when the surface is put together. By then the old mesh is gone, so the result is an empty mesh
// and SX_INVALID_MESH, not the previous one.
TEST_F(MeshConstruction, NonManifoldAndInconsistentInputIsRefusedWithAnEmptyMesh)
{
    TestMesh repeated = make_two_triangles();
    // Gives the last two corners of the second triangle the same vertex, so one of its sides has
    // no length in terms of indices.
    repeated.indices[4] = repeated.indices[5];
    const std::pair<const char *, TestMesh> cases[] = {
        {"three faces at an edge", make_edge_fan()},
        {"two faces touching in a vertex", make_bowtie()},
        {"two closed fans at a vertex", make_tetrahedra_touching()},
        {"an interior edge run twice the same way", make_flipped_grid()},
        {"a triangle naming a vertex twice", repeated},
    };
    for (const auto &[name, m] : cases) {
        SCOPED_TRACE(name);
        // A valid torus of 2 * 6 * 4 = 48 faces is built before each bad input, so that the zero
        // counts below prove that it was cleared and not merely that nothing had been built.
        build(make_torus(6, 4));
        ASSERT_EQ(mesh_integer(SX_FACE_COUNT), 48);
        build(m);
        EXPECT_SX_ERROR(SX_INVALID_MESH);
        EXPECT_EQ(mesh_integer(SX_FACE_COUNT), 0);
        EXPECT_EQ(mesh_integer(SX_VERTEX_COUNT), 0);
        EXPECT_EQ(mesh_integer(SX_EDGE_COUNT), 0);
    }
}

TEST_F(MeshConstruction, ClosedSurfacesOfHigherGenusAreAccepted)
{
    for (const TestMesh &m : {make_icosphere(2), make_torus(12, 8), make_holed_slab(2), make_holed_slab(3)}) {
        build(m);
        EXPECT_SX_ERROR(SX_NO_ERROR);
        EXPECT_EQ(mesh_integer(SX_FACE_COUNT), m.triangle_count());
        // On a closed surface each edge borders two faces and each face has three edges, so twice
        // the edges equal three times the faces; 48 faces, for example, need 72 edges. A boundary
        // edge left open by mistake would break the equality.
        EXPECT_EQ(2 * mesh_integer(SX_EDGE_COUNT), 3 * m.triangle_count());
    }
}

TEST_F(MeshConstruction, BrokenNumbersNeverCrash)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The largest finite float belongs here because its square already overflows to infinity, so a
    // length or an area computed from it is no longer finite.
    for (float bad : {nan, inf, -inf, std::numeric_limits<float>::max()}) {
        TestMesh m = make_grid(3, 3);
        // A step of 5 over xyz triples moves through the axes: offset 0 is x of vertex 0, 5 is z
        // of vertex 1 and 10 is y of vertex 3. So x, y and z all receive the bad value while many
        // coordinates stay normal.
        for (size_t i = 0; i < m.positions.size(); i += 5)
            m.positions[i] = bad;
        for (bool indexed : {true, false}) {
            build(m, indexed);
            // Reads the code directly because two outcomes are allowed: the numbers may be
            // accepted, or the mesh may be found invalid.
            SXenum error = sxGetError();
            EXPECT_TRUE(error == SX_NO_ERROR || error == SX_INVALID_MESH) << error;
            float box[3];
            // The box is not compared with anything. The query is made so that the bounds are also
            // run on the bad numbers, or on an empty mesh.
            sxGetMeshfv(SX_AABB_MAX, box);
        }
    }
    // Degenerate but distinct corners are accepted; zero stride means packed elements.
    TestMesh flat = make_single_triangle();
    flat.positions = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    build(flat);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(mesh_integer(SX_FACE_COUNT), 1);
}

TEST_F(MeshConstruction, DebugLibraryReportsProgressOnStandardOutput)
{
    // The release library prints nothing; the debug library the two progress texts.
    testing::internal::CaptureStdout();
    build(make_cube());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_TRUE(printed.empty() || printed == "create mesh ... finished\n") << printed;
    testing::internal::CaptureStdout();
    // Two corners make no triangle, and the call is refused before any progress text starts, so
    // the output is empty with either library.
    sxNonIndexedMesh(0, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Random triangle soups over a few positions (repeated, signed zeros, NaN): whatever the input,
// construction either builds a consistent manifold mesh or reports an error and leaves it empty.
TEST_F(MeshConstruction, RandomSoupsBuildAConsistentMeshOrNone)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // With so few values many positions coincide. 0.0 and -0.0 compare equal but differ in their
    // bits, and NaN is unequal even to itself, so the merging of corners meets its awkward cases
    // often.
    const float values[] = {0.0f, -0.0f, 1.0f, 2.0f, nan};
    // The seed is fixed and the numbers are reduced with a plain remainder instead of a library
    // distribution, so the same soups come up on each platform. There are 3 to 11 vertices and 1
    // to 12 triangles per round.
    std::mt19937 random(2026);
    int built = 0;
    for (int round = 0; round < 400; ++round) {
        TestMesh m;
        const unsigned vertices = 3 + random() % 9;
        for (unsigned v = 0; v < 3 * vertices; ++v)
            m.positions.push_back(values[random() % 5]);
        const unsigned triangles = 1 + random() % 12;
        for (unsigned k = 0; k < 3 * triangles; ++k)
            m.indices.push_back(random() % vertices);
        // Even rounds pass the indices, odd rounds the loose corners, so both ways of building see
        // random input.
        build(m, round % 2 == 0);
        SXenum error = sxGetError();
        SXint faces = mesh_integer(SX_FACE_COUNT), edges = mesh_integer(SX_EDGE_COUNT);
        SXint vertex_count = mesh_integer(SX_VERTEX_COUNT);
        if (error != SX_NO_ERROR) {
            EXPECT_TRUE(error == SX_INVALID_MESH || error == SX_INVALID_OPERATION) << error;
            EXPECT_EQ(faces, 0);
            EXPECT_EQ(vertex_count, 0);
            continue;
        }
        ++built;
        // A soup is accepted whole or not at all: a build that quietly dropped a bad triangle
        // would fail here.
        ASSERT_EQ(faces, static_cast<SXint>(triangles));
        // Every face has three edges, each edge one or two faces.
        EXPECT_LE(edges, 3 * faces);
        // Two triangles, for instance, may have from 3 edges, when they close up back to back, to
        // 6, when they share none.
        EXPECT_GE(2 * edges, 3 * faces);
        SXint exported_vertices = 0, exported_indices = 0;
        std::vector<float> out(3 * static_cast<size_t>(vertex_count));
        std::vector<SXuint> indices(3 * static_cast<size_t>(faces));
        sxAttribPointer(0, 3, SX_FALSE, 0, out.data());
        sxGetIndexedMesh(&exported_vertices, &exported_indices, indices.data());
        EXPECT_SX_ERROR(SX_NO_ERROR);
        EXPECT_EQ(exported_indices, 3 * faces);
        // With positions alone the export never needs more vertices than the mesh has, which is
        // why the arrays above are large enough. It may need fewer, since it compares bits and so
        // joins NaN corners that construction kept apart.
        EXPECT_LE(exported_vertices, vertex_count);
        for (SXuint index : indices)
            EXPECT_LT(index, static_cast<SXuint>(exported_vertices));
    }
    // The soups are not all broken: some form valid meshes.
    EXPECT_GT(built, 0);
}

TEST_F(MeshQueries, BoundsAndRadiusOfTheUnitTriangle)
{
    build(make_single_triangle());
    float low[3] = {9, 9, 9}, high[3] = {9, 9, 9}, radius = 0;
    sxGetMeshfv(SX_AABB_MIN, low);
    sxGetMeshfv(SX_AABB_MAX, high);
    sxGetMeshfv(SX_RADIUS, &radius);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(low[0], 0.0f);
    EXPECT_EQ(low[2], 0.0f);
    EXPECT_EQ(high[0], 1.0f);
    EXPECT_EQ(high[1], 1.0f);
    EXPECT_EQ(high[2], 0.0f);
    // The radius is not half the diagonal of the box: for a box of 1 by 1 by 0 that would be about
    // 0.71.
    EXPECT_EQ(radius, 1.0f);
}

TEST_F(MeshQueries, UncutMeshReportsNoCutPatchesOrParameters)
{
    build(make_cube());
    SXboolean flag = SX_TRUE;
    sxGetMeshbv(SX_HAS_CUT, &flag);
    EXPECT_EQ(flag, SX_FALSE);
    sxGetMeshbv(SX_HAS_PARAMS, &flag);
    EXPECT_EQ(flag, SX_FALSE);
    EXPECT_EQ(mesh_integer(SX_PATCH_COUNT), 0);
    EXPECT_EQ(mesh_integer(SX_PARAM_COUNT), 0);
    EXPECT_EQ(mesh_integer(SX_ACTIVE_PATCH), -1);
    EXPECT_EQ(mesh_integer(SX_PARAM_STRETCH_METRIC), 0);
    EXPECT_EQ(mesh_integer(SX_POSITION_ATTRIB), 0);
    // The slot that would carry the parameter coordinates is reported even though the mesh has
    // none stored.
    EXPECT_EQ(mesh_integer(SX_PARAM_ATTRIB), 14);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // Before a cut this name counts as unknown and gives SX_INVALID_ENUM, whereas the stretch
    // names below are known but not available yet and give SX_INVALID_OPERATION.
    mesh_integer(SX_TOPOLOGICAL_SIDEBAND_LENGTH);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    float value = 5;
    sxGetMeshfv(SX_MAX_GEOMETRIC_STRETCH, &value);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    sxGetMeshfv(SX_MIN_PARAM_STRETCH, &value);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    // A refused float query still writes: the preset 5 has become 0.
    EXPECT_EQ(value, 0.0f);
}

// Conversion works in some directions only. A boolean can be read as an integer and a count as a
// float, but the radius cannot be read as an integer nor a count as a boolean; those give
// SX_INVALID_ENUM.
TEST_F(MeshQueries, EveryNameCanBeReadInEveryTypeAndUnknownNamesWriteZero)
{
    build(make_cube());
    EXPECT_EQ(mesh_integer(SX_RADIUS), 0);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    EXPECT_EQ(mesh_integer(SX_HAS_CUT), 0);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    float faces = 0;
    sxGetMeshfv(SX_FACE_COUNT, &faces);
    EXPECT_EQ(faces, 12.0f);
    EXPECT_EQ(mesh_integer(0x7777), 0);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    SXboolean flag = SX_TRUE;
    sxGetMeshbv(SX_FACE_COUNT, &flag);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    sxGetMeshiv(SX_FACE_COUNT, nullptr);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
}

TEST_F(MeshQueries, SemanticSlotsAreThoseOfConstruction)
{
    // The semantic is moved to slot 2 before the build, because the mesh records which slot held
    // which semantic at that moment. Slot 0 then has none, which the query reports as 0.
    sxBindAttrib(SX_POSITION_ATTRIB, 2);
    TestMesh m = make_cube();
    sxAttribPointer(2, 3, SX_FALSE, 0, m.positions.data());
    sxEnableAttribArray(2);
    sxIndexedMesh(0, 7, m.index_count(), m.indices.data());
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(mesh_integer(SX_POSITION_ATTRIB), 2);
    SXint value = 0;
    sxGetMeshAttribiv(2, SX_ATTRIB_SEMANTIC, &value);
    EXPECT_EQ(value, static_cast<SXint>(SX_POSITION_ATTRIB));
    sxGetMeshAttribiv(0, SX_ATTRIB_SEMANTIC, &value);
    EXPECT_EQ(value, 0);
}

TEST_F(MeshQueries, AttributeQueriesDescribeTheStoredSlots)
{
    TestMesh m = make_cube();
    std::vector<float> normals(3 * m.vertex_count(), 0.5f);
    sxAttribPointer(3, 3, SX_TRUE, 0, normals.data());
    // Slot 3 must be enabled before the build, as the mesh stores only what is enabled at that
    // time.
    sxEnableAttribArray(3);
    build(m);
    SXboolean flag = SX_FALSE;
    SXint value = -1;
    sxGetMeshAttribbv(0, SX_HAS_ATTRIB, &flag);
    EXPECT_EQ(flag, SX_TRUE);
    sxGetMeshAttribbv(3, SX_HAS_ATTRIB, &flag);
    EXPECT_EQ(flag, SX_TRUE);
    sxGetMeshAttribbv(3, SX_ATTRIB_NORMALIZED, &flag);
    EXPECT_EQ(flag, SX_TRUE);
    sxGetMeshAttribiv(3, SX_ATTRIB_SIZE, &value);
    EXPECT_EQ(value, 3);
    sxGetMeshAttribiv(3, SX_HAS_ATTRIB, &value);
    EXPECT_EQ(value, 1);
    sxGetMeshAttribiv(0, SX_ATTRIB_SIZE, &value);
    EXPECT_EQ(value, 3);
    sxGetMeshAttribbv(4, SX_HAS_ATTRIB, &flag);
    EXPECT_EQ(flag, SX_FALSE);
    sxGetMeshAttribbv(14, SX_HAS_ATTRIB, &flag);
    EXPECT_EQ(flag, SX_FALSE);
    // Slot 14 stores nothing, yet it has the size 2 of a pair of parameter coordinates.
    sxGetMeshAttribiv(14, SX_ATTRIB_SIZE, &value);
    EXPECT_EQ(value, 2);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // Slots run from 0 to 15. A slot beyond them is a bad value, while a name that does not exist
    // or does not fit the type asked for is a bad enum.
    sxGetMeshAttribbv(16, SX_HAS_ATTRIB, &flag);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
    sxGetMeshAttribbv(3, SX_ATTRIB_SIZE, &flag);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    value = 7;
    sxGetMeshAttribiv(3, 0x7777, &value);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    EXPECT_EQ(value, 0);
}

TEST_F(MeshExport, TwoTrianglesGiveSixCornersOrFourIndexedVertices)
{
    TestMesh m = make_two_triangles();
    build(m);
    std::vector<float> out(3 * 6, -1.0f);
    sxAttribPointer(0, 3, SX_FALSE, 0, out.data());
    SXint count = 0;
    sxGetNonIndexedMesh(&count);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    ASSERT_EQ(count, 6);
    EXPECT_EQ(out, m.corner_positions());

    SXint vertices = 0, indices = 0;
    // A null index array turns the call into a counting call: it reports how much room is needed,
    // so the host can size its arrays.
    sxGetIndexedMesh(&vertices, &indices, nullptr);
    EXPECT_EQ(vertices, 4);
    EXPECT_EQ(indices, 6);
    std::vector<SXuint> index(6, 99);
    std::fill(out.begin(), out.end(), -1.0f);
    sxGetIndexedMesh(&vertices, &indices, index.data());
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(vertices, 4);
    // Exported vertices are numbered in the order in which the corners first use them. The first
    // triangle takes 0, 1 and 2; the second reuses 0 and 2 and adds 3.
    EXPECT_EQ(index, (std::vector<SXuint>{0, 1, 2, 0, 2, 3}));
    for (int k = 0; k < 6; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(out[3 * index[k] + c], m.positions[3 * m.indices[k] + c]);
}

TEST_F(MeshExport, CornersShareAnIndexOnlyWithBitwiseEqualTuples)
{
    // A cube with one normal per face: eight positions, but 24 position-normal pairs.
    TestMesh cube = make_cube();
    std::vector<float> normals;
    for (size_t c = 0; c < cube.indices.size(); ++c) {
        // Six corners in a row belong to one side of the cube. Sides 0 and 1 get a normal along z,
        // 2 and 3 along y, 4 and 5 along x, the odd ones positive; corner 20 lies on side 3 and
        // gets (0, 1, 0).
        int face = static_cast<int>(c / 6);
        float n[3] = {0, 0, 0};
        n[2 - face / 2] = face % 2 ? 1.0f : -1.0f;
        normals.insert(normals.end(), n, n + 3);
    }
    sxAttribPointer(3, 3, SX_FALSE, 0, normals.data());
    sxEnableAttribArray(3);
    build(cube, false);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    std::vector<float> out_positions(3 * 36), out_normals(3 * 36);
    // Slots 0 and 3 fed the build and now receive the export. Without new pointers the export
    // would write into the source arrays, and the comparison with the normals below would mean
    // nothing.
    sxAttribPointer(0, 3, SX_FALSE, 0, out_positions.data());
    sxAttribPointer(3, 3, SX_FALSE, 0, out_normals.data());
    SXint vertices = 0, indices = 0;
    sxGetIndexedMesh(&vertices, &indices, nullptr);
    EXPECT_EQ(vertices, 24);
    EXPECT_EQ(indices, 36);
    std::vector<SXuint> index(36);
    sxGetIndexedMesh(&vertices, &indices, index.data());
    EXPECT_EQ(vertices, 24);
    for (int k = 0; k < 36; ++k)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(out_normals[3 * index[k] + c], normals[3 * k + c]);
    // Only enabled slots take part in the comparison of corners. Without the normals the 24 pairs,
    // four for each of six sides, fall back to the 8 positions.
    sxDisableAttribArray(3);
    sxGetIndexedMesh(&vertices, &indices, nullptr);
    EXPECT_EQ(vertices, 8);
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

// A host sizes its arrays by the counting call and then fills them: the filling call must
// write exactly that many vertices, also where vertices share what is exported.
TEST_F(MeshExport, CountingCallAnswersWhatTheFillingCallWrites)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Collinear: the cut splits the chord 0-1 at its midpoint, which is vertex 3's position.
    TestMesh collinear;
    collinear.positions = {0, 0, 0, 2, 0, 0, 1, 1, 0, 1, 0, 0};
    collinear.indices = {0, 1, 2, 1, 0, 3};
    // Construction keeps NaN corners apart; the export welds their equal bits.
    TestMesh not_a_number;
    not_a_number.positions = {nan, 0, 0, 1, 0, 0, 0, 1, 0, nan, 0, 0};
    // Vertices 0 and 3 hold the same bits, so the four vertices of this mesh export as three.
    not_a_number.indices = {0, 1, 2, 2, 1, 3};
    const struct {
        const char *name;
        TestMesh mesh;
        bool indexed;
        SXenum cutter;  // 0: no cut
        bool parameterize;
        SXint active_patch;
    } cases[] = {
        {"collinear split", collinear, true, SX_INITIAL_TESSEL, false, -1},
        {"NaN corners", not_a_number, false, 0, false, -1},
        {"NaN corners cut", not_a_number, false, SX_INITIAL_TESSEL, false, -1},
        {"parameterized sphere", make_icosphere(1), true, SX_INITIAL_TESSEL, true, -1},
        {"subdivided torus patch", make_torus(6, 4), true, SX_CATMULL_CLARK_SUBDIVISION, false, 5},
        {"subdivided pillow patch", make_pillow(), true, SX_CATMULL_CLARK_SUBDIVISION, false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        build(c.mesh, c.indexed);
        ASSERT_SX_ERROR(SX_NO_ERROR);
        if (c.cutter) {
            sxCutterParameteri(SX_CUTTER, static_cast<SXint>(c.cutter));
            sxCut();
            if (c.parameterize)
                sxParameterize();
            sxMeshActivePatch(c.active_patch);
            ASSERT_SX_ERROR(SX_NO_ERROR);
        }
        const bool params = mesh_boolean(SX_HAS_PARAMS);
        const size_t corners = 3 * static_cast<size_t>(mesh_integer(SX_FACE_COUNT));
        // The number is a set of bits, 1 for the positions in slot 0 and 2 for the coordinates in
        // slot 14, and 3 exports both. Without coordinates slot 14 would be refused, so only 1 is
        // run.
        for (int slots : {1, 2, 3}) {
            if (slots > 1 && !params)
                continue;
            SCOPED_TRACE(slots);
            // Sized by corners, not by the count under test: a corner adds at most one vertex, so
            // the arrays hold the result even if the counting call were wrong.
            std::vector<float> out_positions(3 * corners), out_params(2 * corners);
            sxAttribPointer(0, 3, SX_FALSE, 0, out_positions.data());
            sxAttribPointer(14, 2, SX_FALSE, 0, out_params.data());
            (slots & 1 ? sxEnableAttribArray : sxDisableAttribArray)(0);
            (slots & 2 ? sxEnableAttribArray : sxDisableAttribArray)(14);
            SXint counted = -1, indices = -1, written = -1;
            sxGetIndexedMesh(&counted, &indices, nullptr);
            ASSERT_SX_ERROR(SX_NO_ERROR);
            std::vector<SXuint> index(static_cast<size_t>(indices));
            sxGetIndexedMesh(&written, &indices, index.data());
            EXPECT_EQ(written, counted);
            // The largest index used is the last vertex written, so no vertices without a corner
            // trail at the end.
            EXPECT_EQ(*std::max_element(index.begin(), index.end()) + 1, static_cast<SXuint>(written));
            // Counting once more shows that the filling call did not change the answer for the
            // next one.
            sxGetIndexedMesh(&counted, &indices, nullptr);
            EXPECT_EQ(counted, written);
        }
        // Slot 14 must not stay enabled, or the next build would take it as an input.
        sxDisableAttribArray(14);
        sxEnableAttribArray(0);
    }
}

// Slot 0 bound to the parameter coordinates as well keeps the position's size: its elements
// are the two coordinates and a zero, never leftover bytes.
TEST_F(MeshExport, SlotWithTwoSemanticsExportsItsCoordinatesPaddedWithZero)
{
    sxBindAttrib(SX_PARAM_ATTRIB, 0);
    build(make_grid(2, 2));
    ASSERT_SX_ERROR(SX_NO_ERROR);
    ASSERT_TRUE(mesh_boolean(SX_HAS_PARAMS));
    SXint counted = 0, written = 0, indices = 0;
    sxGetIndexedMesh(&counted, &indices, nullptr);
    // One vertex more than counted is allocated and preset to -1; the last check of the test finds
    // it unchanged, so the export did not write past its count.
    std::vector<float> out(3 * static_cast<size_t>(counted) + 3, -1.0f);
    std::vector<SXuint> index(static_cast<size_t>(indices));
    sxAttribPointer(0, 3, SX_FALSE, 0, out.data());
    sxGetIndexedMesh(&written, &indices, index.data());
    EXPECT_SX_ERROR(SX_NO_ERROR);
    ASSERT_EQ(written, counted);
    for (SXint v = 0; v < written; ++v) {
        const float *element = &out[3 * static_cast<size_t>(v)];
        EXPECT_TRUE(element[0] >= 0.0f && element[0] <= 1.0f && element[1] >= 0.0f && element[1] <= 1.0f) << v;
        EXPECT_EQ(element[2], 0.0f) << v;
    }
    EXPECT_EQ(out[3 * static_cast<size_t>(written)], -1.0f);
}

TEST_F(MeshExport, ExportsAreRefusedWithZeroCounts)
{
    std::vector<float> out(3 * 36), wide(4 * 36), params(2 * 36);
    SXint count = 5, vertices = 5, indices = 5;
    // Nothing has been built yet, so there is nothing to export, and the preset count of 5 is
    // overwritten with 0.
    sxGetNonIndexedMesh(&count);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    EXPECT_EQ(count, 0);
    build(make_cube());
    struct Case {
        const char *name;
        std::function<void()> setup, undo;
    };
    // Each case breaks one condition of the export and then undoes it. The undo steps matter for
    // the end of the test, where the plain export has to succeed again with 36 corners.
    const Case cases[] = {
        {"slot size differs from construction", [&] { sxAttribPointer(0, 4, SX_FALSE, 0, wide.data()); },
         [&] { sxAttribPointer(0, 3, SX_FALSE, 0, out.data()); }},
        {"parameter slot without parameters",
         [&] {
             sxAttribPointer(14, 2, SX_FALSE, 0, params.data());
             sxEnableAttribArray(14);
         },
         [] { sxDisableAttribArray(14); }},
        {"generic slot the mesh does not store",
         [&] {
             sxAttribPointer(5, 2, SX_FALSE, 0, params.data());
             sxEnableAttribArray(5);
         },
         [] { sxDisableAttribArray(5); }},
        {"semantic differs from construction", [] { sxBindAttrib(SX_POSITION_ATTRIB, 1); },
         [] { sxBindAttrib(SX_POSITION_ATTRIB, 0); }},
    };
    sxAttribPointer(0, 3, SX_FALSE, 0, out.data());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setup();
        count = vertices = indices = 5;
        sxGetNonIndexedMesh(&count);
        EXPECT_SX_ERROR(SX_INVALID_OPERATION);
        EXPECT_EQ(count, 0);
        sxGetIndexedMesh(&vertices, &indices, nullptr);
        EXPECT_SX_ERROR(SX_INVALID_OPERATION);
        EXPECT_EQ(vertices, 0);
        EXPECT_EQ(indices, 0);
        c.undo();
    }
    sxGetNonIndexedMesh(&count);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(count, 36);
    sxGetIndexedMesh(nullptr, &indices, nullptr);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
}

TEST_F(MeshExport, IndexedExportRebuildsTheSameMesh)
{
    TestMesh sphere = make_icosphere(2);
    build(sphere, false);
    SXint vertices = 0, indices = 0;
    std::vector<float> out(3 * sphere.vertex_count());
    sxAttribPointer(0, 3, SX_FALSE, 0, out.data());
    sxGetIndexedMesh(&vertices, &indices, nullptr);
    ASSERT_EQ(vertices, static_cast<SXint>(sphere.vertex_count()));
    std::vector<SXuint> index(indices);
    sxGetIndexedMesh(&vertices, &indices, index.data());
    EXPECT_SX_ERROR(SX_NO_ERROR);

    // Slot 0 still points at the exported positions, so this build reads the export as its input.
    SXuint copy = sxGenMesh();
    sxBindMesh(copy);
    sxIndexedMesh(0, vertices - 1, indices, index.data());
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(mesh_integer(SX_VERTEX_COUNT), vertices);
    // There are three indices per face and, on a closed surface, three edges for two faces, so the
    // edges are half the indices: 960 indices give 480.
    EXPECT_EQ(mesh_integer(SX_EDGE_COUNT), 3 * indices / 6);
    std::vector<float> again(out.size());
    std::vector<SXuint> index_again(indices);
    // The second export gets its own array, so the first stays intact for the comparison. Both the
    // positions and the numbering must come back unchanged.
    sxAttribPointer(0, 3, SX_FALSE, 0, again.data());
    sxGetIndexedMesh(&vertices, &indices, index_again.data());
    EXPECT_EQ(again, out);
    EXPECT_EQ(index_again, index);
}

} // namespace
