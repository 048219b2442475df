/*
 * Answers state queries by name and exports a mesh's corners into the host's arrays. A query
 * answers for the active patch when the mesh has two or more patches, else for the whole mesh;
 * names a float query does not handle pass on to the integer query, and from there to the boolean
 * one. An export starts with export_slots, whose mask the other export functions take as already
 * checked. Each corner then becomes a tuple of floats, written as it stands or welded with equal
 * tuples. The vertex count of the last weld is kept in the mesh, where export_slot_mask 0 means
 * that none is kept.
 */
#include "sx_mesh_query.h"

#include <cstring>

#include "sx_host_arrays.h"
#include "sx_hashtable.h"
#include "sx_mesh.h"
#include "sx_stretch.h"

Patch *effective_patch(const Mesh *mesh) { return mesh->num_patches >= 2 ? mesh->active_patch : nullptr; }

namespace {

bool has_params(const Mesh *mesh, const Patch *patch)
{
    // For the whole mesh, one patch with coordinates is enough.
    return patch ? patch->has_params : mesh->num_param_patches != 0;
}

SXenum stretch_metric(const Mesh *mesh, const Patch *patch)
{
    return patch ? patch->param_stretch_metric : mesh->param_stretch_metric;
}

// The patch the topological sideband describes: the only one, else the effective patch.
const Patch *sideband_patch(const Mesh *mesh)
{
    return mesh->num_patches == 1 ? &mesh->patches[0] : effective_patch(mesh);
}

// Boundary parameter vertices of a side, from its start up to the next side's start.
int32_t side_vertex_count(const PatchSide *side)
{
    // The end is tested after the step, so a patch with a single side, whose next side is itself,
    // is counted once round instead of giving 0. With boundary vertices p0 to p3 and the next side
    // starting at p3, the count is 3: the end belongs to the next side.
    const ParamVertex *end = side->next->start;
    int32_t count = 0;
    const ParamVertex *p = side->start;
    do {
        ++count;
        p = p->boundary->next->param;
    } while (p != end && p != side->start);
    return count;
}

// Three values per side; the float getter writes them as floats, as many as the integer one.
template <typename Value>
void write_sideband(const Mesh *mesh, const Patch *patch, Value *params)
{
    // Needs room for 3 * side_count values, while the length query returns side_count itself: a
    // patch with 4 sides writes 12 values.
    const PatchSide *side = patch->sides;
    for (uint32_t i = 0; i < patch->side_count; ++i, side = side->next) {
        SXint across;
        // The first value depends on the patch count: a lone patch gives the side's pair,
        // otherwise it is the id of the patch across the side, or -1 where there is no partner.
        if (mesh->num_patches == 1)
            across = static_cast<SXint>(side->pair);
        else
            across = side->partner ? static_cast<SXint>(side->partner->patch->id) : -1;
        *params++ = static_cast<Value>(across);
        *params++ = static_cast<Value>(side_vertex_count(side));
        *params++ = static_cast<Value>(side->segments);
    }
}

} // namespace

// The mesh's boolean state; false for an unknown name.
bool mesh_boolean(const Mesh *mesh, SXenum pname, SXboolean *value)
{
    switch (pname) {
    case SX_HAS_CUT:
        *value = mesh->patches != nullptr;
        return true;
    case SX_HAS_PARAMS:
        *value = has_params(mesh, effective_patch(mesh));
        return true;
    default:
        return false;
    }
}

