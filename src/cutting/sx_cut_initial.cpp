#include "sx_cut_initial.h"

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

// First-in first-out vertex queue in a growing array.
struct VertexQueue {
    Vertex **items;
    size_t head;
    size_t tail;
    size_t capacity;
};

bool queue_reserve(VertexQueue &queue, size_t capacity)
{
    if (capacity <= queue.capacity)
        return true;
    auto *items = static_cast<Vertex **>(heap_realloc(queue.items, capacity * sizeof(Vertex *)));
    if (!items)
        return false;
    queue.items = items;
    queue.capacity = capacity;
    return true;
}

bool queue_push(VertexQueue &queue, Vertex *v)
{
    if (queue.tail == queue.capacity && !queue_reserve(queue, queue.capacity < 32 ? 64 : 2 * queue.capacity))
        return false;
    queue.items[queue.tail++] = v;
    return true;
}

Vertex *queue_pop(VertexQueue &queue) { return queue.head < queue.tail ? queue.items[queue.head++] : nullptr; }

struct InitialCut {
    Mesh *mesh;
    Patch *patch;
    uint8_t *state;  // per edge id
    VertexQueue queue;
};

uint8_t &state_of(InitialCut &cut, const HalfEdge *h) { return cut.state[h->edge->id]; }

void centroid(const Face *face, double c[3])
{
    const double *a = face->half_edge->vertex->position;
    const double *b = face->half_edge->next->vertex->position;
    const double *d = face->half_edge->prev->vertex->position;
    for (int k = 0; k < 3; ++k)
        c[k] = (a[k] + b[k] + d[k]) * (1.0 / 3.0);
}

// The outgoing half-edge of v for which pred holds (the rotation always contains one).
template <class Pred> HalfEdge *find_outgoing(const Vertex *v, Pred pred)
{
    HalfEdge *h = v->half_edge;
    while (!pred(h))
        h = rotate_clockwise(h);
    return h;
}

// A vertex that reaches cut valence 1 may be the end of a dangling branch.
bool raise_valence(InitialCut &cut, Vertex *v) { return ++v->cut_valence != 1 || queue_push(cut.queue, v); }

bool make_cut_edge(InitialCut &cut, HalfEdge *h, uint8_t state)
{
    state_of(cut, h) = state;
    return raise_valence(cut, h->vertex) && raise_valence(cut, target(h));
}

// ---- peeling: grow the region of faces from the seed in order of dual distance ----

struct Peeling {
    Heap heap;
    uint32_t reached;
};

// First contact with h's edge from the taken face with centroid c at distance `key` from the seed.
bool reach_edge(InitialCut &cut, Peeling &peeling, HalfEdge *h, const double c[3], double key)
{
    ++peeling.reached;
    if (!h->twin->face)
        return make_cut_edge(cut, h, kKept);
    double beyond[3];
    centroid(h->twin->face, beyond);
    Edge *e = h->edge;
    cut.state[e->id] = h == &e->half_edges[1] ? kFrontier | kFrontierFromSecond : kFrontier;
    return heap_insert(&peeling.heap, e, key + distance3d(c, beyond));
}

