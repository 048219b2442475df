// The parameterizer: the exported functions.
#include <cmath>

#include "sx_context.h"
#include "sx_mesh.h"
#include "sx_parameterizer.h"

namespace {

// Both ends are accepted, and a negative value is refused whatever the cast makes of it. The
// callers rely on their constants being consecutive.
bool in_range(SXint value, SXenum first, SXenum last)
{
    SXenum e = static_cast<SXenum>(value);
    return value >= 0 && e >= first && e <= last;
}

} // namespace

// There is no boolean parameter, so any name is an error and both arguments stay unnamed.
SXAPI void sxParameterizerParameterb(SXenum, SXboolean)
{
    SX_CURRENT_CONTEXT(context);
    set_error(context, SX_INVALID_ENUM);
}

SXAPI void sxParameterizerParameteri(SXenum pname, SXint param)
{
    SX_CURRENT_CONTEXT(context);
    ParameterizerState *state = &context->parameterizer_state;
    SXenum value = static_cast<SXenum>(param);
    // A successful case returns, and a break leads to the SX_INVALID_ENUM at the end. The two
    // numeric parameters report SX_INVALID_VALUE themselves, because there the name is right and
    // the number is not.
    switch (pname) {
    case SX_PARAMETERIZER:
        if (!in_range(param, SX_FROM_ATTRIB, SX_TESSEL))
            break;
        state->parameterizer = value;
        return;
    case SX_INITIAL_PARAMETERIZATION:
        if (!in_range(param, SX_SHAPE_PRESERVING, SX_DISCRETE_AUTHALIC))
            break;
        state->initial_parameterization = value;
        return;
    case SX_STRETCH_METRIC:
        if (!in_range(param, SX_MAX_GEOMETRIC_STRETCH, SX_COMBINED_STRETCH))
            break;
        state->stretch_metric = value;
        return;
    case SX_UNSYMMETRIC_SOLVER:
        if (value != SX_SOLVER_BICGSTAB && value != SX_SOLVER_GMRES)
            break;
        state->unsymmetric_solver = value;
        return;
    case SX_PARAM_RESOLUTION:
        if (param < 2) {
            set_error(context, SX_INVALID_VALUE);
            return;
        }
        state->resolution = param;
        return;
    case SX_PARAM_SOURCE_ATTRIB:
        // Checked when stored, so source_attrib holds a valid slot number for whoever indexes with
        // it later.
        if (param < 0 || param >= kAttribSlotCount) {
            set_error(context, SX_INVALID_VALUE);
            return;
        }
        state->source_attrib = param;
        return;
    default:
        break;
    }
    set_error(context, SX_INVALID_ENUM);
}

SXAPI void sxParameterizerParameterf(SXenum pname, SXfloat param)
{
    SX_CURRENT_CONTEXT(context);
    ParameterizerState *state = &context->parameterizer_state;
    // The switch picks the field and its upper limit, and the value is written after the shared
    // check. A weight of 1.5 is thus accepted for the area but refused for the stretch, whose
    // limit is 1, and the old weight stays.
    float *weight;
    float limit = HUGE_VALF;
    switch (pname) {
    case SX_CONFORMAL_WEIGHT:
        weight = &state->conformal_weight;
        break;
    case SX_AUTHALIC_WEIGHT:
        weight = &state->authalic_weight;
        break;
    case SX_STRETCH_WEIGHT:
        weight = &state->stretch_weight;
        limit = 1.0f;
        break;
    case SX_AREA_WEIGHT:
        weight = &state->area_weight;
        break;
    default:
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    // NaN fails both comparisons; an infinite weight would make every weight infinite.
    if (!(param >= 0.0f && param <= limit) || std::isinf(param)) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    *weight = param;
}

SXAPI void sxParameterizerCallback(SXenum which, SXparamproc callback, void *user_data)
{
    SX_CURRENT_CONTEXT(context);
    // The range check also protects the two arrays below, which are indexed by the distance from
    // SX_PARAM_STARTED.
    if (which < SX_PARAM_STARTED || which > SX_PARAM_FINISHED) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    ParameterizerState *state = &context->parameterizer_state;
    // Function and user data are replaced together, so a callback does not meet the data of its
    // predecessor.
    state->callbacks[which - SX_PARAM_STARTED] = callback;
    state->callback_data[which - SX_PARAM_STARTED] = user_data;
}

SXAPI void sxParameterize(void)
{
    SX_CURRENT_CONTEXT(context);
    ParameterizerState *state = &context->parameterizer_state;
    Mesh *mesh = context->bound_mesh;
    // A mesh without patches is accepted for SX_FROM_ATTRIB alone; the other parameterizers need
    // it to be cut first.
    if (!mesh || (!mesh->patches && state->parameterizer != SX_FROM_ATTRIB) || mesh_busy(mesh)) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    MeshChangeScope change(context, mesh);
    ErrorSink errors = context_errors(context);
    // The run refers to the context's state and to the local error sink by address, so it must not
    // be kept beyond this call.
    ParamRun run{state, &errors, context->multithreading};
    parameterize_mesh(&run, mesh);
}
