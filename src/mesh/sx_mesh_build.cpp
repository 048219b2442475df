#include "sx_mesh_build.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sx_common.h"
#include "sx_hashtable.h"
#include "sx_host_arrays.h"
#include "sx_mesh.h"
#include "sx_vector.h"

namespace {

constexpr double kHuge = 1.7976931348623157e308;

// One client array: element i starts at pointer + i * stride floats.
struct SlotReader {
    const float *pointer;
    int64_t stride;
    const float *element(uint64_t i) const { return pointer + static_cast<int64_t>(i) * stride; }
};

SlotReader slot_reader(const HostArrays *arrays, SXuint slot)
{
    return SlotReader{arrays->attrib_pointer[slot], arrays->attrib_stride[slot]};
}

// A vertex subset as a sorted array searched by binary search; `owned` is our sorted copy.
struct Subset {
    const SXint *values;
    uint32_t count;
    SXint *owned;
    bool contains(uint64_t element) const
    {
        return element <= INT32_MAX && std::binary_search(values, values + count, static_cast<SXint>(element));
    }
};

constexpr uint32_t kNone = UINT32_MAX;

// Per-index records with an index array: a dense table for a compact vertex range, otherwise a
// table of slots handed out on first meeting of an index.
struct IndexCache {
    uint32_t *vertex;  // vertex id, kNone before the index is met
    AttribVertex **attrib;
    bool mapped;
    HashTable slots;  // index -> slot + 1, only when mapped
    uint32_t next_slot;
};

// Per-vertex working record, indexed by vertex id, so that the per-corner work touches flat
// arrays rather than the records: corners seen, the newest edge (index + 1 into the edge links,
// 0 for none) of the edges whose lower end point id is this vertex, the first corner at it
// (its outgoing half-edge), and the corner that starts its fan after a mesh boundary edge.
struct VertexWork {
    Vertex *vertex;
    uint32_t corners;
    uint32_t first_edge;
    uint32_t first_corner;
    uint32_t boundary_fan_start;
    uint32_t boundary_fans;
};

// An edge in creation order with its higher end point id, chained per lower end point, and the
// corner of its first half-edge.
struct EdgeLink {
    Edge *edge;
    uint32_t other;
    uint32_t next;
    uint32_t first_corner;
    bool paired;   // the second half-edge has its face
    bool forward;  // the first half-edge runs from the lower end point id to the higher
};

// The position and attribute buckets of a corner still to be welded, worked out while looking
// ahead, and the bucket counts they are valid for.
struct PendingBucket {
    uint32_t corner;
    uint32_t bucket;
    uint32_t num_buckets;
    uint32_t attrib_bucket;
    uint32_t attrib_buckets;
};

// Holds the corners between the bucket's computation and the lookup.
constexpr uint32_t kPendingBuckets = 64;

// The corner after c in its triangle: the origin of the half-edge after corner c's.
inline uint32_t next_corner(uint32_t c) { return c % 3 == 2 ? c - 2 : c + 1; }

struct Builder {
    const HostArrays *arrays;
    Mesh *mesh;
    MeshSource source;
    SlotReader position;
    SlotReader param;
    const float **corner_params;  // by half-edge number, when the parameter slot is enabled
    int generic_count;
    SXuint generic_slot[kAttribSlotCount];
    SlotReader generic[kAttribSlotCount];
    Subset subsets[kSubsetCount];
    uint64_t max_vertices;
    HashTable positions;
    HashTable attribs;
    VertexWork *vertex_work;
    EdgeLink *edge_links;  // at most one edge per corner
    uint32_t edge_count;
    uint32_t *twin;  // per corner: the corner of its half-edge's twin, kNone until paired
    IndexCache cache;
    PendingBucket pending[kPendingBuckets];
    uint32_t *key_buffer;  // byte length, then the generic values of one element
    uint32_t *ahead_key;   // the same for an element looked ahead of
    // The records come a pool chunk at a time.
    PoolRun face_run;
    PoolRun edge_run;
    PoolRun vertex_run;
    PoolRun attrib_run;
    double radius_squared;
    double edge_length_sum;
};

uint64_t element_of(const MeshSource &source, uint32_t corner)
{
    return source.indices ? source.indices[corner] : static_cast<uint64_t>(source.start) + corner;
}

// Takes over the mesh's per-slot description from the host's slots.
void describe_slots(Builder &b)
{
    const HostArrays *arrays = b.arrays;
    Mesh *mesh = b.mesh;
    const SXuint *semantic_slot = arrays->semantic_attrib;
    for (int s = 0; s < kAttribSlotCount; ++s)
        mesh->attrib_semantic[s] = arrays->attrib_semantic[s];
    mesh->attrib_size[semantic_slot[kStretchSemantic]] = 1;
    mesh->attrib_size[semantic_slot[kParamSemantic]] = 2;
    mesh->attrib_size[semantic_slot[kPositionSemantic]] = 3;
    // Split positions of a normalized position array are put back on the unit sphere.
    mesh->attrib_normalized[semantic_slot[kPositionSemantic]] =
        arrays->attrib_normalized[semantic_slot[kPositionSemantic]] != 0;
    for (int s = 0; s < kSemanticCount; ++s)
        mesh->semantic_attrib[s] = semantic_slot[s];
    for (SXuint s = 0; s < kAttribSlotCount; ++s) {
        if (!arrays->attrib_enabled[s] || s == semantic_slot[kPositionSemantic] ||
            s == semantic_slot[kParamSemantic] || s == semantic_slot[kStretchSemantic])
            continue;
        mesh->attrib_offset[s] = static_cast<int32_t>(mesh->attrib_data_size);
        mesh->attrib_size[s] = arrays->attrib_size[s];
        mesh->attrib_normalized[s] = arrays->attrib_normalized[s] != 0;
        mesh->attrib_data_size += 4 * static_cast<uint32_t>(arrays->attrib_size[s]);
        b.generic_slot[b.generic_count] = s;
        b.generic[b.generic_count++] = slot_reader(arrays, s);
    }
    b.position = slot_reader(arrays, semantic_slot[kPositionSemantic]);
    b.param = slot_reader(arrays, semantic_slot[kParamSemantic]);
}

bool prepare_subsets(Builder &b)
{
    const HostArrays *arrays = b.arrays;
    for (int k = 0; k < kSubsetCount; ++k) {
        Subset &subset = b.subsets[k];
        if (!arrays->subset_enabled[k] || !arrays->subset_indices[k] || arrays->subset_count[k] <= 0)
            continue;
        subset.count = static_cast<uint32_t>(arrays->subset_count[k]);
        if (arrays->subset_sorted[k]) {
            subset.values = arrays->subset_indices[k];
            continue;
        }
        subset.owned = static_cast<SXint *>(heap_malloc(sizeof(SXint) * subset.count));
        if (!subset.owned)
            return false;
        std::memcpy(subset.owned, arrays->subset_indices[k], sizeof(SXint) * subset.count);
        std::sort(subset.owned, subset.owned + subset.count);
        subset.values = subset.owned;
    }
    return true;
}

bool prepare_tables(Builder &b)
{
    const MeshSource &source = b.source;
    // No more vertices than distinct elements, no more edges than corners.
    b.max_vertices = std::min<uint64_t>(source.range, source.corner_count);
    if (!hashtable_init_positions(&b.positions, buckets_for(b.max_vertices)))
        return false;
    b.vertex_work = static_cast<VertexWork *>(heap_malloc(b.max_vertices * sizeof(VertexWork)));
    b.edge_links = static_cast<EdgeLink *>(heap_malloc(sizeof(EdgeLink) * source.corner_count));
    b.twin = static_cast<uint32_t *>(heap_malloc(sizeof(uint32_t) * source.corner_count));
    if (!b.vertex_work || !b.edge_links || !b.twin)
        return false;
    std::memset(b.twin, 0xFF, sizeof(uint32_t) * source.corner_count);
    if (b.generic_count) {
        uint32_t data_size = b.mesh->attrib_data_size;
        if (!hashtable_init_bytes(&b.attribs, buckets_for(b.max_vertices), 0.8f, data_size))
            return false;
        b.key_buffer = static_cast<uint32_t *>(heap_malloc(2 * (4 + size_t{data_size})));
        if (!b.key_buffer)
            return false;
        b.ahead_key = b.key_buffer + 1 + data_size / 4;
        b.key_buffer[0] = b.ahead_key[0] = data_size;
    }
    if (source.indices) {
        IndexCache &cache = b.cache;
        cache.mapped = source.range > 2 * static_cast<uint64_t>(source.corner_count);
        uint64_t slots = cache.mapped ? source.corner_count : source.range;
        if (cache.mapped && !hashtable_init_ids(&cache.slots, buckets_for(b.max_vertices)))
            return false;
        cache.vertex = static_cast<uint32_t *>(heap_malloc(slots * sizeof(uint32_t)));
        if (!cache.vertex)
            return false;
        std::memset(cache.vertex, 0xFF, slots * sizeof(uint32_t));
        if (b.generic_count) {
            cache.attrib = static_cast<AttribVertex **>(heap_calloc(slots, sizeof(AttribVertex *)));
            if (!cache.attrib)
                return false;
        }
    }
    return true;
}

void release_working_data(Builder &b)
{
    for (PoolRun *run : {&b.face_run, &b.edge_run, &b.vertex_run, &b.attrib_run})
        pool_run_finish(run);
    for (Subset &subset : b.subsets)
        heap_free(subset.owned);
    hashtable_destroy(&b.positions, 0);
    hashtable_destroy(&b.attribs, 0);
    hashtable_destroy(&b.cache.slots, 0);
    heap_free(b.vertex_work);
    heap_free(b.edge_links);
    heap_free(b.twin);
    heap_free(b.cache.vertex);
    heap_free(b.cache.attrib);
    heap_free(b.key_buffer);
}

Face *new_face(Builder &b)
{
    auto *face = static_cast<Face *>(pool_run_calloc(&b.face_run));
    if (face)
        mesh_add_face(b.mesh, face);
    return face;
}

Edge *new_edge(Builder &b)
{
    auto *edge = static_cast<Edge *>(pool_run_calloc(&b.edge_run));
    if (edge)
        mesh_add_edge(b.mesh, edge);
    return edge;
}

Vertex *new_vertex(Builder &b)
{
    auto *vertex = static_cast<Vertex *>(pool_run_calloc(&b.vertex_run));
    if (vertex)
        mesh_add_vertex(b.mesh, vertex);
    return vertex;
}

AttribVertex *new_attrib_vertex(Builder &b)
{
    auto *attrib = static_cast<AttribVertex *>(pool_run_calloc(&b.attrib_run));
    if (attrib)
        mesh_add_attrib_vertex(b.mesh, attrib);
    return attrib;
}

// Slot of an element in the index cache; UINT32_MAX when memory ran out.
uint32_t cache_slot(Builder &b, uint64_t element)
{
    IndexCache &cache = b.cache;
    if (!cache.mapped)
        return static_cast<uint32_t>(element - b.source.start);
    uint32_t key = static_cast<uint32_t>(element);
    if (uintptr_t slot = hashtable_find(&cache.slots, &key))
        return static_cast<uint32_t>(slot - 1);
    if (!hashtable_insert(&cache.slots, &key, cache.next_slot + 1))
        return UINT32_MAX;
    return cache.next_slot++;
}

// The position bucket of corner c's element, as worked out ahead when it was.
uint32_t position_bucket(const Builder &b, uint32_t c, const float *p)
{
    const PendingBucket &pending = b.pending[c % kPendingBuckets];
    if (pending.corner == c && pending.num_buckets == b.positions.num_buckets)
        return pending.bucket;
    return hashtable_bucket(&b.positions, p);
}

// The id of the welded vertex of the element at corner c, found by its exact position or
// created; kNone when memory ran out.
uint32_t weld_vertex(Builder &b, uint64_t element, uint32_t c)
{
    const float *p = b.position.element(element);
    Mesh *mesh = b.mesh;
    const uint32_t id = mesh->num_vertices;
    const uintptr_t found =
        hashtable_find_or_insert_at(&b.positions, position_bucket(b, c, p), p, uintptr_t{id} + 1);
    if (found != uintptr_t{id} + 1)
        return found ? static_cast<uint32_t>(found - 1) : kNone;
    Vertex *vertex = new_vertex(b);
    if (!vertex)
        return kNone;
    b.vertex_work[id] = VertexWork{vertex, 0, 0, kNone, kNone, 0};
    if (b.subsets[0].contains(element))
        vertex->subset_flags |= kExactMappingFlag;
    if (b.subsets[1].contains(element))
        vertex->subset_flags |= kParamCornerFlag;
    double squared = 0.0;
    for (int k = 0; k < 3; ++k) {
        double x = p[k];
        vertex->position[k] = x;
        if (x < mesh->aabb_min[k])
            mesh->aabb_min[k] = x;
        if (x > mesh->aabb_max[k])
            mesh->aabb_max[k] = x;
        squared += x * x;
    }
    if (squared > b.radius_squared)
        b.radius_squared = squared;
    return id;
}

// Fills a key buffer with an element's generic values.
void attrib_key(const Builder &b, uint64_t element, uint32_t *key)
{
    float *values = reinterpret_cast<float *>(key + 1);
    for (int g = 0; g < b.generic_count; ++g) {
        int32_t size = b.mesh->attrib_size[b.generic_slot[g]];
        std::memcpy(values, b.generic[g].element(element), sizeof(float) * size);
        values += size;
    }
}

// The shared attribute record of the generic values of the element at corner c: found, or
// created.
AttribVertex *weld_attrib(Builder &b, uint64_t element, uint32_t c)
{
    attrib_key(b, element, b.key_buffer);
    const PendingBucket &pending = b.pending[c % kPendingBuckets];
    const uint32_t bucket = pending.corner == c && pending.attrib_buckets == b.attribs.num_buckets
                                ? pending.attrib_bucket
                                : hashtable_bucket(&b.attribs, b.key_buffer);
    if (auto *attrib = reinterpret_cast<AttribVertex *>(hashtable_find_at(&b.attribs, bucket, b.key_buffer)))
        return attrib;
    AttribVertex *attrib = new_attrib_vertex(b);
    if (!attrib)
        return nullptr;
    std::memcpy(attrib_values(attrib), b.key_buffer + 1, b.mesh->attrib_data_size);
    if (!hashtable_find_or_insert_at(&b.attribs, bucket, b.key_buffer, reinterpret_cast<uintptr_t>(attrib)))
        return nullptr;
    return attrib;
}

// Vertex id and attribute record of corner c, through the index cache when there are indices.
bool resolve_corner(Builder &b, uint32_t c, uint32_t *vertex, AttribVertex **attrib)
{
    const uint64_t element = element_of(b.source, c);
    uint32_t slot = 0;
    if (b.source.indices) {
        slot = cache_slot(b, element);
        if (slot == UINT32_MAX)
            return false;
        if (b.cache.vertex[slot] != kNone) {
            *vertex = b.cache.vertex[slot];
            *attrib = b.generic_count ? b.cache.attrib[slot] : nullptr;
            return true;
        }
    }
    *vertex = weld_vertex(b, element, c);
    *attrib = nullptr;
    if (*vertex == kNone || (b.generic_count && !(*attrib = weld_attrib(b, element, c))))
        return false;
    if (b.source.indices) {
        b.cache.vertex[slot] = *vertex;
        if (b.generic_count)
            b.cache.attrib[slot] = *attrib;
    }
    return true;
}

// The half-edge from vertex a to vertex v at corner c of a new face: the first half of a new
// edge, or the second half of the edge already made by the neighbouring face. Sets *error on a
// third face at the edge, on a neighbour running the same way, and when memory ran out.
HalfEdge *match_half_edge(Builder &b, uint32_t a, uint32_t v, uint32_t c, SXenum *error)
{
    const uint32_t low = std::min(a, v);
    const uint32_t high = std::max(a, v);
    uint32_t &first = b.vertex_work[low].first_edge;
    for (uint32_t i = first; i; i = b.edge_links[i - 1].next) {
        EdgeLink &link = b.edge_links[i - 1];
        if (link.other != high)
            continue;
        if (link.paired || link.forward == (a == low)) {
            *error = SX_INVALID_MESH;
            return nullptr;
        }
        link.paired = true;
        b.twin[c] = link.first_corner;
        b.twin[link.first_corner] = c;
        return &link.edge->half_edges[1];
    }
    Edge *edge = new_edge(b);
    if (!edge) {
        *error = SX_INVALID_OPERATION;
        return nullptr;
    }
    b.edge_links[b.edge_count] = EdgeLink{edge, high, first, c, false, a == low};
    first = ++b.edge_count;
    edge->length = distance3d(b.vertex_work[a].vertex->position, b.vertex_work[v].vertex->position);
    b.edge_length_sum += edge->length;
    return &edge->half_edges[0];
}

SXenum add_triangle(Builder &b, uint32_t first_corner)
{
    Face *face = new_face(b);
    if (!face)
        return SX_INVALID_OPERATION;
    uint32_t vertex[3];
    AttribVertex *attrib[3];
    for (int k = 0; k < 3; ++k) {
        if (!resolve_corner(b, first_corner + k, &vertex[k], &attrib[k]))
            return SX_INVALID_OPERATION;
        ++b.vertex_work[vertex[k]].corners;
    }
    if (vertex[0] == vertex[1] || vertex[1] == vertex[2] || vertex[2] == vertex[0])
        return SX_INVALID_MESH;
    HalfEdge *h[3];
    SXenum error = SX_NO_ERROR;
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t corner = first_corner + k;
        h[k] = match_half_edge(b, vertex[k], vertex[(k + 1) % 3], corner, &error);
        if (!h[k])
            return error;
        VertexWork &work = b.vertex_work[vertex[k]];
        h[k]->face = face;
        h[k]->vertex = work.vertex;
        h[k]->attrib = attrib[k];
        if (b.corner_params)
            b.corner_params[half_edge_number(h[k])] = b.param.element(element_of(b.source, corner));
        if (work.first_corner == kNone) {
            work.first_corner = corner;
            work.vertex->half_edge = h[k];
        }
    }
    for (int k = 0; k < 3; ++k) {
        h[k]->next = h[(k + 1) % 3];
        h[k]->prev = h[(k + 2) % 3];
    }
    face->half_edge = h[0];
    return SX_NO_ERROR;
}

