/*
 * Turns jumps in a mesh's per-corner coordinates into patches. A flood fill groups the faces that
 * meet without a jump and marks the seam edges around them. Each vertex then gets one parameter
 * vertex per wedge between seams, and each patch gets a root among those on its boundary. Square
 * detection, side building and finishing run last, on patches that already have their parameter
 * vertices and roots. The steps share one scratch record, freed on success and failure alike, and
 * a component's number is also its patch's index.
 */
#include "sx_cut_seams.h"

#include "sx_common.h"
#include "sx_mesh.h"
#include "sx_patch.h"
#include "sx_patch_corners.h"
#include "sx_patch_sides.h"

namespace {

// One connected run of faces between seams, before it becomes a patch.
struct Component {
    Face *first_face;
    uint32_t num_faces;
    // Counts sides, not edges: a seam with this component on both sides adds 2, a mesh boundary
    // edge adds 1.
    uint32_t boundary_half_edges;
};

// Scratch data of one cut. corner_params belongs to the caller; the other arrays are freed by
// seam_cut_release.
struct SeamCut {
    const float *const *corner_params;  // by half-edge number: the corner's (u, v)
    int32_t *face_patch;  // component of each face, -1 = none yet
    uint8_t *seam;        // per edge: the coordinates jump across it, or it is a mesh boundary
    Face **queue;
    Component *components;
    ParamVertex **roots;
};

void seam_cut_release(SeamCut &work)
{
    heap_free(work.face_patch);
    heap_free(work.seam);
    heap_free(work.queue);
    heap_free(work.components);
    heap_free(work.roots);
}

// The comparison is exact: the smallest difference makes a seam, and so does a NaN, which equals
// nothing.
bool same_coordinates(const float *a, const float *b) { return a[0] == b[0] && a[1] == b[1]; }

// The corner's edge is a seam when it has no face beyond it or the coordinates of the two
// sides differ at either end.
bool is_seam_corner(const SeamCut &work, const HalfEdge *h)
{
    const HalfEdge *t = twin_of(h);
    auto uv = [&work](const HalfEdge *corner) { return work.corner_params[half_edge_number(corner)]; };
    // t->next leaves the same vertex as h, and t the same vertex as h->next, so each test compares
    // the two faces' corners at one end of the edge.
    return !t->face || !same_coordinates(uv(t->next), uv(h)) || !same_coordinates(uv(t), uv(h->next));
}

// Gathers the faces into components across non-seam edges; the faces are moved, component by
// component, into a new face ring. Marks the seams and counts the cut valences.
uint32_t gather_components(Mesh *mesh, SeamCut &work)
{
    for (uint32_t i = 0; i < mesh->num_faces; ++i)
        work.face_patch[i] = -1;
    Face *ring = nullptr;
    uint32_t count = 0;
    while (mesh->faces) {
        Component &component = work.components[count];
        component = Component{mesh->faces, 0, 0};
        work.face_patch[mesh->faces->id] = static_cast<int32_t>(count);
        uint32_t head = 0, tail = 0;
        work.queue[tail++] = mesh->faces;
        while (head < tail) {
            Face *face = work.queue[head++];
            // Visited faces leave the mesh ring, so its head is always an unvisited seed for the
            // next component. Appending them in visiting order makes each component an unbroken
            // run that begins at first_face.
            ring_remove(&mesh->faces, face);
            ring_append(&ring, face);
            ++component.num_faces;
            face_for_each_half_edge(face, [&](HalfEdge *h) {
                if (is_seam_corner(work, h)) {
                    // A seam between two faces is met from both sides; the mark lets it raise the
                    // cut valence of its ends only once.
                    if (!work.seam[edge_of(h)->id]) {
                        work.seam[edge_of(h)->id] = 1;
                        ++h->vertex->cut_valence;
                        ++target(h)->cut_valence;
                    }
                    ++component.boundary_half_edges;
                    return;
                }
                Face *neighbour = twin_of(h)->face;
                if (work.face_patch[neighbour->id] < 0) {
                    // Numbered when queued, not when taken out, so a face enters the queue once
                    // and num_faces slots are enough.
                    work.face_patch[neighbour->id] = static_cast<int32_t>(count);
                    work.queue[tail++] = neighbour;
                }
            });
        }
        ++count;
    }
    // Nothing above can fail, so the mesh never keeps a half-emptied face ring.
    mesh->faces = ring;
    return count;
}

Patch *patch_of(const Mesh *mesh, const SeamCut &work, const HalfEdge *h)
{
    return &mesh->patches[work.face_patch[h->face->id]];
}

// A parameter vertex taken from the host's coordinates of corner h.
ParamVertex *param_from_corner(const SeamCut &work, Patch *patch, HalfEdge *h, HalfEdge *boundary)
{
    const float *uv = work.corner_params[half_edge_number(h)];
    return new_param_vertex(patch, h->vertex, boundary, uv[0], uv[1]);
}

// Gives every corner of v the parameter vertex of its wedge: one per wedge between seams.
bool make_vertex_params(Mesh *mesh, const SeamCut &work, Vertex *v)
{
    HalfEdge *h = v->half_edge;
    // Starting at a seam keeps the first wedge whole; from the middle of one, its corners would be
    // split between the start and the end of the walk. An interior vertex of cut valence 3 gets 3
    // parameter vertices, one of valence 0 gets a single one without a boundary half-edge.
    if (v->cut_valence)
        while (!work.seam[edge_of(h)->id])
            h = rotate_counterclockwise(h);
    // A half-edge without a face has no corner to fill: the walk starts after it and stops on
    // reaching it.
    HalfEdge *f = h->face ? h : rotate_counterclockwise(h);
    ParamVertex *current = param_from_corner(work, patch_of(mesh, work, f), f, work.seam[edge_of(f)->id] ? f : nullptr);
    if (!current)
        return false;
    f->param = current;
    for (HalfEdge *g = rotate_counterclockwise(f); g != h; g = rotate_counterclockwise(g)) {
        if (work.seam[edge_of(g)->id] && !(current = param_from_corner(work, patch_of(mesh, work, g), g, g)))
            return false;
        g->param = current;
    }
    return true;
}

// The first outgoing half-edge of v that lies in a face.
HalfEdge *first_face_half_edge(const Vertex *v)
{
    return v->half_edge->face ? v->half_edge : rotate_clockwise(v->half_edge);
}

// Each patch's root is a boundary parameter vertex of largest cut valence, first in mesh order.
void offer_roots(const Mesh *mesh, const SeamCut &work, Vertex *v)
{
    auto valence_of = [](const ParamVertex *root) { return root ? root->vertex->cut_valence : 0; };
    if (mesh->num_patches == 1) {
        // Strictly greater, so the first vertex wins a tie and one of cut valence 0 is never
        // taken. With a single patch every wedge belongs to it, so one corner will do.
        if (v->cut_valence > valence_of(work.roots[0]))
            work.roots[0] = first_face_half_edge(v)->param;
        return;
    }
    if (!v->cut_valence)
        return;
    HalfEdge *start = first_face_half_edge(v);
    HalfEdge *h = start;
    do {
        // Only a corner whose own edge is a seam is offered, as its parameter vertex then lies on
        // the boundary of that face's patch.
        if (h->face && work.seam[edge_of(h)->id]) {
            ParamVertex *&root = work.roots[work.face_patch[h->face->id]];
            if (v->cut_valence > valence_of(root))
                root = h->param;
        }
        h = rotate_clockwise(h);
    } while (h != start);
}

enum class SeamResult { ok, invalid, out_of_memory };

SeamResult make_params_and_roots(Mesh *mesh, SeamCut &work)
{
    SeamResult result = SeamResult::ok;
    ring_for_each(mesh->vertices, [&](Vertex *v) {
        // The ring walk has no early exit, so the vertices after a failure are skipped here.
        if (result != SeamResult::ok)
            return;
        if (!make_vertex_params(mesh, work, v)) {
            result = SeamResult::out_of_memory;
            return;
        }
        // A seam that ends at this vertex separates nothing there. That is accepted only when the
        // whole mesh is one patch, which may be slit open by such a cut.
        if (mesh->num_patches > 1 && v->cut_valence == 1) {
            result = SeamResult::invalid;
            return;
        }
        offer_roots(mesh, work, v);
    });
    if (result != SeamResult::ok)
        return result;
    for (uint32_t i = 0; i < mesh->num_patches; ++i) {
        // No root means that no cut vertex touches the patch, as on a closed mesh without any
        // seam.
        if (!work.roots[i])
            return SeamResult::invalid;
        mesh->patches[i].params = work.roots[i];
    }
    return SeamResult::ok;
}

SeamResult seam_cut(Mesh *mesh, SeamCut &work)
{
    uint32_t count = gather_components(mesh, work);
    if (!create_patches(mesh, count))
        return SeamResult::out_of_memory;
    for (uint32_t i = 0; i < count; ++i) {
        mesh->patches[i].num_faces = work.components[i].num_faces;
        mesh->patches[i].first_face = work.components[i].first_face;
    }
    work.roots = static_cast<ParamVertex **>(heap_calloc(count, sizeof(ParamVertex *)));
    if (!work.roots)
        return SeamResult::out_of_memory;
    if (SeamResult result = make_params_and_roots(mesh, work); result != SeamResult::ok)
        return result;
    for (uint32_t i = 0; i < count; ++i) {
        Patch *patch = &mesh->patches[i];
        if (detect_square_corners(patch)) {
            patch->has_params = true;
            patch->param_resolution = -1;
            ++mesh->num_param_patches;
        }
    }
    if (!build_patch_sides(mesh))
        return SeamResult::out_of_memory;
    for (uint32_t i = 0; i < count; ++i) {
        Patch *patch = &mesh->patches[i];
        // Every seam side of the component must be on the patch's boundary. A ring-shaped
        // component with 8 outer and 4 inner sides has 12, which a boundary of one loop cannot
        // match.
        if (patch->boundary_count != work.components[i].boundary_half_edges)
            return SeamResult::invalid;
        if (!finish_patch(patch))
            return SeamResult::out_of_memory;
    }
    return SeamResult::ok;
}

} // namespace

uint32_t cut_from_param_seams(Mesh *mesh, const float *const *corner_params, const ErrorSink *errors)
{
    SeamCut work{};
    work.corner_params = corner_params;
    work.face_patch = static_cast<int32_t *>(heap_malloc(size_t{mesh->num_faces} * sizeof(int32_t)));
    work.seam = static_cast<uint8_t *>(heap_calloc(mesh->num_edges, 1));
    work.queue = static_cast<Face **>(heap_malloc(size_t{mesh->num_faces} * sizeof(Face *)));
    // Sized for the worst case, where every face is a component of its own.
    work.components = static_cast<Component *>(heap_malloc(size_t{mesh->num_faces} * sizeof(Component)));
    SeamResult result = SeamResult::out_of_memory;
    if (work.face_patch && work.seam && work.queue && work.components)
        result = seam_cut(mesh, work);
    // The record starts zeroed, so this also runs after a partial allocation, with null for the
    // arrays not obtained.
    seam_cut_release(work);
    if (result != SeamResult::ok) {
        abandon_cut(mesh);
        report_error(errors, result == SeamResult::invalid ? SX_INVALID_CUT : SX_INVALID_OPERATION);
        return 0;
    }
    finish_cut(mesh);
    return mesh->num_patches;
}
