// The CPU sampler: rasterizes the patch's triangles into the images attached to the slots.
#pragma once

#include "sx_error.h"
#include "sx_gl_support.h"
#include "sx_image.h"
#include "sx_mesh.h"
#include "sx_sampler.h"

// What the sampler reads besides its own state: the image attached to each slot (or null),
// the OpenGL support record and the multithreading switch.
struct SampleInputs {
    Image *const *images;
    GLSupport *gl;
    bool multithreading;
};

// Samples every slot that has an image and whose attribute the mesh carries, sets
// sampled_attribs to the slots written, and leaves the OpenGL state as it found it. A slot that
// cannot be sampled reports its error and is skipped; the others are still sampled. Without
// OpenGL, images in client memory are sampled and the OpenGL-backed ones refused.
void software_sample(SamplerState *state, const SampleInputs &inputs, Patch *patch, const ErrorSink *errors);
