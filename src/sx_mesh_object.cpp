/*
 * Creates, binds and deletes the meshes that the host knows by id, and selects the active patch of
 * the bound one. The context's hash table leads from id to mesh, while the records themselves come
 * from object_pool. Each exported function is a no-op without a current context and reports bad
 * arguments through set_error.
 */
#include "sx_mesh_object.h"

#include <cstdint>

#include "sx_context.h"
#include "sx_mesh.h"

Mesh *mesh_lookup(const Context *context, SXuint id)
{
    return reinterpret_cast<Mesh *>(hashtable_find(&context->meshes, &id));
}

void mesh_object_release(Mesh *mesh)
{
    mesh_clear(mesh);
    pool_delete(object_pool, mesh);
}

namespace {

// A new empty mesh under the next id; 0 (with an error reported) when the ids are used up or
// memory ran out. The last id stays unused so that every id is below next_mesh_id.
SXuint mesh_generate(Context *context)
{
    if (context->next_mesh_id == UINT32_MAX) {
        set_error(context, SX_INVALID_OPERATION);
        return 0;
    }
    Mesh *mesh = pool_new<Mesh>(object_pool);
    if (!mesh) {
        set_error(context, SX_INVALID_OPERATION);
        return 0;
    }
    mesh->id = context->next_mesh_id;
    mesh->context = context;
    for (int32_t &offset : mesh->attrib_offset)
        offset = -1;
    if (!hashtable_insert(&context->meshes, &mesh->id, reinterpret_cast<uintptr_t>(mesh))) {
        pool_delete(object_pool, mesh);
        set_error(context, SX_INVALID_OPERATION);
        return 0;
    }
    // Advanced only after the insertion, so a failed attempt uses up no id.
    ++context->next_mesh_id;
    return mesh->id;
}

void mesh_delete(Context *context, SXuint id)
{
    Mesh *mesh = reinterpret_cast<Mesh *>(hashtable_remove(&context->meshes, &id));
    if (!mesh) {
        set_error(context, SX_INVALID_ID);
        return;
    }
    // Unbound before the release, or bound_mesh would point to a freed record.
    if (context->bound_mesh == mesh)
        context->bound_mesh = nullptr;
    // Only the newest id is handed back: with next_mesh_id at 6, deleting 5 makes 5 available
    // again, but deleting 4 first and then 5 does not bring back 4.
    if (context->next_mesh_id == id + 1)
        --context->next_mesh_id;
    mesh_object_release(mesh);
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
    // A failure writes 0 into its element and the loop goes on.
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
    // An unknown or repeated id reports SX_INVALID_ID, and the remaining ids are still deleted.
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
    // A negative index deselects; it must be caught before the unsigned comparison below.
    if (index < 0) {
        mesh->active_patch = nullptr;
        return;
    }
    if (static_cast<uint32_t>(index) >= mesh->num_patches) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    mesh->active_patch = &mesh->patches[index];
}
