/*
 * Splits an edge in two and divides the triangle on either side, where there is one, into two.
 * split_edge gathers the records one split may need and passes them to split_edge_with, which
 * checks them, takes those it uses and relinks the mesh; what remains is released afterwards. Both
 * work out the needs with the same helper, so the records gathered match those checked. Splits go
 * to the front of the mesh's list with the half-edge and patches they used.
 */
#include "sx_split.h"

#include <utility>

#include "sx_common.h"
#include "sx_vector.h"

// Brings the normalized slots of one attribute record back to unit length. Offsets count bytes, so
// offset 12 is the fourth float, and a negative offset skips the slot. A single value becomes its
// sign: -0.2 gives -1, and 0 gives 1.
void normalize_attrib_slots(const Mesh *mesh, float *values)
{
    for (int s = 0; s < kAttribSlotCount; ++s) {
        if (mesh->attrib_offset[s] < 0 || !mesh->attrib_normalized[s])
            continue;
        float *x = values + mesh->attrib_offset[s] / 4;
        if (mesh->attrib_size[s] >= 3)
            normalize3f(x);
        else if (mesh->attrib_size[s] == 2)
            normalize2f(x);
        else
            x[0] = x[0] < 0.0f ? -1.0f : 1.0f;
    }
}

namespace {

void interpolate_attrib(const Mesh *mesh, AttribVertex *out, const AttribVertex *at_a, const AttribVertex *at_b,
                        double t)
{
    float *o = attrib_values(out);
    const float *x = attrib_values(at_a);
    const float *y = attrib_values(at_b);
    for (uint32_t i = 0; i < mesh->attrib_data_size / 4; ++i)
        o[i] = static_cast<float>((1.0 - t) * x[i] + t * y[i]);
    // Blending shortens unit vectors: halfway between (1,0) and (0,1) lies (0.5,0.5), of length
    // about 0.71.
    normalize_attrib_slots(mesh, o);
}

void interpolate_param(ParamVertex *out, const ParamVertex *at_a, const ParamVertex *at_b, double t)
{
    out->u = (1.0 - t) * at_a->u + t * at_b->u;
    out->v = (1.0 - t) * at_a->v + t * at_b->v;
}

// Gives a face made by a split the next face id and puts it at the end of its patch's run.
void place_new_face(Mesh *mesh, Face *face, Patch *patch)
{
    if (!patch) {
        mesh_add_face(mesh, face);
        return;
    }
    face->id = mesh->num_faces++;
    // The face ring holds the patches' runs one after another, so the place before the next
    // patch's first face ends this run. A lone patch is its own next, which gives the end of the
    // whole ring.
    ring_insert_before(patch->next->first_face, face);
    ++patch->num_faces;
}

void set_corner(HalfEdge *h, Face *face, Vertex *vertex, AttribVertex *attrib, ParamVertex *param)
{
    h->face = face;
    h->vertex = vertex;
    h->attrib = attrib;
    h->param = param;
}

void link_triangle(Face *face, HalfEdge *h0, HalfEdge *h1, HalfEdge *h2)
{
    h0->next = h1;
    h1->next = h2;
    h2->next = h0;
    h0->prev = h2;
    h1->prev = h0;
    h2->prev = h1;
    h0->face = h1->face = h2->face = face;
}

// What one split of h needs beyond the vertex, the continuation edge and the split record.
struct SplitNeeds {
    // The edge is a cut or border of a patch, so the new vertex joins the boundary of the patches
    // beside it.
    bool on_patch_boundary;
    // Both sides use the same attribute vertex at either end, so the new vertex needs one instead
    // of two.
    bool attrib_continuous;
    // Inside a patch the twin shares h's new parameter vertex; it needs its own across a cut or
    // when h has none.
    bool own_twin_param;
};

SplitNeeds split_needs(const HalfEdge *h)
{
    const HalfEdge *tw = twin_of(h);
    SplitNeeds needs;
    needs.on_patch_boundary = (h->param && h->param->boundary == h) || (tw->param && tw->param->boundary == tw);
    needs.attrib_continuous = h->attrib && tw->attrib && tw->next->attrib == h->attrib && tw->attrib == h->next->attrib;
    needs.own_twin_param = tw->param && (needs.on_patch_boundary || !h->param);
    return needs;
}

bool has_needed(const HalfEdge *h, const SplitNeeds &needs, const SplitRecords &r)
{
    const HalfEdge *tw = twin_of(h);
    return r.vertex && r.continuation && (r.edge1 || !h->face) && (r.edge2 || !tw->face) && (r.face1 || !h->face) &&
           (r.face2 || !tw->face) && (r.attrib1 || !h->attrib) && (r.attrib2 || !tw->attrib || needs.attrib_continuous) &&
           (r.param1 || !h->param) && (r.param2 || !needs.own_twin_param) && r.record;
}

} // namespace