// Links the faceless halves of the boundary edges into one loop per boundary, starting at an
// edge whose second half has no face yet.
void link_boundary_loop(Edge *first_edge)
{
    HalfEdge *loop = nullptr;
    Edge *edge = first_edge;
    do {
        HalfEdge *inner = &edge->half_edges[0];
        HalfEdge *outer = &edge->half_edges[1];
        outer->vertex = inner->next->vertex;
        outer->vertex->half_edge = outer;
        if (loop)
            ring_insert_before(loop, outer);
        else
            loop = outer->next = outer->prev = outer;
        // The next boundary edge around inner's origin, turning through its fan of faces.
        HalfEdge *c = inner->prev;
        while (twin_of(c)->face)
            c = twin_of(c)->prev;
        edge = edge_of(c);
    } while (edge != first_edge);
}

// Visits the edges in list order, which is their creation order. Each boundary edge starts a
// fan at the end point its face half-edge runs to.
void link_boundaries(Builder &b)
{
    for (uint32_t i = 0; i < b.edge_count; ++i) {
        const EdgeLink &link = b.edge_links[i];
        if (link.paired)
            continue;
        if (!link.edge->half_edges[1].vertex)
            link_boundary_loop(link.edge);
        VertexWork &end = b.vertex_work[link.edge->half_edges[1].vertex->id];
        end.boundary_fan_start = next_corner(link.first_corner);
        ++end.boundary_fans;
    }
}

