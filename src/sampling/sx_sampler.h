// Sampler settings, per-slot sampling parameters, and the choice of the patch to sample.
#pragma once

#include <cstdint>

#include "sarnix.h"
#include "sx_common.h"

struct Context;
struct Mesh;
struct Patch;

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
    uint32_t identity_transforms;  // bit i: the transform of slot i is exactly the identity
};

void sampler_state_init(SamplerState *state, Context *context);

// Copies a slot's transform and notes whether it is bit for bit the identity (so a -0.0 where
// the identity has 0.0 is applied).
void sampler_set_transform(SamplerState *state, uint32_t slot, const float *matrix);

// The patch sxSample works on: the active one, or the only one of a mesh with a single patch;
// null otherwise.
Patch *sampling_patch(const Mesh *mesh);

// Whether a patch carries what sampling needs: parameter coordinates and its four corners.
bool patch_is_sampleable(const Patch *patch);