// Frees whatever a split left behind and empties *r, so that releasing it again does nothing.
void split_records_release(const Mesh *mesh, SplitRecords *r)
{
    if (r->vertex)
        pool_delete(mesh_pool, r->vertex);
    for (Edge *edge : {r->continuation, r->edge1, r->edge2})
        if (edge)
            pool_delete(mesh_pool, edge);
    for (Face *face : {r->face1, r->face2})
        if (face)
            pool_delete(mesh_pool, face);
    for (AttribVertex *attrib : {r->attrib1, r->attrib2})
        if (attrib)
            pool_free(mesh_pool, attrib, attrib_vertex_size(mesh));
    for (ParamVertex *param : {r->param1, r->param2})
        if (param)
            pool_delete(mesh_pool, param);
    if (r->record)
        pool_delete(mesh_pool, r->record);
    *r = SplitRecords{};
}

Vertex *split_edge(Mesh *mesh, HalfEdge *h, Patch *patch1, Patch *patch2, double t, const double *uv)
{
    // Every record is taken before anything is linked, so that running out of memory leaves the
    // mesh as it was.
    HalfEdge *tw = twin_of(h);
    const SplitNeeds needs = split_needs(h);
    SplitRecords r{};
    r.vertex = vertex_alloc();
    r.continuation = pool_new<Edge>(mesh_pool);
    r.edge1 = h->face ? pool_new<Edge>(mesh_pool) : nullptr;
    r.edge2 = tw->face ? pool_new<Edge>(mesh_pool) : nullptr;
    r.face1 = h->face ? face_alloc() : nullptr;
    r.face2 = tw->face ? face_alloc() : nullptr;
    r.attrib1 = h->attrib ? attrib_vertex_alloc(mesh) : nullptr;
    r.attrib2 = tw->attrib && !needs.attrib_continuous ? attrib_vertex_alloc(mesh) : nullptr;
    r.param1 = h->param ? param_vertex_alloc() : nullptr;
    r.param2 = needs.own_twin_param ? param_vertex_alloc() : nullptr;
    r.record = pool_new<SplitRecord>(mesh_pool);
    // Failed allocations are not tested above: split_edge_with finds the missing record and
    // returns null, and the release then frees the others.
    Vertex *m = split_edge_with(mesh, h, patch1, patch2, t, uv, &r);
    split_records_release(mesh, &r);
    return m;
}