// True when the faces around every vertex form a single fan. Turning around a vertex goes from
// a corner across its outgoing edge to the corner after the twin's, on the flat twin array; a
// fan that starts at a mesh boundary ends at the next one.
bool single_fans(const Builder &b)
{
    for (uint32_t id = 0; id < b.mesh->num_vertices; ++id) {
        const VertexWork &work = b.vertex_work[id];
        if (work.boundary_fans > 1)
            return false;
        const uint32_t start = work.boundary_fans ? work.boundary_fan_start : work.first_corner;
        uint32_t c = start;
        uint32_t steps = 0;
        do {
            ++steps;
            const uint32_t t = b.twin[c];
            if (t == kNone)
                break;
            c = next_corner(t);
        } while (c != start && steps <= work.corners);
        if (steps != work.corners)
            return false;
    }
    return true;
}

// Corners are looked ahead of in three steps: far ahead their index-cache slots start loading;
// nearer, a corner whose vertex is known has its working record loaded, and one still to be
// welded the bucket of its position; nearer still, the first entry of that bucket. The lookups
// of the triangle at hand then mostly hit the cache.
constexpr uint32_t kChainCorners = 3 * 4;
constexpr uint32_t kNearCorners = 3 * 8;
constexpr uint32_t kFarCorners = 3 * 16;
static_assert(kNearCorners - kChainCorners < kPendingBuckets);

