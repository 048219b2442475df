#include "sx_param_augment.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "sx_boundary.h"
#include "sx_common.h"
#include "sx_containers.h"
#include "sx_map_check.h"
#include "sx_mesh.h"
#include "sx_param_linear.h"
#include "sx_param_stretch.h"
#include "sx_parameterizer.h"
#include "sx_patch.h"
#include "sx_patch_corners.h"
#include "sx_patch_sides.h"
#include "sx_stretch.h"

namespace {

struct SavedParam {
    ParamVertex *param;
    uint32_t id;
    double u, v, stretch;
};

struct SavedSide {
    PatchSide *side;
    int32_t segments;
    double length;
};

// Everything an extension may change, taken before it starts.
struct Snapshot {
    uint32_t splits;
    uint32_t side_splits;
    uint32_t splits_at_cut;
    uint32_t param_count;
    uint32_t boundary_count;
    uint32_t side_count;
    uint32_t pair_count;
    double boundary_length;
    ParamVertex *params;
    PatchSide *sides;
    ParamVertex *corners[4];
    double square_side_length[4];
    double geometric_stretch[3];
    uint32_t faults;        // folded or collapsed triangles of the map
    double min_param_stretch;
    double max_param_stretch;
    SXenum param_stretch_metric;
    double param_area;
    int32_t param_resolution;
    SavedParam *saved_params;
    uint32_t saved_param_capacity;
    SavedSide *saved_sides;
    uint32_t saved_side_capacity;
};

// A path vertex split by the slit: its first parameter vertex keeps one side, the second takes
// the other.
struct SlitVertex {
    Vertex *vertex;
    ParamVertex *first;
    ParamVertex *second;
};

// How far an extension got, so that it can be taken back from any point.
struct Extension {
    Vertex *attachment;     // its cut valence was raised
    ParamVertex *attach_param;
    ParamVertex *attach_copy;
    PatchSide *side_a;
    PatchSide *side_b;
    Vertex *tip;            // its parameter vertex became a boundary one
    ParamVertex *tip_param;
    uint32_t slit_count;
};

// Work space kept across the extensions.
struct Augment {
    const ParamRun *run;
    Patch *patch;
    SXenum metric;
    Heap heap;
    double *distance;       // per vertex id
    double *cut_distance;   // per vertex id: along the edges to the nearest cut vertex
    HalfEdge **predecessor; // per vertex id: the path half-edge that reaches the vertex
    uint32_t vertex_capacity;
    Vertex **path;          // from the tip to the attachment vertex
    SlitVertex *slit;
    Snapshot snapshot;
};

template <class T> bool grow(T **array, uint32_t *capacity, uint32_t needed)
{
    if (needed <= *capacity)
        return true;
    void *grown = heap_realloc(*array, static_cast<size_t>(needed) * sizeof(T));
    if (!grown)
        return false;
    *array = static_cast<T *>(grown);
    *capacity = needed;
    return true;
}

// The per-vertex arrays of the path search, for the mesh's current vertex count.
bool reserve_vertex_arrays(Augment &work, uint32_t needed)
{
    uint32_t c = work.vertex_capacity;
    uint32_t capacity[5] = {c, c, c, c, c};
    bool ok = grow(&work.distance, &capacity[0], needed) && grow(&work.predecessor, &capacity[1], needed) &&
              grow(&work.path, &capacity[2], needed) && grow(&work.slit, &capacity[3], needed) &&
              grow(&work.cut_distance, &capacity[4], needed);
    if (ok)
        work.vertex_capacity = std::max(work.vertex_capacity, needed);
    return ok;
}

bool take_snapshot(Augment &work)
{
    Patch *patch = work.patch;
    Mesh *mesh = patch->mesh;
    Snapshot &s = work.snapshot;
    if (!grow(&s.saved_params, &s.saved_param_capacity, patch->param_count) ||
        !grow(&s.saved_sides, &s.saved_side_capacity, patch->side_count))
        return false;
    s.splits = mesh->splits.count;
    s.side_splits = patch->side_splits.count;
    s.splits_at_cut = mesh->splits_at_cut;
    s.param_count = patch->param_count;
    s.boundary_count = patch->boundary_count;
    s.side_count = patch->side_count;
    s.pair_count = patch->pair_count;
    s.boundary_length = patch->boundary_length;
    s.params = patch->params;
    s.sides = patch->sides;
    for (int k = 0; k < 4; ++k) {
        s.corners[k] = patch->corners[k];
        s.square_side_length[k] = patch->square_side_length[k];
    }
    for (int k = 0; k < 3; ++k)
        s.geometric_stretch[k] = patch->geometric_stretch[k];
    s.faults = patch_map_faults(patch).faulty;
    s.min_param_stretch = patch->min_param_stretch;
    s.max_param_stretch = patch->max_param_stretch;
    s.param_stretch_metric = patch->param_stretch_metric;
    s.param_area = patch->param_area;
    s.param_resolution = patch->param_resolution;
    uint32_t k = 0;
    ring_for_each(patch->params, [&](ParamVertex *p) { s.saved_params[k++] = SavedParam{p, p->id, p->u, p->v, p->stretch}; });
    PatchSide *side = patch->sides;
    for (k = 0; k < patch->side_count; ++k, side = side->next)
        s.saved_sides[k] = SavedSide{side, side->segments, side->length};
    return true;
}

// Gives every outgoing half-edge of v that carries `from` the parameter vertex `to`.
void hand_back(Vertex *v, ParamVertex *from, ParamVertex *to)
{
    HalfEdge *start = v->half_edge;
    HalfEdge *o = start;
    do {
        if (o->face && o->param == from)
            o->param = to;
        o = rotate_clockwise(o);
    } while (o != start);
}

void take_back(Augment &work, const Extension &ext)
{
    Patch *patch = work.patch;
    Mesh *mesh = patch->mesh;
    const Snapshot &s = work.snapshot;
    undo_splits(mesh, static_cast<int64_t>(mesh->splits.count) - s.splits);
    mesh->splits_at_cut = s.splits_at_cut;

    if (ext.tip) {
        ext.tip->cut_valence = 0;
        ext.tip_param->boundary = nullptr;
    }
    for (uint32_t k = ext.slit_count; k-- > 0;) {
        const SlitVertex &x = work.slit[k];
        x.vertex->cut_valence = 0;
        x.first->boundary = nullptr;
        hand_back(x.vertex, x.second, x.first);
        patch_release_param_vertex(patch, x.second);
    }
    if (ext.attach_copy) {
        hand_back(ext.attachment, ext.attach_copy, ext.attach_param);
        patch_release_param_vertex(patch, ext.attach_copy);
    }
    if (ext.attachment)
        --ext.attachment->cut_valence;
    for (PatchSide *side : {ext.side_b, ext.side_a})
        if (side) {
            ring_remove(&patch->sides, side);
            pool_delete(mesh_pool, side);
        }
    undo_side_splits(patch, static_cast<int64_t>(patch->side_splits.count) - s.side_splits);

    patch->param_count = s.param_count;
    patch->boundary_count = s.boundary_count;
    patch->side_count = s.side_count;
    patch->pair_count = s.pair_count;
    patch->boundary_length = s.boundary_length;
    patch->params = s.params;
    patch->sides = s.sides;
    for (int k = 0; k < 4; ++k) {
        patch->corners[k] = s.corners[k];
        patch->square_side_length[k] = s.square_side_length[k];
    }
    for (uint32_t k = 0; k < s.side_count; ++k) {
        s.saved_sides[k].side->segments = s.saved_sides[k].segments;
        s.saved_sides[k].side->length = s.saved_sides[k].length;
    }
    for (uint32_t k = 0; k < s.param_count; ++k) {
        const SavedParam &saved = s.saved_params[k];
        saved.param->id = saved.id;
        saved.param->u = saved.u;
        saved.param->v = saved.v;
        saved.param->stretch = saved.stretch;
    }
    for (int k = 0; k < 3; ++k)
        patch->geometric_stretch[k] = s.geometric_stretch[k];
    patch->param_area = s.param_area;
    patch->param_resolution = s.param_resolution;
    set_patch_stretch_range(patch, s.min_param_stretch, s.max_param_stretch, s.param_stretch_metric);
    mesh->export_slot_mask = 0;
}

// Conformal map onto the unit disk: the boundary on the circle by arc length, the interior by
// mean-value weights.
void map_to_disk(Augment &work)
{
    Patch *patch = work.patch;
    double arc = 0.0;
    ParamVertex *p = patch->params;
    do {
        double phi = patch->boundary_length > 0.0 ? 2.0 * std::numbers::pi * arc / patch->boundary_length : 0.0;
        p->u = std::cos(phi);
        p->v = std::sin(phi);
        arc += edge_of(p->boundary)->length;
        p = next_boundary_param(p);
    } while (p != patch->params);
    patch->param_area = std::numbers::pi;
    patch->param_resolution = -1;
    linear_parameterize(work.run, patch, SX_MEAN_VALUE);
}

// The interior corner of the worst face farthest from the disk's centre, or null.
Vertex *find_tip(Augment &work)
{
    Face *face = patch_stretch(work.patch, work.metric, false, false, work.run->state->area_weight);
    if (!face)
        return nullptr;
    Vertex *tip = nullptr;
    double farthest = -1.0;
    face_for_each_half_edge(face, [&](HalfEdge *h) {
        const ParamVertex *p = h->param;
        double r = p->u * p->u + p->v * p->v;
        if (!p->boundary && r > farthest) {
            farthest = r;
            tip = h->vertex;
        }
    });
    return tip;
}

// Fills cut_distance with the length of the shortest edge path from each vertex to the cut.
bool measure_cut_distances(Augment &work)
{
    Mesh *mesh = work.patch->mesh;
    if (!reserve_vertex_arrays(work, mesh->num_vertices))
        return false;
    heap_clear(&work.heap);
    bool ok = true;
    ring_for_each(mesh->vertices, [&](Vertex *v) {
        bool on_cut = v->cut_valence != 0;
        work.cut_distance[v->id] = on_cut ? 0.0 : HUGE_VAL;
        if (on_cut)
            ok = ok && heap_insert(&work.heap, v, 0.0);
    });
    while (Vertex *current = ok ? static_cast<Vertex *>(heap_extract(&work.heap, nullptr)) : nullptr) {
        HalfEdge *start = current->half_edge;
        HalfEdge *g = start;
        do {
            Vertex *x = target(g);
            double d = work.cut_distance[current->id] + edge_of(g)->length;
            if (d < work.cut_distance[x->id]) {
                work.cut_distance[x->id] = d;
                ok = ok && heap_insert(&work.heap, x, d);
            }
            g = rotate_clockwise(g);
        } while (g != start);
    }
    return ok;
}

// Folded and collapsed triangles stretch without bound, so where the disk map has them the
// worst place is among them: the interior corner of such a triangle farthest from the cut
// along the surface, the far end of the region the map collapses, found whatever the order of
// the faces. Null when no triangle is faulty (or memory ran out, which is reported).
Vertex *farthest_faulty_corner(Augment &work)
{
    Patch *patch = work.patch;
    int orientation = param_orientation(patch);
    bool measured = false;
    Vertex *tip = nullptr;
    double farthest = -1.0;
    patch_for_each_face(patch, [&](Face *face) {
        if (!face_is_faulty(face, orientation))
            return;
        if (!measured && !(measured = measure_cut_distances(work))) {
            report_out_of_memory(work.run);
            return;
        }
        face_for_each_half_edge(face, [&](HalfEdge *h) {
            double d = work.cut_distance[h->vertex->id];
            if (!h->param->boundary && d > farthest) {
                farthest = d;
                tip = h->vertex;
            }
        });
    });
    return tip;
}

// Shortest path over the edges from the tip to the nearest vertex on the cut; the path runs
// from work.path[0] (the tip) to work.path[length] (the attachment). Returns the edge count,
// 0 when no cut vertex is reachable or memory ran out.
uint32_t find_path(Augment &work, Vertex *tip)
{
    Mesh *mesh = work.patch->mesh;
    uint32_t needed = mesh->num_vertices;
    if (!reserve_vertex_arrays(work, needed)) {
        report_out_of_memory(work.run);
        return 0;
    }
    for (uint32_t i = 0; i < needed; ++i) {
        work.distance[i] = HUGE_VAL;
        work.predecessor[i] = nullptr;
    }
    heap_clear(&work.heap);
    work.distance[tip->id] = 0.0;
    Vertex *current = tip;
    while (current->cut_valence == 0) {
        HalfEdge *start = current->half_edge;
        HalfEdge *g = start;
        do {
            Vertex *x = target(g);
            double d = work.distance[current->id] + edge_of(g)->length;
            if (d < work.distance[x->id]) {
                work.distance[x->id] = d;
                work.predecessor[x->id] = g;
                if (!heap_insert(&work.heap, x, d)) {
                    report_out_of_memory(work.run);
                    return 0;
                }
            }
            g = rotate_clockwise(g);
        } while (g != start);
        current = static_cast<Vertex *>(heap_extract(&work.heap, nullptr));
        if (!current)
            return 0;
    }
    uint32_t length = 0;
    for (Vertex *x = current; x != tip; x = work.predecessor[x->id]->vertex)
        ++length;
    uint32_t k = length;
    for (Vertex *x = current;; x = work.predecessor[x->id]->vertex) {
        work.path[k] = x;
        if (k-- == 0)
            break;
    }
    return length;
}

// The path half-edge from path[i] to path[i + 1].
HalfEdge *path_edge(const Augment &work, uint32_t i) { return work.predecessor[work.path[i + 1]->id]; }

// Makes p_a, the attachment's boundary vertex, start a side and returns that side (null when
// memory ran out). square_side receives the square side the slit will lie on: the one that
// ends at p_a when p_a is a corner.
PatchSide *make_room(Patch *patch, ParamVertex *p_a, int *square_side)
{
    *square_side = 0;
    PatchSide *s = patch->sides;
    for (uint32_t k = 0; k < patch->side_count; ++k, s = s->next) {
        double summed = 0.0;
        ParamVertex *p = s->start;
        do {
            if (p == p_a) {
                if (p == s->start) {
                    if (p == patch->params)
                        *square_side = 3;
                    return s;
                }
                if (!split_side(patch, s, p))
                    return nullptr;
                PatchSide *second = s->next;
                second->length = s->length - summed;
                s->length = summed;
                for (PatchSide *half : {s, second})
                    if (half->partner)
                        half->partner->length = half->length;
                return second;
            }
            for (int c = 1; c < 4; ++c)
                if (p == patch->corners[c])
                    *square_side = c;
            summed += edge_of(p->boundary)->length;
            p = next_boundary_param(p);
        } while (p != s->next->start);
    }
    return nullptr;
}

PatchSide *new_side(Patch *patch, ParamVertex *start, uint32_t pair, PatchSide *before)
{
    auto *side = pool_new<PatchSide>(mesh_pool);
    if (side) {
        side->id = patch->side_count++;
        side->patch = patch;
        side->pair = pair;
        side->start = start;
        ring_insert_before(before, side);
    }
    return side;
}

// Cuts the slit from the attachment vertex along the path to the tip: new sides, a second
// parameter vertex for every path vertex but the tip, and the tip as the slit's end.
bool cut_slit(Augment &work, Extension &ext, uint32_t length, PatchSide *after, int square_side)
{
    Patch *patch = work.patch;
    Vertex *a = work.path[length];
    HalfEdge *e = path_edge(work, length - 1);
    ext.side_a = new_side(patch, nullptr, patch->pair_count, after);
    if (!ext.side_a)
        return false;
    ext.side_b = new_side(patch, nullptr, patch->pair_count, after);
    if (!ext.side_b)
        return false;
    ++patch->pair_count;
    ext.side_a->partner = ext.side_b;
    ext.side_b->partner = ext.side_a;

    ext.attach_copy = new_param_vertex(patch, a, twin_of(e), ext.attach_param->u, ext.attach_param->v);
    if (!ext.attach_copy)
        return false;
    ext.side_a->start = ext.attach_copy;
    HalfEdge *o = twin_of(e);
    for (uint32_t turns = 0;
         o->face && twin_of(o)->face && twin_of(o)->param->boundary != twin_of(o) && turns < patch->mesh->num_edges;
         ++turns, o = rotate_counterclockwise(o))
        o->param = ext.attach_copy;

    SX_DEBUG_PRINT("assemble cut path\n");
    double slit_length = 0.0;
    for (uint32_t i = length - 1; i > 0; --i) {
        Vertex *x = work.path[i];
        HalfEdge *f = path_edge(work, i);
        HalfEdge *incoming = path_edge(work, i - 1);
        ParamVertex *first = f->param;
        ParamVertex *second = new_param_vertex(patch, x, twin_of(incoming), first->u, first->v);
        if (!second)
            return false;
        work.slit[ext.slit_count++] = SlitVertex{x, first, second};
        patch->boundary_count += 2;
        slit_length += edge_of(f)->length;
        x->cut_valence = 2;
        first->boundary = f;
        for (HalfEdge *g = rotate_clockwise(f);; g = rotate_clockwise(g)) {
            g->param = second;
            if (g == twin_of(incoming))
                break;
        }
    }
    HalfEdge *first_edge = path_edge(work, 0);
    ext.tip = work.path[0];
    ext.tip_param = first_edge->param;
    ext.tip->cut_valence = 1;
    ext.tip_param->boundary = first_edge;
    patch->boundary_count += 2;
    slit_length += edge_of(first_edge)->length;
    ext.side_a->length = slit_length;
    ext.side_b->length = slit_length;
    ext.side_b->start = ext.tip_param;
    patch->boundary_length += 2 * slit_length;
    if (patch->corners_fixed)
        patch->square_side_length[square_side] += 2 * slit_length;
    patch->mesh->export_slot_mask = 0;
    return true;
}

// One extension up to its re-parameterization; true when it succeeded and lowered the stretch.
bool extend(Augment &work, Extension &ext)
{
    Patch *patch = work.patch;
    Mesh *mesh = patch->mesh;
    int m = stretch_index(work.metric);
    SX_DEBUG_PRINT("conformal parameterization\n");
    map_to_disk(work);
    SX_DEBUG_PRINT("find max stretch vertex\n");
    Vertex *tip = farthest_faulty_corner(work);
    // While the disk map collapses regions, the cut has not reached into every protrusion yet:
    // a slit into one may raise the figure until the others are open too.
    bool opening = tip != nullptr;
    if (!tip)
        tip = find_tip(work);
    if (!tip)
        return false;
    SX_DEBUG_PRINT("dijkstra\n");
    uint32_t length = find_path(work, tip);
    if (length == 0)
        return false;
    Vertex *a = work.path[length];
    ext.attachment = a;
    ++a->cut_valence;
    ext.attach_param = path_edge(work, length - 1)->next->param;
    int square_side;
    PatchSide *after = make_room(patch, ext.attach_param, &square_side);
    if (!after || !cut_slit(work, ext, length, after, square_side))
        return false;

    SX_DEBUG_PRINT("stretch minimization\n");
    if (!split_boundary_chords(patch))
        return false;
    number_param_vertices(patch);
    mesh->splits_at_cut = mesh->splits.count;
    patch->param_resolution = 0;
    BoundaryMapping mapping = map_boundary(work.run->state, patch);
    if (mapping == BoundaryMapping::out_of_memory)
        report_out_of_memory(work.run);
    if (mapping != BoundaryMapping::mapped || !minimize_stretch(work.run, patch))
        return false;
    // Fewer folded or collapsed triangles improve the map whatever its figure.
    uint32_t faults = patch_map_faults(patch).faulty;
    const Snapshot &before = work.snapshot;
    return faults < before.faults ||
           (faults == before.faults && (opening || patch->geometric_stretch[m] < before.geometric_stretch[m]));
}

void augment_free(Augment &work)
{
    heap_destroy(&work.heap);
    heap_free(work.distance);
    heap_free(work.cut_distance);
    heap_free(work.predecessor);
    heap_free(work.path);
    heap_free(work.slit);
    heap_free(work.snapshot.saved_params);
    heap_free(work.snapshot.saved_sides);
}

} // namespace

bool augment_cut(const ParamRun *run, Patch *patch)
{
    if (!minimize_stretch(run, patch))
        return false;
    Augment work{};
    work.run = run;
    work.patch = patch;
    work.metric = run->state->stretch_metric;
    if (!heap_init(&work.heap, patch->mesh->num_edges, nullptr, 0.0, true)) {
        report_out_of_memory(run);
        return true;
    }
    for (;;) {
        SX_DEBUG_PRINT("save old parameterization\n");
        if (!take_snapshot(work)) {
            report_out_of_memory(run);
            break;
        }
        Extension ext{};
        if (!extend(work, ext)) {
            take_back(work, ext);
            break;
        }
    }
    augment_free(work);
    return true;
}