// The mesh's integer state (some names write several values); the error for a name it does
// not answer, or SX_NO_ERROR.
SXenum mesh_integer(const Mesh *mesh, SXenum pname, SXint *params)
{
    const Patch *a = effective_patch(mesh);
    switch (pname) {
    case SX_PATCH_COUNT:
        // The number of patches is a property of the whole mesh, so the name is refused while a
        // patch answers for it.
        if (a)
            return SX_INVALID_ENUM;
        *params = static_cast<SXint>(mesh->num_patches);
        return SX_NO_ERROR;
    case SX_POSITION_ATTRIB:
    case SX_PARAM_ATTRIB:
    case SX_PARAM_STRETCH_ATTRIB:
        *params = static_cast<SXint>(mesh->semantic_attrib[pname - SX_POSITION_ATTRIB]);
        return SX_NO_ERROR;
    case SX_FACE_COUNT:
        *params = static_cast<SXint>(a ? a->num_faces : mesh->num_faces);
        return SX_NO_ERROR;
    // A patch stores no edge count, so it is derived from V - E + F = 1, which holds for a disk.
    // Two triangles sharing an edge have 4 vertices and 2 faces, hence 2 + 4 - 1 = 5 edges.
    case SX_EDGE_COUNT:
        *params = static_cast<SXint>(a ? a->num_faces + a->param_count - 1 : mesh->num_edges);
        return SX_NO_ERROR;
    case SX_VERTEX_COUNT:
        *params = static_cast<SXint>(a ? a->param_count : mesh->num_vertices);
        return SX_NO_ERROR;
    case SX_PARAM_COUNT: {
        // Stays 0 while no patch has coordinates, even though the patches already hold parameter
        // vertices.
        uint32_t count = 0;
        if (a)
            count = a->param_count;
        else if (mesh->num_param_patches)
            for (uint32_t i = 0; i < mesh->num_patches; ++i)
                count += mesh->patches[i].param_count;
        *params = static_cast<SXint>(count);
        return SX_NO_ERROR;
    }
    // Reads active_patch directly, so an active patch is reported even when it is the only one and
    // the counts answer for the mesh.
    case SX_ACTIVE_PATCH:
        *params = mesh->active_patch ? static_cast<SXint>(mesh->active_patch->id) : -1;
        return SX_NO_ERROR;
    case SX_PARAM_STRETCH_METRIC:
        *params = static_cast<SXint>(stretch_metric(mesh, a));
        return SX_NO_ERROR;
    case SX_PARAM_RESOLUTION:
        *params = a ? a->param_resolution : mesh->param_resolution;
        return SX_NO_ERROR;
    case SX_TOPOLOGICAL_SIDEBAND_LENGTH:
    case SX_TOPOLOGICAL_SIDEBAND: {
        // Null here means no patches at all, or several with none active; there is then no single
        // boundary to describe.
        const Patch *patch = sideband_patch(mesh);
        if (!patch)
            return SX_INVALID_ENUM;
        if (pname == SX_TOPOLOGICAL_SIDEBAND_LENGTH)
            *params = static_cast<SXint>(patch->side_count);
        else
            write_sideband(mesh, patch, params);
        return SX_NO_ERROR;
    }
    default: {
        // An unknown name still writes 0 to params besides returning the error.
        SXboolean value = SX_FALSE;
        bool known = mesh_boolean(mesh, pname, &value);
        *params = value ? 1 : 0;
        return known ? SX_NO_ERROR : SX_INVALID_ENUM;
    }
    }
}

