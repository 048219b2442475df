#include "sx_cut_initial.h"

#include <cstring>

#include "sx_common.h"
#include "sx_mesh.h"
#include "sx_patch.h"
#include "sx_patch_sides.h"
#include "sx_vector.h"

namespace {

// Edge states of the cut: the frontier of the grown region, edges it grew through, and cut edges.
constexpr uint8_t kFrontier = 1;
constexpr uint8_t kFrontierFromSecond = 4;  // the face beyond is the one of the first half-edge
constexpr uint8_t kCrossed = 2;
constexpr uint8_t kCut = 16;
constexpr uint8_t kKept = 48;  // a cut edge that stays: mesh boundary or straightened path

enum class CutResult { ok, not_connected, out_of_memory };

constexpr uint32_t kNone = UINT32_MAX;

// A half-edge in the flat arrays: its edge's id times two, plus one for the edge's second half.
// The ids fit in 31 bits: a mesh of 2^31 edges would not fit in memory.
inline uint32_t edge_of_half(uint32_t half) { return half >> 1; }
inline uint32_t twin_half(uint32_t half) { return half ^ 1; }
inline uint32_t half_of(const HalfEdge *h) { return (h->edge->id << 1) | (h == &h->edge->half_edges[1] ? 1u : 0u); }

// An outgoing half-edge of a vertex: where it leads, which half-edge it is, and its edge's length.
struct Outgoing {
    uint32_t target;
    uint32_t half;
    double length;
};

// The connectivity the cut walks over, copied once into arrays indexed by element id so that
// the peeling, the pruning and the searches visit neighbours without chasing pointers. Every
// order is the one of the records: a face's half-edges from its first, a vertex's outgoing
// half-edges clockwise from its own.
struct FlatMesh {
    uint32_t *face_half;        // 3 per face
    double *centroid;           // 3 per face
    uint32_t *half_face;        // per half-edge: its face id, kNone for a boundary half-edge
    uint32_t *half_origin;      // per half-edge: its origin's vertex id
    uint32_t *outgoing_start;   // per vertex and one more: its run in outgoing
    Outgoing *outgoing;
    Vertex **vertex;            // per vertex id
    uint8_t *valence;           // per vertex id: the cut valence while the cut is made
};

void flat_release(FlatMesh &flat)
{
    heap_free(flat.face_half);
    heap_free(flat.centroid);
    heap_free(flat.half_face);
    heap_free(flat.half_origin);
    heap_free(flat.outgoing_start);
    heap_free(flat.outgoing);
    heap_free(flat.vertex);
    heap_free(flat.valence);
    flat = FlatMesh{};
}

// Two passes over the records: faces (their half-edges, faces and centroids), then vertices
// (their outgoing half-edges, whose targets are then read from the flat origins).
bool flat_build(const Mesh *mesh, FlatMesh &flat)
{
    const size_t faces = mesh->num_faces, halves = 2 * size_t{mesh->num_edges}, vertices = mesh->num_vertices;
    flat.face_half = static_cast<uint32_t *>(heap_malloc(3 * faces * sizeof(uint32_t)));
    flat.centroid = static_cast<double *>(heap_malloc(3 * faces * sizeof(double)));
    flat.half_face = static_cast<uint32_t *>(heap_malloc(halves * sizeof(uint32_t)));
    flat.half_origin = static_cast<uint32_t *>(heap_malloc(halves * sizeof(uint32_t)));
    flat.outgoing_start = static_cast<uint32_t *>(heap_calloc(vertices + 1, sizeof(uint32_t)));
    flat.outgoing = static_cast<Outgoing *>(heap_malloc(halves * sizeof(Outgoing)));
    flat.vertex = static_cast<Vertex **>(heap_malloc(vertices * sizeof(Vertex *)));
    flat.valence = static_cast<uint8_t *>(heap_calloc(vertices, 1));
    if (!flat.face_half || !flat.centroid || !flat.half_face || !flat.half_origin || !flat.outgoing_start ||
        !flat.outgoing || !flat.vertex || !flat.valence)
        return false;
    std::memset(flat.half_face, 0xFF, halves * sizeof(uint32_t));
    ring_for_each(mesh->faces, [&flat](Face *face) {
        const uint32_t f = face->id;
        const HalfEdge *h = face->half_edge;
        const double *a = h->vertex->position, *b = h->next->vertex->position, *d = h->prev->vertex->position;
        for (int k = 0; k < 3; ++k) {
            flat.centroid[3 * f + k] = (a[k] + b[k] + d[k]) * (1.0 / 3.0);
            const uint32_t half = half_of(h);
            flat.face_half[3 * f + k] = half;
            flat.half_face[half] = f;
            h = h->next;
        }
    });
    // Outgoing runs by vertex id, whatever the order of the vertex list.
    ring_for_each(mesh->edges, [&flat](Edge *e) {
        ++flat.outgoing_start[e->half_edges[0].vertex->id + 1];
        ++flat.outgoing_start[e->half_edges[1].vertex->id + 1];
    });
    for (size_t v = 0; v < vertices; ++v)
        flat.outgoing_start[v + 1] += flat.outgoing_start[v];
    ring_for_each(mesh->vertices, [&flat](Vertex *v) {
        flat.vertex[v->id] = v;
        Outgoing *out = flat.outgoing + flat.outgoing_start[v->id];
        for_each_outgoing(v, [&out, &flat, v](HalfEdge *g) {
            const uint32_t half = half_of(g);
            flat.half_origin[half] = v->id;
            *out++ = Outgoing{0, half, g->edge->length};
        });
    });
    for (size_t i = 0; i < halves; ++i)
        flat.outgoing[i].target = flat.half_origin[twin_half(flat.outgoing[i].half)];
    return true;
}

const Outgoing *outgoing_begin(const FlatMesh &flat, uint32_t v) { return flat.outgoing + flat.outgoing_start[v]; }
const Outgoing *outgoing_end(const FlatMesh &flat, uint32_t v) { return flat.outgoing + flat.outgoing_start[v + 1]; }

// The first outgoing half-edge of v, clockwise from its own, for which pred holds (there is one).
template <class Pred> const Outgoing *find_outgoing(const FlatMesh &flat, uint32_t v, Pred pred)
{
    const Outgoing *g = outgoing_begin(flat, v);
    while (!pred(*g))
        ++g;
    return g;
}

// First-in first-out queue of vertex ids in a growing array.
struct VertexQueue {
    uint32_t *items;
    size_t head;
    size_t tail;
    size_t capacity;
};

bool queue_reserve(VertexQueue &queue, size_t capacity)
{
    if (capacity <= queue.capacity)
        return true;
    auto *items = static_cast<uint32_t *>(heap_realloc(queue.items, capacity * sizeof(uint32_t)));
    if (!items)
        return false;
    queue.items = items;
    queue.capacity = capacity;
    return true;
}

bool queue_push(VertexQueue &queue, uint32_t v)
{
    if (queue.tail == queue.capacity && !queue_reserve(queue, queue.capacity < 32 ? 64 : 2 * queue.capacity))
        return false;
    queue.items[queue.tail++] = v;
    return true;
}

uint32_t queue_pop(VertexQueue &queue) { return queue.head < queue.tail ? queue.items[queue.head++] : kNone; }

struct InitialCut {
    Mesh *mesh;
    Patch *patch;
    uint8_t *state;  // per edge id
    VertexQueue queue;
    FlatMesh flat;
};

uint8_t &state_of(InitialCut &cut, const HalfEdge *h) { return cut.state[h->edge->id]; }
uint8_t &state_of_half(InitialCut &cut, uint32_t half) { return cut.state[edge_of_half(half)]; }

// A vertex that reaches cut valence 1 may be the end of a dangling branch.
bool raise_valence(InitialCut &cut, uint32_t v) { return ++cut.flat.valence[v] != 1 || queue_push(cut.queue, v); }

bool make_cut_edge(InitialCut &cut, uint32_t half, uint8_t state)
{
    state_of_half(cut, half) = state;
    return raise_valence(cut, cut.flat.half_origin[half]) && raise_valence(cut, cut.flat.half_origin[twin_half(half)]);
}

// ---- peeling: grow the region of faces from the seed in order of dual distance ----

struct Peeling {
    Heap heap;  // of edge ids
    uint32_t reached;
};

// First contact with a half-edge's edge from the taken face with centroid c at distance `key`
// from the seed.
bool reach_edge(InitialCut &cut, Peeling &peeling, uint32_t half, const double c[3], double key)
{
    ++peeling.reached;
    const uint32_t beyond = cut.flat.half_face[twin_half(half)];
    if (beyond == kNone)
        return make_cut_edge(cut, half, kKept);
    state_of_half(cut, half) = (half & 1) ? kFrontier | kFrontierFromSecond : kFrontier;
    return heap_insert_index(&peeling.heap, edge_of_half(half), key + distance3d(c, &cut.flat.centroid[3 * beyond]));
}

CutResult peel(InitialCut &cut)
{
    Mesh *mesh = cut.mesh;
    const FlatMesh &flat = cut.flat;
    Peeling peeling{};
    if (!heap_init(&peeling.heap, mesh->num_edges, nullptr, kHeapDefaultSentinel, false))
        return CutResult::out_of_memory;
    bool complete = true;
    const uint32_t seed = mesh->faces->id;
    for (int k = 0; k < 3 && complete; ++k)
        complete = reach_edge(cut, peeling, flat.face_half[3 * seed + k], &flat.centroid[3 * seed], 0.0);
    SX_DEBUG_PRINT("remove triangles\n");
    double key;
    while (complete) {
        const uint32_t e = heap_extract_index(&peeling.heap, &key);
        if (e == kNone)
            break;
        const uint8_t state = cut.state[e];
        if (!(state & kFrontier))
            continue;
        const uint32_t face = flat.half_face[2 * e + ((state & kFrontierFromSecond) ? 0 : 1)];
        cut.state[e] = kCrossed;
        for (int k = 0; k < 3 && complete; ++k) {
            const uint32_t half = flat.face_half[3 * face + k];
            if (edge_of_half(half) == e)
                continue;
            const uint8_t s = state_of_half(cut, half);
            if (s == 0)
                complete = reach_edge(cut, peeling, half, &flat.centroid[3 * face], key);
            else if (s & kFrontier)
                complete = make_cut_edge(cut, half, kCut);
        }
    }
    heap_destroy(&peeling.heap);
    if (!complete)
        return CutResult::out_of_memory;
    if (peeling.reached != mesh->num_edges) {
        SX_DEBUG_PRINT("not connected: %d / %d\n", static_cast<int>(peeling.reached), static_cast<int>(mesh->num_edges));
        return CutResult::not_connected;
    }
    return CutResult::ok;
}

// ---- pruning: remove the dangling branches; returns the number of vertices left on the cut ----

int64_t prune(InitialCut &cut)
{
    SX_DEBUG_PRINT("remove vertices\n");
    uint8_t *valence = cut.flat.valence;
    auto remaining = static_cast<int64_t>(cut.queue.tail - cut.queue.head);
    for (uint32_t v; (v = queue_pop(cut.queue)) != kNone;) {
        if (valence[v] != 1)
            continue;
        valence[v] = 0;
        const Outgoing *g = find_outgoing(cut.flat, v, [&](const Outgoing &o) { return state_of_half(cut, o.half) == kCut; });
        state_of_half(cut, g->half) = kCrossed;
        const uint32_t w = g->target;
        if (--valence[w] == 1)
            queue_push(cut.queue, w);  // within the capacity reserved for peeling and pruning
        else if (valence[w] == 0)
            --remaining;
        --remaining;
    }
    return remaining;
}

// ---- straightening: replace every cut path between branch vertices by a shortest path ----

// Per vertex: the search in which the distance and the predecessor (the half-edge reaching it
// and its origin) were set.
struct SearchMark {
    double distance;
    uint32_t search;
    uint32_t predecessor;
    uint32_t from;
};

struct Straightening {
    SearchMark *marks;
    uint8_t *visited;
    uint32_t current_search;
    Heap heap;  // of vertex ids
};

void straightening_release(Straightening &s)
{
    heap_free(s.marks);
    heap_free(s.visited);
    heap_destroy(&s.heap);
}

// Shortest path from y to t through vertices off the cut; it becomes a kept cut path.
bool shortest_path(InitialCut &cut, Straightening &s, uint32_t y, uint32_t t)
{
    SX_DEBUG_PRINT("dijkstra ... ");
    SX_DEBUG_PRINT("dijkstra ... ");
    const FlatMesh &flat = cut.flat;
    const uint32_t search = ++s.current_search;
    s.marks[y].search = search;
    s.marks[y].distance = 0.0;
    bool complete = true;
    for (uint32_t current = y; current != t;) {
        const double base = s.marks[current].distance;
        for (const Outgoing *g = outgoing_begin(flat, current), *end = outgoing_end(flat, current); g != end; ++g) {
            const uint32_t x = g->target;
            if (flat.valence[x])
                continue;
            const double candidate = base + g->length;
            SearchMark &mark = s.marks[x];
            if (mark.search != search || candidate < mark.distance) {
                mark = SearchMark{candidate, search, g->half, current};
                complete = complete && heap_insert_index(&s.heap, x, candidate);
            }
        }
        if (!complete)
            break;
        current = heap_extract_index(&s.heap, nullptr);
        SX_ASSERT(current != kNone);  // the old path leads to t through vertices off the cut
    }
    heap_clear(&s.heap);
    if (!complete)
        return false;
    SX_DEBUG_PRINT("assemble\n");
    for (uint32_t x = t; x != y;) {
        const SearchMark &mark = s.marks[x];
        flat.valence[x] = 2;
        state_of_half(cut, mark.predecessor) = kKept;
        x = mark.from;
    }
    return true;
}

// The cut path that leaves branch vertex u through y: its edge at u is kept; the chain behind
// y up to the next branch vertex z is taken off the cut and replaced by a shortest path.
bool replace_path(InitialCut &cut, Straightening &s, uint32_t y)
{
    uint8_t *valence = cut.flat.valence;
    uint32_t t = y;
    uint32_t z;
    for (;;) {
        const Outgoing *g = find_outgoing(cut.flat, t, [&](const Outgoing &o) { return state_of_half(cut, o.half) == kCut; });
        const uint32_t x = g->target;
        if (valence[x] != 2) {
            state_of_half(cut, g->half) = kKept;
            z = x;
            break;
        }
        valence[x] = 0;
        state_of_half(cut, g->half) = kCrossed;
        t = x;
    }
    if (!queue_push(cut.queue, z))
        return false;
    return t == y || shortest_path(cut, s, y, t);
}

// Walks the cut paths from branch vertex u, clockwise around it from its outgoing half-edge.
bool straighten_from(InitialCut &cut, Straightening &s, uint32_t u)
{
    const FlatMesh &flat = cut.flat;
    const Outgoing *begin = outgoing_begin(flat, u), *end = outgoing_end(flat, u);
    int k = flat.valence[u];
    const Outgoing *g = begin;
    if (flat.half_face[g->half] == kNone) {
        --k;
        ++g;
    }
    for (; k > 0; g = g + 1 == end ? begin : g + 1) {
        uint8_t &state = state_of_half(cut, g->half);
        if (state == kKept) {
            --k;
            if (flat.half_face[twin_half(g->half)] == kNone) {
                // Along the mesh boundary to the next vertex where the cut branches.
                uint32_t x = g->target;
                while (flat.valence[x] == 2)
                    x = flat.vertex[x]->half_edge->prev->vertex->id;
                return x == u || queue_push(cut.queue, x);
            }
        } else if (state == kCut) {
            SX_DEBUG_PRINT("   delete ... ");
            --k;
            state = kKept;
            const uint32_t y = g->target;
            if (flat.valence[y] != 2 ? !queue_push(cut.queue, y) : !replace_path(cut, s, y))
                return false;
        }
    }
    return true;
}

bool straighten(InitialCut &cut, uint32_t root)
{
    SX_DEBUG_PRINT("straighten cut:\n");
    size_t count = cut.mesh->num_vertices;
    Straightening s{};
    s.marks = static_cast<SearchMark *>(heap_calloc(count, sizeof(SearchMark)));
    s.visited = static_cast<uint8_t *>(heap_calloc(count, 1));
    bool complete = s.marks && s.visited &&
                    heap_init_indexed(&s.heap, 1024, nullptr, kHeapDefaultSentinel, static_cast<uint32_t>(count));
    cut.queue.head = cut.queue.tail = 0;
    complete = complete && queue_push(cut.queue, root);
    while (complete) {
        const uint32_t u = queue_pop(cut.queue);
        if (u == kNone)
            break;
        if (s.visited[u])
            continue;
        s.visited[u] = 1;
        complete = straighten_from(cut, s, u);
    }
    straightening_release(s);
    return complete;
}

// The cut valences worked out on the flat copy go into the vertices.
void store_valences(InitialCut &cut)
{
    ring_for_each(cut.mesh->vertices, [&cut](Vertex *v) { v->cut_valence = cut.flat.valence[v->id]; });
}

// ---- parameter vertices and the boundary loop ----

// One parameter vertex per vertex, shared by all its corners.
bool make_vertex_params(InitialCut &cut)
{
    bool complete = true;
    ring_for_each(cut.mesh->vertices, [&](Vertex *v) {
        if (!complete)
            return;
        ParamVertex *p = new_param_vertex(cut.patch, v, nullptr, 0.0, 0.0);
        if (!p) {
            complete = false;
            return;
        }
        for_each_outgoing(v, [p](HalfEdge *h) {
            if (h->face)
                h->param = p;
        });
    });
    return complete;
}

double cosine_to(const double a[3], const Vertex *v, const HalfEdge *g)
{
    double b[3];
    for (int k = 0; k < 3; ++k)
        b[k] = target(g)->position[k] - v->position[k];
    double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    return dot / (std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]) * std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
}

