/*
 * Duplicates a half-edge mesh so that the links of the copy lead to its own records. Patches are
 * copied first without links, then faces, each pulling in the edges, vertices, attributes and
 * parameters at its corners. Tables from source id or source address to copy make a record shared
 * by several corners come out once. The passes after the faces read the finished tables to make
 * links whose far end may not have existed earlier: boundary loops, outgoing half-edges, sides,
 * splits. A false result can leave a half-built copy, which the caller has to clear.
 */
#include "sx_mesh_copy.h"

#include <cstring>

#include "sx_hashtable.h"
#include "sx_mesh.h"

namespace {

// Source element ids to their copies, and source patch records (parameter vertices, sides)
// to theirs.
struct CopyTables {
    // The four element tables are indexed by source id, and an entry stays null until that element
    // has been copied.
    Face **faces;
    Edge **edges;
    Vertex **vertices;
    AttribVertex **attribs;
    // Signed and wider than the 32-bit patch index, so -1 cannot collide with a real index.
    int64_t *face_patch;  // source patch index of every face, -1 = none
    HashTable records;    // ParamVertex and PatchSide pointers
    // Set once the hash table exists, so that tables_release does not destroy one that was never
    // set up.
    bool records_ready;
};

void tables_release(CopyTables &t)
{
    heap_free(t.faces);
    heap_free(t.edges);
    heap_free(t.vertices);
    heap_free(t.attribs);
    heap_free(t.face_patch);
    if (t.records_ready)
        hashtable_destroy(&t.records, 0);
}

// The key is the source pointer itself, handed over by address. Null maps to null, so optional
// links need no test at the call.
template <class T> T *copy_of(const CopyTables &t, const T *record)
{
    return record ? reinterpret_cast<T *>(hashtable_find(&t.records, &record)) : nullptr;
}

// False means the entry was not stored; the caller still owns the new record and must delete it.
template <class T> bool remember(CopyTables &t, const T *record, T *copy)
{
    return hashtable_insert(&t.records, &record, reinterpret_cast<uintptr_t>(copy));
}

// Takes every value of the source record but the copy's id, owner and revision state; the links
// to elements, patches and splits start empty and are rebuilt over the copy's own records.
void copy_record(const Mesh *source, Mesh *copy)
{
    // The whole-struct assignment below overwrites these four, so they are put aside first.
    SXuint id = copy->id;
    Context *owner = copy->context;
    const uint64_t revision = copy->revision;
    const uint32_t changes_under_way = copy->changes_under_way;
    *copy = *source;
    copy->id = id;
    copy->context = owner;
    copy->revision = revision;
    copy->changes_under_way = changes_under_way;
    // After the assignment these still point at the source's records. Left in place, the first
    // ring_append would link new elements into the source's own rings. The element counts and
    // attrib_data_size are kept, since the copy reuses the source's ids and layout.
    copy->faces = nullptr;
    copy->edges = nullptr;
    copy->vertices = nullptr;
    copy->attrib_vertices = nullptr;
    copy->export_patch = nullptr;
    copy->splits = List{};
    copy->num_patches = 0;
    copy->saved_positions = nullptr;
    copy->patches = nullptr;
    copy->active_patch = nullptr;
}

// The patch records with their own values; their links are made while the faces are copied.
bool copy_patches(const Mesh *source, Mesh *copy, CopyTables &t)
{
    if (!source->patches)
        return true;
    uint32_t count = source->num_patches;
    copy->patches = static_cast<Patch *>(heap_calloc(count, sizeof(Patch)));
    if (!copy->patches)
        return false;
    // Set only once the array exists, so a failed allocation leaves a count of zero beside the
    // null pointer.
    copy->num_patches = count;
    for (uint32_t i = 0; i < count; ++i) {
        const Patch &from = source->patches[i];
        Patch &to = copy->patches[i];
        // Brings over plain values and source pointers alike; the lines after it replace the
        // pointers.
        to = from;
        to.mesh = copy;
        to.first_face = nullptr;
        to.params = nullptr;
        for (ParamVertex *&corner : to.corners)
            corner = nullptr;
        to.sides = nullptr;
        to.side_splits = List{};
        // The patches form a circle in array order: with three of them, 0 leads to 1, 1 to 2 and 2
        // back to 0.
        to.next = &copy->patches[(i + 1) % count];
        patch_for_each_face(&from, [&t, i](Face *face) { t.face_patch[face->id] = i; });
    }
    // Relies on a patch's id being its position in the array, as copy_faces and copy_splits do.
    if (source->export_patch)
        copy->export_patch = &copy->patches[source->export_patch->id];
    return true;
}

// Ids index the tables directly, so one at or beyond its count would read and write outside them.
// This runs before the copy is touched.
bool ids_in_range(const Mesh *source)
{
    bool valid = true;
    ring_for_each(source->faces, [&](Face *f) { valid = valid && f->id < source->num_faces; });
    ring_for_each(source->edges, [&](Edge *e) { valid = valid && e->id < source->num_edges; });
    ring_for_each(source->vertices, [&](Vertex *v) { valid = valid && v->id < source->num_vertices; });
    ring_for_each(source->attrib_vertices,
                  [&](AttribVertex *a) { valid = valid && a->id < source->num_attrib_vertices; });
    return valid;
}

bool allocate_tables(const Mesh *source, CopyTables &t)
{
    t.faces = static_cast<Face **>(heap_calloc(source->num_faces, sizeof(Face *)));
    t.edges = static_cast<Edge **>(heap_calloc(source->num_edges, sizeof(Edge *)));
    t.vertices = static_cast<Vertex **>(heap_calloc(source->num_vertices, sizeof(Vertex *)));
    t.attribs = static_cast<AttribVertex **>(heap_calloc(source->num_attrib_vertices, sizeof(AttribVertex *)));
    t.face_patch = static_cast<int64_t *>(heap_malloc(size_t{source->num_faces} * sizeof(int64_t)));
    t.records_ready = hashtable_init_pointers(&t.records, 1024);
    // A mesh may have no attribute vertices, and a zero-sized allocation may return null, so a
    // null attribs table counts as failure only when there is something to hold.
    if (!t.faces || !t.edges || !t.vertices || (source->num_attrib_vertices && !t.attribs) || !t.face_patch ||
        !t.records_ready)
        return false;
    // Zero is a valid patch index, so zeroed memory could not stand for "no patch".
    for (uint32_t i = 0; i < source->num_faces; ++i)
        t.face_patch[i] = -1;
    return true;
}

// Vertices join the copy's ring in the order the faces first meet them, which may differ from the
// source's order; copy_saved_positions allows for that. The outgoing half-edge is set later, by
// copy_outgoing_half_edges.
Vertex *copy_vertex(Mesh *copy, CopyTables &t, const Vertex *from)
{
    if (Vertex *v = t.vertices[from->id])
        return v;
    Vertex *v = vertex_alloc();
    if (!v)
        return nullptr;
    v->id = from->id;
    v->subset_flags = from->subset_flags;
    v->cut_valence = from->cut_valence;
    for (int k = 0; k < 3; ++k)
        v->position[k] = from->position[k];
    ring_append(&copy->vertices, v);
    t.vertices[from->id] = v;
    return v;
}

AttribVertex *copy_attrib(Mesh *copy, CopyTables &t, const AttribVertex *from)
{
    if (AttribVertex *a = t.attribs[from->id])
        return a;
    AttribVertex *a = attrib_vertex_alloc(copy);
    if (!a)
        return nullptr;
    a->id = from->id;
    std::memcpy(attrib_values(a), attrib_values(from), copy->attrib_data_size);
    ring_append(&copy->attrib_vertices, a);
    t.attribs[from->id] = a;
    return a;
}

ParamVertex *copy_param(Patch *patch, CopyTables &t, const ParamVertex *from, Vertex *vertex)
{
    if (ParamVertex *p = copy_of(t, from))
        return p;
    ParamVertex *p = param_vertex_alloc();
    if (!p)
        return nullptr;
    if (!remember(t, from, p)) {
        // Not yet in the patch's ring, so nothing else would release it.
        pool_delete(mesh_pool, p);
        return nullptr;
    }
    p->id = from->id;
    p->u = from->u;
    p->v = from->v;
    p->stretch = from->stretch;
    p->vertex = vertex;
    ring_append(&patch->params, p);
    return p;
}

// Copies one corner of a face: its edge (on first meeting), vertex, attribute and parameter.
HalfEdge *copy_corner(Mesh *copy, CopyTables &t, const HalfEdge *h, Face *face, Patch *patch)
{
    const Edge *from = edge_of(h);
    HalfEdge *c;
    // The first face to reach an edge takes slot 0 and the second slot 1, whatever slots they had
    // in the source. A boundary edge therefore has its faceless half-edge in slot 1, which
    // boundary_copy depends on.
    if (Edge *e = t.edges[from->id]) {
        c = &e->half_edges[1];
    } else {
        if (!(e = edge_alloc()))
            return nullptr;
        e->id = from->id;
        e->length = from->length;
        // Linked before the vertex and attribute are copied, so a later failure leaves the edge
        // reachable from the copy.
        ring_append(&copy->edges, e);
        t.edges[from->id] = e;
        c = &e->half_edges[0];
    }
    c->face = face;
    if (!(c->vertex = copy_vertex(copy, t, h->vertex)))
        return nullptr;
    if (h->attrib && !(c->attrib = copy_attrib(copy, t, h->attrib)))
        return nullptr;
    if (patch && h->param) {
        if (!(c->param = copy_param(patch, t, h->param, c->vertex)))
            return nullptr;
        // A parameter vertex may be shared by several corners, but its boundary link names one
        // half-edge, so it is set only when that corner comes by.
        if (h->param->boundary == h)
            c->param->boundary = c;
    }
    return c;
}

bool copy_faces(const Mesh *source, Mesh *copy, CopyTables &t)
{
    bool complete = true;
    ring_for_each(source->faces, [&](Face *from) {
        // The ring walk goes on after a failure, and the remaining visits do nothing.
        if (!complete)
            return;
        Face *face = face_alloc();
        if (!face) {
            complete = false;
            return;
        }
        face->id = from->id;
        ring_append(&copy->faces, face);
        t.faces[from->id] = face;
        Patch *patch = t.face_patch[from->id] < 0 ? nullptr : &copy->patches[t.face_patch[from->id]];
        if (patch && source->patches[patch->id].first_face == from)
            patch->first_face = face;
        HalfEdge *corners[3];
        const HalfEdge *h = from->half_edge;
        for (int k = 0; k < 3 && complete; ++k, h = h->next)
            complete = (corners[k] = copy_corner(copy, t, h, face, patch)) != nullptr;
        if (!complete)
            return;
        for (int k = 0; k < 3; ++k) {
            corners[k]->next = corners[(k + 1) % 3];
            corners[k]->prev = corners[(k + 2) % 3];
        }
        // Corner 0 is the copy of the source face's own half_edge, so equal step counts from it
        // reach matching corners; half_edge_copy needs this.
        face->half_edge = corners[0];
    });
    return complete;
}

// The faceless half-edge of the copy of a mesh-boundary edge: the face half-edge took the first slot.
HalfEdge *boundary_copy(const CopyTables &t, const HalfEdge *h) { return &t.edges[edge_of(h)->id]->half_edges[1]; }

void copy_boundary_loops(const Mesh *source, const CopyTables &t)
{
    ring_for_each(source->edges, [&t](Edge *from) {
        // Picks the slot that could be faceless; if it has a face too, the edge is interior and
        // copy_corner has already filled both halves.
        const HalfEdge *b = from->half_edges[0].face ? &from->half_edges[1] : &from->half_edges[0];
        if (b->face)
            return;
        HalfEdge *c = boundary_copy(t, b);
        c->face = nullptr;
        c->attrib = nullptr;
        c->param = nullptr;
        // A half-edge starts at its vertex, so the faceless one starts where its twin ends. If the
        // twin runs from A to B, the twin's next starts at B, and so does this one.
        c->vertex = twin_of(c)->next->vertex;
        // Only slot addresses are taken, so the neighbours need not have been filled yet.
        c->next = boundary_copy(t, b->next);
        c->prev = boundary_copy(t, b->prev);
    });
}

bool copy_sides(const Patch *from, Patch *to, CopyTables &t)
{
    bool complete = true;
    ring_for_each(from->sides, [&](PatchSide *side) {
        if (!complete)
            return;
        auto *c = pool_new<PatchSide>(mesh_pool);
        if (!c || !remember(t, side, c)) {
            if (c)
                pool_delete(mesh_pool, c);
            complete = false;
            return;
        }
        c->id = side->id;
        c->patch = to;
        c->pair = side->pair;
        c->length = side->length;
        c->segments = side->segments;
        c->start = copy_of(t, side->start);
        ring_append(&to->sides, c);
    });
    // The list refers to sides of this patch, so it is translated after the loop above has
    // registered them.
    for (const ListNode *n = from->side_splits.head; n && complete; n = n->next)
        complete = list_push_back(&to->side_splits, copy_of(t, static_cast<const PatchSide *>(n->data)));
    return complete;
}

bool copy_patch_links(const Mesh *source, Mesh *copy, CopyTables &t)
{
    for (uint32_t i = 0; i < copy->num_patches; ++i) {
        const Patch &from = source->patches[i];
        Patch &to = copy->patches[i];
        // Moves the head of the ring, built in order of meeting, to the copy of the source's first
        // parameter vertex.
        to.params = copy_of(t, from.params);
        for (int k = 0; k < 4; ++k)
            to.corners[k] = copy_of(t, from.corners[k]);
        if (!copy_sides(&from, &to, t))
            return false;
    }
    // A partner can belong to a later patch, so partners are linked only after the sides of all
    // patches are registered.
    for (uint32_t i = 0; i < copy->num_patches; ++i)
        ring_for_each(source->patches[i].sides, [&t](PatchSide *side) {
            if (side->partner)
                copy_of(t, side)->partner = copy_of(t, side->partner);
        });
    return true;
}

// The copy of a half-edge: the one at the same place in the copy of its face, or for a
// faceless one the twin of the copy of its twin.
HalfEdge *half_edge_copy(const CopyTables &t, const HalfEdge *h)
{
    // Slots may be swapped between source and copy, so the place is found by counting steps round
    // the face. If h lies two steps after its face's half_edge, the result lies two steps after
    // the copied face's.
    const HalfEdge *with_face = h->face ? h : twin_of(h);
    HalfEdge *c = t.faces[with_face->face->id]->half_edge;
    for (const HalfEdge *g = with_face->face->half_edge; g != with_face; g = g->next)
        c = c->next;
    return h->face ? c : twin_of(c);
}

// Every vertex leaves by the copy of its source's outgoing half-edge. Any other choice could be a
// half-edge that undoing a split removes, since the undo repairs only the split edge's end points.
void copy_outgoing_half_edges(const Mesh *source, const CopyTables &t)
{
    ring_for_each(source->vertices,
                  [&t](Vertex *from) { t.vertices[from->id]->half_edge = half_edge_copy(t, from->half_edge); });
}

bool copy_splits(const Mesh *source, Mesh *copy, const CopyTables &t)
{
    for (const ListNode *n = source->splits.head; n; n = n->next) {
        const auto *from = static_cast<const SplitRecord *>(n->data);
        auto *record = pool_new<SplitRecord>(mesh_pool);
        if (!record || !list_push_back(&copy->splits, record)) {
            if (record)
                pool_delete(mesh_pool, record);
            return false;
        }
        record->half_edge = half_edge_copy(t, from->half_edge);
        record->patch1 = from->patch1 ? &copy->patches[from->patch1->id] : nullptr;
        record->patch2 = from->patch2 ? &copy->patches[from->patch2->id] : nullptr;
    }
    return true;
}

// Saved positions belong to the vertices that were there before any split (the lowest ids),
// in list order; the copy's list order differs, so they are reordered into it.
bool copy_saved_positions(const Mesh *source, Mesh *copy)
{
    if (!source->saved_positions)
        return true;
    // Each split adds one vertex with a higher id: 10 vertices after 3 splits leave ids 0 to 6
    // with saved positions.
    uint32_t initial = source->num_vertices - source->splits.count;
    copy->saved_positions = static_cast<double *>(heap_malloc(3 * size_t{initial} * sizeof(double)));
    auto *slot = static_cast<uint32_t *>(heap_malloc(size_t{initial} * sizeof(uint32_t)));
    if (!copy->saved_positions || !slot) {
        heap_free(slot);
        return false;
    }
    uint32_t index = 0;
    ring_for_each(source->vertices, [&](Vertex *v) {
        // Maps a vertex id to its place among the saved triples. With source order 2, 0, 1 the
        // slots of ids 0, 1, 2 are 1, 2, 0, so a copy in order 0, 1, 2 reads from doubles 3, 6 and
        // 0.
        if (v->id < initial)
            slot[v->id] = index++;
    });
    double *saved = copy->saved_positions;
    ring_for_each(copy->vertices, [&](Vertex *v) {
        if (v->id < initial) {
            std::memcpy(saved, &source->saved_positions[3 * size_t{slot[v->id]}], 3 * sizeof(double));
            saved += 3;
        }
    });
    heap_free(slot);
    return true;
}

} // namespace