// The mesh's float state, or the error for a name it does not answer.
SXenum mesh_float(Mesh *mesh, SXenum pname, double area_weight, SXfloat *params)
{
    Patch *a = effective_patch(mesh);
    double value = 0.0;
    switch (pname) {
    case SX_MAX_GEOMETRIC_STRETCH:
    case SX_RMS_GEOMETRIC_STRETCH:
    case SX_COMBINED_STRETCH:
        // May compute and store the figure on first use, which is why this query takes a mesh it
        // can modify. On failure params is left untouched.
        if (!reported_geometric_stretch(mesh, a, pname, area_weight, &value))
            return SX_INVALID_OPERATION;
        *params = static_cast<SXfloat>(value);
        return SX_NO_ERROR;
    case SX_AABB_MIN:
    case SX_AABB_MAX: {
        if (a)
            return SX_INVALID_ENUM;
        const double *corner = pname == SX_AABB_MIN ? mesh->aabb_min : mesh->aabb_max;
        for (int k = 0; k < 3; ++k)
            params[k] = static_cast<SXfloat>(corner[k]);
        return SX_NO_ERROR;
    }
    case SX_RADIUS:
        if (a)
            return SX_INVALID_ENUM;
        *params = static_cast<SXfloat>(mesh->radius);
        return SX_NO_ERROR;
    case SX_MIN_PARAM_STRETCH:
    case SX_MAX_PARAM_STRETCH: {
        // On failure value is still 0, and that 0 is written along with the error.
        bool known = reported_param_stretch_range(mesh, a, pname == SX_MAX_PARAM_STRETCH, &value);
        *params = static_cast<SXfloat>(value);
        return known ? SX_NO_ERROR : SX_INVALID_OPERATION;
    }
    // Handled here because the fallback below has room for one integer only, and the sideband
    // writes three per side.
    case SX_TOPOLOGICAL_SIDEBAND: {
        const Patch *patch = sideband_patch(mesh);
        if (!patch)
            return SX_INVALID_ENUM;
        write_sideband(mesh, patch, params);
        return SX_NO_ERROR;
    }
    default: {
        // Every other integer name writes one value.
        SXint integer = 0;
        SXenum error = mesh_integer(mesh, pname, &integer);
        *params = static_cast<SXfloat>(integer);
        return error;
    }
    }
}

// A slot's boolean state in the mesh; false for an unknown name.
bool mesh_attrib_boolean(const Mesh *mesh, SXuint slot, SXenum pname, SXboolean *value)
{
    const Patch *a = effective_patch(mesh);
    switch (pname) {
    case SX_HAS_ATTRIB:
        // The three built-in semantics have their values in vertices and parameter vertices, so
        // their presence follows from the mesh's state; only other slots are judged by their
        // offset, -1 meaning none.
        switch (mesh->attrib_semantic[slot]) {
        case SX_POSITION_ATTRIB:
            *value = SX_TRUE;
            break;
        case SX_PARAM_ATTRIB:
            *value = has_params(mesh, a);
            break;
        case SX_PARAM_STRETCH_ATTRIB:
            *value = stretch_metric(mesh, a) != 0;
            break;
        default:
            *value = mesh->attrib_offset[slot] >= 0;
        }
        return true;
    case SX_ATTRIB_NORMALIZED:
        *value = mesh->attrib_normalized[slot];
        return true;
    default:
        return false;
    }
}

SXenum mesh_attrib_integer(const Mesh *mesh, SXuint slot, SXenum pname, SXint *params)
{
    switch (pname) {
    case SX_ATTRIB_SIZE:
        *params = mesh->attrib_size[slot];
        return SX_NO_ERROR;
    case SX_ATTRIB_SEMANTIC:
        *params = static_cast<SXint>(mesh->attrib_semantic[slot]);
        return SX_NO_ERROR;
    default: {
        SXboolean value = SX_FALSE;
        bool known = mesh_attrib_boolean(mesh, slot, pname, &value);
        *params = value ? 1 : 0;
        return known ? SX_NO_ERROR : SX_INVALID_ENUM;
    }
    }
}


// ---- export ----

bool export_slots(const HostArrays &arrays, const Mesh *mesh, uint32_t *mask)
{
    // Returns before mask is written; the failures below may leave it partly filled, so it counts
    // only when the result is true. With slots 0 and 2 enabled it becomes 1 + 4 = 5, and with none
    // enabled it is 0 and still succeeds.
    if (!mesh->num_vertices)
        return false;
    const Patch *active = mesh->active_patch;
    bool params = has_params(mesh, active);
    *mask = 0;
    for (int s = 0; s < kAttribSlotCount; ++s) {
        if (!arrays.attrib_enabled[s])
            continue;
        SXenum semantic = arrays.attrib_semantic[s];
        if (semantic != mesh->attrib_semantic[s] || arrays.attrib_size[s] != mesh->attrib_size[s] ||
            !arrays.attrib_pointer[s])
            return false;
        if (semantic == SX_PARAM_ATTRIB && !params)
            return false;
        // Stretch values exist only once a metric has been computed per vertex, so coordinates
        // alone are not enough.
        if (semantic == SX_PARAM_STRETCH_ATTRIB && (!params || !stretch_metric(mesh, active)))
            return false;
        if (semantic != SX_POSITION_ATTRIB && semantic != SX_PARAM_ATTRIB && semantic != SX_PARAM_STRETCH_ATTRIB &&
            mesh->attrib_offset[s] < 0)
            return false;
        *mask |= 1u << s;
    }
    return true;
}