void prefetch_far(const Builder &b, uint32_t corner)
{
    if (corner < b.source.corner_count && b.source.indices && !b.cache.mapped)
        __builtin_prefetch(&b.cache.vertex[element_of(b.source, corner) - b.source.start]);
}

void prefetch_near(Builder &b, uint32_t corner)
{
    if (corner >= b.source.corner_count || b.cache.mapped)
        return;
    const uint64_t element = element_of(b.source, corner);
    if (b.source.indices) {
        const uint32_t id = b.cache.vertex[element - b.source.start];
        if (id != kNone) {
            __builtin_prefetch(&b.vertex_work[id]);
            return;
        }
    }
    PendingBucket &pending = b.pending[corner % kPendingBuckets];
    pending = PendingBucket{corner, hashtable_bucket(&b.positions, b.position.element(element)),
                            b.positions.num_buckets, 0, 0};
    hashtable_prefetch_bucket(&b.positions, pending.bucket);
    if (b.generic_count) {
        attrib_key(b, element, b.ahead_key);
        pending.attrib_bucket = hashtable_bucket(&b.attribs, b.ahead_key);
        pending.attrib_buckets = b.attribs.num_buckets;
        hashtable_prefetch_bucket(&b.attribs, pending.attrib_bucket);
    }
}