// A closed genus-0 mesh: two cut edges at the first vertex, the second where the cosine to the
// first reaches its first local minimum.
bool cut_two_edges(InitialCut &cut)
{
    Vertex *v = cut.mesh->vertices;
    HalfEdge *h = v->half_edge;
    Vertex *w = target(h);
    h->param->boundary = h;
    h->next->param->boundary = h->twin;
    v->cut_valence = 2;
    w->cut_valence = 1;
    cut.patch->params = h->next->param;
    ParamVertex *p1 = new_param_vertex(cut.patch, v, nullptr, 0.0, 0.0);
    if (!p1)
        return false;
    double a[3];
    for (int k = 0; k < 3; ++k)
        a[k] = w->position[k] - v->position[k];
    HalfEdge *g = rotate_clockwise(h);
    double cosine = cosine_to(a, v, g);
    for (;;) {
        g->param = p1;
        HalfEdge *next = rotate_clockwise(g);
        if (next == h)
            break;
        double next_cosine = cosine_to(a, v, next);
        if (!(next_cosine < cosine))
            break;
        cosine = next_cosine;
        g = next;
    }
    p1->boundary = g;
    g->next->param->boundary = g->twin;
    target(g)->cut_valence = 1;
    return true;
}

// Walks once around the cut from the root, giving every side of a cut vertex its own
// parameter vertex and its boundary half-edge.
bool construct_boundary(InitialCut &cut, Vertex *root)
{
    int k = root->cut_valence - (root->half_edge->face ? 0 : 1);
    SX_DEBUG_PRINT("construct cut: %d\n", k);
    HalfEdge *h = root->half_edge->twin;
    while (!(state_of(cut, h) & kCut))
        h = h->twin->prev;
    h = h->next;
    cut.patch->params = h->param;
    Vertex *v = root;
    while (v != root || k > 0) {
        if (v == root)
            --k;
        ParamVertex *p = h->param;
        if (p->boundary) {
            if (!(p = new_param_vertex(cut.patch, v, nullptr, 0.0, 0.0)))
                return false;
            h->param = p;
        }
        while (!(state_of(cut, h) & kCut)) {
            h = rotate_clockwise(h);
            h->param = p;
        }
        p->boundary = h;
        h = h->next;
        v = h->vertex;
    }
    return true;
}

