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
constexpr uint8_t kCrossed = 2;
constexpr uint8_t kCut = 16;
constexpr uint8_t kKept = 48;  // a cut edge that stays: mesh boundary or straightened path

enum class CutResult { ok, not_connected, out_of_memory };

constexpr uint32_t kNone = UINT32_MAX;

// A half-edge in the flat arrays by its number (half_edge_number).
// The ids fit in 31 bits: a mesh of 2^31 edges would not fit in memory.
inline uint32_t edge_of_half(uint32_t half) { return half >> 1; }
inline uint32_t twin_half(uint32_t half) { return half ^ 1; }

// An outgoing half-edge of a vertex: where it leads, which half-edge it is, and its edge's length.
struct Outgoing {
    uint32_t target;
    uint32_t half;
    double length;
};

// An edge as the peeling sees it: the faces and origins of its two halves (kNone for the face
// of a boundary half-edge) and the distance between the centroids of its two faces.
struct FlatEdge {
    uint32_t face[2];
    uint32_t origin[2];
    double dual_length;
};

// The connectivity the cut walks over, copied once into arrays indexed by element id so that
// the peeling, the pruning and the searches visit neighbours without chasing pointers. Every
// order is the one of the records: a face's half-edges from its first, a vertex's outgoing
// half-edges clockwise from its own.
struct FlatMesh {
    uint32_t *face_half;  // 3 per face
    FlatEdge *edges;
    uint32_t *outgoing_begin;  // per vertex: its run in outgoing
    uint32_t *outgoing_end;
    Outgoing *outgoing;
    Vertex **vertex;   // per vertex id
    uint8_t *valence;  // per vertex id: the cut valence while the cut is made
};

void flat_release(FlatMesh &flat)
{
    heap_free(flat.face_half);
    heap_free(flat.edges);
    heap_free(flat.outgoing_begin);
    heap_free(flat.outgoing_end);
    heap_free(flat.outgoing);
    heap_free(flat.vertex);
    heap_free(flat.valence);
    flat = FlatMesh{};
}

// A pass over the faces reads the records: their half-edges, corners and edge lengths, the
// centroid distance across each edge once both its faces are met, and every half-edge's
// successor in its face or boundary loop. The pass over the vertices then turns around each
// vertex on those flat arrays alone rather than through the edge and vertex records around it.
// The distance is symmetric to the last bit, so either face may come first. The face pass also
// gives every corner the parameter vertex of its vertex.
bool flat_build(const Mesh *mesh, ParamVertex *const *params, FlatMesh &flat)
{
    const size_t faces = mesh->num_faces, edges = mesh->num_edges, vertices = mesh->num_vertices;
    flat.face_half = static_cast<uint32_t *>(heap_malloc(3 * faces * sizeof(uint32_t)));
    flat.edges = static_cast<FlatEdge *>(heap_malloc(edges * sizeof(FlatEdge)));
    flat.outgoing_begin = static_cast<uint32_t *>(heap_malloc(vertices * sizeof(uint32_t)));
    flat.outgoing_end = static_cast<uint32_t *>(heap_malloc(vertices * sizeof(uint32_t)));
    flat.outgoing = static_cast<Outgoing *>(heap_malloc(2 * edges * sizeof(Outgoing)));
    flat.vertex = static_cast<Vertex **>(heap_malloc(vertices * sizeof(Vertex *)));
    flat.valence = static_cast<uint8_t *>(heap_calloc(vertices, 1));
    auto *centroid = static_cast<double *>(heap_malloc(3 * faces * sizeof(double)));
    auto *length = static_cast<double *>(heap_malloc(edges * sizeof(double)));
    auto *next_half = static_cast<uint32_t *>(heap_malloc(2 * edges * sizeof(uint32_t)));
    bool complete = flat.face_half && flat.edges && flat.outgoing_begin && flat.outgoing_end && flat.outgoing &&
                    flat.vertex && flat.valence && centroid && length && next_half;
    if (complete) {
        for (size_t e = 0; e < edges; ++e)
            flat.edges[e].face[0] = flat.edges[e].face[1] = kNone;
        ring_for_each(mesh->faces, [&flat, centroid, length, next_half, params](Face *face) {
            const uint32_t f = face->id;
            HalfEdge *corner[3] = {face->half_edge, face->half_edge->next, face->half_edge->prev};
            uint32_t half[3], origin[3];
            double *c = &centroid[3 * f];
            for (int k = 0; k < 3; ++k) {
                origin[k] = corner[k]->vertex->id;
                half[k] = half_edge_number(corner[k]);
                length[edge_of_half(half[k])] = edge_of(corner[k])->length;
            }
            const double *a = corner[0]->vertex->position, *b = corner[1]->vertex->position, *d = corner[2]->vertex->position;
            for (int k = 0; k < 3; ++k)
                c[k] = (a[k] + b[k] + d[k]) * (1.0 / 3.0);
            for (int k = 0; k < 3; ++k) {
                HalfEdge *h = corner[k];
                h->param = params[origin[k]];
                FlatEdge &e = flat.edges[edge_of_half(half[k])];
                flat.face_half[3 * f + k] = half[k];
                next_half[half[k]] = half[(k + 1) % 3];
                e.face[half[k] & 1] = f;
                e.origin[half[k] & 1] = origin[k];
                e.origin[(half[k] & 1) ^ 1] = origin[(k + 1) % 3];
                const uint32_t other = e.face[(half[k] & 1) ^ 1];
                if (other != kNone)
                    e.dual_length = distance3d(&centroid[3 * other], c);
                else if (!twin_of(h)->face)
                    next_half[twin_half(half[k])] = half_edge_number(twin_of(h)->next);
            }
        });
        uint32_t next = 0;
        ring_for_each(mesh->vertices, [&flat, &next, length, next_half](Vertex *v) {
            flat.vertex[v->id] = v;
            flat.outgoing_begin[v->id] = next;
            const uint32_t first = half_edge_number(v->half_edge);
            uint32_t g = first;
            do {
                const uint32_t e = edge_of_half(g);
                flat.outgoing[next++] = Outgoing{flat.edges[e].origin[(g & 1) ^ 1], g, length[e]};
                g = next_half[twin_half(g)];  // clockwise: the twin's successor
            } while (g != first);
            flat.outgoing_end[v->id] = next;
        });
    }
    heap_free(centroid);
    heap_free(length);
    heap_free(next_half);
    return complete;
}

