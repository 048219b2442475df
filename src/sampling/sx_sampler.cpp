#include "sx_sampler.h"

void sampler_state_init(SamplerState *state, Context *context)
{
    *state = SamplerState{};
    state->context = context;
    state->sampler = SX_SAMPLER_SOFTWARE;
    state->use_shader = true;
    state->use_render_to_texture = true;
    for (int slot = 0; slot < kAttribSlotCount; ++slot) {
        state->sampling_mode[slot] = SX_SAMPLE_DEFAULT;
        state->texture_dimension[slot] = 2;
        for (int i = 0; i < 4; ++i)
            state->sampling_transform[slot][i * 5] = 1.0f;
    }
    state->identity_transforms = 0xFFFFFFFFu;
}
