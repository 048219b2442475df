#include "sx_cut_subdivision.h"

#include <algorithm>
#include <cmath>

#include "sx_common.h"
#include "sx_cutter.h"
#include "sx_mesh.h"
#include "sx_patch.h"
#include "sx_patch_sides.h"
#include "sx_patch_corners.h"
#include "sx_split.h"
#include "sx_vector.h"

namespace {

constexpr double kFiveThirds = 1.6666666666666667;
constexpr double kFacePointPosition = 0.333333;
constexpr double kEdgeMidpointWeight = 0.8333333333333334;
constexpr double kEdgeCornerWeight = 0.08333333333333333;

// The edge's id beside its pointer: the sort breaks ties without loading the edge.
struct EdgeKey {
    Edge *edge;
    double key;
    uint32_t id;
};

struct Subdivision {
    Mesh *mesh;
    int levels;                 // subdivision_iterations
    uint32_t initial_vertices;  // V
    uint32_t initial_edges;     // E
    uint32_t initial_faces;     // F
    double *points;             // V vertex points by vertex id, then E sums c + d by edge order
    EdgeKey *order;
    HalfEdge **diagonals;       // per initial face: from the first edge point to the opposite corner
    uint32_t *face_patch;       // per face id, for the further steps
    uint8_t *flagged;           // per edge id: a quadrilateral's diagonal, for the further steps
    double *saved_positions;
    // The records of the first step's splits, one slot per initial edge and then one per initial
    // face: the records a split makes lie next to those made for neighbouring edges and faces
    // rather than in the order of the splits, which the edge order scatters over the mesh.
    PoolBlocks new_vertices;
    PoolBlocks new_edges;    // 3 per slot
    PoolBlocks new_faces;    // 2 per slot
    PoolBlocks new_attribs;  // 2 per slot, with generic attributes
    PoolBlocks new_splits;
};

bool prepare_first_step(Subdivision &s)
{
    const Mesh *mesh = s.mesh;
    const uint32_t slots = s.initial_edges + s.initial_faces;
    return pool_blocks_init(&s.new_vertices, mesh_pool, sizeof(Vertex), slots) &&
           pool_blocks_init(&s.new_edges, mesh_pool, sizeof(Edge), 3 * slots) &&
           pool_blocks_init(&s.new_faces, mesh_pool, sizeof(Face), 2 * slots) &&
           (!mesh->attrib_data_size ||
            pool_blocks_init(&s.new_attribs, mesh_pool, attrib_vertex_size(mesh), 2 * slots)) &&
           pool_blocks_init(&s.new_splits, mesh_pool, sizeof(SplitRecord), slots);
}

// Splits h with the records of its slot; the ones it does not use go back to the pool.
Vertex *split_in_slot(Subdivision &s, HalfEdge *h, uint32_t slot, double t)
{
    SplitRecords r{};
    r.vertex = static_cast<Vertex *>(pool_blocks_take(&s.new_vertices, slot));
    r.continuation = static_cast<Edge *>(pool_blocks_take(&s.new_edges, 3 * slot));
    r.edge1 = static_cast<Edge *>(pool_blocks_take(&s.new_edges, 3 * slot + 1));
    r.edge2 = static_cast<Edge *>(pool_blocks_take(&s.new_edges, 3 * slot + 2));
    r.face1 = static_cast<Face *>(pool_blocks_take(&s.new_faces, 2 * slot));
    r.face2 = static_cast<Face *>(pool_blocks_take(&s.new_faces, 2 * slot + 1));
    if (s.new_attribs.count) {
        r.attrib1 = static_cast<AttribVertex *>(pool_blocks_take(&s.new_attribs, 2 * slot));
        r.attrib2 = static_cast<AttribVertex *>(pool_blocks_take(&s.new_attribs, 2 * slot + 1));
    }
    r.record = static_cast<SplitRecord *>(pool_blocks_take(&s.new_splits, slot));
    Vertex *m = split_edge_with(s.mesh, h, nullptr, nullptr, t, nullptr, &r);
    split_records_release(s.mesh, &r);
    return m;
}

void subdivision_release(Subdivision &s)
{
    heap_free(s.points);
    heap_free(s.order);
    heap_free(s.diagonals);
    heap_free(s.face_patch);
    heap_free(s.flagged);
    heap_free(s.saved_positions);
    for (PoolBlocks *blocks : {&s.new_vertices, &s.new_edges, &s.new_faces, &s.new_attribs, &s.new_splits})
        pool_blocks_release(blocks);
}

// The half-edge of e that lies in a face, the first one when both do.
HalfEdge *face_side(Edge *e) { return e->half_edges[0].face ? &e->half_edges[0] : &e->half_edges[1]; }

// Face and edge counts after all levels. False when they would not fit the 32-bit ids.
bool final_counts(const Mesh *mesh, int levels, uint64_t *faces, uint64_t *edges)
{
    uint64_t boundary = 0;
    ring_for_each(mesh->edges, [&boundary](Edge *e) { boundary += is_boundary_edge(e); });
    uint64_t f = 6 * uint64_t{mesh->num_faces};
    uint64_t e = 4 * uint64_t{mesh->num_edges} - boundary + 3 * uint64_t{mesh->num_faces};
    boundary *= 2;
    for (int level = 1; level < levels && e <= UINT32_MAX && f <= UINT32_MAX; ++level) {
        uint64_t quads = f / 2;
        uint64_t sides = e - quads;
        f = 2 * f + 2 * sides - boundary;
        e = e + 3 * quads + 3 * sides - boundary;
        boundary *= 2;
    }
    *faces = f;
    *edges = e;
    return f <= UINT32_MAX && e <= UINT32_MAX;
}

bool allocate(Subdivision &s)
{
    const Mesh *mesh = s.mesh;
    size_t point_count = size_t{mesh->num_vertices} + mesh->num_edges;
    s.points = static_cast<double *>(heap_malloc(3 * point_count * sizeof(double)));
    s.order = static_cast<EdgeKey *>(heap_malloc(size_t{mesh->num_edges} * sizeof(EdgeKey)));
    s.diagonals = static_cast<HalfEdge **>(heap_calloc(mesh->num_faces, sizeof(HalfEdge *)));
    s.saved_positions = static_cast<double *>(heap_malloc(3 * size_t{mesh->num_vertices} * sizeof(double)));
    uint64_t faces, edges;
    if (!s.points || !s.order || !s.diagonals || !s.saved_positions || !final_counts(mesh, s.levels, &faces, &edges) ||
        !prepare_first_step(s))
        return false;
    if (s.levels == 1)
        return true;
    s.face_patch = static_cast<uint32_t *>(heap_malloc(faces * sizeof(uint32_t)));
    s.flagged = static_cast<uint8_t *>(heap_calloc(edges, 1));
    return s.face_patch && s.flagged;
}

// ---- first step: triangles to quadrilaterals ----

// Vertex points of the first step, from the positions before subdivision; the cut valence of
// every vertex becomes its degree.
void compute_vertex_points(Subdivision &s)
{
    ring_for_each(s.mesh->vertices, [&s](Vertex *v) {
        int degree = 0;
        double sum[3] = {0.0, 0.0, 0.0};
        HalfEdge *h = v->half_edge;
        do {
            ++degree;
            for (int k = 0; k < 3; ++k)
                sum[k] += target(h)->position[k];
            h = rotate_clockwise(h);
        } while (h != v->half_edge);
        v->cut_valence = static_cast<uint8_t>(std::min(degree, 255));
        double *point = &s.points[3 * size_t{v->id}];
        const double *p = v->position;
        if (is_boundary_vertex(v)) {
            const double *a = target(v->half_edge)->position;
            const double *b = v->half_edge->prev->vertex->position;
            for (int k = 0; k < 3; ++k)
                point[k] = (a[k] + 6.0 * p[k] + b[k]) * 0.125;
        } else {
            double n = degree;
            for (int k = 0; k < 3; ++k)
                point[k] = p[k] * (n - kFiveThirds) / n + sum[k] * kFiveThirds / (n * n);
        }
    });
}

// Cosine of the angle opposite h in its face.
double opposite_cosine(const HalfEdge *h)
{
    const double *a = h->vertex->position;
    const double *b = h->next->vertex->position;
    const double *c = h->prev->vertex->position;
    double u[3], w[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = a[k] - c[k];
        w[k] = b[k] - c[k];
    }
    double dot = u[0] * w[0] + u[1] * w[1] + u[2] * w[2];
    return dot / (std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) * std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]));
}

