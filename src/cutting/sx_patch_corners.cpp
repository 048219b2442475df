/*
 * Settles where a patch's four corners lie, then readies its interior for numbering. Corners come
 * either from boundary coordinates that already trace the unit square or from flagged mesh
 * vertices; the second way keeps corners set earlier and otherwise also breaks sides at the new
 * ones, so the sides must be built by then. Finding corners either way moves params to corner 0.
 * Chord splits change the vertex counts that numbering relies on, so they run before it.
 */
#include "sx_patch_corners.h"

#include <cmath>

#include "sx_common.h"
#include "sx_patch.h"
#include "sx_patch_sides.h"
#include "sx_split.h"
#include "sx_vector.h"

namespace {

// Compared with a squared distance, so a vertex passes within 0.001 of a corner, the same reach as
// kSideTolerance.
constexpr double kCornerDistance = 1e-6;
constexpr double kSideTolerance = 0.001;

double corner_distance(const ParamVertex *p, int corner)
{
    const double uv[2] = {p->u, p->v};
    return distance2d_squared(uv, kUnitSquareCorners[corner]);
}

void clear_corners(Patch *patch)
{
    for (ParamVertex *&corner : patch->corners)
        corner = nullptr;
}

// The first corner of p's wedge: the outgoing half-edge that follows the incoming boundary
// half-edge.
HalfEdge *wedge_start(const ParamVertex *p)
{
    HalfEdge *g = p->boundary;
    // A half-edge lies on the patch boundary when its own parameter vertex names it, so the turn
    // stops once the half-edge coming in is such a one.
    while (g->prev->param->boundary != g->prev)
        g = rotate_counterclockwise(g);
    return g;
}


} // namespace

bool detect_square_corners(Patch *patch)
{
    clear_corners(patch);
    ParamVertex *p = patch->params;
    ParamVertex *corner0 = nullptr;
    double previous = 0.0;
    do {
        double d = corner_distance(p, 0);
        // The distance grows again past (0,0), so corner0 is settled and p is beyond it, which
        // shows the direction: p at (0.5,0) is nearer (1,0) than (0,1) and gives step 1.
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
    int target = (4 + step) % 4;
    bool target_found = false;
    previous = corner_distance(p, target);
    bool proper = true;
    for (;;) {
        double d = corner_distance(p, target);
        if (d <= previous) {
            if (p == corner0)
                break;
            // The coordinate that stays constant on the side towards the target.
            int constant = (target % 2 == 1) == (step == 1) ? 1 : 0;
            // With step 1 and target 1 the side runs from (0,0) to (1,0), so v must stay within
            // 0.001 of 0; with step -1 and target 3 it is u that must.
            double value = constant ? p->v : p->u;
            if (std::fabs(value - kUnitSquareCorners[target][constant]) > kSideTolerance) {
                proper = false;
                break;
            }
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
            // p stays where it is and is measured again against the next corner; with step -1 the
            // targets run 3, 2, 1, 0.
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

bool select_corners_from_subset(Patch *patch)
{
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
    if (count != 4) {
        clear_corners(patch);
        return false;
    }

    // The vertex at params already starts a side, so when it is corner 0 the search begins with
    // corner 1.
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
            PatchSide *partner = side->partner;
            if (split_side(patch, side, p)) {
                PatchSide *second = side->next;
                // A side of length 10 with the corner 4 along it becomes 4 and 6. The partner runs
                // the other way, so its first half gets 6 and its second 4.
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
        double length = edge_of(p->boundary)->length;
        running += length;
        if (i > 0)
            patch->square_side_length[i - 1] += length;
        p = next_boundary_param(p);
    }
    // The walk stops at corner 3, so the last length is the remainder: a boundary of 10 with 2, 3
    // and 2 measured leaves 3.
    patch->square_side_length[3] = patch->boundary_length - patch->square_side_length[0] -
                                   patch->square_side_length[1] - patch->square_side_length[2];
    patch->corners_fixed = true;
    patch->params = patch->corners[0];
    patch->sides = head;
    return true;
}

bool split_boundary_chords(Patch *patch)
{
    Mesh *mesh = patch->mesh;
    ParamVertex *p = patch->params;
    HalfEdge *g = wedge_start(p);
    do {
        // The midpoint of a chord gets cut valence 0, so the chord is not split again when the
        // walk reaches its other end.
        for (; g != p->boundary; g = rotate_clockwise(g))
            if (target(g)->cut_valence && !split_edge(mesh, g, patch, patch, 0.5, nullptr))
                return false;
        g = p->boundary->next;
        p = g->param;
    } while (p != patch->params);
    return true;
}

void number_param_vertices(Patch *patch)
{
    uint32_t interior = 0;
    // With 10 parameter vertices, 6 of them on the boundary, interior ids are 0 to 3 and boundary
    // ids 4 to 9.
    uint32_t boundary = patch->param_count - patch->boundary_count;
    ring_for_each(patch->params, [&](ParamVertex *p) { p->id = p->boundary ? boundary++ : interior++; });
}
