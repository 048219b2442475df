// What both samplers decide alike about a slot before sampling it: whether the mesh carries its
// attribute, and whether its image storage and source texture exist.
#pragma once

#include "sx_error.h"
#include "sx_gl_support.h"
#include "sx_image.h"
#include "sx_mesh.h"
#include "sx_sampler.h"

struct PatchTableCache;

// What a sampler reads besides its own state: the image attached to each slot (or null), the
// OpenGL support record, the multithreading switch, and where the software sampler keeps the
// tables it gathers from the mesh between calls (null: gathered on every call).
struct SampleInputs {
    Image *const *images;
    GLSupport *gl;
    bool multithreading;
    PatchTableCache *table_cache;
};

// Whether the mesh has values for the slot on this patch; a slot without them is left out
// silently.
bool sample_slot_has_attribute(const Mesh *mesh, const Patch *patch, int slot);

// The image's storage exists: client memory, an existing texture, or a buffer name (checked
// later, once buffer objects are known to exist). Texture and buffer storage need OpenGL.
bool sample_storage_usable(const Image *image, bool has_gl, const ErrorSink *errors);

// The source texture of a textured slot exists, names a texture kind, and that kind is one the
// driver has.
bool sample_texture_source_usable(const SamplerState *state, const GLSupport *support, bool has_gl, int slot,
                                  const ErrorSink *errors);
