/*
 * Sets up sampler state and picks the patch to sample. Each slot's matrix is paired with a bit in
 * identity_transforms, and sampler_set_transform updates both together, so a matrix written any
 * other way would leave its bit stale.
 */
#include "sx_sampler.h"

#include <cstring>

#include "sx_mesh.h"

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

} // namespace

void sampler_state_init(SamplerState *state, Context *context)
{
    *state = SamplerState{};
    // The reset above has zeroed sample_texture and sampled_attribs, so what follows sets the
    // defaults that differ.
    state->context = context;
    state->sampler = SX_SAMPLER_SOFTWARE;
    state->use_shader = true;
    state->use_render_to_texture = true;
    for (int slot = 0; slot < kAttribSlotCount; ++slot) {
        state->sampling_mode[slot] = SX_SAMPLE_DEFAULT;
        state->texture_dimension[slot] = 2;
        std::memcpy(state->sampling_transform[slot], kIdentity, sizeof kIdentity);
    }
    state->identity_transforms = 0xFFFFFFFFu;
}

void sampler_set_transform(SamplerState *state, uint32_t slot, const float *matrix)
{
    std::memcpy(state->sampling_transform[slot], matrix, sizeof kIdentity);
    // Slot 3 gives 0x8; the slot must be below 32 here and below kAttribSlotCount for the copy.
    const uint32_t bit = 1u << slot;
    if (std::memcmp(matrix, kIdentity, sizeof kIdentity) == 0)
        state->identity_transforms |= bit;
    else
        state->identity_transforms &= ~bit;
}

Patch *sampling_patch(const Mesh *mesh)
{
    if (mesh->active_patch)
        return mesh->active_patch;
    return mesh->num_patches == 1 ? mesh->patches : nullptr;
}

bool patch_is_sampleable(const Patch *patch)
{
    if (!patch->has_params)
        return false;
    for (const ParamVertex *corner : patch->corners)
        if (!corner)
            return false;
    return true;
}
