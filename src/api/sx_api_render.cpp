// Render parameters and the release of the library's OpenGL objects: the exported functions.
#include "sx_context.h"
#include "sx_gl_support.h"
#include "sx_render.h"

namespace {

bool is_render_semantic(SXint value)
{
    switch (value) {
    case 0:
    case SX_GL_VERTEX:
    case SX_GL_NORMAL:
    case SX_GL_COLOR:
    case SX_GL_SECONDARY_COLOR:
    case SX_GL_FOG_COORD:
    case SX_GL_EVAL_COORD:
    case SX_GL_TEXTURE_COORD:
    case SX_GL_VERTEX_ATTRIB: return true;
    default: return false;
    }
}

} // namespace

SXAPI void sxGLRenderParameterb(SXenum pname, SXboolean param)
{
    SX_CURRENT_CONTEXT(context);
    if (pname != SX_GL_USE_VERTEX_TEXTURE && pname != SX_GL_USE_GEOMETRY_SHADER) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    uint32_t &flags = context->render_state.flags;
    flags = param ? flags | pname : flags & ~pname;
}

SXAPI void sxGLRenderParameteri(SXenum pname, SXint param)
{
    SX_CURRENT_CONTEXT(context);
    RenderState *state = &context->render_state;
    switch (pname) {
    case SX_RENDER_RESOLUTION_U:
    case SX_RENDER_RESOLUTION_V:
        if (param == 1 || param < 0) {
            set_error(context, SX_INVALID_VALUE);
            return;
        }
        (pname == SX_RENDER_RESOLUTION_U ? state->resolution_u : state->resolution_v) = param;
        return;
    case SX_RENDER_CACHE_SIZE:
        if (param < 0) {
            set_error(context, SX_INVALID_VALUE);
            return;
        }
        state->cache_size = param;
        return;
    default: set_error(context, SX_INVALID_ENUM); return;
    }
}

SXAPI void sxGLAttribRenderParameteri(SXuint index, SXenum pname, SXint param)
{
    SX_CURRENT_CONTEXT(context);
    RenderState *state = &context->render_state;
    if (index >= kAttribSlotCount) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    bool valid;
    SXint *field;
    switch (pname) {
    case SX_GL_RENDER_SEMANTIC:
        valid = is_render_semantic(param);
        field = &state->render_semantic[index];
        break;
    case SX_GL_RENDER_CHANNEL:
        valid = param >= 0;
        field = &state->render_channel[index];
        break;
    case SX_TEXTURE_COORD_DOMAIN:
        valid = param == SX_UNIT_SQUARE || param == SX_HALF_TEXEL_INDENT;
        field = &state->texture_coord_domain[index];
        break;
    default: set_error(context, SX_INVALID_ENUM); return;
    }
    if (!valid) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    *field = param;
}

SXAPI void sxGLCleanUp(void)
{
    SX_CURRENT_CONTEXT(context);
    gl_support_release(context->gl_support);
}
