// Checks and fixtures on internal half-edge meshes, for the tests of internals.
#pragma once

#include <cstdio>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sx_memory.h"
#include "sx_mesh.h"
#include "sx_vector.h"

// Text of an invariant broken by the mesh, or "" when all of them hold.
inline std::string mesh_violation(const Mesh *mesh)
{
    std::string fault;
    auto fail = [&fault](const char *text, uint32_t id = 0) {
        if (fault.empty())
            fault = std::string(text) + ' ' + std::to_string(id);
    };
    // Splits place new faces at the end of their patch's run, so face ids are dense but need not
    // follow list order.
    uint32_t n = 0;
    std::vector<bool> face_ids(mesh->num_faces);
    ring_for_each(mesh->faces, [&](Face *face) {
        ++n;
        if (face->id >= mesh->num_faces || face_ids[face->id])
            fail("face ids not dense");
        else
            face_ids[face->id] = true;
        HalfEdge *h = face->half_edge;
        if (h->next->next->next != h)
            fail("face is not a triangle", face->id);
        face_for_each_half_edge(face, [&](HalfEdge *e) {
            if (e->face != face || e->next->prev != e || e->prev->next != e)
                fail("face has broken links", face->id);
            if (e->next->vertex != target(e))
                fail("half-edge target differs from its next's origin");
        });
    });
    if (n != mesh->num_faces)
        fail("face count");
    n = 0;
    ring_for_each(mesh->edges, [&](Edge *edge) {
        if (edge->id != n++)
            fail("edge ids not dense in list order");
        for (int k = 0; k < 2; ++k) {
            const HalfEdge *h = &edge->half_edges[k];
            if (edge_of(h) != edge || !h->vertex)
                fail("edge has broken halves", edge->id);
            if (!h->face && (h->attrib || h->param || h->next->face || h->next->prev != h))
                fail("boundary half-edge of edge is malformed", edge->id);
        }
        if (!edge->half_edges[0].face && !edge->half_edges[1].face)
            fail("edge without faces");
        if (edge->half_edges[0].vertex == edge->half_edges[1].vertex)
            fail("edge with one end point");
        double d = edge_end_distance(edge);
        if (std::abs(edge->length - d) > 1e-12 * (1 + d))
            fail("edge length", edge->id);
    });
    if (n != mesh->num_edges)
        fail("edge count");
    n = 0;
    ring_for_each(mesh->vertices, [&](Vertex *vertex) {
        if (vertex->id != n++)
            fail("vertex ids not dense in list order");
        HalfEdge *out = vertex->half_edge;
        if (!out || out->vertex != vertex) {
            fail("vertex without outgoing half-edge", vertex->id);
            return;
        }
        // Turning around the vertex meets exactly one faceless half-edge on a boundary, none inside.
        int faceless = 0;
        HalfEdge *h = out;
        uint32_t steps = 0;
        do {
            if (h->vertex != vertex)
                fail("rotation leaves vertex", vertex->id);
            faceless += !h->face;
            h = rotate_clockwise(h);
        } while (h != out && ++steps < 100000);
        if (faceless > 1 || (faceless == 1 && out->face))
            fail("vertex fans or outgoing half-edge wrong", vertex->id);
    });
    if (n != mesh->num_vertices)
        fail("vertex count");
    n = 0;
    ring_for_each(mesh->attrib_vertices, [&](AttribVertex *attrib) {
        if (attrib->id != n++)
            fail("attribute vertex ids not dense");
    });
    if (n != mesh->num_attrib_vertices)
        fail("attribute vertex count");
    return fault;
}

// Number of boundary loops of a mesh.
inline int boundary_loop_count(const Mesh *mesh)
{
    std::map<const HalfEdge *, bool> seen;
    int loops = 0;
    ring_for_each(mesh->edges, [&](Edge *edge) {
        for (const HalfEdge &h : edge->half_edges) {
            if (h.face || seen[&h])
                continue;
            ++loops;
            const HalfEdge *b = &h;
            do {
                seen[b] = true;
                b = b->next;
            } while (b != &h);
        }
    });
    return loops;
}

// Position of a half-edge as "edge id / slot", stable across rebuilding the same topology.
inline std::ostream &operator<<(std::ostream &out, const HalfEdge *h)
{
    if (!h)
        return out << '-';
    return out << edge_of(h)->id << '/' << half_index(h);
}

