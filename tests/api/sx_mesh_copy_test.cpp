/*
 * Tests copying one mesh object into another. The fixture creates a source and a copy, and
 * observe() turns whatever mesh is bound into a comparable snapshot of counts, bounds, sideband
 * and exported geometry. Tests build and cut the source, take a snapshot, copy, and compare.
 * Binding decides which mesh a call acts on, so the order of bind, copy and observe matters
 * throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "api/context_fixture.h"
#include "sarnix.h"
#include "support/map_checks.h"
#include "support/test_meshes.h"

namespace {

// What a host can see of the bound mesh (or its active patch).
struct Observed {
    // Order: faces, edges, vertices, params, active patch, has cut, has params, patch count. Tests
    // index into it, so new entries belong at the end.
    std::vector<SXint> counts;
    // Minimum corner, maximum corner, then radius: 3 + 3 + 1 floats.
    std::vector<float> bounds;
    std::vector<SXint> sideband;
    std::vector<float> positions;  // indexed export
    std::vector<SXuint> indices;
    // Memberwise and exact, floats included: a copy has to reproduce the same numbers in the same
    // order, not just close ones.
    bool operator==(const Observed &) const = default;
};

struct CopyMesh : ContextTest {
    SXuint source = 0;
    SXuint copy = 0;
    void SetUp() override
    {
        ContextTest::SetUp();
        source = sxGenMesh();
        copy = sxGenMesh();
        sxBindMesh(source);
    }
    // Builds into the bound mesh. Slot 0 still points at the input's positions afterwards, and
    // callers often pass a temporary, so the slot must be redirected before vertex data is
    // accessed again; observe() does so before its export.
    void build(const TestMesh &input)
    {
        sxAttribPointer(0, 3, SX_FALSE, 0, const_cast<float *>(input.positions.data()));
        sxEnableAttribArray(0);
        sxIndexedMesh(0, input.vertex_count() - 1, input.index_count(), input.indices.data());
    }
    // Leaves the copy bound, so an observe() that follows describes the copy and not the source.
    void copy_into_copy()
    {
        sxBindMesh(copy);
        sxCopyMesh(source);
        EXPECT_SX_ERROR(SX_NO_ERROR);
    }
    // Takes the snapshot of the bound mesh, or of its active patch if one is set. It redirects
    // attribute slot 0, so a later build must set its own pointer, as build() does.
    Observed observe()
    {
        Observed o;
        for (SXenum pname : {SX_FACE_COUNT, SX_EDGE_COUNT, SX_VERTEX_COUNT, SX_PARAM_COUNT, SX_ACTIVE_PATCH})
            sxGetMeshiv(pname, &o.counts.emplace_back(-7));
        SXboolean flags[2];
        sxGetMeshbv(SX_HAS_CUT, &flags[0]);
        sxGetMeshbv(SX_HAS_PARAMS, &flags[1]);
        o.counts.insert(o.counts.end(), {flags[0], flags[1]});
        SXint patches = 0;
        sxGetMeshiv(SX_PATCH_COUNT, &patches);
        o.counts.push_back(patches);
        o.bounds.resize(7);
        sxGetMeshfv(SX_AABB_MIN, &o.bounds[0]);
        sxGetMeshfv(SX_AABB_MAX, &o.bounds[3]);
        sxGetMeshfv(SX_RADIUS, &o.bounds[6]);
        SXint sides = 0;
        sxGetMeshiv(SX_TOPOLOGICAL_SIDEBAND_LENGTH, &sides);
        // Three integers per side.
        o.sideband.resize(3 * static_cast<size_t>(sides));
        if (sides)
            sxGetMeshiv(SX_TOPOLOGICAL_SIDEBAND, o.sideband.data());
        SXint vertices = 0, count = 0;
        // The first call passes no index array and only fetches the sizes; the second fills
        // buffers made to fit.
        sxGetIndexedMesh(&vertices, &count, nullptr);
        o.positions.resize(3 * static_cast<size_t>(vertices));
        o.indices.resize(static_cast<size_t>(count));
        // Slot 0, enabled by build(), now names the destination of the exported positions. This
        // has to happen after the resize, which may move the buffer.
        sxAttribPointer(0, 3, SX_FALSE, 0, o.positions.data());
        sxGetIndexedMesh(&vertices, &count, o.indices.data());
        // The result is dropped on purpose, so that an error from one of the queries is not blamed
        // on the next call a test checks.
        sxGetError();
        return o;
    }
};

// A missing destination and a missing source give different errors. Id 0 means no mesh and is as
// invalid a source as the unused id 99.
TEST_F(CopyMesh, ReportsMissingMeshes)
{
    sxBindMesh(0);
    sxCopyMesh(source);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    sxBindMesh(copy);
    sxCopyMesh(99);
    EXPECT_SX_ERROR(SX_INVALID_ID);
    sxCopyMesh(0);
    EXPECT_SX_ERROR(SX_INVALID_ID);
}

TEST_F(CopyMesh, CopyingTheBoundMeshOntoItselfChangesNothing)
{
    TestMesh torus = make_torus(6, 4);
    build(torus);
    sxCut();
    Observed before = observe();
    // The source is both bound and named here, so a copy that cleared its destination first would
    // lose the data it is about to read.
    sxCopyMesh(source);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(observe(), before);
}

TEST_F(CopyMesh, FreshlyBuiltMeshCopiesExactly)
{
    TestMesh slab = make_holed_slab(2);
    build(slab);
    Observed original = observe();
    copy_into_copy();
    EXPECT_EQ(observe(), original);
}

TEST_F(CopyMesh, CutMeshCopiesWithItsPatchesAndSides)
{
    build(make_holed_slab(3));
    sxCut();
    Observed original = observe();
    copy_into_copy();
    EXPECT_EQ(observe(), original);
}

TEST_F(CopyMesh, CopyHasNoActivePatchAndEqualPatches)
{
    build(make_cube());
    sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
    sxCutterParameteri(SX_SUBDIVISION_ITERATIONS, 2);
    sxCut();
    std::vector<Observed> patches;
    // The loop leaves patch 35 active on the source, which makes the -1 expected from the copy
    // below meaningful.
    for (int p = 0; p < 36; ++p) {
        sxMeshActivePatch(p);
        patches.push_back(observe());
    }
    copy_into_copy();
    SXint active = 0;
    sxGetMeshiv(SX_ACTIVE_PATCH, &active);
    EXPECT_EQ(active, -1);
    for (int p = 0; p < 36; ++p) {
        sxMeshActivePatch(p);
        EXPECT_EQ(observe(), patches[p]) << "patch " << p;
    }
}

// Checks independence both ways: cutting the copy anew must not alter the source, and deleting the
// source must not alter the copy.
TEST_F(CopyMesh, CopySurvivesTheSourceAndCutsIndependently)
{
    build(make_torus(8, 5));
    sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
    sxCut();
    Observed subdivided = observe();
    copy_into_copy();
    sxCutterParameteri(SX_CUTTER, SX_INITIAL_TESSEL);
    sxCut();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    Observed copy_cut = observe();
    // Index 7 is the patch count, after five integer queries and two flags.
    EXPECT_EQ(copy_cut.counts[7], 1);  // one patch
    sxBindMesh(source);
    EXPECT_EQ(observe(), subdivided);
    sxDeleteMesh(source);
    sxBindMesh(copy);
    EXPECT_EQ(observe(), copy_cut);
}

TEST_F(CopyMesh, ClearingACopiedSubdivisionRestoresTheBuiltPositions)
{
    // On a disk the initial cut does not depend on the vertex order.
    build(make_grid(4, 3));
    sxCut();
    // Taken with the cutter still at its default, and later compared with an explicit
    // SX_INITIAL_TESSEL cut, so the test relies on the two being the same.
    Observed initial_cut = observe();
    sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
    sxCut();
    copy_into_copy();
    // A copy of the copy has yet another vertex order.
    SXuint third = sxGenMesh();
    sxBindMesh(third);
    sxCopyMesh(copy);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    sxCutterParameteri(SX_CUTTER, SX_INITIAL_TESSEL);
    for (SXuint id : {copy, third}) {
        sxBindMesh(id);
        sxCut();
        Observed restored = observe();
        // Sideband and indices are left out of the comparison because they depend on vertex order,
        // which differs between copies.
        EXPECT_EQ(restored.counts, initial_cut.counts) << "mesh " << id;
        EXPECT_EQ(restored.bounds, initial_cut.bounds) << "mesh " << id;
        // Same welded positions, whatever the order of the export.
        std::vector<float> a = restored.positions, b = initial_cut.positions;
        // Positions are grouped into points and sorted, so the lists match only if they hold the
        // same points equally often, with exactly equal coordinates.
        std::vector<std::array<float, 3>> pa, pb;
        for (size_t k = 0; k + 2 < a.size(); k += 3)
            pa.push_back({a[k], a[k + 1], a[k + 2]});
        for (size_t k = 0; k + 2 < b.size(); k += 3)
            pb.push_back({b[k], b[k + 1], b[k + 2]});
        std::sort(pa.begin(), pa.end());
        std::sort(pb.begin(), pb.end());
        EXPECT_EQ(pa, pb) << "mesh " << id;
    }
}

// A parameterization splits edges to place the patch corners; cutting the copy or
// parameterizing it at another resolution takes those splits back. Every vertex of the copy
// must then still leave by a half-edge of the mesh (a freed one made the initial cut loop).
TEST_F(CopyMesh, ParameterizedCopyCanBeCutAndParameterizedAgain)
{
    const struct {
        const char *name;
        TestMesh mesh;
    } cases[] = {
        {"sphere", make_icosphere(1)},
        {"quad torus", make_torus(8, 4)},
        {"genus 3", make_holed_slab(3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool recut : {true, false}) {
            // The previous round left the copy bound; without this the new mesh would be built
            // into it.
            sxBindMesh(source);
            build(c.mesh);
            // Set again in each round, because the round without a recut leaves the resolution at
            // 17.
            sxParameterizerParameteri(SX_PARAM_RESOLUTION, 33);
            sxCut();
            sxParameterize();
            ASSERT_SX_ERROR(SX_NO_ERROR);
            copy_into_copy();
            if (recut) {
                sxCut();
                ASSERT_SX_ERROR(SX_NO_ERROR);
                // The new cut must reduce the copy to a single patch and discard the copied
                // parameters before they are computed again.
                EXPECT_EQ(mesh_integer(SX_PATCH_COUNT), 1);
                EXPECT_FALSE(mesh_boolean(SX_HAS_PARAMS));
                sxParameterize();
            } else {
                // No cut on this path: the copy must have taken over the source's cut for the new
                // resolution to be applied to it.
                sxParameterizerParameteri(SX_PARAM_RESOLUTION, 17);
                sxParameterize();
                EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 17);
            }
            EXPECT_SX_ERROR(SX_NO_ERROR);
            ASSERT_TRUE(mesh_boolean(SX_HAS_PARAMS));
            expect_valid(corner_params(), true);
        }
    }
}

} // namespace
