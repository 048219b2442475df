// The OpenGL sampler: draws the patch in parameter space once per slot, letting OpenGL
// interpolate the attribute, and reads the pixels back into the slot's image.
#pragma once

#include "sx_sample_slots.h"

// Samples every slot that has an image and whose attribute the mesh carries, into a framebuffer
// object or (without one, or with use_render_to_texture off) the host's current framebuffer,
// with the sampling programs or fixed-function OpenGL; sets sampled_attribs to the slots
// written and leaves the OpenGL state as it found it. A slot that cannot be sampled reports its
// error and is skipped; the others are still sampled.
void opengl_sample(SamplerState *state, const SampleInputs &inputs, Patch *patch, const ErrorSink *errors);

// The 64 x 64 cube map of unit directions for an image type (packed into [0, 1] for bytes),
// made on first use and kept in the support record; 0 when the driver cannot hold it.
GLuint normalization_cube_map(GLSupport *support, SXenum type);