// Everything about a mesh's topology, geometry, attribute and parameter records as text, so that
// two states can be compared exactly. Edge lengths are rounded unless exact: a split edge's
// halves get their share of the length, which its undo recomputes from the end points.
inline std::string mesh_snapshot(const Mesh *mesh, bool exact_lengths = true)
{
    std::ostringstream s;
    s << std::hexfloat;
    s << "counts " << mesh->num_faces << ' ' << mesh->num_edges << ' ' << mesh->num_vertices << ' '
      << mesh->num_attrib_vertices << '\n';
    ring_for_each(mesh->faces, [&](Face *face) {
        s << 'f' << face->id << ':';
        face_for_each_half_edge(face, [&](HalfEdge *h) {
            s << ' ' << static_cast<const HalfEdge *>(h) << "@v" << h->vertex->id;
            if (h->attrib)
                s << ",a" << h->attrib->id;
            if (h->param)
                s << ",p" << h->param->id;
        });
        s << '\n';
    });
    ring_for_each(mesh->edges, [&](Edge *edge) {
        s << 'e' << edge->id << ' ';
        if (exact_lengths)
            s << edge->length;
        else
            s << std::defaultfloat << std::setprecision(12) << edge->length << std::hexfloat;
        for (const HalfEdge &h : edge->half_edges) {
            s << " [v" << h.vertex->id;
            if (h.face)
                s << " f" << h.face->id;
            s << " next " << static_cast<const HalfEdge *>(h.next) << " prev " << static_cast<const HalfEdge *>(h.prev)
              << ']';
        }
        s << '\n';
    });
    ring_for_each(mesh->vertices, [&](Vertex *v) {
        s << 'v' << v->id << ' ' << v->position[0] << ' ' << v->position[1] << ' ' << v->position[2] << " out "
          << static_cast<const HalfEdge *>(v->half_edge) << " cv " << int(v->cut_valence) << " sf "
          << int(v->subset_flags) << '\n';
    });
    ring_for_each(mesh->attrib_vertices, [&](AttribVertex *a) {
        s << 'a' << a->id;
        for (uint32_t i = 0; i < mesh->attrib_data_size / 4; ++i)
            s << ' ' << attrib_values(a)[i];
        s << '\n';
    });
    for (uint32_t i = 0; i < mesh->num_patches; ++i) {
        const Patch &p = mesh->patches[i];
        s << "patch" << i << " faces " << p.num_faces << " first f" << p.first_face->id << " params "
          << p.param_count << " boundary " << p.boundary_count << '\n';
        ring_for_each(p.params, [&](ParamVertex *pv) {
            s << " p" << pv->id << " v" << pv->vertex->id << ' ' << pv->u << ' ' << pv->v << " b "
              << static_cast<const HalfEdge *>(pv->boundary) << '\n';
        });
    }
    s << "splits " << mesh->splits.count << '\n';
    return s.str();
}

// The first line in which two snapshots differ, as "expected | actual", or "" when they are equal.
inline std::string first_difference(const std::string &expected, const std::string &actual)
{
    size_t a = 0, b = 0;
    while (a < expected.size() || b < actual.size()) {
        size_t ea = expected.find('\n', a), eb = actual.find('\n', b);
        std::string la = expected.substr(a, ea - a), lb = actual.substr(b, eb - b);
        if (la != lb)
            return la + " | " + lb;
        a = ea == std::string::npos ? expected.size() : ea + 1;
        b = eb == std::string::npos ? actual.size() : eb + 1;
    }
    return "";
}

// Gives a built mesh a cut by hand: consecutive runs of the face list become patches (sizes in
// faces_per_patch, which must add up to the face count), with one parameter vertex per vertex
// and patch at (x, y), boundary half-edges where the neighbouring face lies in another patch or
// there is none, and sides_per_patch sides of about equal length along each boundary.
inline void attach_patches(Mesh *mesh, const std::vector<uint32_t> &faces_per_patch, uint32_t sides_per_patch)
{
    uint32_t count = static_cast<uint32_t>(faces_per_patch.size());
    mesh->patches = static_cast<Patch *>(heap_calloc(count, sizeof(Patch)));
    mesh->num_patches = count;
    mesh->num_param_patches = count;
    std::map<const Face *, Patch *> patch_of;
    Face *face = mesh->faces;
    for (uint32_t i = 0; i < count; ++i) {
        Patch *patch = &mesh->patches[i];
        patch->id = i;
        patch->mesh = mesh;
        patch->next = &mesh->patches[(i + 1) % count];
        patch->has_params = true;
        patch->first_face = face;
        patch->num_faces = faces_per_patch[i];
        for (uint32_t f = 0; f < faces_per_patch[i]; ++f, face = face->next)
            patch_of[face] = patch;
    }
    std::map<std::pair<const Vertex *, const Patch *>, ParamVertex *> param_of;
    ring_for_each(mesh->faces, [&](Face *f) {
        Patch *patch = patch_of[f];
        face_for_each_half_edge(f, [&](HalfEdge *h) {
            ParamVertex *&pv = param_of[{h->vertex, patch}];
            if (!pv) {
                pv = patch_new_param_vertex(patch);
                pv->vertex = h->vertex;
                pv->u = h->vertex->position[0];
                pv->v = h->vertex->position[1];
            }
            h->param = pv;
        });
    });
    ring_for_each(mesh->faces, [&](Face *f) {
        Patch *patch = patch_of[f];
        face_for_each_half_edge(f, [&](HalfEdge *h) {
            if (twin_of(h)->face && patch_of[twin_of(h)->face] == patch)
                return;
            h->param->boundary = h;
            ++patch->boundary_count;
            ++h->vertex->cut_valence;
        });
    });
    for (uint32_t i = 0; i < count; ++i) {
        Patch *patch = &mesh->patches[i];
        while (!patch->params->boundary)
            patch->params = patch->params->next;
        std::vector<ParamVertex *> loop;
        std::vector<double> lengths;
        ParamVertex *p = patch->params;
        do {
            loop.push_back(p);
            lengths.push_back(edge_of(p->boundary)->length);
            p = p->boundary->next->param;
        } while (p != patch->params && loop.size() <= patch->boundary_count);
        for (uint32_t k = 0; k < sides_per_patch; ++k) {
            auto *side = pool_new<PatchSide>(mesh_pool);
            size_t begin = k * loop.size() / sides_per_patch, end = (k + 1) * loop.size() / sides_per_patch;
            side->id = patch->side_count++;
            side->patch = patch;
            side->pair = patch->pair_count++;
            side->start = loop[begin];
            for (size_t j = begin; j < end; ++j)
                side->length += lengths[j];
            patch->boundary_length += side->length;
            ring_append(&patch->sides, side);
        }
    }
}
