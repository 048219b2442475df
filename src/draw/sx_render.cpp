/*
 * Puts a RenderState into its starting settings, with zero for whatever is not assigned
 * explicitly.
 */
#include "sx_render.h"

void render_state_init(RenderState *state, Context *context)
{
    *state = RenderState{};
    state->context = context;
    state->render_semantic[0] = SX_GL_VERTEX;
    state->cache_size = 8;
    for (int slot = 0; slot < kAttribSlotCount; ++slot)
        state->texture_coord_domain[slot] = SX_HALF_TEXEL_INDENT;
}
