/*
 * Cuts a mesh into patches where the host's coordinates jump, and maintains the sides of the patch
 * boundaries. cut_from_param_seams floods the faces into components, makes a patch of each, gives
 * every wedge of corners a parameter vertex and picks a boundary root per patch. From that root
 * the boundary is walked, first to look for square corners, then to build the ring of sides, which
 * are linked to their partners across the cut. Sides split afterwards are recorded in side_splits,
 * from which undo_side_splits merges them again. A failed cut ends in abandon_cut, a successful
 * one in finish_cut.
 */
#include "sx_patch.h"

#include <cmath>

#include "sx_common.h"
#include "sx_context.h"
#include "sx_cutter.h"
#include "sx_split.h"
#include "sx_vector.h"

namespace {

// ---- the seam cut ----

// One connected run of faces between seams, before it becomes a patch.
struct Component {
    Face *first_face;
    uint32_t num_faces;
    // Counts each bank of a seam, so a seam with this component on both banks adds two; seam_cut
    // compares the total with the boundary it walked.
    uint32_t boundary_half_edges;
};

// Scratch arrays of one cut, indexed by face, edge or component number. Those of num_faces
// elements suffice even if every face is a component of its own; roots is allocated once the
// number of components is known.
struct SeamCut {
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

// Compared exactly, without a tolerance: the smallest difference already makes a seam.
bool same_coordinates(const float *a, const float *b) { return a[0] == b[0] && a[1] == b[1]; }

// The corner's edge is a seam when it has no face beyond it or the coordinates of the two
// sides differ at either end.
bool is_seam_corner(const HalfEdge *h)
{
    // The twin runs the opposite way: t->next starts where h starts, and t starts where h->next
    // does.
    const HalfEdge *t = h->twin;
    return !t->face || !same_coordinates(t->next->client_param, h->client_param) ||
           !same_coordinates(t->client_param, h->next->client_param);
}

// Gathers the faces into components across non-seam edges; the faces are moved, component by
// component, into a new face ring. Marks the seams and counts the cut valences.
uint32_t gather_components(Mesh *mesh, SeamCut &work)
{
    for (uint32_t i = 0; i < mesh->num_faces; ++i)
        work.face_patch[i] = -1;
    Face *ring = nullptr;
    uint32_t count = 0;
    // Finished components have left mesh->faces, so its head is an unvisited face. The new ring
    // keeps the faces of a component together, which is why first_face and num_faces are enough to
    // describe them.
    while (mesh->faces) {
        Component &component = work.components[count];
        component = Component{mesh->faces, 0, 0};
        work.face_patch[mesh->faces->id] = static_cast<int32_t>(count);
        uint32_t head = 0, tail = 0;
        work.queue[tail++] = mesh->faces;
        while (head < tail) {
            Face *face = work.queue[head++];
            ring_remove(&mesh->faces, face);
            ring_append(&ring, face);
            ++component.num_faces;
            face_for_each_half_edge(face, [&](HalfEdge *h) {
                if (is_seam_corner(h)) {
                    // A seam inside the mesh is met from both banks; the flag makes it raise the
                    // valence of its two ends only once.
                    if (!work.seam[h->edge->id]) {
                        work.seam[h->edge->id] = 1;
                        ++h->vertex->cut_valence;
                        ++target(h)->cut_valence;
                    }
                    ++component.boundary_half_edges;
                    return;
                }
                Face *neighbour = h->twin->face;
                // Marked when queued rather than when taken out, so no face enters the queue twice
                // and it cannot outgrow num_faces.
                if (work.face_patch[neighbour->id] < 0) {
                    work.face_patch[neighbour->id] = static_cast<int32_t>(count);
                    work.queue[tail++] = neighbour;
                }
            });
        }
        ++count;
    }
    mesh->faces = ring;
    return count;
}

Patch *patch_of(const Mesh *mesh, const SeamCut &work, const HalfEdge *h)
{
    return &mesh->patches[work.face_patch[h->face->id]];
}

// A parameter vertex taken from the host's coordinates of corner h.
ParamVertex *param_from_corner(Patch *patch, HalfEdge *h, HalfEdge *boundary)
{
    const float *uv = h->client_param;
    return new_param_vertex(patch, h->vertex, boundary, uv[0], uv[1]);
}

// Gives every corner of v the parameter vertex of its wedge: one per wedge between seams.
bool make_vertex_params(Mesh *mesh, const SeamCut &work, Vertex *v)
{
    // Starts at a seam if there is one, so that no wedge is begun in its middle. A vertex on the
    // mesh boundary must have its faceless half-edge in v->half_edge: that edge is a seam, so h
    // stays there and the loop below ends before it would ask for the patch of a missing face.
    HalfEdge *h = v->half_edge;
    if (v->cut_valence)
        while (!work.seam[h->edge->id])
            h = rotate_prev(h);
    HalfEdge *f = h->face ? h : rotate_prev(h);
    ParamVertex *current = param_from_corner(patch_of(mesh, work, f), f, work.seam[f->edge->id] ? f : nullptr);
    if (!current)
        return false;
    f->param = current;
    // The first corner met in a wedge is its outgoing boundary half-edge and becomes the parameter
    // vertex's boundary; the corners up to the next seam share that vertex. An interior vertex
    // with two seams gets two parameter vertices, one without seams gets a single one with a null
    // boundary.
    for (HalfEdge *g = rotate_prev(f); g != h; g = rotate_prev(g)) {
        if (work.seam[g->edge->id] && !(current = param_from_corner(patch_of(mesh, work, g), g, g)))
            return false;
        g->param = current;
    }
    return true;
}

// The first outgoing half-edge of v that lies in a face.
HalfEdge *first_face_half_edge(const Vertex *v)
{
    return v->half_edge->face ? v->half_edge : rotate_next(v->half_edge);
}

// Each patch's root is a boundary parameter vertex of largest cut valence, first in mesh order.
void offer_roots(const Mesh *mesh, const SeamCut &work, Vertex *v)
{
    // A missing root counts as valence 0, so any cut vertex replaces it; the strict comparisons
    // below keep the earlier of two equals.
    auto valence_of = [](const ParamVertex *root) { return root ? root->vertex->cut_valence : 0; };
    if (mesh->num_patches == 1) {
        if (v->cut_valence > valence_of(work.roots[0]))
            work.roots[0] = first_face_half_edge(v)->param;
        return;
    }
    if (!v->cut_valence)
        return;
    HalfEdge *start = first_face_half_edge(v);
    HalfEdge *h = start;
    do {
        // Only the corner that opens a wedge lies on a seam edge, so each wedge is offered once,
        // to its own patch, and one vertex may become the root of several patches.
        if (h->face && work.seam[h->edge->id]) {
            ParamVertex *&root = work.roots[work.face_patch[h->face->id]];
            if (v->cut_valence > valence_of(root))
                root = h->param;
        }
        h = rotate_next(h);
    } while (h != start);
}

enum class SeamResult { ok, invalid, out_of_memory };

SeamResult make_params_and_roots(Mesh *mesh, SeamCut &work)
{
    SeamResult result = SeamResult::ok;
    ring_for_each(mesh->vertices, [&](Vertex *v) {
        if (result != SeamResult::ok)
            return;
        if (!make_vertex_params(mesh, work, v)) {
            result = SeamResult::out_of_memory;
            return;
        }
        // Valence 1 is the loose end of a cut. It is accepted only in a single patch, such as a
        // closed mesh opened along one path.
        if (mesh->num_patches > 1 && v->cut_valence == 1) {
            result = SeamResult::invalid;
            return;
        }
        offer_roots(mesh, work, v);
    });
    if (result != SeamResult::ok)
        return result;
    for (uint32_t i = 0; i < mesh->num_patches; ++i) {
        // No seam touches this patch, as on a closed mesh whose coordinates never jump, so there
        // is no boundary to walk.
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
    // Runs before build_patch_sides because detection may move params to the corner at (0,0), and
    // the sides start at params.
    for (uint32_t i = 0; i < count; ++i) {
        Patch *patch = &mesh->patches[i];
        if (detect_square_corners(patch)) {
            patch->has_params = true;
            patch->param_resolution = -1;
            ++mesh->num_param_patches;
        }
    }
    // The sides of all patches must exist before the first finish_patch, which may split a partner
    // side in another patch.
    if (!build_patch_sides(mesh))
        return SeamResult::out_of_memory;
    for (uint32_t i = 0; i < count; ++i) {
        Patch *patch = &mesh->patches[i];
        // The walk covers only the loop through params. If that loop has 8 half-edges and a hole
        // adds 4, then 12 were counted but 8 walked, and the cut is refused.
        if (patch->boundary_count != work.components[i].boundary_half_edges)
            return SeamResult::invalid;
        if (!finish_patch(patch))
            return SeamResult::out_of_memory;
    }
    return SeamResult::ok;
}

// ---- square corners of given coordinates ----

constexpr double kCornerDistance = 1e-6;
// Limits a plain coordinate difference, whereas the corner limit above is compared with a squared
// distance.
constexpr double kSideTolerance = 0.001;
constexpr double kSquare[4][2] = {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};

// Squared, so the limit of 1e-6 means 0.001 in the plane: a vertex 0.0005 away yields 2.5e-7 and
// is accepted, one 0.002 away yields 4e-6 and is not.
double corner_distance(const ParamVertex *p, int corner)
{
    const double uv[2] = {p->u, p->v};
    return distance2d_squared(uv, kSquare[corner]);
}

void clear_corners(Patch *patch)
{
    for (ParamVertex *&corner : patch->corners)
        corner = nullptr;
}

// ---- sides ----

PatchSide *side_alloc(Patch *patch, ParamVertex *start)
{
    auto *side = pool_new<PatchSide>(mesh_pool);
    if (side) {
        side->patch = patch;
        side->start = start;
    }
    return side;
}

void link_partners(PatchSide *a, PatchSide *b)
{
    a->partner = b;
    b->partner = a;
}

// Builds one patch's sides; side_of_edge holds, per edge id, a closed side entered under its
// last half-edge, so that the side running back along the same cut finds it.
bool build_sides(Patch *patch, PatchSide **side_of_edge)
{
    ring_release(&patch->sides, sizeof(PatchSide));
    list_clear(&patch->side_splits);
    patch->boundary_count = 0;
    patch->boundary_length = 0.0;
    patch->side_count = 0;
    patch->pair_count = 0;
    PatchSide *current = nullptr;
    HalfEdge *last = nullptr;
    auto close_current = [&]() {
        if (!current)
            return;
        patch->boundary_length += current->length;
        if (last->twin->face)
            side_of_edge[last->edge->id] = current;
        current = nullptr;
    };
    const Vertex *head_vertex = patch->params->vertex;
    ParamVertex *p = patch->params;
    do {
        HalfEdge *h = p->boundary;
        const Vertex *x = p->vertex;
        // A side breaks at junctions and loose ends of the cut, at exact-mapping vertices and at
        // the head. Comparing mesh vertices, not parameter vertices, makes the head's copies
        // across the cut break there too.
        bool inside = x->cut_valence == 2 && !(x->subset_flags & kExactMappingFlag) && x != head_vertex;
        if (inside) {
            if (current)
                current->length += h->edge->length;
        } else {
            // Has to precede the lookup below: at a loose end the next side sets off along the
            // very edge that ended this one.
            close_current();
            PatchSide *side = side_alloc(patch, p);
            if (!side)
                return false;
            side->id = patch->side_count++;
            ring_append(&patch->sides, side);
            // A side over edges e1, e2, e3 is entered under e3, where the way back begins. Its
            // length is copied and current stays null, so the edges that follow are not added
            // again.
            if (PatchSide *found = side_of_edge[h->edge->id]) {
                link_partners(side, found);
                // Pair numbers are counted per patch, so a partner in another patch cannot lend
                // its number.
                side->pair = found->patch == patch ? found->pair : patch->pair_count++;
                side->length = found->length;
                patch->boundary_length += side->length;
            } else {
                side->pair = patch->pair_count++;
                side->length = h->edge->length;
                current = side;
            }
        }
        ++patch->boundary_count;
        last = h;
        p = next_boundary_param(p);
    } while (p != patch->params);
    // No later side closes the last one, and patches built after this one may look for it.
    close_current();
    return true;
}

// The parameter vertex across the cut from boundary vertex p, at the same mesh vertex.
ParamVertex *param_across(const ParamVertex *p) { return p->boundary->twin->next->param; }

// The first corner of p's wedge: the outgoing half-edge that follows the incoming boundary
// half-edge.
HalfEdge *wedge_start(const ParamVertex *p)
{
    HalfEdge *g = p->boundary;
    // A half-edge is on the boundary exactly when the parameter vertex at its start names it as
    // its boundary.
    while (g->prev->param->boundary != g->prev)
        g = rotate_prev(g);
    return g;
}

} // namespace

uint32_t cut_from_param_seams(CutterState *state, Mesh *mesh)
{
    SeamCut work{};
    work.face_patch = static_cast<int32_t *>(heap_malloc(size_t{mesh->num_faces} * sizeof(int32_t)));
    work.seam = static_cast<uint8_t *>(heap_calloc(mesh->num_edges, 1));
    work.queue = static_cast<Face **>(heap_malloc(size_t{mesh->num_faces} * sizeof(Face *)));
    work.components = static_cast<Component *>(heap_malloc(size_t{mesh->num_faces} * sizeof(Component)));
    SeamResult result = SeamResult::out_of_memory;
    if (work.face_patch && work.seam && work.queue && work.components)
        result = seam_cut(mesh, work);
    seam_cut_release(work);
    if (result != SeamResult::ok) {
        // Withdrawn before set_error tells the host, so that the host does not meet a half-made
        // cut.
        abandon_cut(mesh);
        set_error(state->context, result == SeamResult::invalid ? SX_INVALID_CUT : SX_INVALID_OPERATION);
        return 0;
    }
    finish_cut(mesh);
    return mesh->num_patches;
}

bool detect_square_corners(Patch *patch)
{
    clear_corners(patch);
    ParamVertex *p = patch->params;
    ParamVertex *corner0 = nullptr;
    double previous = 0.0;
    do {
        double d = corner_distance(p, 0);
        // Once a vertex near (0,0) is found, closer followers replace it and the first more
        // distant one ends the search. That leaves p right behind corner0, where the direction can
        // be read.
        if (corner0 && d > previous)
            break;
        if (d < kCornerDistance)
            corner0 = p;
        previous = d;
        p = next_boundary_param(p);
    } while (p != patch->params);
    if (!corner0)
        return false;

    // Corners in boundary order: +1 runs (0,0) (1,0) (1,1) (0,1), -1 the other way round.
    int step = corner_distance(p, 3) < corner_distance(p, 1) ? -1 : 1;
    patch->corners[0] = corner0;
    int found = 1;  // corners found so far; the next target is corner `found` in boundary order
    // Corner 1 or 3. If the vertex after corner0 is (0.2, 0), its squared distance is 0.64 to
    // (1,0) and 1.04 to (0,1), so step is 1 and the target is corner 1.
    int target = (4 + step) % 4;
    bool target_found = false;
    previous = corner_distance(p, target);
    bool proper = true;
    // Along a side the distance to the target must not rise. When it does, the corner has been
    // passed, and the same p is measured against the next target without advancing. The walk
    // succeeds if it returns to corner0 while heading for corner 0.
    for (;;) {
        double d = corner_distance(p, target);
        if (d <= previous) {
            if (p == corner0)
                break;
            // The coordinate that stays constant on the side towards the target.
            int constant = (target % 2 == 1) == (step == 1) ? 1 : 0;
            // For example, with step 1 and target 2 at (1,1), constant is 0, and u has to stay
            // within 0.001 of 1.
            double value = constant ? p->v : p->u;
            if (std::fabs(value - kSquare[target][constant]) > kSideTolerance) {
                proper = false;
                break;
            }
            // A closer vertex further on overwrites an earlier hit.
            if (d < kCornerDistance && target != 0) {
                patch->corners[found] = p;
                target_found = true;
            }
            previous = d;
            p = next_boundary_param(p);
        } else {
            if (!target_found || target == 0) {
                proper = false;
                break;
            }
            ++found;
            target = (target + 4 + step) % 4;
            target_found = false;
            previous = corner_distance(p, target);
        }
    }
    if (!proper || target != 0) {
        clear_corners(patch);
        return false;
    }
    patch->params = corner0;
    return true;
}

bool build_patch_sides(Mesh *mesh)
{
    // Shared by all patches, so a side also finds its partner in a patch built earlier.
    auto **side_of_edge = static_cast<PatchSide **>(heap_calloc(mesh->num_edges, sizeof(PatchSide *)));
    if (!side_of_edge)
        return false;
    bool complete = true;
    for (uint32_t i = 0; i < mesh->num_patches && complete; ++i)
        complete = build_sides(&mesh->patches[i], side_of_edge);
    heap_free(side_of_edge);
    return complete;
}

bool select_corners_from_subset(Patch *patch)
{
    // Corners found from the coordinates take precedence over flagged vertices.
    if (patch->corners[0])
        return true;
    for (double &length : patch->square_side_length)
        length = 0.0;
    int count = 0;
    ParamVertex *p = patch->params;
    do {
        if (p->vertex->subset_flags & kParamCornerFlag) {
            if (count < 4)
                patch->corners[count] = p;
            ++count;
        }
        p = next_boundary_param(p);
    } while (p != patch->params);
    // Surplus flags are counted but not stored; with three or five of them the patch is left
    // without corners.
    if (count != 4) {
        clear_corners(patch);
        return false;
    }

    // When the boundary starts at corner 0, a side starts there already, so the walk heads for
    // corner 1 at once.
    int i = patch->params == patch->corners[0] ? 1 : 0;
    PatchSide *side = patch->sides;
    PatchSide *head = patch->sides;
    double running = 0.0;
    p = patch->params;
    for (;;) {
        if (p != patch->params && side->next->start == p) {
            side = side->next;
            running = 0.0;
        }
        if (p == patch->corners[i]) {
            // Fetched before the split, which may link side to a different partner.
            PatchSide *partner = side->partner;
            // Also false when a side already starts at p, and then the lengths stand. Otherwise
            // running is the part before p: a side of length 5 with 2 behind it becomes 2 and 3.
            if (split_side(patch, side, p)) {
                PatchSide *second = side->next;
                second->length = side->length - running;
                side->length = running;
                if (partner && partner->patch == patch) {
                    partner->length = second->length;
                    partner->next->length = side->length;
                } else if (partner && split_side(partner->patch, partner, param_across(p))) {
                    // The partner's halves pair crosswise with ours.
                    PatchSide *partner_second = partner->next;
                    link_partners(side, partner_second);
                    link_partners(second, partner);
                    partner_second->length = side->length;
                    partner->length = second->length;
                }
                side = second;
                running = 0.0;
            }
            if (i == 0)
                head = side;
            if (++i == 4)
                break;
        }
        double length = p->boundary->edge->length;
        running += length;
        if (i > 0)
            patch->square_side_length[i - 1] += length;
        p = next_boundary_param(p);
    }
    // The stretch from corner 3 back to corner 0 may contain the start of the walk, so it is found
    // by subtraction: a boundary of 10 with sides 2, 3 and 2 leaves 3.
    patch->square_side_length[3] = patch->boundary_length - patch->square_side_length[0] -
                                   patch->square_side_length[1] - patch->square_side_length[2];
    patch->corners_fixed = true;
    // The boundary and the ring of sides must both start at corner 0.
    patch->params = patch->corners[0];
    patch->sides = head;
    return true;
}

// Splits a side at p and, if its partner lies in the same patch, the partner at the vertex across.
// The caller divides the lengths and splits a partner in another patch. On false the sides are
// unchanged: either p already bounds the side or memory ran out.
bool split_side(Patch *patch, PatchSide *side, ParamVertex *p)
{
    if (p == side->start || p == side->next->start)
        return false;
    PatchSide *partner = side->partner;
    bool mirrored = partner && partner->patch == patch;
    PatchSide *second = side_alloc(patch, p);
    PatchSide *mirror = mirrored ? side_alloc(patch, param_across(p)) : nullptr;
    // The list entry comes last in the condition, so a split is recorded only when its records
    // exist.
    if (!second || (mirrored && !mirror) || !list_push_front(&patch->side_splits, side)) {
        if (second)
            pool_delete(mesh_pool, second);
        if (mirror)
            pool_delete(mesh_pool, mirror);
        return false;
    }
    second->id = patch->side_count++;
    second->pair = patch->pair_count++;
    second->partner = partner;
    ring_insert_before(side->next, second);
    if (mirrored) {
        mirror->id = patch->side_count++;
        mirror->pair = side->pair;
        ring_insert_before(partner->next, mirror);
        // The partner runs the opposite way, so its new later half faces side and its first half
        // faces second.
        link_partners(mirror, side);
        link_partners(partner, second);
        partner->pair = second->pair;
    }
    return true;
}

// Merges the newest splits, or all of them if count is negative or too large. Going from newest to
// oldest matters: only then is side->next the half that the recorded split made.
void undo_side_splits(Patch *patch, int64_t count)
{
    if (count < 0 || count > static_cast<int64_t>(patch->side_splits.count))
        count = patch->side_splits.count;
    for (; count > 0; --count) {
        auto *side = static_cast<PatchSide *>(list_pop_front(&patch->side_splits));
        PatchSide *second = side->next;
        side->length += second->length;
        side->segments += second->segments;
        PatchSide *partner = second->partner;
        bool mirrored = partner && partner->patch == patch;
        // A side merged into its predecessor hands the head of the list on to it.
        if (patch->sides == second)
            patch->sides = side;
        ring_remove(&patch->sides, second);
        pool_delete(mesh_pool, second);
        --patch->side_count;
        --patch->pair_count;
        // A mirrored split added two sides but one pair number, so only side_count drops a second
        // time.
        if (mirrored) {
            PatchSide *mirror = partner->next;
            if (patch->sides == mirror)
                patch->sides = partner;
            ring_remove(&patch->sides, mirror);
            pool_delete(mesh_pool, mirror);
            --patch->side_count;
            partner->pair = side->pair;
            partner->length = side->length;
            partner->segments = side->segments;
            link_partners(side, partner);
        } else if (partner && partner->partner == second) {
            // The partner is in another patch: only its link is turned back here, and its own
            // halves merge when that patch undoes its split.
            partner->partner = side;
        }
    }
}

bool split_boundary_chords(Patch *patch)
{
    Mesh *mesh = patch->mesh;
    ParamVertex *p = patch->params;
    HalfEdge *g = wedge_start(p);
    do {
        // Visits the wedge's inner edges. One that ends at a cut vertex joins two boundary
        // vertices through the interior and is split at its middle.
        for (; g != p->boundary; g = rotate_next(g))
            if (target(g)->cut_valence && !split_edge(mesh, g, patch, patch, 0.5, nullptr))
                return false;
        // The half-edge after an incoming boundary half-edge is the next vertex's wedge start, so
        // no new search is needed.
        g = p->boundary->next;
        p = g->param;
    } while (p != patch->params);
    return true;
}

// Interior vertices come first, then the boundary: with 12 vertices, 8 of them on the boundary,
// they get 0 to 3 and 4 to 11. This relies on the boundary_count left by build_sides.
void number_param_vertices(Patch *patch)
{
    uint32_t interior = 0;
    uint32_t boundary = patch->param_count - patch->boundary_count;
    ring_for_each(patch->params, [&](ParamVertex *p) { p->id = p->boundary ? boundary++ : interior++; });
}

// The mesh takes ownership and must hold no patches yet, since its pointer is overwritten. The
// next links form a circle, so a single patch points to itself.
bool create_patches(Mesh *mesh, uint32_t count)
{
    auto *patches = static_cast<Patch *>(heap_calloc(count, sizeof(Patch)));
    if (!patches)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        patches[i].id = i;
        patches[i].mesh = mesh;
        patches[i].next = &patches[(i + 1) % count];
    }
    mesh->patches = patches;
    mesh->num_patches = count;
    return true;
}

ParamVertex *new_param_vertex(Patch *patch, Vertex *vertex, HalfEdge *boundary, double u, double v)
{
    ParamVertex *p = patch_new_param_vertex(patch);
    if (p) {
        p->u = u;
        p->v = v;
        p->vertex = vertex;
        p->boundary = boundary;
    }
    return p;
}

// Failing to find four corners is no error, so that result is ignored. Numbering comes last
// because it needs the final param_count.
bool finish_patch(Patch *patch)
{
    select_corners_from_subset(patch);
    if (!split_boundary_chords(patch))
        return false;
    number_param_vertices(patch);
    return true;
}

void finish_cut(Mesh *mesh)
{
    mesh->splits_at_cut = mesh->splits.count;
    mesh->export_slot_mask = 0;
}

void abandon_cut(Mesh *mesh)
{
    // Without patches only the marks on corners and vertices need resetting. The faces reach every
    // marked vertex, since each vertex of a face starts one of its half-edges.
    if (mesh->num_patches) {
        cut_clear(mesh);
        return;
    }
    ring_for_each(mesh->faces, [](Face *face) {
        face_for_each_half_edge(face, [](HalfEdge *h) {
            h->param = nullptr;
            h->vertex->cut_valence = 0;
        });
    });
}
