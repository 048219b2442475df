/*
 * Divides patch boundaries into sides and pairs the two sides that lie along the same cut. The
 * rebuild walks the patches in turn with one table indexed by edge id, so a side can find a
 * partner met earlier in its own or another patch. Splitting a side records it on the patch's
 * list, and undoing pops that list. Setting lengths after a split is left to the caller, while
 * undoing adds them up again.
 */
#include "sx_patch_sides.h"

#include <algorithm>
#include <iterator>

#include "sx_common.h"
#include "sx_patch.h"

namespace {

bool is_corner(const Patch *patch, const ParamVertex *p)
{
    return std::find(std::begin(patch->corners), std::end(patch->corners), p) != std::end(patch->corners);
}

// A zeroed side record, or null.
PatchSide *side_init(void *block, Patch *patch, ParamVertex *start)
{
    auto *side = static_cast<PatchSide *>(block);
    if (side) {
        side->patch = patch;
        side->start = start;
    }
    return side;
}

PatchSide *side_alloc(Patch *patch, ParamVertex *start) { return side_init(pool_new<PatchSide>(mesh_pool), patch, start); }

// Builds one patch's sides, their records taken from `run`; side_of_edge holds, per edge id, a
// closed side entered under its last half-edge, so that the side running back along the same
// cut finds it.
bool build_sides(Patch *patch, PatchSide **side_of_edge, PoolRun *run)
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
        // A side over edges 4, 7, 9 is entered under 9; the side coming back runs 9, 7, 4 and
        // finds it at its first edge. With no face across, no side can come back.
        if (twin_of(last)->face)
            side_of_edge[edge_of(last)->id] = current;
        current = nullptr;
    };
    // The head vertex starts a side wherever this boundary passes it, so the walk opens with a
    // side and a partner in the same patch breaks at the same place.
    const Vertex *head_vertex = patch->params->vertex;
    ParamVertex *p = patch->params;
    do {
        HalfEdge *h = p->boundary;
        const Vertex *x = p->vertex;
        // A fixed corner always starts a side, also at a vertex with only two cut edges (a
        // vertex of degree 2 under the subdivision cutter).
        bool inside = x->cut_valence == 2 && !(x->subset_flags & kExactMappingFlag) && x != head_vertex &&
                      !(patch->corners_fixed && is_corner(patch, p));
        if (inside) {
            if (current)
                current->length += edge_of(h)->length;
        } else {
            close_current();
            PatchSide *side = side_init(pool_run_calloc(run), patch, p);
            if (!side)
                return false;
            side->id = patch->side_count++;
            ring_append(&patch->sides, side);
            if (PatchSide *found = side_of_edge[edge_of(h)->id]) {
                // The partner has already measured this cut, so its length is copied, and current
                // stays null to keep the vertices inside from adding more. The pair number is
                // shared only within one patch.
                link_partners(side, found);
                side->pair = found->patch == patch ? found->pair : patch->pair_count++;
                side->length = found->length;
                patch->boundary_length += side->length;
            } else {
                side->pair = patch->pair_count++;
                side->length = edge_of(h)->length;
                current = side;
            }
        }
        ++patch->boundary_count;
        last = h;
        p = next_boundary_param(p);
    } while (p != patch->params);
    // The walk ends on reaching the head again without visiting it, so the last side is still open
    // here.
    close_current();
    return true;
}

// The parameter vertex across the cut from boundary vertex p, at the same mesh vertex.

} // namespace

void link_partners(PatchSide *a, PatchSide *b)
{
    a->partner = b;
    b->partner = a;
}

// The twin ends at p's mesh vertex, so the half-edge after it starts there and carries the
// parameter vertex of the other side.
ParamVertex *param_across(const ParamVertex *p) { return twin_of(p->boundary)->next->param; }


bool build_patch_sides(Mesh *mesh)
{
    auto **side_of_edge = static_cast<PatchSide **>(heap_calloc(mesh->num_edges, sizeof(PatchSide *)));
    if (!side_of_edge)
        return false;
    // The sides of all patches are made a pool chunk at a time.
    PoolRun run = pool_run(mesh_pool, sizeof(PatchSide));
    bool complete = true;
    for (uint32_t i = 0; i < mesh->num_patches && complete; ++i)
        complete = build_sides(&mesh->patches[i], side_of_edge, &run);
    pool_run_finish(&run);
    heap_free(side_of_edge);
    return complete;
}

bool split_side(Patch *patch, PatchSide *side, ParamVertex *p)
{
    if (p == side->start || p == side->next->start)
        return false;
    PatchSide *partner = side->partner;
    bool mirrored = partner && partner->patch == patch;
    PatchSide *second = side_alloc(patch, p);
    PatchSide *mirror = mirrored ? side_alloc(patch, param_across(p)) : nullptr;
    // Nothing is linked until the records and the list entry exist, so a false return leaves the
    // sides as they were.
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
        // Partners run in opposite directions: with A split into A1, A2 and B into B1, B2, A1
        // pairs with B2 and A2 with B1. One mirrored split thus adds two sides but one pair.
        mirror->id = patch->side_count++;
        mirror->pair = side->pair;
        ring_insert_before(partner->next, mirror);
        link_partners(mirror, side);
        link_partners(partner, second);
        partner->pair = second->pair;
    }
    return true;
}

void undo_side_splits(Patch *patch, int64_t count)
{
    if (count < 0 || count > static_cast<int64_t>(patch->side_splits.count))
        count = patch->side_splits.count;
    for (; count > 0; --count) {
        // Going newest first makes side->next the half that this split made: 10 split into 4 and
        // 6, then 6 into 2 and 4, goes back to 4 and 6, then to 10.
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
            // A partner in another patch may have been split too, on that patch's own list. Once
            // both splits are undone, this step has run on either side and the two original sides
            // are partners again.
            partner->partner = side;
        }
    }
}
