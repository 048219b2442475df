// Mesh objects, construction, copy and stretch: the exported functions.
#include <cstdint>

#include "sx_context.h"
#include "sx_cut_seams.h"
#include "sx_mesh.h"
#include "sx_mesh_build.h"
#include "sx_mesh_copy.h"
#include "sx_mesh_object.h"
#include "sx_stretch.h"

namespace {

// A new empty mesh under the next id; 0 (with an error reported) when the ids are used up or
// memory ran out. The last id stays unused so that every id is below next_mesh_id.
SXuint mesh_generate(Context *context)
{
    if (context->next_mesh_id == UINT32_MAX) {
        set_error(context, SX_INVALID_OPERATION);
        return 0;
    }
    Mesh *mesh = mesh_object_create(context->next_mesh_id, context);
    if (!mesh) {
        set_error(context, SX_INVALID_OPERATION);
        return 0;
    }
    // The table must hold the mesh before its id is handed out. On failure the mesh is released,
    // and the counter has not moved yet, so the id remains free.
    if (!hashtable_insert(&context->meshes, &mesh->id, reinterpret_cast<uintptr_t>(mesh))) {
        mesh_object_release(mesh);
        set_error(context, SX_INVALID_OPERATION);
        return 0;
    }
    ++context->next_mesh_id;
    return mesh->id;
}

// Looks the mesh up before removing it, unlike image_delete, because a busy mesh must be refused
// while it is still in the table.
void mesh_delete(Context *context, SXuint id)
{
    Mesh *mesh = mesh_lookup(context, id);
    if (!mesh) {
        set_error(context, SX_INVALID_ID);
        return;
    }
    if (mesh_busy(mesh)) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    hashtable_remove(&context->meshes, &id);
    if (context->bound_mesh == mesh)
        context->bound_mesh = nullptr;
    // As with images, the counter steps back when the newest id goes; gaps further down are not
    // refilled.
    if (context->next_mesh_id == id + 1)
        --context->next_mesh_id;
    // The cache finds its entry by the mesh pointer, so the entry has to go before the mesh is
    // released.
    patch_table_cache_drop(&context->patch_tables, mesh);
    mesh_object_release(mesh);
}

// An enabled slot that construction would read without an array behind it.
bool enabled_slot_without_array(const Context *context)
{
    // Disabled slots may have a null pointer; they do not block construction.
    for (int s = 0; s < kAttribSlotCount; ++s)
        if (context->attrib_enabled[s] && !context->attrib_pointer[s])
            return true;
    return false;
}

// Indices are absolute vertex numbers, not offsets from start. With start 10 and range 5, the
// indices 10 to 14 pass, while 9 and 15 fail. Without indices the corners are consecutive
// vertices, so comparing the counts is enough.
bool indices_in_range(const MeshSource &source)
{
    if (!source.indices)
        return source.corner_count <= source.range;
    for (uint32_t j = 0; j < source.corner_count; ++j)
        if (source.indices[j] < source.start || source.indices[j] - source.start >= source.range)
            return false;
    return true;
}

// Validates in the documented order, then builds the bound mesh and, when it was given
// parameter coordinates, cuts it along their seams. range is the vertex range size (may be
// below 3 or even negative for a reversed range).
void build_bound_mesh(Context *context, uint32_t start, int64_t range, SXint count, const SXuint *indices)
{
    const SXuint *semantic_slot = context->semantic_attrib;
    SXuint p = semantic_slot[kPositionSemantic];
    SXuint t = semantic_slot[kParamSemantic];
    SXuint s = semantic_slot[kStretchSemantic];
    // Drops an incomplete last triangle: a count of 8 becomes 6, and 2 becomes 0, which is refused
    // below.
    SXint rounded = count / 3 * 3;
    // State errors come before value errors. Positions need an enabled slot with at least 3
    // components, parameter coordinates at least 2 if their slot is enabled, and the stretch slot
    // must be disabled.
    if (!context->bound_mesh || mesh_busy(context->bound_mesh) || !context->attrib_enabled[p] || context->attrib_size[p] < 3 ||
        (context->attrib_enabled[t] && context->attrib_size[t] < 2) || context->attrib_enabled[s] ||
        rounded == 0 || range < 3 || enabled_slot_without_array(context)) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    // The range is at least 3 by now, so its cast to unsigned keeps the value. A negative count
    // can still get here and turn into a huge corner count.
    MeshSource source{start, static_cast<uint64_t>(range), static_cast<uint32_t>(rounded), indices};
    // Computed in 64 bits, since the last vertex number must fit in 32. Start 4294967290 with
    // range 6 ends exactly at 4294967295 and fits; range 7 does not.
    bool range_fits = static_cast<uint64_t>(start) + source.range - 1 <= UINT32_MAX;
    // The sign test has to come first: it keeps the wrapped corner count of a negative count away
    // from the index scan.
    if (count < 0 || !range_fits || !indices_in_range(source)) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    Mesh *mesh = context->bound_mesh;
    MeshChangeScope change(context, mesh);
    ErrorSink errors = context_errors(context);
    const bool has_params = context->attrib_enabled[t];
    // One block with room for two pointers per corner, passed to mesh_build and then read by the
    // seam cut. It stays null when the parameter slot is disabled.
    auto **corner_params =
        static_cast<const float **>(has_params ? heap_malloc(2 * sizeof(float *) * source.corner_count) : nullptr);
    // The branches form a sequence: allocate, build, cut along seams. Each step runs if the one
    // before succeeded, and each failure reports its own error.
    if (has_params && !corner_params) {
        mesh_clear(mesh);
        set_error(context, SX_INVALID_OPERATION);
    } else if (SXenum error = mesh_build(host_arrays(context), mesh, source, corner_params)) {
        set_error(context, error);
    } else if (has_params && !cut_from_param_seams(mesh, corner_params, &errors)) {
        // Coordinates that do not form valid patches make the whole mesh invalid.
        mesh_clear(mesh);
        set_error(context, SX_INVALID_MESH);
    }
    // Reached from every branch, also with a null pointer when there were no coordinates or the
    // allocation failed.
    heap_free(corner_params);
}

} // namespace