// Puts a vertex m on the edge from a to b, at t measured from h's start a. The old edge keeps h as
// a to m and the twin as m to a, while a new edge covers m to b. A triangle a, b, c keeps its
// record as a, m, c and a new face takes m, b, c. Records not used stay in *records, for the
// caller to release.
Vertex *split_edge_with(Mesh *mesh, HalfEdge *h, Patch *patch1, Patch *patch2, double t, const double *uv,
                        SplitRecords *records)
{
    HalfEdge *tw = twin_of(h);
    SX_ASSERT(!h->param || patch1);
    SX_ASSERT(!tw->param || patch2);
    const SplitNeeds needs = split_needs(h);
    const bool on_patch_boundary = needs.on_patch_boundary;
    const bool attrib_continuous = needs.attrib_continuous;
    const bool own_twin_param = needs.own_twin_param;
    // The list push comes last in the test, so null is returned before anything in the mesh has
    // changed.
    if (!has_needed(h, needs, *records) || !list_push_front(&mesh->splits, records->record))
        return nullptr;
    // The records this split uses leave *records; the zeroed edges get their half-edges linked.
    SplitRecords r{};
    r.vertex = std::exchange(records->vertex, nullptr);
    r.continuation = std::exchange(records->continuation, nullptr);
    r.edge1 = h->face ? std::exchange(records->edge1, nullptr) : nullptr;
    r.edge2 = tw->face ? std::exchange(records->edge2, nullptr) : nullptr;
    r.face1 = h->face ? std::exchange(records->face1, nullptr) : nullptr;
    r.face2 = tw->face ? std::exchange(records->face2, nullptr) : nullptr;
    r.attrib1 = h->attrib ? std::exchange(records->attrib1, nullptr) : nullptr;
    r.attrib2 = tw->attrib && !attrib_continuous ? std::exchange(records->attrib2, nullptr) : nullptr;
    r.param1 = h->param ? std::exchange(records->param1, nullptr) : nullptr;
    r.param2 = own_twin_param ? std::exchange(records->param2, nullptr) : nullptr;
    r.record = std::exchange(records->record, nullptr);
    *r.record = SplitRecord{h, patch1, patch2};

    Vertex *a = h->vertex;
    Vertex *b = tw->vertex;
    Vertex *m = r.vertex;
    Edge *old_edge = edge_of(h);

    // The new vertex.
    for (int k = 0; k < 3; ++k)
        m->position[k] = (1.0 - t) * a->position[k] + t * b->position[k];
    // The position slot of the attribute vertices is normalized as well, so the vertex's own
    // position has to follow.
    if (mesh->attrib_normalized[mesh->semantic_attrib[kPositionSemantic]])
        normalize3d(m->position);
    // On a cut, the two halves of the old edge are the cut edges meeting at m; inside a patch
    // there are none.
    m->cut_valence = on_patch_boundary ? 2 : 0;
    mesh_add_vertex(mesh, m);

    // The continuation edge: h' goes on from m to b on h's side, g' from b to m on the twin's.
    Edge *continuation = r.continuation;
    // Gives half_edges[0] of the new edge to a side with a face if there is one: when h has none,
    // the twin's piece gets it.
    HalfEdge *h_next = h->face ? &continuation->half_edges[0] : &continuation->half_edges[1];
    HalfEdge *g_next = twin_of(h_next);
    // The new length must be taken before the old one is overwritten: 8 at t = 0.25 gives 6 here
    // and leaves 2.
    continuation->length = (1.0 - t) * old_edge->length;
    old_edge->length = t * old_edge->length;
    mesh_add_edge(mesh, continuation);

    // Corner data of m on each side.
    AttribVertex *attrib1 = r.attrib1;
    // Corner data is made before any relinking, while h->next and tw->next still lead to the old
    // ends.
    if (attrib1) {
        interpolate_attrib(mesh, attrib1, h->attrib, h->next->attrib, t);
        mesh_add_attrib_vertex(mesh, attrib1);
    }
    AttribVertex *attrib2 = attrib_continuous ? attrib1 : r.attrib2;
    if (r.attrib2) {
        // The twin runs from b to a, so its ends are passed swapped to keep t measured from a.
        interpolate_attrib(mesh, r.attrib2, tw->next->attrib, tw->attrib, t);
        mesh_add_attrib_vertex(mesh, r.attrib2);
    }
    ParamVertex *param1 = r.param1;
    if (param1) {
        // A given uv places h's copy; a separate copy for the twin is interpolated along its own
        // side.
        if (uv) {
            param1->u = uv[0];
            param1->v = uv[1];
        } else {
            interpolate_param(param1, h->param, h->next->param, t);
        }
        param1->vertex = m;
        if (on_patch_boundary) {
            param1->boundary = h_next;
            ++patch1->boundary_count;
        }
        patch_add_param_vertex(patch1, param1);
    }
    ParamVertex *param2 = !tw->param ? nullptr : own_twin_param ? r.param2 : param1;
    if (r.param2) {
        interpolate_param(r.param2, tw->next->param, tw->param, t);
        r.param2->vertex = m;
        if (on_patch_boundary) {
            // On the twin's side the boundary leaves m along tw, which is about to start there.
            r.param2->boundary = tw;
            ++patch2->boundary_count;
        }
        patch_add_param_vertex(patch2, r.param2);
    }

    // h's side.
    if (Face *face = h->face) {
        HalfEdge *hn = h->next;  // b -> c
        HalfEdge *hp = h->prev;  // c -> a
        HalfEdge *mc = &r.edge1->half_edges[0];
        HalfEdge *cm = &r.edge1->half_edges[1];
        set_corner(mc, face, m, attrib1, param1);
        set_corner(h_next, nullptr, m, attrib1, param1);
        set_corner(cm, nullptr, hp->vertex, hp->attrib, hp->param);
        link_triangle(face, h, mc, hp);
        link_triangle(r.face1, h_next, hn, cm);
        // hn moves to the new face, so a face that named it needs a half-edge it still owns.
        if (face->half_edge == hn)
            face->half_edge = mc;
        r.face1->half_edge = h_next;
        r.edge1->length = distance3d(m->position, hp->vertex->position);
        mesh_add_edge(mesh, r.edge1);
        place_new_face(mesh, r.face1, patch1);
    } else {
        set_corner(h_next, nullptr, m, nullptr, nullptr);
        // Without a face there is nothing to divide, and h_next is just threaded into the border
        // loop after h; the old h->next is read before it is replaced.
        h_next->prev = h;
        h_next->next = h->next;
        h->next->prev = h_next;
        h->next = h_next;
    }

    // The twin's side: the twin now starts at m, g' takes over b's corner.
    set_corner(g_next, tw->face, b, tw->attrib, tw->param);
    if (b->half_edge == tw)
        b->half_edge = g_next;
    // The boundary leaving b now runs along g_next, so b's parameter vertex must name that piece.
    if (g_next->param && g_next->param->boundary == tw)
        g_next->param->boundary = g_next;
    // tw can move to m only now, since g_next has just copied b's corner from it.
    tw->vertex = m;
    tw->attrib = attrib2;
    tw->param = param2;
    if (Face *face = tw->face) {
        HalfEdge *tn = tw->next;  // a -> d
        HalfEdge *tp = tw->prev;  // d -> b
        HalfEdge *dm = &r.edge2->half_edges[0];
        HalfEdge *md = &r.edge2->half_edges[1];
        set_corner(dm, face, tp->vertex, tp->attrib, tp->param);
        set_corner(md, nullptr, m, attrib2, param2);
        link_triangle(face, tw, tn, dm);
        link_triangle(r.face2, g_next, md, tp);
        if (face->half_edge == tp)
            face->half_edge = dm;
        r.face2->half_edge = g_next;
        r.edge2->length = distance3d(m->position, tp->vertex->position);
        mesh_add_edge(mesh, r.edge2);
        place_new_face(mesh, r.face2, patch2);
    } else {
        // On a border the twin comes after g_next, as the loop now runs from b through m to a.
        g_next->next = tw;
        g_next->prev = tw->prev;
        tw->prev->next = g_next;
        tw->prev = g_next;
    }

    // If either side of the edge has no face, this picks the half-edge leaving m on that side, so
    // a border vertex names a border half-edge.
    m->half_edge = tw->face ? h_next : tw;
    mesh->export_slot_mask = 0;
    return m;
}
