// The cutter: the exported functions.
#include "sx_context.h"
#include "sx_cutter.h"
#include "sx_mesh.h"

SXAPI void sxCutterParameteri(SXenum pname, SXint param)
{
    SX_CURRENT_CONTEXT(context);
    CutterState *state = &context->cutter_state;
    switch (pname) {
    case SX_CUTTER:
        // The enum bounds are cast to the signed type so that the comparison with param stays
        // signed.
        if (param < static_cast<SXint>(SX_INITIAL_TESSEL) || param > static_cast<SXint>(SX_CATMULL_CLARK_SUBDIVISION))
            break;
        state->cutter = static_cast<SXenum>(param);
        return;
    case SX_SUBDIVISION_ITERATIONS:
        // A count below 1 leaves the switch for the shared report, so it gives SX_INVALID_ENUM and
        // the old count stays.
        if (param < 1)
            break;
        state->subdivision_iterations = param;
        return;
    default:
        break;
    }
    set_error(context, SX_INVALID_ENUM);
}

SXAPI void sxCut(void)
{
    SX_CURRENT_CONTEXT(context);
    Mesh *mesh = context->bound_mesh;
    // Both cutters start from the first face and the first vertex.
    if (!mesh || !mesh->num_faces || mesh_busy(mesh)) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    // Opened after the checks, so a refused call starts no change; it lives until the function
    // returns and so spans the whole cut.
    MeshChangeScope change(context, mesh);
    ErrorSink errors = context_errors(context);
    cut_mesh(&context->cutter_state, mesh, &errors);
}
