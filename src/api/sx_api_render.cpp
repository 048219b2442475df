// OpenGL rendering: the render parameters and the drawing calls.
#include "sx_context.h"
#include "sx_draw_mesh.h"
#include "sx_draw_tessel.h"
#include "sx_gl_support.h"

namespace {

// Accepts 0 as well as the values from SX_GL_VERTEX to SX_GL_VERTEX_ATTRIB, both included.
bool is_render_semantic(SXint value)
{
    return value == 0 || (value >= static_cast<SXint>(SX_GL_VERTEX) && value <= static_cast<SXint>(SX_GL_VERTEX_ATTRIB));
}

} // namespace

SXAPI void sxGLRenderParameterb(SXenum pname, SXboolean param)
{
    SX_CURRENT_CONTEXT(context);
    // The name itself is used as the bit mask in flags below. Any other name has to be stopped
    // here, or it would set or clear bits that do not belong to it.
    if (pname != SX_GL_USE_VERTEX_TEXTURE && pname != SX_GL_USE_GEOMETRY_SHADER) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    RenderState *state = &context->render_state;
    if (param)
        state->flags |= pname;
    else
        state->flags &= ~pname;
}

SXAPI void sxGLRenderParameteri(SXenum pname, SXint param)
{
    SX_CURRENT_CONTEXT(context);
    RenderState *state = &context->render_state;
    // The resolutions accept 0 and anything from 2 up; the cache size accepts 0 and anything
    // above. A refused value leaves the old setting.
    switch (pname) {
    case SX_RENDER_RESOLUTION_U:
    case SX_RENDER_RESOLUTION_V:
        // A grid needs two vertices per direction; 0 means the position image's size.
        if (param < 0 || param == 1) {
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
    // The slot is checked before the name, so a call with both wrong reports SX_INVALID_VALUE. The
    // values stored below are the ones attrib_integer reads back.
    if (index >= kAttribSlotCount) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    RenderState *state = &context->render_state;
    switch (pname) {
    case SX_GL_RENDER_SEMANTIC:
        if (!is_render_semantic(param)) {
            set_error(context, SX_INVALID_VALUE);
            return;
        }
        state->render_semantic[index] = param;
        return;
    case SX_GL_RENDER_CHANNEL:
        if (param < 0) {
            set_error(context, SX_INVALID_VALUE);
            return;
        }
        state->render_channel[index] = param;
        return;
    case SX_TEXTURE_COORD_DOMAIN:
        // Just these two domains are valid, and a wrong one counts as a bad value, not as a bad
        // name.
        if (param != static_cast<SXint>(SX_UNIT_SQUARE) && param != static_cast<SXint>(SX_HALF_TEXEL_INDENT)) {
            set_error(context, SX_INVALID_VALUE);
            return;
        }
        state->texture_coord_domain[index] = param;
        return;
    default: set_error(context, SX_INVALID_ENUM); return;
    }
}

// Needs no bound mesh, since the support data belongs to the context and is shared by the three
// drawing calls.
SXAPI void sxGLCleanUp(void)
{
    SX_CURRENT_CONTEXT(context);
    gl_support_release(context->gl_support);
}

SXAPI void sxGLDrawMesh(void)
{
    SX_CURRENT_CONTEXT(context);
    if (!context->bound_mesh) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    // The missing mesh is the one error raised directly; draw_mesh reports its own through the
    // sink.
    ErrorSink errors = context_errors(context);
    draw_mesh(&context->render_state, context->bound_mesh, context->gl_support, &errors);
}

SXAPI void sxGLDrawCut(void)
{
    SX_CURRENT_CONTEXT(context);
    if (!context->bound_mesh) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    ErrorSink errors = context_errors(context);
    // Takes the same render state and support data as sxGLDrawMesh, so the render parameters are
    // set once for both.
    draw_cut(&context->render_state, context->bound_mesh, context->gl_support, &errors);
}

SXAPI void sxGLDrawTESSEL(void)
{
    SX_CURRENT_CONTEXT(context);
    ErrorSink errors = context_errors(context);
    // Draws from the images attached to the slots with sxAttribImage instead of from a mesh, which
    // is why no mesh has to be bound.
    draw_tessel(&context->render_state, context->attrib_images, context->gl_support, &errors);
}