// Edges opposite the largest angles first; for each interior edge the sum of its two opposite
// corners, for its edge point.
void order_edges(Subdivision &s)
{
    uint32_t count = 0;
    ring_for_each(s.mesh->edges, [&](Edge *e) {
        HalfEdge *h = face_side(e);
        double key = opposite_cosine(h);
        if (twin_of(h)->face)
            key = (key + opposite_cosine(twin_of(h))) * 0.5;
        if (std::isnan(key))  // a degenerate triangle: last, so that the order stays strict
            key = HUGE_VAL;
        s.order[count++] = EdgeKey{e, key, e->id};
    });
    std::sort(s.order, s.order + count, [](const EdgeKey &a, const EdgeKey &b) {
        return a.key < b.key || (a.key == b.key && a.id < b.id);
    });
    double *corner_sums = &s.points[3 * size_t{s.initial_vertices}];
    for (uint32_t k = 0; k < count; ++k) {
        HalfEdge *h = face_side(s.order[k].edge);
        if (!twin_of(h)->face)
            continue;
        const double *c = h->prev->vertex->position;
        const double *d = twin_of(h)->prev->vertex->position;
        for (int i = 0; i < 3; ++i)
            corner_sums[3 * size_t{k} + i] = c[i] + d[i];
    }
}

