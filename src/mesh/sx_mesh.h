// The half-edge mesh: records of the mesh, its patches and its split stack, circular element
// lists, navigation helpers, and tearing structure down again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sarnix.h"
#include "sx_containers.h"
#include "sx_hashtable.h"
#include "sx_memory.h"
#include "sx_common.h"

struct Context;
struct Mesh;
struct Face;
struct Edge;
struct Vertex;
struct AttribVertex;
struct ParamVertex;
struct Patch;
struct PatchSide;

// Vertex::subset_flags bits.
constexpr uint8_t kExactMappingFlag = 1;
constexpr uint8_t kParamCornerFlag = 2;

// Slot indices into Mesh::semantic_attrib.
constexpr int kPositionSemantic = 0;
constexpr int kParamSemantic = 1;
constexpr int kStretchSemantic = 2;

// The records below name each other by ArenaRef, 32 bits each, so that a face, an edge and a
// vertex take 16, 72 and 48 bytes.

// A directed half of an edge, embedded in its Edge; its edge and its twin follow from where it
// lies (edge_of, twin_of).
struct HalfEdge {
    ArenaRef<Face> face;            // null for a boundary half-edge
    ArenaRef<Vertex> vertex;        // origin; the target is the origin of next (and of twin)
    ArenaRef<AttribVertex> attrib;  // null without generic attributes and on boundary half-edges
    ArenaRef<ParamVertex> param;    // once the mesh is cut
    ArenaRef<HalfEdge> next;        // within the face, or along the boundary loop
    ArenaRef<HalfEdge> prev;
};

struct Face {
    uint32_t id;
    ArenaRef<HalfEdge> half_edge;  // corner 0
    ArenaRef<Face> next;
    ArenaRef<Face> prev;
};

// An undirected edge with both its half-edges. The first is the one of the face through which
// the edge was created; on the mesh boundary the second is the faceless one. Edges come from the
// mesh pool, whose chunks of them start on chunk slots, so the edge of a half-edge is found from
// its address's offset within its slot.
struct Edge {
    HalfEdge half_edges[2];
    double length;
    uint32_t id;
    ArenaRef<Edge> next;
    ArenaRef<Edge> prev;
};
static_assert(sizeof(Edge) == 72 && alignof(Edge) == kArenaGranuleBytes);

inline Edge *edge_of(const HalfEdge *h)
{
    const uintptr_t address = reinterpret_cast<uintptr_t>(h);
    const uintptr_t slot = address & ~uintptr_t{kChunkSlotBytes - 1};
    return reinterpret_cast<Edge *>(slot + (address - slot) / sizeof(Edge) * sizeof(Edge));
}

// Which of its edge's two halves h is: 0 or 1.
inline uint32_t half_index(const HalfEdge *h) { return h == &edge_of(h)->half_edges[1] ? 1u : 0u; }

inline HalfEdge *twin_of(const HalfEdge *h) { return &edge_of(h)->half_edges[1 - half_index(h)]; }

// A half-edge's number among the mesh's: twice its edge's id, plus one for the edge's second half.
inline uint32_t half_edge_number(const HalfEdge *h) { return (edge_of(h)->id << 1) | half_index(h); }

struct Vertex {
    uint32_t id;
    uint8_t subset_flags;
    uint8_t cut_valence;
    double position[3];
    ArenaRef<HalfEdge> half_edge;  // outgoing; the faceless one for a vertex on the mesh boundary
    ArenaRef<Vertex> next;
    ArenaRef<Vertex> prev;
};

// Per-corner generic attribute values, shared by all corners with equal values. The record is
// followed by Mesh::attrib_data_size bytes of floats.
struct AttribVertex {
    uint32_t id;
    ArenaRef<AttribVertex> next;
    ArenaRef<AttribVertex> prev;
};
// Every generic slot holding four floats still fits a pool block, so the records lie in chunk
// storage.
static_assert(sizeof(AttribVertex) + 4 * sizeof(float) * (kAttribSlotCount - kSemanticCount) <= kPoolMaxBlockSize);

struct ParamVertex {
    uint32_t id;  // within its patch
    double u;
    double v;
    double stretch;
    Vertex *vertex;
    HalfEdge *boundary;  // the patch's boundary half-edge leaving it; null when interior
    ParamVertex *next;
    ParamVertex *prev;
};

// One side of a patch boundary, between two break points.
struct PatchSide {
    uint32_t id;
    Patch *patch;
    uint32_t pair;
    double length;
    int32_t segments;
    ParamVertex *start;
    PatchSide *partner;  // the side across the same cut; null on the mesh boundary
    PatchSide *next;
    PatchSide *prev;
};

