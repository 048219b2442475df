/*
 * Turns capabilities on and off, records the host's vertex subsets and answers queries about the
 * current context's state. Enabling, disabling and querying a capability share one lookup, which
 * yields a pointer to its switch, so a new capability has to be added in that one place. The float
 * query answers the four parameterizer weights itself and passes other names down through the
 * integer getter to the boolean one, while pointers have a query of their own. Refused names and
 * arguments are reported through set_error.
 */
#include "sx_context.h"
#include "sx_image.h"
#include "sx_mesh.h"

namespace {

// The switch of a capability, or null for an unknown one.
bool *capability_switch(Context *context, SXenum cap)
{
    // Multithreading has a field of its own; the other capabilities are the vertex subsets, whose
    // enumerants also name them in sxVertexSubset and sxGetPointerv.
    if (cap == SX_MULTITHREADING)
        return &context->multithreading;
    int subset = subset_index(cap);
    // The pointer leads into the context itself, so writing through it changes the state directly
    // and it must not outlive the context.
    return subset >= 0 ? &context->subset_enabled[subset] : nullptr;
}

void set_capability(SXenum cap, bool on)
{
    SX_CURRENT_CONTEXT(context);
    bool *flag = capability_switch(context, cap);
    if (!flag) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    *flag = on;
}

} // namespace

SXAPI void sxEnable(SXenum cap) { set_capability(cap, true); }

SXAPI void sxDisable(SXenum cap) { set_capability(cap, false); }

SXAPI SXboolean sxIsEnabled(SXenum cap)
{
    SX_CURRENT_CONTEXT(context, SX_FALSE);
    bool *flag = capability_switch(context, cap);
    if (!flag) {
        set_error(context, SX_INVALID_ENUM);
        return SX_FALSE;
    }
    return *flag ? SX_TRUE : SX_FALSE;
}

SXAPI void sxVertexSubset(SXenum subset, SXint count, SXboolean sorted, const SXint *indices)
{
    SX_CURRENT_CONTEXT(context);
    // Every check comes before the first store, so a refused call leaves the earlier subset whole.
    int s = subset_index(subset);
    if (s < 0) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    if (count < 1) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    // Null is refused, so a subset can't be removed this way; sxDisable switches it off and keeps
    // its indices.
    if (!indices) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    // Just the pointer is kept, not a copy: the host's array must stay valid, with at least count
    // entries, for as long as the subset may be read. Recording a subset doesn't enable it.
    context->subset_indices[s] = indices;
    context->subset_count[s] = count;
    context->subset_sorted[s] = sorted != SX_FALSE;
}