// Edge points at the midpoints, in edge order. Each initial face keeps the diagonal drawn in it
// by the first split of one of its edges.
bool split_edges(Subdivision &s)
{
    for (uint32_t k = 0; k < s.initial_edges; ++k) {
        HalfEdge *h = face_side(s.order[k].edge);
        HalfEdge *t = twin_of(h);
        Vertex *m = split_in_slot(s, h, s.order[k].edge->id, 0.5);
        if (!m)
            return false;
        m->cut_valence = t->face ? 4 : 3;
        if (h->face->id < s.initial_faces && !s.diagonals[h->face->id])
            s.diagonals[h->face->id] = h->next;
        if (t->face && t->face->id < s.initial_faces && !s.diagonals[t->face->id])
            s.diagonals[t->face->id] = twin_of(t->prev);
    }
    return true;
}

// Face points on the diagonals, face by face.
bool split_diagonals(Subdivision &s)
{
    for (uint32_t f = 0; f < s.initial_faces; ++f) {
        Vertex *m = split_in_slot(s, s.diagonals[f], s.initial_edges + f, kFacePointPosition);
        if (!m)
            return false;
        m->cut_valence = 3;
    }
    return true;
}

// Four corner parameter vertices per patch, made a pool chunk at a time.
bool make_patch_params(Mesh *mesh)
{
    PoolRun run = pool_run(mesh_pool, sizeof(ParamVertex));
    bool complete = true;
    for (uint32_t i = 0; i < mesh->num_patches && complete; ++i)
        for (int k = 0; k < 4 && complete; ++k) {
            auto *p = static_cast<ParamVertex *>(pool_run_calloc(&run));
            complete = p != nullptr;
            if (complete)
                patch_add_param_vertex(&mesh->patches[i], p);
        }
    pool_run_finish(&run);
    return complete;
}

// One quadrilateral around a face point becomes a patch, given the boundary half-edge q0 from a
// corner towards the next whose face also holds the next one and the diagonal.
void make_quad_patch(Subdivision &s, Patch *patch, HalfEdge *q0, Face **ring)
{
    HalfEdge *q[4];
    q[0] = q0;
    q[1] = q0->next;
    HalfEdge *diagonal = q[1]->next;
    q[2] = twin_of(diagonal)->next;
    q[3] = q[2]->next;
    // A corner between two mesh-boundary sides (a boundary vertex of degree 2) becomes corner 0,
    // the ring head, which is always a side break.
    int start = 0;
    for (int k = 1; k < 4 && !start; ++k)
        if (!twin_of(q[k - 1])->face && !twin_of(q[k])->face)
            start = k;
    ParamVertex *at[4];
    ParamVertex *p = patch->params;
    for (int i = 0; i < 4; ++i, p = p->next) {
        HalfEdge *h = q[(start + i) % 4];
        p->u = kUnitSquareCorners[i][0];
        p->v = kUnitSquareCorners[i][1];
        p->vertex = h->vertex;
        p->boundary = h;
        h->param = p;
        patch->corners[i] = p;
        at[(start + i) % 4] = p;
    }
    diagonal->param = at[2];
    twin_of(diagonal)->param = at[0];
    patch->num_faces = 2;
    patch->first_face = q0->face;
    patch->has_params = true;
    patch->corners_fixed = true;
    patch->param_resolution = (1 << (s.levels - 1)) + 1;
    for (Face *face : {q[0]->face, q[2]->face}) {
        ring_remove(&s.mesh->faces, face);
        ring_append(ring, face);
        if (s.face_patch)
            s.face_patch[face->id] = patch->id;
    }
    if (s.flagged)
        s.flagged[edge_of(diagonal)->id] = 1;
}