// The copy must hold no records on entry, because copy_record overwrites its pointers without
// releasing anything. Its id, context, revision and changes_under_way must already be set, as they
// are kept.
bool mesh_copy(const Mesh *source, Mesh *copy)
{
    if (!ids_in_range(source))
        return false;
    copy_record(source, copy);
    CopyTables t{};
    bool complete = allocate_tables(source, t) && copy_patches(source, copy, t) && copy_faces(source, copy, t);
    if (complete) {
        copy_boundary_loops(source, t);
        copy_outgoing_half_edges(source, t);
        complete = copy_patch_links(source, copy, t) && copy_splits(source, copy, t) &&
                   copy_saved_positions(source, copy);
    }
    tables_release(t);
    return complete;
}

bool mesh_copy_over(const Mesh *source, Mesh *destination)
{
    // Built aside, so that running out of memory leaves the destination as it was.
    Mesh copy{};
    // copy_record preserves these four, so the final assignment hands the destination its own
    // identity back.
    copy.id = destination->id;
    copy.context = destination->context;
    copy.revision = destination->revision;
    copy.changes_under_way = destination->changes_under_way;
    if (!mesh_copy(source, &copy)) {
        mesh_clear(&copy);
        return false;
    }
    mesh_clear(destination);
    *destination = copy;
    // The patches still name the local record as their mesh, which ends with this function.
    for (uint32_t i = 0; i < destination->num_patches; ++i)
        destination->patches[i].mesh = destination;
    return true;
}