SXAPI SXuint sxGenMesh(void)
{
    SX_CURRENT_CONTEXT(context, 0);
    return mesh_generate(context);
}

SXAPI void sxGenMeshes(SXint n, SXuint *ids)
{
    SX_CURRENT_CONTEXT(context);
    if (n < 0 || (n > 0 && !ids)) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    // Failed entries become 0 and the loop goes on, as in sxGenImages.
    for (SXint i = 0; i < n; ++i)
        ids[i] = mesh_generate(context);
}

SXAPI void sxBindMesh(SXuint id)
{
    SX_CURRENT_CONTEXT(context);
    if (context->bound_mesh && context->bound_mesh->id == id)
        return;
    if (id == 0) {
        context->bound_mesh = nullptr;
        return;
    }
    Mesh *mesh = mesh_lookup(context, id);
    if (!mesh) {
        set_error(context, SX_INVALID_ID);
        return;
    }
    context->bound_mesh = mesh;
}

SXAPI void sxDeleteMesh(SXuint id)
{
    SX_CURRENT_CONTEXT(context);
    mesh_delete(context, id);
}

SXAPI void sxDeleteMeshes(SXint n, const SXuint *ids)
{
    SX_CURRENT_CONTEXT(context);
    if (n < 0 || (n > 0 && !ids)) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    // Unknown or busy meshes are reported and left out; the remaining ids are still deleted.
    for (SXint i = 0; i < n; ++i)
        mesh_delete(context, ids[i]);
}

SXAPI void sxMeshActivePatch(SXint index)
{
    SX_CURRENT_CONTEXT(context);
    Mesh *mesh = context->bound_mesh;
    if (!mesh || !mesh->patches) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    // A negative index deselects the active patch. The mesh must have patches even for that,
    // because the state check comes first.
    if (index < 0) {
        mesh->active_patch = nullptr;
        return;
    }
    if (static_cast<uint32_t>(index) >= mesh->num_patches) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    // Points into the mesh's own patch array, so the selection is valid no longer than that array.
    mesh->active_patch = &mesh->patches[index];
}

SXAPI void sxIndexedMesh(SXuint start, SXuint end, SXint count, const SXuint *indices)
{
    SX_CURRENT_CONTEXT(context);
    // Both ends of the range belong to it, hence the + 1. Widening before the subtraction keeps a
    // reversed range negative: start 10 and end 5 give -4, which is then refused as smaller than
    // 3.
    build_bound_mesh(context, start, static_cast<int64_t>(end) - start + 1, count, indices);
}

SXAPI void sxNonIndexedMesh(SXuint first, SXint count)
{
    SX_CURRENT_CONTEXT(context);
    // The count doubles as the range. A count of 7 gives 7 vertices in range but 6 corners,
    // because the incomplete triangle is dropped.
    build_bound_mesh(context, first, count, count, nullptr);
}

SXAPI void sxCopyMesh(SXuint source_id)
{
    SX_CURRENT_CONTEXT(context);
    Mesh *destination = context->bound_mesh;
    if (!destination || mesh_busy(destination)) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    const Mesh *source = mesh_lookup(context, source_id);
    if (!source) {
        set_error(context, SX_INVALID_ID);
        return;
    }
    // Copying a mesh onto itself succeeds without opening a change on it.
    if (source == destination)
        return;
    MeshChangeScope change(context, destination);
    if (!mesh_copy_over(source, destination))
        set_error(context, SX_INVALID_OPERATION);
}

SXAPI void sxComputeParamStretch(SXenum metric)
{
    SX_CURRENT_CONTEXT(context);
    Mesh *mesh = context->bound_mesh;
    if (!mesh || !mesh->patches || mesh_busy(mesh)) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    if (!is_stretch_metric(metric)) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    MeshChangeScope change(context, mesh);
    // A nonzero result is the error to report. The area weight is the one set through
    // sxParameterizerParameterf, so changing it there affects this call too.
    if (SXenum error = compute_param_stretch(mesh, metric, context->parameterizer_state.area_weight))
        set_error(context, error);
}