// The three quadrilaterals of every initial face, in face order, become the patches.
void make_quad_patches(Subdivision &s)
{
    Mesh *mesh = s.mesh;
    Face *ring = nullptr;
    Patch *patch = mesh->patches;
    for (uint32_t f = 0; f < s.initial_faces; ++f) {
        HalfEdge *h = s.diagonals[f];  // now from the edge point to the face point
        HalfEdge *first = twin_of(h)->prev;
        HalfEdge *second = twin_of(h->next)->prev;
        make_quad_patch(s, patch++, h, &ring);
        make_quad_patch(s, patch++, first, &ring);
        make_quad_patch(s, patch++, second, &ring);
    }
    mesh->faces = ring;
    mesh->num_param_patches = mesh->num_patches;
}

// Saves the initial positions and moves the vertices and edge points of the first step.
void move_first_step_points(Subdivision &s)
{
    const double *corner_sums = &s.points[3 * size_t{s.initial_vertices}];
    uint32_t index = 0;
    double *saved = s.saved_positions;
    ring_for_each(s.mesh->vertices, [&](Vertex *v) {
        if (index < s.initial_vertices) {
            for (int k = 0; k < 3; ++k) {
                *saved++ = v->position[k];
                v->position[k] = s.points[3 * size_t{v->id} + k];
            }
        } else if (index < s.initial_vertices + s.initial_edges && v->half_edge->face) {
            const double *sum = &corner_sums[3 * size_t{index - s.initial_vertices}];
            for (int k = 0; k < 3; ++k)
                v->position[k] = kEdgeMidpointWeight * v->position[k] + kEdgeCornerWeight * sum[k];
        }
        ++index;
    });
    s.mesh->saved_positions = s.saved_positions;
    s.saved_positions = nullptr;
}

// ---- further steps: every quadrilateral into four ----

// Calls visit(e) for the first `count` edges of the list while visit appends new ones; stops
// when visit returns false.
template <class Visit> bool for_first_edges(Mesh *mesh, uint32_t count, Visit visit)
{
    Edge *e = mesh->edges;
    for (uint32_t i = 0; i < count; ++i) {
        Edge *next = e->next;
        if (!visit(e))
            return false;
        e = next;
    }
    return true;
}

void place_between(Vertex *m, const Vertex *c, const Vertex *d)
{
    for (int k = 0; k < 3; ++k)
        m->position[k] = 0.5 * m->position[k] + 0.25 * (c->position[k] + d->position[k]);
}

// Both faces that a split made on each side of h (h's face and the new one) join their patch.
void map_split_faces(Subdivision &s, HalfEdge *h, const Patch *p1, const Patch *p2)
{
    s.face_patch[twin_of(h->next)->face->id] = p1->id;
    if (twin_of(h)->face)
        s.face_patch[twin_of(twin_of(h)->prev)->face->id] = p2->id;
}

// The centre of the quadrilateral with diagonal h's edge.
bool split_diagonal(Subdivision &s, Edge *e)
{
    Mesh *mesh = s.mesh;
    HalfEdge *h = face_side(e);
    Patch *patch = &mesh->patches[s.face_patch[h->face->id]];
    const Vertex *c = h->prev->vertex;
    const Vertex *d = twin_of(h)->prev->vertex;
    const AttribVertex *at_c = h->prev->attrib;
    const AttribVertex *at_d = twin_of(h)->prev->attrib;
    Vertex *m = split_edge(mesh, h, patch, patch, 0.5, nullptr);
    if (!m)
        return false;
    place_between(m, c, d);
    map_split_faces(s, h, patch, patch);
    HalfEdge *g = m->half_edge;
    do {
        s.flagged[edge_of(g)->id] = 1;
        g = rotate_clockwise(g);
    } while (g != m->half_edge);
    if (AttribVertex *attrib = h->next->attrib) {
        float *x = attrib_values(attrib);
        const float *xc = attrib_values(at_c);
        const float *xd = attrib_values(at_d);
        for (uint32_t i = 0; i < mesh->attrib_data_size / 4; ++i)
            x[i] = static_cast<float>(0.5 * x[i] + 0.25 * (static_cast<double>(xc[i]) + xd[i]));
        normalize_attrib_slots(mesh, x);
    }
    return true;
}

// The edge point of a quadrilateral side, between its end points and the two face points.
bool split_quad_side(Subdivision &s, Edge *e)
{
    Mesh *mesh = s.mesh;
    HalfEdge *h = face_side(e);
    HalfEdge *t = twin_of(h);
    Patch *p1 = &mesh->patches[s.face_patch[h->face->id]];
    Patch *p2 = t->face ? &mesh->patches[s.face_patch[t->face->id]] : nullptr;
    const Vertex *c = h->prev->vertex;
    const Vertex *d = t->face ? t->prev->vertex : nullptr;
    Vertex *m = split_edge(mesh, h, p1, p2, 0.5, nullptr);
    if (!m)
        return false;
    if (d)
        place_between(m, c, d);
    map_split_faces(s, h, p1, p2);
    return true;
}