CutResult peel(InitialCut &cut)
{
    Mesh *mesh = cut.mesh;
    Peeling peeling{};
    if (!heap_init(&peeling.heap, mesh->num_edges, nullptr, kHeapDefaultSentinel, false))
        return CutResult::out_of_memory;
    bool complete = true;
    double c[3];
    centroid(mesh->faces, c);
    face_for_each_half_edge(mesh->faces, [&](HalfEdge *h) { complete = complete && reach_edge(cut, peeling, h, c, 0.0); });
    SX_DEBUG_PRINT("remove triangles\n");
    double key;
    while (complete) {
        auto *e = static_cast<Edge *>(heap_extract(&peeling.heap, &key));
        if (!e)
            break;
        uint8_t state = cut.state[e->id];
        if (!(state & kFrontier))
            continue;
        Face *face = (state & kFrontierFromSecond) ? e->half_edges[0].face : e->half_edges[1].face;
        cut.state[e->id] = kCrossed;
        bool have_centroid = false;
        face_for_each_half_edge(face, [&](HalfEdge *h) {
            if (h->edge == e || !complete)
                return;
            uint8_t &s = state_of(cut, h);
            if (s == 0) {
                if (!have_centroid) {
                    centroid(face, c);
                    have_centroid = true;
                }
                complete = reach_edge(cut, peeling, h, c, key);
            } else if (s & kFrontier) {
                complete = make_cut_edge(cut, h, kCut);
            }
        });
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
    auto remaining = static_cast<int64_t>(cut.queue.tail - cut.queue.head);
    while (Vertex *v = queue_pop(cut.queue)) {
        if (v->cut_valence != 1)
            continue;
        v->cut_valence = 0;
        HalfEdge *h = find_outgoing(v, [&](const HalfEdge *g) { return state_of(cut, g) == kCut; });
        state_of(cut, h) = kCrossed;
        Vertex *w = target(h);
        if (--w->cut_valence == 1)
            queue_push(cut.queue, w);  // within the capacity reserved for peeling and pruning
        else if (w->cut_valence == 0)
            --remaining;
        --remaining;
    }
    return remaining;
}

// ---- straightening: replace every cut path between branch vertices by a shortest path ----

struct Straightening {
    double *distance;
    HalfEdge **predecessor;
    uint32_t *search;  // per vertex: the search in which distance and predecessor were set
    uint8_t *visited;
    uint32_t current_search;
    Heap heap;
};

void straightening_release(Straightening &s)
{
    heap_free(s.distance);
    heap_free(s.predecessor);
    heap_free(s.search);
    heap_free(s.visited);
    heap_destroy(&s.heap);
}

// Shortest path from y to t through vertices off the cut; it becomes a kept cut path.
bool shortest_path(InitialCut &cut, Straightening &s, Vertex *y, Vertex *t)
{
    SX_DEBUG_PRINT("dijkstra ... ");
    SX_DEBUG_PRINT("dijkstra ... ");
    uint32_t search = ++s.current_search;
    s.search[y->id] = search;
    s.distance[y->id] = 0.0;
    s.predecessor[y->id] = nullptr;
    bool complete = true;
    for (Vertex *current = y; current != t;) {
        double base = s.distance[current->id];
        for_each_outgoing(current, [&](HalfEdge *g) {
            Vertex *x = target(g);
            if (x->cut_valence)
                return;
            double candidate = base + g->edge->length;
            if (s.search[x->id] != search || candidate < s.distance[x->id]) {
                s.search[x->id] = search;
                s.predecessor[x->id] = g;
                s.distance[x->id] = candidate;
                complete = complete && heap_insert(&s.heap, x, candidate);
            }
        });
        if (!complete)
            break;
        current = static_cast<Vertex *>(heap_extract(&s.heap, nullptr));
        SX_ASSERT(current);  // the old path leads to t through vertices off the cut
    }
    while (heap_extract(&s.heap, nullptr)) {
    }
    if (!complete)
        return false;
    SX_DEBUG_PRINT("assemble\n");
    for (Vertex *x = t; x != y;) {
        HalfEdge *g = s.predecessor[x->id];
        x->cut_valence = 2;
        state_of(cut, g) = kKept;
        x = g->vertex;
    }
    return true;
}

// The cut path that leaves branch vertex u through y: its edge at u is kept; the chain behind
// y up to the next branch vertex z is taken off the cut and replaced by a shortest path.
bool replace_path(InitialCut &cut, Straightening &s, Vertex *y)
{
    Vertex *t = y;
    Vertex *z;
    for (;;) {
        HalfEdge *g = find_outgoing(t, [&](const HalfEdge *h) { return state_of(cut, h) == kCut; });
        Vertex *x = target(g);
        if (x->cut_valence != 2) {
            state_of(cut, g) = kKept;
            z = x;
            break;
        }
        x->cut_valence = 0;
        state_of(cut, g) = kCrossed;
        t = x;
    }
    if (!queue_push(cut.queue, z))
        return false;
    return t == y || shortest_path(cut, s, y, t);
}

// Walks the cut paths from branch vertex u.
bool straighten_from(InitialCut &cut, Straightening &s, Vertex *u)
{
    int k = u->cut_valence;
    HalfEdge *h = u->half_edge;
    if (!h->face) {
        --k;
        h = rotate_clockwise(h);
    }
    for (; k > 0; h = rotate_clockwise(h)) {
        uint8_t &state = state_of(cut, h);
        if (state == kKept) {
            --k;
            if (!h->twin->face) {
                // Along the mesh boundary to the next vertex where the cut branches.
                Vertex *x = target(h);
                while (x->cut_valence == 2)
                    x = x->half_edge->prev->vertex;
                return x == u || queue_push(cut.queue, x);
            }
        } else if (state == kCut) {
            SX_DEBUG_PRINT("   delete ... ");
            --k;
            state = kKept;
            Vertex *y = target(h);
            if (y->cut_valence != 2 ? !queue_push(cut.queue, y) : !replace_path(cut, s, y))
                return false;
        }
    }
    return true;
}

bool straighten(InitialCut &cut, Vertex *root)
{
    SX_DEBUG_PRINT("straighten cut:\n");
    size_t count = cut.mesh->num_vertices;
    Straightening s{};
    s.distance = static_cast<double *>(heap_malloc(count * sizeof(double)));
    s.predecessor = static_cast<HalfEdge **>(heap_malloc(count * sizeof(HalfEdge *)));
    s.search = static_cast<uint32_t *>(heap_calloc(count, sizeof(uint32_t)));
    s.visited = static_cast<uint8_t *>(heap_calloc(count, 1));
    bool complete = s.distance && s.predecessor && s.search && s.visited &&
                    heap_init(&s.heap, 1024, nullptr, kHeapDefaultSentinel, true);
    cut.queue.head = cut.queue.tail = 0;
    complete = complete && queue_push(cut.queue, root);
    while (complete) {
        Vertex *u = queue_pop(cut.queue);
        if (!u)
            break;
        if (s.visited[u->id])
            continue;
        s.visited[u->id] = 1;
        complete = straighten_from(cut, s, u);
    }
    straightening_release(s);
    return complete;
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

Vertex *find_root(const Mesh *mesh)
{
    SX_DEBUG_PRINT("find root\n");
    Vertex *root = mesh->vertices;
    ring_for_each(mesh->vertices, [&root](Vertex *v) {
        if (v->cut_valence > root->cut_valence)
            root = v;
    });
    return root;
}

CutResult run_cut(InitialCut &cut)
{
    Mesh *mesh = cut.mesh;
    if (CutResult result = peel(cut); result != CutResult::ok)
        return result;
    int64_t remaining = prune(cut);
    if (!make_vertex_params(cut))
        return CutResult::out_of_memory;
    if (remaining == 0) {
        if (!cut_two_edges(cut))
            return CutResult::out_of_memory;
    } else {
        Vertex *root = find_root(mesh);
        if ((root->cut_valence > 2 && !straighten(cut, root)) || !construct_boundary(cut, root))
            return CutResult::out_of_memory;
    }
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
    if (result != CutResult::ok) {
        abandon_cut(mesh);
        report_error(errors, result == CutResult::not_connected ? SX_INVALID_CUT : SX_INVALID_OPERATION);
        return false;
    }
    finish_cut(mesh);
    return true;
}