Vertex *find_root(const InitialCut &cut)
{
    SX_DEBUG_PRINT("find root\n");
    const uint8_t *valence = cut.flat.valence;
    Vertex *root = cut.mesh->vertices;
    ring_for_each(cut.mesh->vertices, [&root, valence](Vertex *v) {
        if (valence[v->id] > valence[root->id])
            root = v;
    });
    return root;
}

CutResult run_cut(InitialCut &cut)
{
    Mesh *mesh = cut.mesh;
    if (!flat_build(mesh, cut.flat))
        return CutResult::out_of_memory;
    if (CutResult result = peel(cut); result != CutResult::ok)
        return result;
    int64_t remaining = prune(cut);
    if (!make_vertex_params(cut))
        return CutResult::out_of_memory;
    if (remaining == 0) {
        store_valences(cut);
        if (!cut_two_edges(cut))
            return CutResult::out_of_memory;
    } else {
        Vertex *root = find_root(cut);
        if (cut.flat.valence[root->id] > 2 && !straighten(cut, root->id))
            return CutResult::out_of_memory;
        store_valences(cut);
        if (!construct_boundary(cut, root))
            return CutResult::out_of_memory;
    }
    flat_release(cut.flat);
    heap_free(cut.state);
    cut.state = nullptr;
    if (!build_patch_sides(mesh) || !finish_patch(cut.patch))
        return CutResult::out_of_memory;
    return CutResult::ok;
}

} // namespace

bool cut_initial(Mesh *mesh, const ErrorSink *errors)
{
    CutResult result = CutResult::out_of_memory;
    InitialCut cut{};
    cut.mesh = mesh;
    cut.state = static_cast<uint8_t *>(heap_calloc(mesh->num_edges, 1));
    // Peeling and pruning append each vertex at most once each.
    if (cut.state && queue_reserve(cut.queue, 2 * size_t{mesh->num_vertices}) && create_patches(mesh, 1)) {
        cut.patch = mesh->patches;
        cut.patch->num_faces = mesh->num_faces;
        cut.patch->first_face = mesh->faces;
        result = run_cut(cut);
    }
    heap_free(cut.state);
    heap_free(cut.queue.items);
    flat_release(cut.flat);
    if (result != CutResult::ok) {
        abandon_cut(mesh);
        report_error(errors, result == CutResult::not_connected ? SX_INVALID_CUT : SX_INVALID_OPERATION);
        return false;
    }
    finish_cut(mesh);
    return true;
}
