// The sampler: the exported functions.
#include "sx_context.h"
#include "sx_mesh.h"
#include "sx_opengl_sampler.h"
#include "sx_sampler.h"
#include "sx_software_sampler.h"

namespace {

// The index is unsigned, so one comparison covers both ends: a host's -1 arrives as a huge value
// and is refused.
bool valid_slot(SXuint index) { return index < kAttribSlotCount; }

} // namespace

SXAPI void sxSamplerParameterb(SXenum pname, SXboolean param)
{
    SX_CURRENT_CONTEXT(context);
    SamplerState *state = &context->sampler_state;
    switch (pname) {
    case SX_SAMPLER_USE_SHADER: state->use_shader = param != SX_FALSE; return;
    case SX_SAMPLER_USE_RENDER_TO_TEXTURE: state->use_render_to_texture = param != SX_FALSE; return;
    default: set_error(context, SX_INVALID_ENUM); return;
    }
}

SXAPI void sxSamplerParameteri(SXenum pname, SXint param)
{
    SX_CURRENT_CONTEXT(context);
    SXenum value = static_cast<SXenum>(param);
    // A bad name and a bad value both report SX_INVALID_ENUM here, while the per-attribute setter
    // reports a bad value as SX_INVALID_VALUE. As other values are refused, sxSample needs to test
    // for just one of the two samplers.
    if (pname != SX_SAMPLER || (value != SX_SAMPLER_SOFTWARE && value != SX_SAMPLER_OPENGL)) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    context->sampler_state.sampler = value;
}

SXAPI void sxAttribSamplerParameteri(SXuint index, SXenum pname, SXint param)
{
    SX_CURRENT_CONTEXT(context);
    SamplerState *state = &context->sampler_state;
    if (!valid_slot(index)) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    SXenum value = static_cast<SXenum>(param);
    // A refused value breaks out of the switch to the SX_INVALID_VALUE below it; an accepted one
    // is stored and returns. So 4 is stored as a texture dimension, while 5 leaves the old one in
    // place.
    switch (pname) {
    case SX_SAMPLING_MODE:
        if (value != SX_SAMPLE_DEFAULT && value != SX_SAMPLE_NORMALIZED && value != SX_SAMPLE_TEXTURED)
            break;
        state->sampling_mode[index] = value;
        return;
    case SX_TEXTURE_DIMENSION:
        if (param < 0 || param > 4)
            break;
        state->texture_dimension[index] = param;
        return;
    case SX_GL_SAMPLE_TEXTURE:
        // The test is on the signed param, because the cast in value would turn -1 into a large
        // texture name.
        if (param < 0)
            break;
        state->sample_texture[index] = value;
        return;
    default: set_error(context, SX_INVALID_ENUM); return;
    }
    set_error(context, SX_INVALID_VALUE);
}

SXAPI void sxAttribSamplerParameterfv(SXuint index, SXenum pname, const SXfloat *params)
{
    SX_CURRENT_CONTEXT(context);
    if (!valid_slot(index)) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    if (pname != SX_SAMPLING_TRANSFORM) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    if (!params) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    sampler_set_transform(&context->sampler_state, index, params);
}

SXAPI void sxSample(void)
{
    SX_CURRENT_CONTEXT(context);
    SamplerState *state = &context->sampler_state;
    // Cleared before the checks, so after a call refused by them SX_SAMPLED_ATTRIBS reads 0 and
    // not the result of an earlier call.
    state->sampled_attribs = 0;
    Mesh *mesh = context->bound_mesh;
    // No bound mesh and a mesh without a patch to sample end in the same error.
    Patch *patch = mesh ? sampling_patch(mesh) : nullptr;
    if (!patch) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    if (!patch_is_sampleable(patch)) {
        set_error(context, SX_INVALID_PARAMETERIZATION);
        return;
    }
    // The samplers get a sink and the inputs they need instead of the context; errors they report
    // through the sink still reach set_error.
    ErrorSink errors = context_errors(context);
    SampleInputs inputs{context->attrib_images, context->gl_support, context->multithreading, &context->patch_tables};
    if (state->sampler == SX_SAMPLER_OPENGL)
        opengl_sample(state, inputs, patch, &errors);
    else
        software_sample(state, inputs, patch, &errors);
}
