#include "sx_boundary.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "sx_mesh.h"
#include "sx_parameterizer.h"
#include "sx_patch.h"
#include "sx_patch_corners.h"
#include "sx_patch_sides.h"
#include "sx_split.h"

namespace {

// Direction of each square side, which starts at the square corner of the same number.
constexpr int kSideDirection[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

// Work space of one mapping.
struct Mapping {
    Patch *patch;
    int n;                     // intervals per square side
    double epsilon;
    PatchSide **pair_entry;    // per pair number: the side that fixed the pair's segments
    double *pair_length;       // per pair number: the side length before corner placement
    PatchSide **adjustable;    // sides whose segments a pass may change
    uint32_t adjustable_count;
    uint32_t *counted_in_pass; // per side id: pass number + 1 in which the side was counted
    double first_ratio;
    bool have_first_ratio;
};

int64_t round_half_up(double x)
{
    double floor = std::floor(x);
    return static_cast<int64_t>(x - floor >= 0.5 ? floor + 1.0 : floor);
}

// The side that starts at p, or null.
PatchSide *side_starting_at(const Patch *patch, const ParamVertex *p)
{
    PatchSide *s = patch->sides;
    for (uint32_t k = 0; k < patch->side_count; ++k, s = s->next)
        if (s->start == p)
            return s;
    return nullptr;
}

bool partner_counted(const Mapping &map, const PatchSide *side, uint32_t pass)
{
    const PatchSide *partner = side->partner;
    return partner && partner->patch == map.patch && map.counted_in_pass[partner->id] == pass + 1;
}

// Gives every side from `first` up to the side starting at `end` its number of intervals so that
// they add up to `total`. False when no whole-number distribution was found.
bool distribute(Mapping &map, PatchSide *first, const ParamVertex *end, int64_t total, double length, uint32_t pass)
{
    Patch *patch = map.patch;
    map.adjustable_count = 0;
    if (!map.have_first_ratio) {
        map.first_ratio = total / length;
        map.have_first_ratio = true;
    }
    PatchSide *s = first;
    uint32_t walked = 0;
    do {
        if (++walked > patch->side_count)
            return false;  // the end point starts no side
        PatchSide *entry = map.pair_entry[s->pair];
        if (!entry) {
            double ratio = total >= 1 && length > 0.0 ? total / length : map.first_ratio;
            double x = s->length * ratio;
            if (!std::isfinite(x))
                return false;
            // No side can take more than the whole perimeter.
            s->segments = static_cast<int32_t>(round_half_up(std::clamp(x, 1.0, 4.0 * map.n)));
            map.pair_entry[s->pair] = s;
            map.adjustable[map.adjustable_count++] = s;
        } else {
            s->segments = entry->segments;
        }
        map.counted_in_pass[s->id] = pass + 1;
        total -= s->segments;
        length -= s->length;
        s = s->next;
    } while (s->start != end);
    if (total == 0)
        return true;

    int step = total > 0 ? 1 : -1;
    uint32_t count = map.adjustable_count;
    if (count == 0)
        return false;
    std::stable_sort(map.adjustable, map.adjustable + count,
                     [](const PatchSide *a, const PatchSide *b) { return a->segments > b->segments; });
    uint32_t skipped = 0;
    for (uint32_t k = 0; total != 0; k = (k + 1) % count) {
        PatchSide *side = map.adjustable[k];
        // A partner counted in this pass moves with the side; one counted later copies it then.
        bool paired = partner_counted(map, side, pass);
        if (side->segments + step == 0 || (paired && std::llabs(total) < 2)) {
            if (++skipped >= count)
                return false;
            continue;
        }
        skipped = 0;
        side->segments += step;
        total -= step;
        if (paired) {
            side->partner->segments += step;
            total -= step;
        }
    }
    return true;
}

// Share of an edge within which a corner snaps to the edge's end instead of splitting it.
constexpr double kCornerSnap = 0.1;

// Splits a side at grid position t (a is the side's start): at a vertex within epsilon of t, or
// at a new vertex inserted on the edge that passes t. Returns the corner vertex, null when memory ran out.
ParamVertex *place_corner(Mapping &map, PatchSide *s, int64_t a, int64_t t)
{
    Patch *patch = map.patch;
    double per_length = s->segments / s->length;
    ParamVertex *end = s->next->start;
    ParamVertex *p = s->start;
    double l = 0.0;
    for (;;) {
        HalfEdge *h = p->boundary;
        double edge_length = edge_of(h)->length;
        double reach = a + (l + edge_length) * per_length;
        if (reach > t + map.epsilon) {
            double over = reach - t;
            double fraction = 1.0 - over / (edge_length * per_length);
            // A corner just short of a vertex inside the side moves onto it: a split that
            // close would leave a sliver triangle, whose coordinates collide in float.
            ParamVertex *following = next_boundary_param(p);
            if (fraction >= 1.0 - kCornerSnap && following != end) {
                l += edge_length;
                p = following;
                break;
            }
            if (fraction <= kCornerSnap && p != s->start)
                break;
            Patch *other = s->partner ? s->partner->patch : nullptr;
            if (!split_edge(patch->mesh, h, patch, other, fraction, nullptr))
                return nullptr;
            l += edge_of(h)->length;
            p = next_boundary_param(p);
            break;
        }
        l += edge_length;
        p = next_boundary_param(p);
        if (std::fabs(reach - t) <= map.epsilon)
            break;
        if (p == end)
            return nullptr;  // rounding left the corner beyond the side
    }
    if (split_side(patch, s, p)) {
        PatchSide *second = s->next;
        second->segments = static_cast<int32_t>(s->segments + a - t);
        second->length = s->length - l;
        s->segments = static_cast<int32_t>(t - a);
        s->length = l;
        for (PatchSide *half : {s, second})
            if (PatchSide *partner = half->partner; partner && partner->patch == patch) {
                partner->segments = half->segments;
                partner->length = half->length;
            }
    } else if (p != end) {
        return nullptr;
    }
    return p;
}

// Corners at grid positions 0, n, 2n, 3n; sides are split where a corner falls inside one.
bool place_corners(Mapping &map)
{
    Patch *patch = map.patch;
    int64_t n = map.n;
    patch->corners[0] = patch->params;
    int64_t a = 0, t = n;
    PatchSide *s = patch->sides;
    do {
        if (t < 4 * n && t < a + s->segments) {
            ParamVertex *corner = place_corner(map, s, a, t);
            if (!corner)
                return false;
            patch->corners[t / n] = corner;
            t += n;
        } else if (t < 4 * n && a + s->segments == t) {
            patch->corners[t / n] = s->next->start;
            t += n;
        }
        a += s->segments;
        s = s->next;
    } while (s != patch->sides);
    return t == 4 * n;
}

void set_grid_point(ParamVertex *p, double s, int n)
{
    int q = std::min(static_cast<int>(std::floor(s / n)), 3);
    double o = s - static_cast<double>(q) * n;
    p->u = (kUnitSquareCorners[q][0] * n + o * kSideDirection[q][0]) / n;
    p->v = (kUnitSquareCorners[q][1] * n + o * kSideDirection[q][1]) / n;
}

// Boundary coordinates: side starts on exact grid points, the vertices between by arc length.
void assign_coordinates(const Mapping &map)
{
    const Patch *patch = map.patch;
    int n = map.n;
    int64_t a = 0;
    PatchSide *s = patch->sides;
    do {
        int q = static_cast<int>(a / n);
        int o = static_cast<int>(a % n);
        s->start->u = static_cast<double>(kUnitSquareCorners[q][0] * n + o * kSideDirection[q][0]) / n;
        s->start->v = static_cast<double>(kUnitSquareCorners[q][1] * n + o * kSideDirection[q][1]) / n;
        double per_length = s->length > 0.0 ? s->segments / s->length : 0.0;
        double l = 0.0;
        for (ParamVertex *p = s->start; next_boundary_param(p) != s->next->start;) {
            l += edge_of(p->boundary)->length;
            p = next_boundary_param(p);
            set_grid_point(p, static_cast<double>(a) + l * per_length, n);
        }
        a += s->segments;
        s = s->next;
    } while (s != patch->sides);
}

// Boundary length between consecutive corners.
void measure_square_sides(Patch *patch)
{
    for (double &length : patch->square_side_length)
        length = 0.0;
    int k = 0;
    ParamVertex *p = patch->corners[0];
    do {
        patch->square_side_length[k] += edge_of(p->boundary)->length;
        p = next_boundary_param(p);
        if (k < 3 && p == patch->corners[k + 1])
            ++k;
    } while (p != patch->corners[0]);
}

bool mapping_alloc(Mapping &map, Patch *patch, int n)
{
    uint32_t pairs = 0;
    uint32_t side_ids = 0;
    PatchSide *s = patch->sides;
    for (uint32_t k = 0; k < patch->side_count; ++k, s = s->next) {
        pairs = std::max(pairs, s->pair + 1);
        side_ids = std::max(side_ids, s->id + 1);
    }
    map = Mapping{};
    map.patch = patch;
    map.n = n;
    map.epsilon = n * 1e-9;
    map.pair_entry = static_cast<PatchSide **>(heap_calloc(pairs, sizeof(PatchSide *)));
    map.pair_length = static_cast<double *>(heap_calloc(pairs, sizeof(double)));
    map.adjustable = static_cast<PatchSide **>(heap_calloc(patch->side_count, sizeof(PatchSide *)));
    map.counted_in_pass = static_cast<uint32_t *>(heap_calloc(side_ids, sizeof(uint32_t)));
    return map.pair_entry && map.pair_length && map.adjustable && map.counted_in_pass;
}

void mapping_free(Mapping &map)
{
    heap_free(map.pair_entry);
    heap_free(map.pair_length);
    heap_free(map.adjustable);
    heap_free(map.counted_in_pass);
}

BoundaryMapping run_mapping(Mapping &map)
{
    Patch *patch = map.patch;
    int n = map.n;
    if (!patch->corners_fixed) {
        for (ParamVertex *&corner : patch->corners)
            corner = nullptr;
        PatchSide *s = patch->sides;
        for (uint32_t k = 0; k < patch->side_count; ++k, s = s->next)
            map.pair_length[s->pair] = s->length;
        if (!distribute(map, patch->sides, patch->sides->start, 4 * int64_t{n}, patch->boundary_length, 0))
            return BoundaryMapping::resolution_too_small;
        if (!place_corners(map))
            return BoundaryMapping::out_of_memory;
        // A corner split of an edge whose face has its third corner on the boundary too (a
        // patch of one triangle) leaves a triangle whose corners lie on one side of the square.
        uint32_t params = patch->param_count;
        if (!split_boundary_chords(patch))
            return BoundaryMapping::out_of_memory;
        if (patch->param_count != params)
            number_param_vertices(patch);
    } else {
        for (uint32_t q = 0; q < 4; ++q) {
            PatchSide *first = side_starting_at(patch, patch->corners[q]);
            if (!first || !distribute(map, first, patch->corners[(q + 1) % 4], n, patch->square_side_length[q], q))
                return BoundaryMapping::resolution_too_small;
        }
    }
    assign_coordinates(map);
    return BoundaryMapping::mapped;
}

} // namespace

BoundaryMapping map_boundary(const ParameterizerState *state, Patch *patch)
{
    int resolution = state->resolution;
    if (patch->has_params && patch->param_resolution == resolution)
        return BoundaryMapping::mapped;
    // Interval counts are 32-bit: the perimeter's 4 (R - 1) intervals must fit.
    if (resolution - 1 > INT32_MAX / 4)
        return BoundaryMapping::resolution_too_small;
    int64_t splits_before = patch->side_splits.count;
    Mapping map;
    if (!mapping_alloc(map, patch, resolution - 1)) {
        mapping_free(map);
        return BoundaryMapping::out_of_memory;
    }
    BoundaryMapping result = run_mapping(map);
    if (!patch->corners_fixed) {
        undo_side_splits(patch, static_cast<int64_t>(patch->side_splits.count) - splits_before);
        PatchSide *s = patch->sides;
        for (uint32_t k = 0; k < patch->side_count; ++k, s = s->next)
            s->length = map.pair_length[s->pair];
        if (result == BoundaryMapping::mapped)
            measure_square_sides(patch);
    }
    mapping_free(map);
    if (result != BoundaryMapping::mapped)
        return result;
    patch->param_resolution = resolution;
    patch->param_area = 1.0;
    return BoundaryMapping::mapped;
}