// Stretch figures of a patch or a whole mesh: the areas they are normalized by, the three
// metrics (0 = not computed) and the range of the per-vertex values of one metric (0 = none).
struct StretchFigures {
    double surface_area;
    double param_area;
    double geometric_stretch[3];
    double min_param_stretch;
    double max_param_stretch;
    SXenum param_stretch_metric;
};

struct Patch : StretchFigures {
    uint32_t id;
    Mesh *mesh;
    uint32_t num_faces;
    uint32_t param_count;
    uint32_t boundary_count;
    uint32_t side_count;
    uint32_t pair_count;
    Face *first_face;     // the patch's faces are num_faces consecutive faces from here
    ParamVertex *params;  // ring head, a boundary parameter vertex
    ParamVertex *corners[4];
    PatchSide *sides;
    double boundary_length;
    double square_side_length[4];
    int32_t param_resolution;
    bool has_params;
    bool corners_fixed;
    List side_splits;  // PatchSide pointers, newest first
    Patch *next;       // following patch in array order; the last one's next is the first
};

// One edge split: half_edge runs from the split edge's first end point to the inserted vertex.
struct SplitRecord {
    HalfEdge *half_edge;
    Patch *patch1;  // patch of half_edge's face, or null
    Patch *patch2;  // patch of its twin's face, or null
};

struct Mesh : StretchFigures {
    uint32_t id;
    Context *context;
    uint32_t num_faces;
    uint32_t num_edges;
    uint32_t num_vertices;
    uint32_t num_attrib_vertices;
    Face *faces;
    Edge *edges;
    Vertex *vertices;
    AttribVertex *attrib_vertices;
    uint32_t attrib_data_size;
    int32_t attrib_offset[kAttribSlotCount];  // byte offset in the values, -1 = not per corner
    int32_t attrib_size[kAttribSlotCount];
    bool attrib_normalized[kAttribSlotCount];
    SXenum attrib_semantic[kAttribSlotCount];
    SXuint semantic_attrib[kSemanticCount];
    uint32_t export_vertex_count;
    uint32_t export_slot_mask;  // 0 = export_vertex_count not valid
    Patch *export_patch;
    double aabb_min[3];
    double aabb_max[3];
    double radius;
    double mean_edge_length;
    List splits;  // SplitRecord pointers, newest first
    uint32_t num_patches;
    uint32_t num_param_patches;
    int32_t param_resolution;
    uint32_t splits_at_cut;
    uint32_t splits_by_subdivision;
    double *saved_positions;  // 3 doubles per vertex in list order, or null
    Patch *patches;           // num_patches records, or null when the mesh has no cut
    Patch *active_patch;
    // Tables derived from the mesh may be kept while its revision stays; revisions are never
    // reused, not even by another mesh record at the same address.
    uint64_t revision;
    uint32_t changes_under_way;  // operations changing the mesh that have not returned yet
};

// ---- circular element lists ----

// Links element just before position (at the end of a ring whose head is position).
template <class T> void ring_insert_before(T *position, T *element)
{
    element->next = position;
    element->prev = position->prev;
    position->prev->next = element;
    position->prev = element;
}

// Appends element at the end of the ring; the head stays the element appended first.
template <class T> void ring_append(T **head, T *element)
{
    if (!*head) {
        element->next = element->prev = element;
        *head = element;
    } else {
        ring_insert_before(*head, element);
    }
}

// Unlinks element; the head moves on when it is removed, and becomes null with the last one.
template <class T> void ring_remove(T **head, T *element)
{
    if (element->next == element) {
        *head = nullptr;
        return;
    }
    if (*head == element)
        *head = element->next;
    element->prev->next = element->next;
    element->next->prev = element->prev;
}

// Calls visit(element) for every element from the head on; visit may release the element it
// is given, but no other.
template <class T, class Visit> void ring_for_each(T *head, Visit visit)
{
    if (!head)
        return;
    T *element = head;
    do {
        T *next = element->next;
        visit(element);
        element = next;
    } while (element != head);
}

// Returns every element of a ring to the mesh pool (records of `size` bytes); the head becomes null.
template <class T> void ring_release(T **head, size_t size)
{
    ring_for_each(*head, [size](T *element) { pool_free(mesh_pool, element, size); });
    *head = nullptr;
}

// ---- half-edge navigation ----

inline Vertex *target(const HalfEdge *h) { return twin_of(h)->vertex; }
// The outgoing half-edge after h around h's origin, turning clockwise as seen from the side the
// faces are counter-clockwise on (across h's twin).
inline HalfEdge *rotate_clockwise(const HalfEdge *h) { return twin_of(h)->next; }