const Outgoing *outgoing_begin(const FlatMesh &flat, uint32_t v) { return flat.outgoing + flat.outgoing_begin[v]; }
const Outgoing *outgoing_end(const FlatMesh &flat, uint32_t v) { return flat.outgoing + flat.outgoing_end[v]; }
uint32_t half_face(const FlatMesh &flat, uint32_t half) { return flat.edges[edge_of_half(half)].face[half & 1]; }
uint32_t half_origin(const FlatMesh &flat, uint32_t half) { return flat.edges[edge_of_half(half)].origin[half & 1]; }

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

uint8_t &state_of(InitialCut &cut, const HalfEdge *h) { return cut.state[edge_of(h)->id]; }
uint8_t &state_of_half(InitialCut &cut, uint32_t half) { return cut.state[edge_of_half(half)]; }

// A vertex that reaches cut valence 1 may be the end of a dangling branch.
bool raise_valence(InitialCut &cut, uint32_t v) { return ++cut.flat.valence[v] != 1 || queue_push(cut.queue, v); }

bool make_cut_edge(InitialCut &cut, uint32_t half, uint8_t state)
{
    state_of_half(cut, half) = state;
    return raise_valence(cut, half_origin(cut.flat, half)) && raise_valence(cut, half_origin(cut.flat, twin_half(half)));
}

// ---- peeling: grow the region of faces from the seed in order of dual distance ----

struct Peeling {
    Heap heap;  // of frontier entries
    uint32_t reached;
};

// A frontier edge in the peeling heap with the face beyond it, so that the face's record can be
// loaded before the edge is taken.
inline void *frontier_entry(uint32_t edge, uint32_t face)
{
    return reinterpret_cast<void *>((uintptr_t{face} << 32) | edge);
}
inline uint32_t frontier_edge(const void *entry) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry)); }
inline uint32_t frontier_face(const void *entry) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry) >> 32); }

