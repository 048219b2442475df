// Internal-test helpers for cut meshes: a context with a bound mesh built from a test mesh, and
// checks that every patch is a well-formed topological disk.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "sarnix.h"
#include "support/mesh_fixture.h"
#include "support/test_meshes.h"
#include "sx_context.h"
#include "sx_mesh.h"
#include "sx_patch.h"

struct CutTest : ContextFixture {
    Mesh *mesh() const { return context->bound_mesh; }

    // Builds the bound mesh from the test mesh's positions (and per-vertex parameter
    // coordinates in slot 14, when given).
    Mesh *build(const TestMesh &input, const std::vector<float> *uv = nullptr)
    {
        sxAttribPointer(0, 3, SX_FALSE, 0, const_cast<float *>(input.positions.data()));
        sxEnableAttribArray(0);
        if (uv) {
            sxAttribPointer(14, 2, SX_FALSE, 0, const_cast<float *>(uv->data()));
            sxEnableAttribArray(14);
        } else {
            sxDisableAttribArray(14);
        }
        sxIndexedMesh(0, input.vertex_count() - 1, input.index_count(), input.indices.data());
        return mesh();
    }

    // Builds from per-corner positions and parameter coordinates (3 and 2 floats per corner).
    Mesh *build_corners(const std::vector<float> &positions, const std::vector<float> &uv)
    {
        sxAttribPointer(0, 3, SX_FALSE, 0, const_cast<float *>(positions.data()));
        sxEnableAttribArray(0);
        sxAttribPointer(14, 2, SX_FALSE, 0, const_cast<float *>(uv.data()));
        sxEnableAttribArray(14);
        sxNonIndexedMesh(0, static_cast<SXint>(positions.size() / 3));
        return mesh();
    }
};

// A face half-edge that runs along its patch's boundary.
inline bool on_patch_boundary(const HalfEdge *h) { return h->face && h->param && h->param->boundary == h; }

inline bool is_cut_edge(const Edge *e) { return on_patch_boundary(&e->half_edges[0]) || on_patch_boundary(&e->half_edges[1]); }

// Cut edges around a vertex: what its cut valence must say.
inline int cut_edges_at(const Vertex *vertex)
{
    int count = 0;
    for_each_outgoing(vertex, [&count](HalfEdge *h) { count += is_cut_edge(edge_of(h)); });
    return count;
}

inline int count_cut_edges(const Mesh *mesh)
{
    int count = 0;
    ring_for_each(mesh->edges, [&count](Edge *e) { count += is_cut_edge(e); });
    return count;
}

inline int count_boundary_edges(const Mesh *mesh)
{
    int count = 0;
    ring_for_each(mesh->edges, [&count](Edge *e) { count += is_boundary_edge(e); });
    return count;
}

// The patch is a topological disk with consistent wedges, one boundary loop, dense ids with
// the interior ones first, and sides that cover the loop.
inline void expect_disk_patch(const Patch *patch)
{
    std::set<const Face *> faces;
    patch_for_each_face(patch, [&faces](Face *f) { faces.insert(f); });
    ASSERT_EQ(faces.size(), patch->num_faces);
    uint32_t boundary_half_edges = 0;
    for (const Face *f : faces) {
        const HalfEdge *h = f->half_edge;
        for (int k = 0; k < 3; ++k, h = h->next) {
            ASSERT_NE(h->param, nullptr);
            EXPECT_EQ(h->param->vertex, h->vertex);
            if (on_patch_boundary(h)) {
                ++boundary_half_edges;
                continue;
            }
            // Across an edge inside the patch both sides share the parameter vertices.
            ASSERT_TRUE(faces.count(twin_of(h)->face)) << "edge inside the patch leads out of it";
            EXPECT_EQ(twin_of(h)->next->param, h->param);
            EXPECT_EQ(twin_of(h)->param, h->next->param);
        }
    }
    EXPECT_EQ(boundary_half_edges, patch->boundary_count);

    uint32_t ring = 0, boundary = 0;
    std::set<uint32_t> ids;
    ring_for_each(patch->params, [&](ParamVertex *p) {
        ++ring;
        ids.insert(p->id);
        if (p->boundary) {
            ++boundary;
            EXPECT_EQ(p->boundary->param, p);
            EXPECT_GE(p->id, patch->param_count - patch->boundary_count);
        } else {
            EXPECT_LT(p->id, patch->param_count - patch->boundary_count);
        }
    });
    EXPECT_EQ(ring, patch->param_count);
    EXPECT_EQ(boundary, patch->boundary_count);
    EXPECT_EQ(ids.size(), ring);
    EXPECT_EQ(*ids.rbegin(), patch->param_count - 1);

    // One loop through all boundary parameter vertices.
    ASSERT_NE(patch->params, nullptr);
    ASSERT_NE(patch->params->boundary, nullptr);
    uint32_t loop = 0;
    const ParamVertex *p = patch->params;
    do {
        ++loop;
        p = next_boundary_param(p);
    } while (p != patch->params && loop <= patch->boundary_count);
    EXPECT_EQ(loop, patch->boundary_count);

    // Euler characteristic of the patch cut open: vertices are its parameter vertices.
    int64_t v = patch->param_count, f = patch->num_faces;
    int64_t e = (3 * f + patch->boundary_count) / 2;
    EXPECT_EQ(v - e + f, 1);

    // Sides cover the loop from params on, in order, and pair up symmetrically.
    uint32_t sides = 0;
    ring_for_each(patch->sides, [&](PatchSide *s) {
        ++sides;
        EXPECT_EQ(s->patch, patch);
        if (s->partner) {
            EXPECT_EQ(s->partner->partner, s);
            EXPECT_DOUBLE_EQ(s->partner->length, s->length);
            if (s->partner->patch == patch) {
                EXPECT_EQ(s->partner->pair, s->pair);
            }
        }
    });
    EXPECT_EQ(sides, patch->side_count);
    EXPECT_EQ(patch->sides->start, patch->params);
}

