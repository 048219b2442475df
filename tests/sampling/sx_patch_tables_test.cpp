// The tables the software sampler gathers from a patch: the same on one thread or two, however
// the patch's faces lie in the ring, and kept across calls only while the mesh stays the same.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/mesh_fixture.h"
#include "sx_patch_tables.h"

namespace {

struct PatchTablesTest : MeshFixture {
    // Builds, cuts (into several patches when asked) and parameterizes the bound mesh.
    void prepare(const TestMesh &m, bool several_patches)
    {
        ASSERT_EQ(build(m), static_cast<SXenum>(SX_NO_ERROR));
        sxCutterParameteri(SX_CUTTER, several_patches ? SX_CATMULL_CLARK_SUBDIVISION : SX_INITIAL_TESSEL);
        sxCut();
        sxParameterizerParameteri(SX_PARAMETERIZER, SX_MEAN_VALUE);
        sxParameterize();
        ASSERT_EQ(sxGetError(), static_cast<SXenum>(SX_NO_ERROR));
        ASSERT_EQ(mesh->num_patches > 1, several_patches);
    }
};

bool same_places(const PatchTables &a, const PatchTables &b)
{
    for (uint32_t i = 0; i < a.place_count; ++i)
        if (a.places[i].id != b.places[i].id || a.places[i].u != b.places[i].u || a.places[i].v != b.places[i].v)
            return false;
    return true;
}

bool same_tables(const PatchTables &a, const PatchTables &b, const Patch *patch)
{
    return a.place_count == b.place_count && a.face_count == b.face_count && a.face_count == patch->num_faces &&
           same_places(a, b) &&
           std::memcmp(a.corners, b.corners, patch->param_count * sizeof(CornerValues)) == 0 &&
           std::memcmp(a.faces, b.faces, a.face_count * sizeof(RasterFace)) == 0;
}

// Every face of the patch once, each with the parameter vertices of its corners.
void expect_every_face_once(const PatchTables &tables, const Patch *patch)
{
    std::vector<int> seen(patch->num_faces, 0);
    std::vector<const Face *> by_ring;
    patch_for_each_face(patch, [&](Face *face) { by_ring.push_back(face); });
    for (uint32_t i = 0; i < tables.face_count; ++i) {
        const RasterFace &f = tables.faces[i];
        ASSERT_LT(f.ring, patch->num_faces);
        ++seen[f.ring];
        const HalfEdge *h = by_ring[f.ring]->half_edge;
        for (int k = 0; k < 3; ++k, h = h->next)
            EXPECT_EQ(f.param[k], h->param->id);
    }
    for (uint32_t r = 0; r < patch->num_faces; ++r)
        EXPECT_EQ(seen[r], 1) << r;
}

TEST_F(PatchTablesTest, TwoThreadsGatherWhatOneGathers)
{
    struct Case {
        const char *what;
        TestMesh mesh;
        bool several_patches;
    } cases[] = {{"irregular disk in random order", make_shuffled(make_random_disk(500, 3), 4), false},
                 {"torus", make_torus(20, 7), false},
                 {"cube in patches", make_cube(), true},
                 {"single triangle", make_single_triangle(), false}};
    for (const Case &c : cases) {
        sxBindMesh(sxGenMesh());
        mesh = context->bound_mesh;
        prepare(c.mesh, c.several_patches);
        for (uint32_t i = 0; i < mesh->num_patches; ++i) {
            const Patch *patch = &mesh->patches[i];
            PatchTables one, two;
            ASSERT_TRUE(patch_tables_build(patch, &one, false));
            ASSERT_TRUE(patch_tables_build(patch, &two, true));
            expect_every_face_once(one, patch);
            EXPECT_TRUE(same_tables(one, two, patch)) << c.what << ", patch " << i;
            patch_tables_free(&one);
            patch_tables_free(&two);
        }
    }
}

// The second thread walks back from the face before the next patch's first one, and from the
// parameter vertex before the ring's head. Where the face is not the patch's last one, or the
// ring does not hold as many vertices as the patch counts, the walks do not meet and the tables
// still come out as one thread gathers them.
TEST_F(PatchTablesTest, WalksThatDoNotMeetAreRedone)
{
    prepare(make_cube(), true);
    Patch *patch = &mesh->patches[0];
    PatchTables expected, gathered;
    ASSERT_TRUE(patch_tables_build(patch, &expected, false));
    Patch *const next = patch->next;
    for (Patch *wrong : {patch, next->next}) {
        ASSERT_NE(wrong->first_face->prev, patch->next->first_face->prev);
        patch->next = wrong;
        ASSERT_TRUE(patch_tables_build(patch, &gathered, true));
        patch->next = next;
        EXPECT_TRUE(same_tables(expected, gathered, patch));
        patch_tables_free(&gathered);
    }
    for (uint32_t extra : {1u, patch->param_count}) {
        patch->param_count += extra;
        ASSERT_TRUE(patch_tables_build(patch, &gathered, true));
        patch->param_count -= extra;
        EXPECT_TRUE(same_tables(expected, gathered, patch)) << extra;
        patch_tables_free(&gathered);
    }
    patch_tables_free(&expected);
}

TEST_F(PatchTablesTest, CacheKeepsTheTablesWhileTheMeshStaysTheSame)
{
    prepare(make_cube(), true);
    PatchTableCache cache{};
    PatchTables own{};
    const Patch *first = &mesh->patches[0], *second = &mesh->patches[1];

    PatchTables *tables = patch_tables_acquire(&cache, first, true, &own);
    ASSERT_EQ(tables, &cache.tables);
    const RasterFace *gathered = tables->faces;
    // A call made while the tables are in use, as from a host callback, gathers its own.
    PatchTables *nested = patch_tables_acquire(&cache, first, true, &own);
    EXPECT_EQ(nested, &own);
    EXPECT_TRUE(same_tables(*nested, *tables, first));
    patch_tables_release(&cache, nested);
    EXPECT_EQ(own.faces, nullptr);
    patch_tables_release(&cache, tables);

    EXPECT_EQ(patch_tables_acquire(&cache, first, true, &own), &cache.tables);
    EXPECT_EQ(cache.tables.faces, gathered) << "gathered again for an unchanged mesh";
    patch_tables_release(&cache, &cache.tables);

    // Another patch, and the same patch after the mesh moved on, are gathered anew.
    EXPECT_EQ(patch_tables_acquire(&cache, second, true, &own), &cache.tables);
    EXPECT_EQ(cache.patch, second);
    EXPECT_EQ(cache.tables.face_count, second->num_faces);
    patch_tables_release(&cache, &cache.tables);
    mesh_begin_change(mesh);
    // In the middle of a change nothing is kept.
    EXPECT_EQ(patch_tables_acquire(&cache, second, true, &own), &own);
    patch_tables_release(&cache, &own);
    mesh_end_change(mesh);
    EXPECT_NE(cache.revision, mesh->revision);
    EXPECT_EQ(patch_tables_acquire(&cache, second, true, &own), &cache.tables);
    EXPECT_EQ(cache.revision, mesh->revision);
    patch_tables_release(&cache, &cache.tables);

    // Dropping for another mesh keeps them; for this one frees them.
    Mesh other{};
    patch_table_cache_drop(&cache, &other);
    EXPECT_TRUE(cache.filled);
    patch_table_cache_drop(&cache, mesh);
    EXPECT_FALSE(cache.filled);
    EXPECT_EQ(cache.tables.faces, nullptr);
}

TEST_F(PatchTablesTest, RunningOutOfMemoryKeepsNothing)
{
    prepare(make_torus(12, 5), false);
    PatchTableCache cache{};
    PatchTables own{};
    int failures = 0;
    for (long successes = 0; successes < 8; ++successes) {
        heap_fail_burst(successes, 1);
        PatchTables *tables = patch_tables_acquire(&cache, mesh->patches, true, &own);
        heap_fail_reset();
        if (tables) {
            patch_tables_release(&cache, tables);
            continue;
        }
        ++failures;
        EXPECT_FALSE(cache.filled) << successes;
        EXPECT_FALSE(cache.in_use) << successes;
        EXPECT_EQ(cache.tables.faces, nullptr) << successes;
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(patch_tables_acquire(&cache, mesh->patches, true, &own), &cache.tables);
    expect_every_face_once(cache.tables, mesh->patches);
    patch_tables_release(&cache, &cache.tables);
    patch_table_cache_drop(&cache, nullptr);
}

} // namespace
