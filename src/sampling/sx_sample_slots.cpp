/*
 * Decides, slot by slot, whether sampling can go ahead. A missing attribute just returns false,
 * whereas unusable storage or an unusable source texture also reports an error to the sink. Both
 * of those checks test has_gl before calling glIsTexture, so their order matters.
 */
#include "sx_sample_slots.h"

bool sample_slot_has_attribute(const Mesh *mesh, const Patch *patch, int slot)
{
    switch (mesh->attrib_semantic[slot]) {
    case SX_POSITION_ATTRIB:
    case SX_PARAM_ATTRIB: return true;
    case SX_PARAM_STRETCH_ATTRIB: return patch->param_stretch_metric != 0;
    // Offset 0 counts as present; a negative offset marks a slot without stored values.
    default: return mesh->attrib_offset[slot] >= 0;
    }
}

bool sample_storage_usable(const Image *image, bool has_gl, const ErrorSink *errors)
{
    // Client memory settles it: neither has_gl nor the texture and buffer names are looked at.
    if (image->data)
        return true;
    if (!image->texture && !image->buffer) {
        report_error(errors, SX_INVALID_OPERATION);
        return false;
    }
    if (!has_gl) {
        report_error(errors, SX_UNSUPPORTED_OPERATION);
        return false;
    }
    if (image->texture && !glIsTexture(image->texture)) {
        report_error(errors, SX_INVALID_OPERATION);
        return false;
    }
    return true;
}

bool sample_texture_source_usable(const SamplerState *state, const GLSupport *support, bool has_gl, int slot,
                                  const ErrorSink *errors)
{
    const SXint dimension = state->texture_dimension[slot];
    if (!has_gl) {
        report_error(errors, SX_UNSUPPORTED_OPERATION);
        return false;
    }
    if (dimension == 0 || !glIsTexture(state->sample_texture[slot])) {
        report_error(errors, SX_INVALID_OPERATION);
        return false;
    }
    // Dimension 4 means a cube map here; 1 and 2 need no support flag.
    if ((dimension == 3 && !support->has_gl_1_2) || (dimension == 4 && !support->has_texture_cube_map)) {
        report_error(errors, SX_UNSUPPORTED_OPERATION);
        return false;
    }
    return true;
}