void prefetch_chain(const Builder &b, uint32_t corner)
{
    const PendingBucket &pending = b.pending[corner % kPendingBuckets];
    if (pending.corner != corner)
        return;
    if (pending.num_buckets == b.positions.num_buckets)
        hashtable_prefetch_chain(&b.positions, pending.bucket);
    if (b.generic_count && pending.attrib_buckets == b.attribs.num_buckets)
        hashtable_prefetch_chain(&b.attribs, pending.attrib_bucket);
}

SXenum build_faces(Builder &b)
{
    Mesh *mesh = b.mesh;
    for (int k = 0; k < 3; ++k) {
        mesh->aabb_min[k] = kHuge;
        mesh->aabb_max[k] = -kHuge;
    }
    for (uint32_t corner = 0; corner < b.source.corner_count; corner += 3) {
        for (uint32_t k = 0; k < 3; ++k) {
            prefetch_far(b, corner + kFarCorners + k);
            prefetch_near(b, corner + kNearCorners + k);
            prefetch_chain(b, corner + kChainCorners + k);
        }
        if (SXenum error = add_triangle(b, corner))
            return error;
    }
    mesh->radius = std::sqrt(b.radius_squared);
    mesh->mean_edge_length = b.edge_length_sum / mesh->num_edges;
    link_boundaries(b);
    return single_fans(b) ? SX_NO_ERROR : SX_INVALID_MESH;
}

} // namespace

SXenum mesh_build(const HostArrays &arrays, Mesh *mesh, const MeshSource &source, const float **corner_params)
{
    SX_DEBUG_PRINT("create mesh ... ");
    mesh_clear(mesh);
    Builder b{};
    b.arrays = &arrays;
    b.mesh = mesh;
    b.source = source;
    b.corner_params = corner_params;
    for (PendingBucket &pending : b.pending)
        pending.corner = kNone;
    describe_slots(b);
    b.face_run = pool_run(mesh_pool, sizeof(Face));
    b.edge_run = pool_run(mesh_pool, sizeof(Edge));
    b.vertex_run = pool_run(mesh_pool, sizeof(Vertex));
    b.attrib_run = pool_run(mesh_pool, static_cast<uint32_t>(attrib_vertex_size(mesh)));
    SXenum error = prepare_subsets(b) && prepare_tables(b) ? build_faces(b) : SX_INVALID_OPERATION;
    release_working_data(b);
    SX_DEBUG_PRINT("finished\n");
    if (error)
        mesh_clear(mesh);
    return error;
}
