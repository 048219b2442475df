// Sampler settings and per-slot sampling parameters.
#pragma once

#include <cstdint>

#include "sarnix.h"
#include "sx_common.h"

struct Context;

struct SamplerState {
    Context *context;
    SXenum sampler;
    bool use_shader;
    bool use_render_to_texture;
    uint32_t sampled_attribs;
    SXenum sampling_mode[kAttribSlotCount];
    SXuint sample_texture[kAttribSlotCount];
    SXint texture_dimension[kAttribSlotCount];
    float sampling_transform[kAttribSlotCount][16];
    uint32_t identity_transforms;
};

void sampler_state_init(SamplerState *state, Context *context);
