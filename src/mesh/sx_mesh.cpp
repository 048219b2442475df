/*
 * Allocates, numbers, links and releases the records of a half-edge mesh, and takes edge splits,
 * cuts and whole meshes apart again. Records come from the shared mesh_pool and sit in circular
 * lists whose counters also hand out the ids, so adding and releasing must mirror each other.
 * Teardown is layered: undo_splits pops split records and reverses them one at a time, cut_clear
 * wraps that around the destruction of the patches, and mesh_clear drops all elements first and
 * then uses cut_clear for what is left of the cut.
 */
#include "sx_mesh.h"

#include <atomic>

#include "sx_common.h"
#include "sx_vector.h"

Face *face_alloc() { return pool_new<Face>(mesh_pool); }

Edge *edge_alloc() { return pool_new<Edge>(mesh_pool); }

Vertex *vertex_alloc() { return pool_new<Vertex>(mesh_pool); }

AttribVertex *attrib_vertex_alloc(const Mesh *mesh)
{
    // The block size follows from the mesh's attrib_data_size, and releasing computes it again, so
    // that value must not change while such records exist.
    return static_cast<AttribVertex *>(pool_calloc(mesh_pool, attrib_vertex_size(mesh)));
}

ParamVertex *param_vertex_alloc() { return pool_new<ParamVertex>(mesh_pool); }

namespace {

// Numbers a record after the ones already counted and appends it to their ring.
template <class T> void add_counted(T **ring, uint32_t *count, T *record)
{
    record->id = (*count)++;
    ring_append(ring, record);
}

// Adds a freshly allocated record, when there is one, and hands it back.
template <class T> T *add_new(T **ring, uint32_t *count, T *record)
{
    // A failed allocation leaves both list and counter untouched.
    if (record)
        add_counted(ring, count, record);
    return record;
}

// Does not renumber. With ids 0 to 5, removing record 3 would lower the count to 5, and the next
// record added would become a second number 5.
template <class T> void remove_counted(T **ring, uint32_t *count, T *record)
{
    ring_remove(ring, record);
    --*count;
}

} // namespace

void mesh_add_face(Mesh *mesh, Face *face) { add_counted(&mesh->faces, &mesh->num_faces, face); }

void mesh_add_edge(Mesh *mesh, Edge *edge) { add_counted(&mesh->edges, &mesh->num_edges, edge); }

void mesh_add_vertex(Mesh *mesh, Vertex *vertex) { add_counted(&mesh->vertices, &mesh->num_vertices, vertex); }

void mesh_add_attrib_vertex(Mesh *mesh, AttribVertex *attrib)
{
    add_counted(&mesh->attrib_vertices, &mesh->num_attrib_vertices, attrib);
}

void patch_add_param_vertex(Patch *patch, ParamVertex *param) { add_counted(&patch->params, &patch->param_count, param); }

Face *mesh_new_face(Mesh *mesh) { return add_new(&mesh->faces, &mesh->num_faces, face_alloc()); }

Edge *mesh_new_edge(Mesh *mesh) { return add_new(&mesh->edges, &mesh->num_edges, edge_alloc()); }

Vertex *mesh_new_vertex(Mesh *mesh) { return add_new(&mesh->vertices, &mesh->num_vertices, vertex_alloc()); }

AttribVertex *mesh_new_attrib_vertex(Mesh *mesh)
{
    return add_new(&mesh->attrib_vertices, &mesh->num_attrib_vertices, attrib_vertex_alloc(mesh));
}

ParamVertex *patch_new_param_vertex(Patch *patch)
{
    return add_new(&patch->params, &patch->param_count, param_vertex_alloc());
}

void mesh_release_face(Mesh *mesh, Face *face)
{
    remove_counted(&mesh->faces, &mesh->num_faces, face);
    pool_delete(mesh_pool, face);
}

void mesh_release_edge(Mesh *mesh, Edge *edge)
{
    remove_counted(&mesh->edges, &mesh->num_edges, edge);
    pool_delete(mesh_pool, edge);
}

void mesh_release_vertex(Mesh *mesh, Vertex *vertex)
{
    remove_counted(&mesh->vertices, &mesh->num_vertices, vertex);
    pool_delete(mesh_pool, vertex);
}

void mesh_release_attrib_vertex(Mesh *mesh, AttribVertex *attrib)
{
    remove_counted(&mesh->attrib_vertices, &mesh->num_attrib_vertices, attrib);
    pool_free(mesh_pool, attrib, attrib_vertex_size(mesh));
}

void patch_release_param_vertex(Patch *patch, ParamVertex *param)
{
    remove_counted(&patch->params, &patch->param_count, param);
    pool_delete(mesh_pool, param);
}

double edge_end_distance(const Edge *edge)
{
    // Reads current positions, not the stored length; both halves must already have their origin
    // vertex.
    const HalfEdge *h = &edge->half_edges[0];
    return distance3d(h->vertex->position, target(h)->position);
}

