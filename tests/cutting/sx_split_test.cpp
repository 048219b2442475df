/*
 * Checks the splitting of a single edge and its undoing. Tests build a mesh, sometimes divide it
 * into patches, split edges through the fixture and compare counts, lengths, attributes and
 * parameter vertices with values worked out by hand. After a split the mesh must pass
 * mesh_violation and, where it has patches, patch_run_violation. Every split is recorded on the
 * mesh, and undo_splits takes records back from the latest on, which must restore the earlier
 * state exactly. The remaining tests cover records supplied by the caller, failing allocations and
 * the assertion inside undo.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "support/mesh_fixture.h"
#include "sx_split.h"

namespace {

struct EdgeSplit : MeshFixture {
    // The edge with this id.
    Edge *edge(uint32_t id)
    {
        // Found by walking the ring, so the result is null when no edge has the id.
        Edge *found = nullptr;
        ring_for_each(mesh->edges, [&](Edge *e) {
            if (e->id == id)
                found = e;
        });
        return found;
    }
    // The patch whose parameter ring holds p.
    Patch *patch_of(const ParamVertex *p)
    {
        for (uint32_t i = 0; i < mesh->num_patches; ++i) {
            Patch *patch = &mesh->patches[i];
            bool held = false;
            // The whole ring is walked for each patch, which is slow but does not rely on any link
            // from a parameter vertex to its patch.
            ring_for_each(patch->params, [&](ParamVertex *q) { held |= q == p; });
            if (held)
                return patch;
        }
        return nullptr;
    }
    // Gives null for a half-edge without a face and for a mesh without patches, and that is what
    // split() then hands on for that side.
    Patch *face_patch(const HalfEdge *h) { return h->face && h->param ? patch_of(h->param) : nullptr; }
    // Splits h with the patches of its two sides.
    Vertex *split(HalfEdge *h, double t, const double *uv = nullptr)
    {
        return split_edge(mesh, h, face_patch(h), face_patch(twin_of(h)), t, uv);
    }
    // Every face of each patch's run has its corners' parameter vertices in that patch.
    std::string patch_run_violation()
    {
        uint32_t faces = 0;
        for (uint32_t i = 0; i < mesh->num_patches; ++i) {
            Patch *patch = &mesh->patches[i];
            faces += patch->num_faces;
            std::set<const ParamVertex *> ring;
            ring_for_each(patch->params, [&](ParamVertex *p) { ring.insert(p); });
            // The set drops repeated entries, so this also fails if the ring holds fewer parameter
            // vertices than the patch claims.
            if (ring.size() != patch->param_count)
                return "parameter count of patch " + std::to_string(i);
            std::string fault;
            patch_for_each_face(patch, [&](Face *f) {
                face_for_each_half_edge(f, [&](HalfEdge *h) {
                    if (!ring.count(h->param) || h->param->vertex != h->vertex)
                        fault = "face " + std::to_string(f->id) + " outside its patch's run";
                });
            });
            if (!fault.empty())
                return fault;
        }
        // The sum shows whether the patches together hold as many faces as the mesh; a new face
        // that no patch has counted would make it fall short.
        return faces == mesh->num_faces ? "" : "patch face counts";
    }
};

TEST_F(EdgeSplit, BoundaryEdgeGainsOneVertexTwoEdgesAndOneFace)
{
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side ? "split from the faceless half" : "split from the face's half");
        // Built anew for each side, since the first pass leaves a split mesh behind.
        ASSERT_EQ(build(make_grid(2, 2)), SX_NO_ERROR);
        Edge *e = edge(0);
        ASSERT_TRUE(is_boundary_edge(e));
        double length = e->length;
        HalfEdge *h = &e->half_edges[side];
        Vertex *a = h->vertex, *b = target(h);
        Vertex *m = split(h, 0.25);
        ASSERT_NE(m, nullptr);
        // The 2 x 2 grid has 9 vertices, 16 edges and 8 faces. With a face on one side only, the
        // split adds the vertex, the continuation of the edge, and one edge that divides the face
        // in two.
        EXPECT_EQ(mesh->num_vertices, 10u);
        EXPECT_EQ(mesh->num_edges, 18u);
        EXPECT_EQ(mesh->num_faces, 9u);
        // A boundary vertex keeps the half-edge without a face as its half_edge, and the new
        // vertex has to follow that rule whichever half was split.
        EXPECT_FALSE(m->half_edge->face);
        EXPECT_EQ(target(h), m);
        EXPECT_EQ(h->vertex, a);
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(m->position[k], 0.75 * a->position[k] + 0.25 * b->position[k]);
        // The fraction t counts from the start of h. The split edge keeps the part before the new
        // vertex, and edge 16, the first new id after 0 to 15, takes the rest.
        EXPECT_DOUBLE_EQ(e->length, 0.25 * length);
        EXPECT_DOUBLE_EQ(edge(16)->length, 0.75 * length);
        EXPECT_EQ(mesh_violation(mesh), "");
        EXPECT_EQ(boundary_loop_count(mesh), 1);
    }
}

// Records handed to a split: it takes what it needs, the others stay the caller's, and the mesh
// comes out as with records the split takes itself.
TEST_F(EdgeSplit, HandedRecordsAreUsedAsNeededAndTheRestStayTheCallers)
{
    ASSERT_EQ(build(make_grid(2, 2)), SX_NO_ERROR);
    // Counted before the records are taken from the pool, so the comparison at the end shows that
    // used and unused records alike have gone back.
    const uint64_t blocks = pool_blocks_in_use(mesh_pool);
    SplitRecords r{};
    r.vertex = pool_new<Vertex>(mesh_pool);
    r.continuation = pool_new<Edge>(mesh_pool);
    r.edge1 = pool_new<Edge>(mesh_pool);
    r.edge2 = pool_new<Edge>(mesh_pool);
    r.face1 = pool_new<Face>(mesh_pool);
    r.face2 = pool_new<Face>(mesh_pool);
    r.record = pool_new<SplitRecord>(mesh_pool);
    // A copy that lacks one needed record. The call must refuse before touching the mesh, which
    // also leaves the records in r fit for the next call.
    SplitRecords missing = r;
    missing.record = nullptr;
    HalfEdge *h = &edge(0)->half_edges[0];
    // Only h has a face, so the split needs one face and one dividing edge; edge2 and face2 are
    // there to be left over.
    ASSERT_TRUE(h->face);
    ASSERT_FALSE(twin_of(h)->face);
    EXPECT_EQ(split_edge_with(mesh, h, nullptr, nullptr, 0.5, nullptr, &missing), nullptr);
    EXPECT_EQ(mesh->num_vertices, 9u);
    Face *unused_face = r.face2;
    Edge *unused_edge = r.edge2;
    Vertex *m = split_edge_with(mesh, h, nullptr, nullptr, 0.5, nullptr, &r);
    ASSERT_NE(m, nullptr);
    // A record that was used is cleared in r, because it now belongs to the mesh. Whatever is
    // still set remains the caller's to release.
    EXPECT_EQ(r.vertex, nullptr);
    EXPECT_EQ(r.continuation, nullptr);
    EXPECT_EQ(r.edge1, nullptr);
    EXPECT_EQ(r.face1, nullptr);
    EXPECT_EQ(r.record, nullptr);
    EXPECT_EQ(r.edge2, unused_edge);
    EXPECT_EQ(r.face2, unused_face);
    split_records_release(mesh, &r);
    EXPECT_EQ(r.face2, nullptr);
    EXPECT_EQ(mesh->num_vertices, 10u);
    EXPECT_EQ(mesh->num_edges, 18u);
    EXPECT_EQ(mesh->num_faces, 9u);
    EXPECT_EQ(mesh_violation(mesh), "");
    // A count of -1 undoes every split.
    undo_splits(mesh, -1);
    EXPECT_EQ(pool_blocks_in_use(mesh_pool), blocks);
}

TEST_F(EdgeSplit, InteriorEdgeGainsOneVertexThreeEdgesAndTwoFaces)
{
    ASSERT_EQ(build(make_torus(6, 4)), SX_NO_ERROR);
    uint32_t v = mesh->num_vertices, e = mesh->num_edges, f = mesh->num_faces;
    Vertex *m = split(&edge(5)->half_edges[1], 0.5);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mesh->num_vertices, v + 1);
    // One more edge for the continuation and one to divide each of the two faces: 1 - 3 + 2 = 0,
    // so the Euler characteristic stays as it was.
    EXPECT_EQ(mesh->num_edges, e + 3);
    EXPECT_EQ(mesh->num_faces, f + 2);
    EXPECT_EQ(m->cut_valence, 0);
    EXPECT_EQ(mesh_violation(mesh), "");
    EXPECT_EQ(mesh->splits.count, 1u);
}

TEST_F(EdgeSplit, UndoingSplitsRestoresTopologyIdsPositionsAndPatchesExactly)
{
    // A grid of four strips as patches, with a normalized normal and a colour per corner.
    TestMesh grid = make_grid(4, 4);
    std::vector<float> normals, colours;
    for (unsigned v = 0; v < grid.vertex_count(); ++v) {
        float x = grid.positions[3 * v], y = grid.positions[3 * v + 1];
        float n[3] = {x - 0.5f, y - 0.5f, 1.0f};
        float r = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        normals.insert(normals.end(), {n[0] / r, n[1] / r, n[2] / r});
        // The square of y makes the second component change unevenly over the grid, so
        // interpolated values do not simply repeat a linear pattern.
        colours.insert(colours.end(), {x, y * y});
    }
    sxAttribPointer(3, 3, SX_TRUE, 0, normals.data());
    sxAttribPointer(4, 2, SX_FALSE, 0, colours.data());
    sxEnableAttribArray(3);
    sxEnableAttribArray(4);
    ASSERT_EQ(build(grid), SX_NO_ERROR);
    // Eight triangles are one row of four quads, so the seams between patches run along the grid's
    // inner rows.
    attach_patches(mesh, {8, 8, 8, 8}, 4);
    std::string original = mesh_snapshot(mesh);

    uint32_t state = 12345;
    // A linear congruential generator with a fixed seed makes every run split the same edges. The
    // lowest 8 bits are dropped because they repeat after short periods.
    auto next_random = [&state]() { return state = state * 1103515245u + 12345u, (state >> 8) & 0xFFFF; };
    std::vector<std::string> history;
    int boundary_splits = 0, seam_splits = 0;
    for (int i = 0; i < 80; ++i) {
        // Entry i is the mesh after i splits, taken before split i is made.
        history.push_back(mesh_snapshot(mesh, false));
        Edge *e = edge(next_random() % mesh->num_edges);
        HalfEdge *h = &e->half_edges[next_random() % 2];
        boundary_splits += is_boundary_edge(e);
        // Counted before the split changes the edge. Having parameters on both sides that belong
        // to different patches is what makes an edge a seam.
        seam_splits += h->param && twin_of(h)->param && patch_of(h->param) != patch_of(twin_of(h)->param);
        // The fraction runs from 0.2 to 0.794, so no edge becomes extremely short even when it is
        // split repeatedly.
        ASSERT_NE(split(h, 0.2 + 0.6 * (next_random() % 100) / 100.0), nullptr);
        ASSERT_EQ(mesh_violation(mesh), "") << "after split " << i;
        ASSERT_EQ(patch_run_violation(), "") << "after split " << i;
    }
    // Guards the test itself: the random choice must have hit both the mesh boundary and a seam.
    EXPECT_GT(boundary_splits, 0);
    EXPECT_GT(seam_splits, 0);
    // 80 splits less 30 leaves 50, which is entry 50 of the history. Undoing 0 must change
    // nothing, and 1000 exceeds the 50 that are left and stops at the built mesh.
    undo_splits(mesh, 30);
    EXPECT_EQ(first_difference(history[50], mesh_snapshot(mesh, false)), "");
    undo_splits(mesh, 0);
    EXPECT_EQ(first_difference(history[50], mesh_snapshot(mesh, false)), "");
    undo_splits(mesh, 1000);
    EXPECT_EQ(first_difference(original, mesh_snapshot(mesh)), "");
}

TEST_F(EdgeSplit, SplitOnASeamGivesAParameterVertexPerSideAndGrowsBothPatches)
{
    ASSERT_EQ(build(make_grid(2, 2)), SX_NO_ERROR);
    attach_patches(mesh, {4, 4}, 1);
    Patch &lower = mesh->patches[0], &upper = mesh->patches[1];
    // The seam edge from (1, 0.5) to (0.5, 0.5) as seen from the lower patch.
    HalfEdge *seam = nullptr;
    patch_for_each_face(&lower, [&](Face *f) {
        face_for_each_half_edge(f, [&](HalfEdge *h) {
            if (twin_of(h)->face && h->vertex->position[1] == 0.5 && target(h)->position[1] == 0.5 &&
                h->vertex->position[0] == 1.0 && target(h)->position[0] == 0.5)
                seam = h;
        });
    });
    ASSERT_NE(seam, nullptr);
    uint32_t lower_boundary = lower.boundary_count, upper_boundary = upper.boundary_count;
    uint32_t lower_params = lower.param_count, upper_params = upper.param_count;
    // Deliberately not the midpoint (0.75, 0.5). The given coordinates apply to the side of the
    // half-edge that is split, while the other side interpolates its own.
    const double uv[2] = {0.7, 0.55};
    Vertex *m = split(seam, 0.5, uv);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->cut_valence, 2);
    EXPECT_EQ(lower.num_faces, 5u);
    EXPECT_EQ(upper.num_faces, 5u);
    EXPECT_EQ(lower.boundary_count, lower_boundary + 1);
    EXPECT_EQ(upper.boundary_count, upper_boundary + 1);
    EXPECT_EQ(lower.param_count, lower_params + 1);
    EXPECT_EQ(upper.param_count, upper_params + 1);
    // After the split, seam->next leaves the new vertex inside the lower patch and the twin of
    // seam leaves it inside the upper one, so they carry the two parameter vertices.
    ParamVertex *mine = seam->next->param, *theirs = twin_of(seam)->param;
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(mine->vertex, m);
    EXPECT_EQ(theirs->vertex, m);
    EXPECT_EQ(mine->u, 0.7);
    EXPECT_EQ(mine->v, 0.55);
    EXPECT_DOUBLE_EQ(theirs->u, 0.75);
    EXPECT_DOUBLE_EQ(theirs->v, 0.5);
    // The half-edge seam->next runs to the far corner of the divided face. Its twin comes back to
    // the new vertex, and the next one runs on along the seam to (0.5, 0.5). So boundary is the
    // half-edge that leaves the vertex along its own patch's boundary.
    EXPECT_EQ(mine->boundary, twin_of(seam->next)->next);
    EXPECT_EQ(target(mine->boundary)->position[0], 0.5);
    EXPECT_EQ(theirs->boundary, twin_of(seam));
    EXPECT_EQ(patch_run_violation(), "");

    // Inside a patch the two sides share one interior parameter vertex.
    HalfEdge *inside = nullptr;
    patch_for_each_face(&upper, [&](Face *f) {
        face_for_each_half_edge(f, [&](HalfEdge *h) {
            // A half-edge on the patch boundary is the boundary half-edge of its own start, so
            // this leaves it out. The twin must lie in the same patch too, and the first match is
            // kept.
            if (!h->param->boundary || h->param->boundary != h)
                if (twin_of(h)->face && face_patch(twin_of(h)) == &upper && !inside)
                    inside = h;
        });
    });
    ASSERT_NE(inside, nullptr);
    // Read again, since the seam split above has already raised the count.
    upper_boundary = upper.boundary_count;
    Vertex *c = split(inside, 0.5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cut_valence, 0);
    EXPECT_EQ(inside->next->param, twin_of(inside)->param);
    // A parameter vertex inside a patch has no boundary half-edge, and null marks it as interior.
    EXPECT_EQ(twin_of(inside)->param->boundary, nullptr);
    EXPECT_EQ(upper.boundary_count, upper_boundary);
    EXPECT_EQ(patch_run_violation(), "");
}

TEST_F(EdgeSplit, NormalizedAttributesAreRenormalizedAtTheNewVertex)
{
    TestMesh pair = make_two_triangles();
    const float sign[] = {-0.8f, 0.4f, 0.1f, 0.1f};
    const float planar[] = {1, 0, 0, 1, 1, 0, 0, 1};
    sxAttribPointer(1, 1, SX_TRUE, 0, const_cast<float *>(sign));
    sxAttribPointer(2, 2, SX_TRUE, 0, const_cast<float *>(planar));
    sxEnableAttribArray(1);
    sxEnableAttribArray(2);
    ASSERT_EQ(build(pair), SX_NO_ERROR);
    // Edge 0 runs from vertex 0 to vertex 1: at t = 0.25 the sign value is -0.8 * 0.75 + 0.4 * 0.25 = -0.5.
    HalfEdge *h = &edge(0)->half_edges[0];
    ASSERT_EQ(h->vertex->id, 0u);
    ASSERT_NE(split(h, 0.25), nullptr);
    const float *values = attrib_values(h->next->attrib);
    // The offsets are in bytes and the values are floats, hence the division by 4. Normalizing a
    // single component leaves its sign, so -0.5 becomes -1.
    EXPECT_EQ(values[mesh->attrib_offset[1] / 4], -1.0f);
    const float *p = values + mesh->attrib_offset[2] / 4;
    EXPECT_NEAR(p[0] * p[0] + p[1] * p[1], 1.0f, 1e-6f);
    // Between (1, 0) and (0, 1) the point at 0.25 is (0.75, 0.25), of length 0.79, which gives
    // about 0.949 for the first component.
    EXPECT_NEAR(p[0], 0.75f / std::sqrt(0.75f * 0.75f + 0.25f * 0.25f), 1e-6f);
}

TEST_F(EdgeSplit, CornerRecordsAreSharedAcrossTheEdgeOnlyWhereContinuous)
{
    // A cube with one colour per face: across the diagonal of a face the colours are the same,
    // across a cube edge they differ.
    TestMesh cube = make_cube();
    std::vector<float> colours;
    // One value per corner, six corners to a cube face: corners 0 to 5 get 0 and corners 6 to 11
    // get 1.
    for (size_t c = 0; c < cube.indices.size(); ++c)
        colours.push_back(static_cast<float>(c / 6));
    sxAttribPointer(1, 1, SX_FALSE, 0, colours.data());
    sxEnableAttribArray(1);
    ASSERT_EQ(build(cube, false), SX_NO_ERROR);
    uint32_t records = mesh->num_attrib_vertices;
    HalfEdge *rim = mesh->faces->half_edge;  // along the cube's edge x = 0, z = 0
    ASSERT_NE(attrib_values(rim->attrib)[0], attrib_values(twin_of(rim)->attrib)[0]);
    HalfEdge *diagonal = mesh->faces->half_edge->next->next;  // corner 2 -> corner 0 of the first face
    ASSERT_EQ(twin_of(diagonal)->face, mesh->faces->next);
    ASSERT_NE(split(diagonal, 0.5), nullptr);
    // Both sides of the diagonal have the same values, so one new record serves both.
    EXPECT_EQ(mesh->num_attrib_vertices, records + 1);
    EXPECT_EQ(diagonal->next->attrib, twin_of(diagonal)->attrib);
    ASSERT_NE(split(rim, 0.5), nullptr);
    // Across the rim the colours differ, so each side gets a record of its own: 1 + 2 = 3 more
    // than at the start. As both ends of a side have one colour, its new record must show that
    // colour again.
    EXPECT_EQ(mesh->num_attrib_vertices, records + 3);
    EXPECT_NE(rim->next->attrib, twin_of(rim)->attrib);
    EXPECT_EQ(attrib_values(rim->next->attrib)[0], attrib_values(rim->attrib)[0]);
    EXPECT_EQ(attrib_values(twin_of(rim)->attrib)[0], attrib_values(twin_of(rim)->next->attrib)[0]);
    undo_splits(mesh, -1);
    EXPECT_EQ(mesh->num_attrib_vertices, records);
    EXPECT_EQ(mesh_violation(mesh), "");
}

TEST_F(EdgeSplit, NormalizedPositionsStayOnTheUnitSphere)
{
    TestMesh sphere = make_icosphere(1);
    // Kept in the fixture's member and not in a local, and passed as attribute 0 with
    // normalization switched on.
    positions = sphere.positions;
    sxAttribPointer(0, 3, SX_TRUE, 0, positions.data());
    sxEnableAttribArray(0);
    sxIndexedMesh(0, sphere.vertex_count() - 1, sphere.index_count(), sphere.indices.data());
    ASSERT_EQ(sxGetError(), SX_NO_ERROR);
    Vertex *m = split(&edge(3)->half_edges[0], 0.3);
    ASSERT_NE(m, nullptr);
    const double *p = m->position;
    // The point at 0.3 on the straight edge lies inside the sphere, so its length would be below 1
    // if the split did not normalize it.
    EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0, 1e-12);
}

TEST_F(EdgeSplit, RunningOutOfMemoryLeavesTheMeshAsItWas)
{
    std::vector<float> colours(3 * 25, 0.25f);
    sxAttribPointer(2, 3, SX_FALSE, 0, colours.data());
    sxEnableAttribArray(2);
    ASSERT_EQ(build(make_grid(4, 4)), SX_NO_ERROR);
    attach_patches(mesh, {16, 16}, 2);
    // Each round allows a different number of heap allocations, 0 to 3, before they fail, so that
    // the failure strikes at different places within a split.
    for (long successes = 0; successes < 4; ++successes) {
        heap_fail_after(successes);
        std::string before;
        Vertex *made = nullptr;
        int splits = 0;
        do {
            // Taken before every attempt, so that after the loop it shows the mesh as it was just
            // before the split that failed.
            before = mesh_snapshot(mesh);
            // Ids 0 to 39 belong to edges of the built grid, which has 56, so the edge is there in
            // every pass.
            made = split(&edge(splits % 40)->half_edges[0], 0.5);
        } while (made && ++splits < 100000);
        heap_fail_reset();
        ASSERT_EQ(made, nullptr);
        EXPECT_EQ(mesh_snapshot(mesh), before);
        EXPECT_EQ(mesh_violation(mesh), "");
        // Takes back the splits that succeeded, so the next round starts from the built mesh
        // again.
        undo_splits(mesh, -1);
    }
}

TEST_F(EdgeSplit, UndoAssertsThatBothRemovedHalvesBelongToOneEdge)
{
    ASSERT_EQ(build(make_grid(2, 2)), SX_NO_ERROR);
    HalfEdge *h = &edge(0)->half_edges[0];
    ASSERT_NE(split(h, 0.5), nullptr);
    // Break the boundary loop behind the split so that the half found on the twin's side is
    // not the continuation of the split edge.
    HalfEdge *t = twin_of(h), *linked = t->prev;
    // The twin now leads from the new vertex back to the start of h, and its prev should be the
    // other half of the continuation. Undo finds the half to remove through this link, which here
    // points to edge 1.
    t->prev = &edge(1)->half_edges[0];
    // The statement runs in a child process, so the mesh in this process is not touched by the
    // failed undo. That is why the link can be put back and the same split undone properly below.
    EXPECT_DEATH(undo_splits(mesh, 1), "edge_of\\(pHDel\\)==pEDel, src/sx_mesh");
    t->prev = linked;
    undo_splits(mesh, 1);
    EXPECT_EQ(mesh_violation(mesh), "");
}

} // namespace