// Vertex points of the vertices that were there before this step.
void move_vertex_points(Subdivision &s, uint32_t count)
{
    Vertex *v = s.mesh->vertices;
    for (uint32_t i = 0; i < count; ++i, v = v->next) {
        double *p = v->position;
        if (is_boundary_vertex(v)) {
            const double *a = target(v->half_edge)->position;
            const double *b = v->half_edge->prev->vertex->position;
            for (int k = 0; k < 3; ++k)
                p[k] = 0.5 * p[k] + 0.25 * (a[k] + b[k]);
            continue;
        }
        double faces[3] = {0.0, 0.0, 0.0}, edges[3] = {0.0, 0.0, 0.0};
        int n = 0;
        HalfEdge *h = v->half_edge;
        do {
            const double *x = target(h)->position;
            double *sum = s.flagged[edge_of(h)->id] ? faces : edges;
            n += s.flagged[edge_of(h)->id];
            for (int k = 0; k < 3; ++k)
                sum[k] += x[k];
            h = rotate_clockwise(h);
        } while (h != v->half_edge);
        double nn = static_cast<double>(n) * n;
        for (int k = 0; k < 3; ++k)
            p[k] = p[k] * (n - 3) / n - faces[k] / nn + 4.0 * edges[k] / nn;
    }
}

bool refine(Subdivision &s)
{
    Mesh *mesh = s.mesh;
    uint32_t vertices = mesh->num_vertices;
    uint32_t edges = mesh->num_edges;
    auto diagonal = [&s](Edge *e) { return !s.flagged[e->id] || split_diagonal(s, e); };
    auto side = [&s](Edge *e) { return s.flagged[e->id] || split_quad_side(s, e); };
    if (!for_first_edges(mesh, edges, diagonal) || !for_first_edges(mesh, edges, side))
        return false;
    move_vertex_points(s, vertices);
    return true;
}

// ---- finishing ----

void measure_square_sides(Patch *patch)
{
    for (int i = 0; i < 4; ++i) {
        double length = 0.0;
        for (ParamVertex *p = patch->corners[i]; p != patch->corners[(i + 1) % 4]; p = next_boundary_param(p))
            length += edge_of(p->boundary)->length;
        patch->square_side_length[i] = length;
    }
}

bool finish(Subdivision &s)
{
    Mesh *mesh = s.mesh;
    ring_for_each(mesh->edges, [](Edge *e) { e->length = edge_end_distance(e); });
    for (uint32_t i = 0; i < mesh->num_patches; ++i)
        measure_square_sides(&mesh->patches[i]);
    if (!build_patch_sides(mesh))
        return false;
    int32_t segments = 1 << (s.levels - 1);
    for (uint32_t i = 0; i < mesh->num_patches; ++i) {
        Patch *patch = &mesh->patches[i];
        SX_ASSERT(patch->side_count == 4);
        ring_for_each(patch->sides, [segments](PatchSide *side) { side->segments = segments; });
        number_param_vertices(patch);
    }
    return true;
}

bool subdivide(Subdivision &s)
{
    Mesh *mesh = s.mesh;
    compute_vertex_points(s);
    order_edges(s);
    if (!split_edges(s) || !split_diagonals(s) || !make_patch_params(mesh))
        return false;
    make_quad_patches(s);
    mesh->splits_by_subdivision = mesh->splits.count;
    move_first_step_points(s);
    for (int level = 1; level < s.levels; ++level)
        if (!refine(s))
            return false;
    return finish(s);
}

} // namespace

bool cut_subdivision(const CutterState *state, Mesh *mesh, const ErrorSink *errors)
{
    Subdivision s{};
    s.mesh = mesh;
    s.levels = state->subdivision_iterations;
    s.initial_vertices = mesh->num_vertices;
    s.initial_edges = mesh->num_edges;
    s.initial_faces = mesh->num_faces;
    bool done = allocate(s) && create_patches(mesh, 3 * mesh->num_faces) && subdivide(s);
    subdivision_release(s);
    if (!done) {
        // Splits made before the patches existed are undone after the patches are released.
        if (!mesh->splits_by_subdivision)
            mesh->splits_by_subdivision = mesh->splits.count;
        abandon_cut(mesh);
        report_error(errors, SX_INVALID_OPERATION);
        return false;
    }
    finish_cut(mesh);
    return true;
}