namespace {

// Writes the values of slot s at corner h into out; returns their number, the slot's size. A
// slot that carried two semantics at construction has the size of the one that took precedence,
// which may exceed the values of its own semantic: the rest is 0.
int corner_values(const Mesh *mesh, int s, const HalfEdge *h, float *out)
{
    // Null for a corner without a parameter vertex; coordinates and stretch are then written as 0.
    const ParamVertex *param = h->param;
    const int size = mesh->attrib_size[s];
    int n = size;
    switch (mesh->attrib_semantic[s]) {
    case SX_POSITION_ATTRIB:
        // Leaves n at 3, so the padding below starts right after the position: a slot of size 4
        // receives x, y, z, 0.
        for (n = 0; n < 3; ++n)
            out[n] = static_cast<float>(h->vertex->position[n]);
        break;
    case SX_PARAM_ATTRIB:
        out[0] = param ? static_cast<float>(param->u) : 0.0f;
        out[1] = param ? static_cast<float>(param->v) : 0.0f;
        n = 2;
        break;
    case SX_PARAM_STRETCH_ATTRIB:
        out[0] = param ? static_cast<float>(param->stretch) : 0.0f;
        n = 1;
        break;
    default:
        // The offset is divided by 4 before it is added, so an offset of 12 starts at element 3. A
        // masked slot has an offset of 0 or more, as export_slots checked.
        std::memcpy(out, attrib_values(h->attrib) + mesh->attrib_offset[s] / 4, sizeof(float) * size);
        break;
    }
    // The tuple buffer is reused from corner to corner, so unfilled places must be cleared or
    // leftovers would keep equal corners from welding.
    for (; n < size; ++n)
        out[n] = 0.0f;
    return size;
}

// Builds the tuple of a corner: the values of the masked slots in slot order.
int corner_tuple(const Mesh *mesh, uint32_t mask, const HalfEdge *h, float *tuple)
{
    // Slots are packed without gaps: with masked slots of sizes 3 and 2, the second starts at
    // tuple[3] and the tuple has 5 floats. write_element unpacks in the same order, so the two
    // loops must change together.
    int n = 0;
    for (int s = 0; s < kAttribSlotCount; ++s)
        if (mask & (1u << s))
            n += corner_values(mesh, s, h, tuple + n);
    return n;
}

// Writes a tuple as element k of the masked slots' arrays.
void write_element(const HostArrays &arrays, const Mesh *mesh, uint32_t mask, uint64_t k, const float *tuple)
{
    for (int s = 0; s < kAttribSlotCount; ++s) {
        if (!(mask & (1u << s)))
            continue;
        // The stride counts floats, not bytes. The 64-bit product keeps large element numbers from
        // wrapping.
        float *out = arrays.attrib_pointer[s] + static_cast<int64_t>(k) * arrays.attrib_stride[s];
        std::memcpy(out, tuple, sizeof(float) * mesh->attrib_size[s]);
        tuple += mesh->attrib_size[s];
    }
}

// Calls visit(h) for every corner of the export range, face by face.
template <class Visit> void for_each_export_corner(const Mesh *mesh, Visit visit)
{
    // Walks by count from the first face, which relies on a patch's faces standing next to each
    // other in the face list.
    const Patch *active = mesh->active_patch;
    Face *face = active ? active->first_face : mesh->faces;
    uint32_t count = active ? active->num_faces : mesh->num_faces;
    for (uint32_t i = 0; i < count; ++i, face = face->next)
        face_for_each_half_edge(face, visit);
}

// Allows at most four values per slot; a larger slot size would overrun the tuple buffers.
constexpr int kMaxTupleFloats = 4 * kAttribSlotCount;

} // namespace

