// Mesh queries and export: the exported functions.
#include "sx_context.h"
#include "sx_mesh.h"
#include "sx_mesh_query.h"

namespace {

// The bound mesh a getter reads, or null after reporting why not: no bound mesh first, then a
// bad argument.
Mesh *queried_mesh(Context *context, bool bad_argument)
{
    // The caller has already evaluated bad_argument, but a missing mesh is still reported in
    // preference to it.
    Mesh *mesh = context->bound_mesh;
    if (!mesh) {
        set_error(context, SX_INVALID_OPERATION);
        return nullptr;
    }
    if (bad_argument) {
        set_error(context, SX_INVALID_VALUE);
        return nullptr;
    }
    return mesh;
}

} // namespace

SXAPI void sxGetMeshbv(SXenum pname, SXboolean *params)
{
    SX_CURRENT_CONTEXT(context);
    const Mesh *mesh = queried_mesh(context, !params);
    if (!mesh)
        return;
    // The boolean queries return whether the name was known, so the error is chosen here; the
    // integer and float queries return the error code itself, with 0 for success.
    if (!mesh_boolean(mesh, pname, params))
        set_error(context, SX_INVALID_ENUM);
}

SXAPI void sxGetMeshiv(SXenum pname, SXint *params)
{
    SX_CURRENT_CONTEXT(context);
    const Mesh *mesh = queried_mesh(context, !params);
    if (!mesh)
        return;
    if (SXenum error = mesh_integer(mesh, pname, params))
        set_error(context, error);
}

SXAPI void sxGetMeshfv(SXenum pname, SXfloat *params)
{
    SX_CURRENT_CONTEXT(context);
    Mesh *mesh = queried_mesh(context, !params);
    if (!mesh)
        return;
    // The area weight comes from the parameterizer state, as in sxComputeParamStretch, so the
    // answer can depend on a setting outside the mesh.
    if (SXenum error = mesh_float(mesh, pname, context->parameterizer_state.area_weight, params))
        set_error(context, error);
}

SXAPI void sxGetMeshAttribbv(SXuint index, SXenum pname, SXboolean *params)
{
    SX_CURRENT_CONTEXT(context);
    // A bad slot and a null result pointer share one error, SX_INVALID_VALUE.
    const Mesh *mesh = queried_mesh(context, index >= kAttribSlotCount || !params);
    if (!mesh)
        return;
    if (!mesh_attrib_boolean(mesh, index, pname, params))
        set_error(context, SX_INVALID_ENUM);
}

SXAPI void sxGetMeshAttribiv(SXuint index, SXenum pname, SXint *params)
{
    SX_CURRENT_CONTEXT(context);
    const Mesh *mesh = queried_mesh(context, index >= kAttribSlotCount || !params);
    if (!mesh)
        return;
    if (SXenum error = mesh_attrib_integer(mesh, index, pname, params))
        set_error(context, error);
}

SXAPI void sxGetNonIndexedMesh(SXint *count)
{
    SX_CURRENT_CONTEXT(context);
    const Mesh *mesh = queried_mesh(context, !count);
    if (!mesh)
        return;
    *count = 0;
    // The count is already 0 at this point, so a failed export leaves the caller with zero
    // corners. The mask is filled by export_slots and must be passed on to the export itself.
    uint32_t mask = 0;
    HostArrays arrays = host_arrays(context);
    if (!export_slots(arrays, mesh, &mask)) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    *count = static_cast<SXint>(export_corners(arrays, mesh, mask));
}

SXAPI void sxGetIndexedMesh(SXint *vertex_count, SXint *index_count, SXuint *indices)
{
    SX_CURRENT_CONTEXT(context);
    // A null indices pointer is not refused here but handed on to export_indexed; the two counts
    // are required.
    Mesh *mesh = queried_mesh(context, !vertex_count || !index_count);
    if (!mesh)
        return;
    *vertex_count = 0;
    *index_count = 0;
    uint32_t mask = 0;
    HostArrays arrays = host_arrays(context);
    if (!export_slots(arrays, mesh, &mask)) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    // A negative result means failure. Both counts are still 0 then and are filled in after
    // success.
    int64_t count = export_indexed(arrays, mesh, mask, indices);
    if (count < 0) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    // Three indices per face, taken from the effective patch if there is one and from the whole
    // mesh otherwise: 12 faces give 36.
    Patch *a = effective_patch(mesh);
    *vertex_count = static_cast<SXint>(count);
    *index_count = static_cast<SXint>(3 * (a ? a->num_faces : mesh->num_faces));
}