namespace {

// Each getter answers what it knows and hands every other name to the next simpler one:
// float -> integer -> boolean -> capability, so every name can be read in every type.

bool state_boolean(Context *context, SXenum pname, SXboolean *params)
{
    const uint32_t flags = context->render_state.flags;
    switch (pname) {
    case SX_GL_USE_VERTEX_TEXTURE:
    // These two enumerants are themselves the bits of the render flags, so the name serves as its
    // own mask.
    case SX_GL_USE_GEOMETRY_SHADER: *params = (flags & pname) ? SX_TRUE : SX_FALSE; return true;
    // Slots 0 and 1 must match the numbering of subset_index.
    case SX_EXACT_MAPPING_SUBSET_SORTED: *params = context->subset_sorted[0]; return true;
    case SX_PARAM_CORNER_SUBSET_SORTED: *params = context->subset_sorted[1]; return true;
    case SX_SAMPLER_USE_SHADER: *params = context->sampler_state.use_shader; return true;
    case SX_SAMPLER_USE_RENDER_TO_TEXTURE: *params = context->sampler_state.use_render_to_texture; return true;
    default: {
        // An unknown name still writes SX_FALSE, so the caller gets a defined value along with the
        // false return.
        bool *flag = capability_switch(context, pname);
        *params = flag && *flag ? SX_TRUE : SX_FALSE;
        return flag != nullptr;
    }
    }
}

// Number of values written, 0 for a name the integer getter does not know itself.
int state_integer(const Context *context, SXenum pname, SXint *params)
{
    const ParameterizerState &param = context->parameterizer_state;
    const RenderState &render = context->render_state;
    switch (pname) {
    // The one name that writes three values: a host asking for it must pass room for three, and
    // sxGetFloatv sizes its buffer for it.
    case SX_VERSION:
        params[0] = SARNIX_VERSION_MAJOR;
        params[1] = SARNIX_VERSION_MINOR;
        params[2] = SARNIX_VERSION_PATCH;
        return 3;
    case SX_MAX_ATTRIBS: *params = kAttribSlotCount; return 1;
    // 0 stands for no binding, which can't be mistaken for the first mesh since ids start at 1.
    case SX_MESH_BINDING: *params = context->bound_mesh ? static_cast<SXint>(context->bound_mesh->id) : 0; return 1;
    case SX_IMAGE_BINDING: *params = context->bound_image ? static_cast<SXint>(context->bound_image->id) : 0; return 1;
    // Counts the set bits among the low 16: a mask of 0x8005 has bits 0, 2 and 15 set and gives 3.
    // The next name returns the mask whole.
    case SX_SAMPLED_ATTRIB_COUNT: *params = __builtin_popcount(context->sampler_state.sampled_attribs & 0xFFFFu); return 1;
    case SX_SAMPLED_ATTRIBS: *params = static_cast<SXint>(context->sampler_state.sampled_attribs); return 1;
    case SX_EXACT_MAPPING_SUBSET_COUNT: *params = context->subset_count[0]; return 1;
    case SX_PARAM_CORNER_SUBSET_COUNT: *params = context->subset_count[1]; return 1;
    case SX_POSITION_ATTRIB:
    case SX_PARAM_ATTRIB:
    // Answers with the attribute slot that holds the semantic, not with the semantic's index; in a
    // new context SX_POSITION_ATTRIB gives 0.
    case SX_PARAM_STRETCH_ATTRIB: *params = static_cast<SXint>(context->semantic_attrib[semantic_index(pname)]); return 1;
    case SX_CUTTER: *params = static_cast<SXint>(context->cutter_state.cutter); return 1;
    case SX_SUBDIVISION_ITERATIONS: *params = context->cutter_state.subdivision_iterations; return 1;
    case SX_PARAMETERIZER: *params = static_cast<SXint>(param.parameterizer); return 1;
    case SX_INITIAL_PARAMETERIZATION: *params = static_cast<SXint>(param.initial_parameterization); return 1;
    case SX_STRETCH_METRIC: *params = static_cast<SXint>(param.stretch_metric); return 1;
    case SX_PARAM_RESOLUTION: *params = param.resolution; return 1;
    case SX_UNSYMMETRIC_SOLVER: *params = static_cast<SXint>(param.unsymmetric_solver); return 1;
    case SX_PARAM_SOURCE_ATTRIB: *params = param.source_attrib; return 1;
    case SX_SAMPLER: *params = static_cast<SXint>(context->sampler_state.sampler); return 1;
    case SX_RENDER_RESOLUTION_U: *params = render.resolution_u; return 1;
    case SX_RENDER_RESOLUTION_V: *params = render.resolution_v; return 1;
    case SX_RENDER_CACHE_SIZE: *params = render.cache_size; return 1;
    default: return 0;
    }
}

void get_integers(Context *context, SXenum pname, SXint *params)
{
    // A count of 0 means the name is unknown here, so the boolean getter is tried before an error
    // is raised.
    if (state_integer(context, pname, params))
        return;
    // Goes through a local because params points to an SXint, not an SXboolean. For an unknown
    // name the error is set and 0 is stored.
    SXboolean value = SX_FALSE;
    if (!state_boolean(context, pname, &value))
        set_error(context, SX_INVALID_ENUM);
    *params = value;
}

} // namespace

SXAPI void sxGetBooleanv(SXenum pname, SXboolean *params)
{
    SX_CURRENT_CONTEXT(context);
    // Nothing simpler follows the boolean getter, so an integer name such as SX_MAX_ATTRIBS gives
    // SX_FALSE and SX_INVALID_ENUM.
    if (!state_boolean(context, pname, params))
        set_error(context, SX_INVALID_ENUM);
}

SXAPI void sxGetIntegerv(SXenum pname, SXint *params)
{
    SX_CURRENT_CONTEXT(context);
    get_integers(context, pname, params);
}

SXAPI void sxGetFloatv(SXenum pname, SXfloat *params)
{
    SX_CURRENT_CONTEXT(context);
    const ParameterizerState &param = context->parameterizer_state;
    // The weights are answered here alone; sxGetIntegerv reports SX_INVALID_ENUM for them.
    switch (pname) {
    case SX_CONFORMAL_WEIGHT: *params = param.conformal_weight; return;
    case SX_AUTHALIC_WEIGHT: *params = param.authalic_weight; return;
    case SX_STRETCH_WEIGHT: *params = param.stretch_weight; return;
    case SX_AREA_WEIGHT: *params = param.area_weight; return;
    default: break;
    }
    SXint values[3] = {};
    get_integers(context, pname, values);
    // Copies one value except for the version, so a host may pass the address of a single float
    // for other names.
    int count = pname == SX_VERSION ? 3 : 1;
    for (int i = 0; i < count; ++i)
        params[i] = static_cast<SXfloat>(values[i]);
}

SXAPI void sxGetPointerv(SXenum pname, void **params)
{
    SX_CURRENT_CONTEXT(context);
    // Hands back the very pointer the host gave to sxVertexSubset, with its const cast away to fit
    // the signature.
    int subset = subset_index(pname);
    if (subset >= 0) {
        *params = const_cast<SXint *>(context->subset_indices[subset]);
        return;
    }
    if (pname != SX_IMAGE_DATA) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    // On both errors of this function *params stays unwritten, unlike in the other getters.
    if (!context->bound_image) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    *params = context->bound_image->data;
}