// Corners are not shared here: two triangles give 6 elements, even where their values agree.
uint32_t export_corners(const HostArrays &arrays, const Mesh *mesh, uint32_t mask)
{
    float tuple[kMaxTupleFloats];
    uint32_t k = 0;
    for_each_export_corner(mesh, [&](HalfEdge *h) {
        corner_tuple(mesh, mask, h, tuple);
        write_element(arrays, mesh, mask, k++, tuple);
    });
    return k;
}

// Vertices are numbered in order of first appearance: corners with tuples A, B, A, C give the
// indices 0, 1, 0, 2 and the count 3. Comparison is by bits, so 0.0 and -0.0 stay apart.
int64_t export_welded(const HostArrays &arrays, const Mesh *mesh, uint32_t mask, uint32_t *indices)
{
    const Patch *a = effective_patch(mesh);
    uint32_t tuple_bytes = 0;
    for (int s = 0; s < kAttribSlotCount; ++s)
        if (mask & (1u << s))
            tuple_bytes += 4 * static_cast<uint32_t>(mesh->attrib_size[s]);
    // Zeroed so that hashtable_destroy below can run even when the key allocation failed and the
    // table was never initialized.
    HashTable tuples{};
    auto *key = static_cast<uint32_t *>(pool_alloc(object_pool, 4 + sizeof(float) * kMaxTupleFloats));
    bool ready = key && hashtable_init_bytes(&tuples, buckets_for(a ? a->param_count : mesh->num_vertices), 0.8f, tuple_bytes);
    int64_t count = 0;
    if (ready) {
        // The key is the tuple's length in bytes followed by its floats; the length is the same
        // for every corner and is set once.
        key[0] = tuple_bytes;
        float *tuple = reinterpret_cast<float *>(key + 1);
        for_each_export_corner(mesh, [&](HalfEdge *h) {
            // The walk cannot be stopped from inside, so a negative count makes the remaining
            // corners do nothing.
            if (count < 0)
                return;
            corner_tuple(mesh, mask, h, tuple);
            // The table stores the vertex number plus one, because 0 means not found; hence the
            // vertex - 1 below.
            uintptr_t vertex = hashtable_find(&tuples, key);
            if (!vertex) {
                vertex = static_cast<uintptr_t>(++count);
                if (!hashtable_insert(&tuples, key, vertex)) {
                    count = -1;
                    return;
                }
                if (indices)
                    write_element(arrays, mesh, mask, vertex - 1, tuple);
            }
            if (indices)
                *indices++ = static_cast<uint32_t>(vertex - 1);
        });
    }
    hashtable_destroy(&tuples, 0);
    if (key)
        pool_free(object_pool, key, 4 + sizeof(float) * kMaxTupleFloats);
    return ready ? count : -1;
}

// The intended use is two calls: one without indices to learn the count, then one with them to
// fill the arrays.
int64_t export_indexed(const HostArrays &arrays, Mesh *mesh, uint32_t mask, uint32_t *indices)
{
    Patch *a = effective_patch(mesh);
    int64_t count = -1;
    // Only a count that a weld produced is reused: the filling call welds, and vertices may share
    // what they export (a split or moved vertex another's position, NaN coordinates that
    // construction keeps apart, parameter vertices their coordinates), so no element count stands in.
    if (!indices && mesh->export_slot_mask && mask == mesh->export_slot_mask && a == mesh->export_patch)
        count = mesh->export_vertex_count;
    if (count < 0)
        count = export_welded(arrays, mesh, mask, indices);
    if (count < 0) {
        // A failed weld also drops any earlier count, so the next call welds again.
        mesh->export_slot_mask = 0;
        return -1;
    }
    // The count is valid only for this pair of mask and patch. patch_stretch clears the mask when
    // it rewrites per-vertex stretch.
    mesh->export_slot_mask = mask;
    mesh->export_patch = a;
    mesh->export_vertex_count = static_cast<uint32_t>(count);
    return count;
}