void patch_destroy(Patch *patch)
{
    ring_release(&patch->sides, sizeof(PatchSide));
    ring_release(&patch->params, sizeof(ParamVertex));
    list_clear(&patch->side_splits);
    // The corners pointed into the ring of parameter vertices just released.
    for (ParamVertex *&corner : patch->corners)
        corner = nullptr;
    patch->param_count = 0;
    patch->boundary_count = 0;
    patch->side_count = 0;
    patch->pair_count = 0;
}

uint64_t mesh_new_revision()
{
    // Shared by all contexts, which may live on different threads.
    static std::atomic<uint64_t> last{0};
    // Relaxed order is enough because only uniqueness matters, not the order of other memory
    // accesses. The first revision handed out is 1.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

void mesh_begin_change(Mesh *mesh)
{
    // A counter rather than a flag, so that nested operations work: 0, 1, 2, 1, 0, and the mesh
    // counts as changing until the outermost one ends.
    ++mesh->changes_under_way;
    mesh->revision = mesh_new_revision();
}

void mesh_end_change(Mesh *mesh)
{
    --mesh->changes_under_way;
    mesh->revision = mesh_new_revision();
}

void mesh_clear(Mesh *mesh)
{
    // The split records are dropped without being undone, since all elements go anyway. The stack
    // must be empty before cut_clear runs, or its undo_splits would follow half-edges that are
    // already released.
    while (void *record = list_pop_front(&mesh->splits))
        pool_free(mesh_pool, record, sizeof(SplitRecord));
    ring_release(&mesh->faces, sizeof(Face));
    ring_release(&mesh->edges, sizeof(Edge));
    ring_release(&mesh->vertices, sizeof(Vertex));
    // Must come before attrib_data_size is zeroed, because the block size is derived from it.
    ring_release(&mesh->attrib_vertices, attrib_vertex_size(mesh));
    mesh->num_faces = mesh->num_edges = mesh->num_vertices = mesh->num_attrib_vertices = 0;
    mesh->attrib_data_size = 0;
    for (int s = 0; s < kAttribSlotCount; ++s) {
        mesh->attrib_offset[s] = -1;
        mesh->attrib_size[s] = 0;
        mesh->attrib_normalized[s] = false;
        mesh->attrib_semantic[s] = 0;
    }
    for (SXuint &slot : mesh->semantic_attrib)
        slot = 0;
    mesh->export_vertex_count = 0;
    mesh->export_slot_mask = 0;
    for (int k = 0; k < 3; ++k)
        mesh->aabb_min[k] = mesh->aabb_max[k] = 0.0;
    mesh->radius = 0.0;
    mesh->mean_edge_length = 0.0;
    cut_clear(mesh);
    // A subdivision that never produced patches may still hold its saved positions.
    heap_free(mesh->saved_positions);
    mesh->saved_positions = nullptr;
}

void clear_corner_cut_state(Mesh *mesh)
{
    // Goes through the faces, so faceless half-edges are not touched and a vertex is zeroed once
    // for each of its corners.
    ring_for_each(mesh->faces, [](Face *face) {
        face_for_each_half_edge(face, [](HalfEdge *h) {
            h->param = nullptr;
            h->vertex->cut_valence = 0;
        });
    });
}

// The splits are undone in two parts around the patches. With 7 on the stack and
// splits_by_subdivision at 4, the newest 3 go while the patches exist and the other 4 after the
// patches are freed. Those 4 records must hold null patches, because undo_split writes to any
// patch a record names.
void cut_clear(Mesh *mesh)
{
    if (!mesh->num_patches)
        return;
    // Splits made after the subdivision reference patches: undo them while the patches exist.
    undo_splits(mesh, static_cast<int64_t>(mesh->splits.count) - mesh->splits_by_subdivision);
    for (uint32_t i = 0; i < mesh->num_patches; ++i)
        patch_destroy(&mesh->patches[i]);
    heap_free(mesh->patches);
    mesh->patches = nullptr;
    mesh->active_patch = nullptr;
    mesh->export_patch = nullptr;
    mesh->export_slot_mask = 0;
    // The parameter vertices are gone by now. Clearing the corners' references also makes the
    // later undo_splits skip its handling of parameter vertices.
    clear_corner_cut_state(mesh);
    static_cast<StretchFigures &>(*mesh) = StretchFigures{};
    mesh->num_param_patches = 0;
    mesh->num_patches = 0;
    mesh->splits_by_subdivision = 0;
    mesh->splits_at_cut = 0;
    mesh->param_resolution = 0;
    undo_splits(mesh, -1);
    // Saved positions are matched to vertices purely by list order, so this has to wait until the
    // undo has removed the inserted vertices; with them still listed, the read would run past the
    // saved data.
    if (mesh->saved_positions) {
        const double *saved = mesh->saved_positions;
        ring_for_each(mesh->vertices, [&saved](Vertex *vertex) {
            for (int k = 0; k < 3; ++k)
                vertex->position[k] = *saved++;
        });
        // The stored lengths still belong to the positions just replaced.
        ring_for_each(mesh->edges, [](Edge *edge) { edge->length = edge_end_distance(edge); });
        heap_free(mesh->saved_positions);
        mesh->saved_positions = nullptr;
    }
}

namespace {

// Moves half-edge `moved` out of its face into the place of `removed` in removed's face:
// the triangle that lost `removed` gets `moved` back, with its corner 0 kept in place.
void replace_in_face(HalfEdge *removed, HalfEdge *moved)
{
    // The neighbours of `moved` in its old face keep their stale links, so the caller has to
    // release that face.
    moved->prev = removed->prev;
    moved->next = removed->next;
    removed->prev->next = moved;
    removed->next->prev = moved;
    moved->face = removed->face;
    if (moved->face->half_edge == removed)
        moved->face->half_edge = moved;
}

// Takes back one edge split (the inverse of split_edge).
void undo_split(Mesh *mesh, const SplitRecord *record)
{
    HalfEdge *h = record->half_edge;  // A -> M
    HalfEdge *t = twin_of(h);         // M -> A
    Patch *pa = record->patch1;
    Patch *pb = record->patch2;

    // First side: g runs M -> B on h's side.
    HalfEdge *g = h->face ? twin_of(h->next)->next : h->next;
    Edge *pEDel = edge_of(g);
    Vertex *m = g->vertex;
    AttribVertex *m_attrib = g->attrib;
    ParamVertex *m_param = g->param;
    // M was a boundary vertex of this patch, and merging A -> M -> B into one edge shortens the
    // loop by one.
    if (m_param && m_param->boundary == g)
        --pa->boundary_count;
    // Without a face there is no triangle to merge; g is only taken out of the boundary loop.
    if (!h->face) {
        h->next = g->next;
        g->next->prev = h;
    } else {
        HalfEdge *b = h->next;  // M -> C
        HalfEdge *a = g->next;  // B -> C
        // The split left triangles A, M, C and M, B, C. The second is dropped, and its half-edge B
        // -> C replaces M -> C in the first, giving A, B, C.
        Face *new_face = twin_of(b)->face;
        replace_in_face(b, a);
        mesh_release_face(mesh, new_face);
        mesh_release_edge(mesh, edge_of(b));
        if (pa)
            --pa->num_faces;
    }

    // Second side: pHDel runs B -> M on the twin's side.
    HalfEdge *pHDel = t->face ? twin_of(t->prev)->prev : t->prev;
    SX_ASSERT(edge_of(pHDel)==pEDel);
    // Saved before t is overwritten: these are M's records on the second side, released further
    // down.
    AttribVertex *t_attrib = t->attrib;
    ParamVertex *t_param = t->param;
    Vertex *b_vertex = pHDel->vertex;
    // Taking over the origin B turns t from M -> A into B -> A.
    t->vertex = b_vertex;
    t->attrib = pHDel->attrib;
    t->param = pHDel->param;
    // B must not keep a reference into the edge about to be released.
    if (b_vertex->half_edge == pHDel)
        b_vertex->half_edge = t;
    if (t->param && t->param->boundary == pHDel)
        t->param->boundary = t;
    if (t_param && t_param->boundary == t)
        --pb->boundary_count;
    if (!t->face) {
        t->prev = pHDel->prev;
        pHDel->prev->next = t;
    } else {
        HalfEdge *b = t->prev;      // D -> M
        HalfEdge *a = pHDel->prev;  // D -> B
        Face *new_face = twin_of(b)->face;
        replace_in_face(b, a);
        mesh_release_face(mesh, new_face);
        mesh_release_edge(mesh, edge_of(b));
        if (pb)
            --pb->num_faces;
    }

    // The records the split created, all of them the newest of their kind.
    if (t_param && t_param != m_param)
        patch_release_param_vertex(pb, t_param);
    // When both sides share one record, the test above skips it and it is released once, here. The
    // attribute records follow the same pattern.
    if (m_param)
        patch_release_param_vertex(pa, m_param);
    if (t_attrib && t_attrib != m_attrib)
        mesh_release_attrib_vertex(mesh, t_attrib);
    if (m_attrib)
        mesh_release_attrib_vertex(mesh, m_attrib);
    mesh_release_vertex(mesh, m);
    mesh_release_edge(mesh, pEDel);
    // Needs t's origin to be B again, since the distance is measured to the twin's origin.
    edge_of(h)->length = edge_end_distance(edge_of(h));
}

} // namespace

void undo_splits(Mesh *mesh, int64_t n)
{
    // With 7 records on the stack, n = -1 and n = 9 both become 7, while n = 0 changes nothing.
    if (n < 0 || n > static_cast<int64_t>(mesh->splits.count))
        n = mesh->splits.count;
    // Zero marks export_vertex_count as not valid, as the undo removes vertices and corner
    // records.
    if (n > 0)
        mesh->export_slot_mask = 0;
    // Newest first, because each undo expects the connectivity its split left behind and releases
    // the newest ids.
    for (; n > 0; --n) {
        auto *record = static_cast<SplitRecord *>(list_pop_front(&mesh->splits));
        undo_split(mesh, record);
        pool_delete(mesh_pool, record);
    }
}