// Every patch is a disk and the patches' face runs cover the face ring in patch order.
inline void expect_disk_patches(const Mesh *mesh)
{
    ASSERT_NE(mesh->patches, nullptr);
    uint32_t faces = 0;
    const Face *expected_first = mesh->faces;
    for (uint32_t i = 0; i < mesh->num_patches; ++i) {
        const Patch *patch = &mesh->patches[i];
        EXPECT_EQ(patch->id, i);
        EXPECT_EQ(patch->mesh, mesh);
        EXPECT_EQ(patch->next, &mesh->patches[(i + 1) % mesh->num_patches]);
        EXPECT_EQ(patch->first_face, expected_first);
        expect_disk_patch(patch);
        faces += patch->num_faces;
        const Face *f = patch->first_face;
        for (uint32_t k = 0; k < patch->num_faces; ++k)
            f = f->next;
        expected_first = f;
    }
    EXPECT_EQ(faces, mesh->num_faces);
}

// The state of a built mesh that a cleared cut must restore exactly.
struct MeshSnapshot {
    uint32_t faces, edges, vertices, attribs;
    std::vector<double> positions;  // in vertex-list order
    std::vector<uint32_t> face_corners;  // vertex ids, face by face
};

inline MeshSnapshot snapshot(const Mesh *mesh)
{
    MeshSnapshot s{mesh->num_faces, mesh->num_edges, mesh->num_vertices, mesh->num_attrib_vertices, {}, {}};
    ring_for_each(mesh->vertices, [&s](Vertex *v) { s.positions.insert(s.positions.end(), v->position, v->position + 3); });
    ring_for_each(mesh->faces, [&s](Face *f) {
        face_for_each_half_edge(f, [&s](HalfEdge *h) { s.face_corners.push_back(h->vertex->id); });
    });
    return s;
}

inline void expect_uncut_as(const Mesh *mesh, const MeshSnapshot &built)
{
    EXPECT_EQ(mesh->patches, nullptr);
    EXPECT_EQ(mesh->num_patches, 0u);
    EXPECT_EQ(mesh->splits.count, 0u);
    EXPECT_EQ(mesh->saved_positions, nullptr);
    MeshSnapshot now = snapshot(mesh);
    EXPECT_EQ(now.faces, built.faces);
    EXPECT_EQ(now.edges, built.edges);
    EXPECT_EQ(now.vertices, built.vertices);
    EXPECT_EQ(now.attribs, built.attribs);
    EXPECT_EQ(now.positions, built.positions);
    EXPECT_EQ(now.face_corners, built.face_corners);
    ring_for_each(mesh->vertices, [](Vertex *v) { EXPECT_EQ(v->cut_valence, 0); });
    ring_for_each(mesh->faces, [](Face *f) {
        face_for_each_half_edge(f, [](HalfEdge *h) { EXPECT_EQ(h->param, nullptr); });
    });
    ring_for_each(mesh->edges, [](Edge *e) { EXPECT_DOUBLE_EQ(e->length, edge_end_distance(e)); });
}

// The boundary loop of a patch as vertex ids, for comparing two cuts.
inline std::vector<uint32_t> boundary_vertices(const Patch *patch)
{
    std::vector<uint32_t> ids;
    const ParamVertex *p = patch->params;
    do {
        ids.push_back(p->vertex->id);
        p = next_boundary_param(p);
    } while (p != patch->params);
    return ids;
}