// Calls visit(h) for every outgoing half-edge of v, clockwise (visit may relink h).
template <class Visit> void for_each_outgoing(const Vertex *v, Visit visit)
{
    HalfEdge *h = v->half_edge;
    do {
        HalfEdge *next = rotate_clockwise(h);
        visit(h);
        h = next;
    } while (h != v->half_edge);
}
// The outgoing half-edge before h around h's origin, turning counter-clockwise (across h's face).
inline HalfEdge *rotate_counterclockwise(const HalfEdge *h) { return twin_of(h->prev); }
inline bool is_boundary_vertex(const Vertex *v) { return !v->half_edge->face; }
inline bool is_boundary_edge(const Edge *e) { return !e->half_edges[0].face || !e->half_edges[1].face; }

// The generic attribute values of a corner record.
inline float *attrib_values(AttribVertex *a) { return reinterpret_cast<float *>(a + 1); }
inline const float *attrib_values(const AttribVertex *a) { return reinterpret_cast<const float *>(a + 1); }

// Calls visit(h) for the three half-edges of a face, corner 0 first.
template <class Visit> void face_for_each_half_edge(Face *face, Visit visit)
{
    HalfEdge *h = face->half_edge;
    for (int k = 0; k < 3; ++k, h = h->next)
        visit(h);
}

// Calls visit(face) for the run of faces of a patch; visit must not move faces.
template <class Visit> void patch_for_each_face(const Patch *patch, Visit visit)
{
    Face *face = patch->first_face;
    for (uint32_t i = 0; i < patch->num_faces; ++i, face = face->next)
        visit(face);
}

// ---- elements ----

// Pool size of one AttribVertex followed by data_size bytes of values, rounded so that records
// stay 8-byte aligned and their references can name them.
constexpr size_t attrib_vertex_size(size_t data_size)
{
    return (sizeof(AttribVertex) + data_size + kArenaGranuleBytes - 1) & ~(kArenaGranuleBytes - 1);
}

// The same for the records of this mesh.
inline size_t attrib_vertex_size(const Mesh *mesh) { return attrib_vertex_size(mesh->attrib_data_size); }

// Zeroed records from the mesh pool, not yet in any list (null when memory ran out).
Face *face_alloc();
Edge *edge_alloc();
Vertex *vertex_alloc();
AttribVertex *attrib_vertex_alloc(const Mesh *mesh);
ParamVertex *param_vertex_alloc();

// Give an allocated record the next id of its kind and append it to its list.
void mesh_add_face(Mesh *mesh, Face *face);
void mesh_add_edge(Mesh *mesh, Edge *edge);
void mesh_add_vertex(Mesh *mesh, Vertex *vertex);
void mesh_add_attrib_vertex(Mesh *mesh, AttribVertex *attrib);
void patch_add_param_vertex(Patch *patch, ParamVertex *param);

// Allocate and add in one step; null when memory ran out.
Face *mesh_new_face(Mesh *mesh);
Edge *mesh_new_edge(Mesh *mesh);
Vertex *mesh_new_vertex(Mesh *mesh);
AttribVertex *mesh_new_attrib_vertex(Mesh *mesh);
ParamVertex *patch_new_param_vertex(Patch *patch);

// Unlink a record from its list, lower its count and return it to the pool. Only the newest
// record of a kind may be released this way, so ids stay dense.
void mesh_release_face(Mesh *mesh, Face *face);
void mesh_release_edge(Mesh *mesh, Edge *edge);
void mesh_release_vertex(Mesh *mesh, Vertex *vertex);
void mesh_release_attrib_vertex(Mesh *mesh, AttribVertex *attrib);
void patch_release_param_vertex(Patch *patch, ParamVertex *param);

// Distance between the end points of an edge.
double edge_end_distance(const Edge *edge);

// Bucket count to request so that a table of the default load factor takes `entries` without
// growing (a rehash makes every entry anew).
inline uint32_t buckets_for(uint64_t entries)
{
    uint64_t buckets = entries + entries / 4 + 1;
    return buckets < UINT32_MAX ? static_cast<uint32_t>(buckets) : UINT32_MAX;
}

// ---- revisions ----

// Brackets an operation that may change the mesh: each end gives it a new revision, and in
// between (where host callbacks may run) the mesh counts as changing.
void mesh_begin_change(Mesh *mesh);
void mesh_end_change(Mesh *mesh);
// A revision no mesh has had before.
uint64_t mesh_new_revision();

// ---- tearing down ----

// Detaches every corner from its parameter vertex and zeroes the vertices' cut valences.
void clear_corner_cut_state(Mesh *mesh);

// Releases everything: the mesh is empty, with no attributes and no cut.
void mesh_clear(Mesh *mesh);
// Removes cut, patches, parameter vertices and stretch results, undoes every recorded split
// and restores saved positions. Does nothing on a mesh without patches.
void cut_clear(Mesh *mesh);
// Undoes the n newest edge splits; n < 0 or more than the stack holds means all.
void undo_splits(Mesh *mesh, int64_t n);
// Frees a patch's sides, its ring of parameter vertices and its side-split stack.
void patch_destroy(Patch *patch);