// First contact with a half-edge's edge from the taken face at distance `key` from the seed.
bool reach_edge(InitialCut &cut, Peeling &peeling, uint32_t half, double key)
{
    ++peeling.reached;
    const FlatEdge &edge = cut.flat.edges[edge_of_half(half)];
    const uint32_t beyond = edge.face[(half & 1) ^ 1];
    if (beyond == kNone)
        return make_cut_edge(cut, half, kKept);
    state_of_half(cut, half) = kFrontier;
    return heap_insert(&peeling.heap, frontier_entry(edge_of_half(half), beyond), key + edge.dual_length);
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
        complete = reach_edge(cut, peeling, flat.face_half[3 * seed + k], 0.0);
    SX_DEBUG_PRINT("remove triangles\n");
    double key;
    while (complete && peeling.heap.size) {
        const void *entry = heap_extract(&peeling.heap, &key);
        // The next face's corners are loaded while this one's face is taken.
        if (peeling.heap.size) {
            const void *next = peeling.heap.entries[1].element;
            __builtin_prefetch(&flat.face_half[3 * size_t{frontier_face(next)}]);
            __builtin_prefetch(&cut.state[frontier_edge(next)]);
        }
        const uint32_t e = frontier_edge(entry);
        if (cut.state[e] != kFrontier)
            continue;
        const uint32_t face = frontier_face(entry);
        cut.state[e] = kCrossed;
        for (int k = 0; k < 3 && complete; ++k) {
            const uint32_t half = flat.face_half[3 * face + k];
            if (edge_of_half(half) == e)
                continue;
            const uint8_t s = state_of_half(cut, half);
            if (s == 0)
                complete = reach_edge(cut, peeling, half, key);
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

// Per vertex: the search in which the distance and the predecessor (the half-edge reaching it)
// were set, the vertex's entry in the search heap, and whether it lies on the cut (a nonzero cut
// valence, which the searches pass by): one record read per neighbour.
struct SearchMark {
    double distance;
    uint32_t search;
    uint32_t predecessor;
    uint32_t heap_position;
    uint32_t on_cut;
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
            SearchMark &mark = s.marks[x];
            if (mark.on_cut)
                continue;
            const double candidate = base + g->length;
            if (mark.search != search || candidate < mark.distance) {
                mark.distance = candidate;
                mark.search = search;
                mark.predecessor = g->half;
                complete = complete && heap_insert_index(&s.heap, x, candidate);
            }
        }
        if (!complete)
            break;
        current = heap_extract_index(&s.heap, nullptr);
        if (uint32_t next = heap_top_index(&s.heap); next != kNone)
            __builtin_prefetch(&flat.outgoing[flat.outgoing_begin[next]]);
        SX_ASSERT(current != kNone);  // the old path leads to t through vertices off the cut
    }
    heap_clear(&s.heap);
    if (!complete)
        return false;
    SX_DEBUG_PRINT("assemble\n");
    for (uint32_t x = t; x != y;) {
        SearchMark &mark = s.marks[x];
        flat.valence[x] = 2;
        mark.on_cut = 1;
        state_of_half(cut, mark.predecessor) = kKept;
        x = half_origin(flat, mark.predecessor);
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
        s.marks[x].on_cut = 0;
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
    if (half_face(flat, g->half) == kNone) {
        --k;
        ++g;
    }
    for (; k > 0; g = g + 1 == end ? begin : g + 1) {
        uint8_t &state = state_of_half(cut, g->half);
        if (state == kKept) {
            --k;
            if (half_face(flat, twin_half(g->half)) == kNone) {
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
    if (s.marks)
        for (size_t v = 0; v < count; ++v)
            s.marks[v].on_cut = cut.flat.valence[v] != 0;
    bool complete = s.marks && s.visited &&
                    heap_init_indexed_in(&s.heap, 1024, nullptr, kHeapDefaultSentinel, &s.marks[0].heap_position,
                                         sizeof(SearchMark) / sizeof(uint32_t));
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

// One parameter vertex per vertex, shared by all its corners, made in vertex order from whole
// pool chunks; *params receives them by vertex id.
bool make_vertex_params(InitialCut &cut, ParamVertex ***params)
{
    *params = static_cast<ParamVertex **>(heap_malloc(size_t{cut.mesh->num_vertices} * sizeof(ParamVertex *)));
    if (!*params)
        return false;
    PoolRun run = pool_run(mesh_pool, sizeof(ParamVertex));
    bool complete = true;
    ring_for_each(cut.mesh->vertices, [&](Vertex *v) {
        auto *p = complete ? static_cast<ParamVertex *>(pool_run_calloc(&run)) : nullptr;
        complete = p != nullptr;
        if (complete) {
            p->vertex = v;
            patch_add_param_vertex(cut.patch, p);
            (*params)[v->id] = p;
        }
    });
    pool_run_finish(&run);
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
    h->next->param->boundary = twin_of(h);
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
    g->next->param->boundary = twin_of(g);
    target(g)->cut_valence = 1;
    return true;
}

// Walks once around the cut from the root, giving every side of a cut vertex its own
// parameter vertex and its boundary half-edge.
bool construct_boundary(InitialCut &cut, Vertex *root)
{
    int k = root->cut_valence - (root->half_edge->face ? 0 : 1);
    SX_DEBUG_PRINT("construct cut: %d\n", k);
    HalfEdge *h = twin_of(root->half_edge);
    while (!(state_of(cut, h) & kCut))
        h = twin_of(h)->prev;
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
    ParamVertex **params = nullptr;
    bool ready = make_vertex_params(cut, &params) && flat_build(mesh, params, cut.flat);
    heap_free(params);
    if (!ready)
        return CutResult::out_of_memory;
    if (CutResult result = peel(cut); result != CutResult::ok)
        return result;
    int64_t remaining = prune(cut);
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
