// Render settings of the drawing calls.
#pragma once

#include <cstdint>

#include "sarnix.h"
#include "sx_common.h"

struct Context;

struct RenderState {
    Context *context;
    SXint render_semantic[kAttribSlotCount];
    SXint render_channel[kAttribSlotCount];
    // Zero after render_state_init, like resolution_v; tessel_layout reads a zero resolution as
    // the full size of the sub-image in that direction.
    SXint resolution_u;
    SXint resolution_v;
    SXint cache_size;
    SXint texture_coord_domain[kAttribSlotCount];
    uint32_t flags;
};

void render_state_init(RenderState *state, Context *context);
