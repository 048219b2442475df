/*
 * Tests parameter triangles with an orientation predicate, once on the double coordinates and once
 * on the same coordinates rounded to float. The patch's own direction comes first, from its
 * boundary loop. Each face's sign is then multiplied by it, so a positive sign means agreement
 * even in a mirrored map.
 */
#include "sx_map_check.h"

#include "sx_mesh.h"
#include "sx_vector.h"

namespace {

double as_float(double x) { return static_cast<double>(static_cast<float>(x)); }

// The exact orientation of a face's parameter triangle relative to the patch's, in double
// precision and as floats.
struct FaceSigns {
    int exact;
    int rounded;
};

FaceSigns face_signs(const Face *face, int orientation)
{
    const ParamVertex *a = face->half_edge->param;
    const ParamVertex *b = face->half_edge->next->param;
    const ParamVertex *c = face->half_edge->prev->param;
    int exact = orientation2d(a->u, a->v, b->u, b->v, c->u, c->v);
    int rounded = orientation2d(as_float(a->u), as_float(a->v), as_float(b->u), as_float(b->v), as_float(c->u),
                                as_float(c->v));
    return FaceSigns{orientation * exact, orientation * rounded};
}

} // namespace

int param_orientation(const Patch *patch)
{
    const ParamVertex *first = patch->params;
    if (!first || !first->boundary)
        return 1;
    // Shoelace sum: the square (0,0), (1,0), (1,1), (0,1) adds 0 + 1 + 1 + 0 = 2, giving 1. A zero
    // sum also gives 1, and boundary_count ends a walk that never returns to its start.
    double twice_area = 0.0;
    const ParamVertex *p = first;
    uint32_t walked = 0;
    do {
        const ParamVertex *q = p->boundary->next->param;
        twice_area += p->u * q->v - q->u * p->v;
        p = q;
    } while (p != first && ++walked < patch->boundary_count);
    return twice_area < 0.0 ? -1 : 1;
}

bool face_is_faulty(const Face *face, int orientation)
{
    FaceSigns signs = face_signs(face, orientation);
    return signs.exact <= 0 || signs.rounded <= 0;
}

MapFaults patch_map_faults(const Patch *patch)
{
    MapFaults faults{};
    int orientation = param_orientation(patch);
    patch_for_each_face(patch, [&](Face *face) {
        FaceSigns signs = face_signs(face, orientation);
        faults.folded += signs.exact < 0;
        faults.degenerate += signs.exact == 0;
        faults.folded_float += signs.rounded < 0;
        faults.degenerate_float += signs.rounded == 0;
        // A face folded in both precisions raises folded and folded_float but counts once here.
        faults.faulty += signs.exact <= 0 || signs.rounded <= 0;
    });
    return faults;
}
