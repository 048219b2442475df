// The context: all state of the library, and the one error routine.
#pragma once

#include <cstdint>

#include "sarnix.h"
#include "sx_cutter.h"
#include "sx_gl_support.h"
#include "sx_hashtable.h"
#include "sx_parameterizer.h"
#include "sx_render.h"
#include "sx_sampler.h"

struct Mesh;
struct Image;

constexpr int kSemanticCount = 3;  // position, parameter coordinates, parameter stretch
constexpr int kSubsetCount = 2;    // exact mapping, parameter corners

struct Context {
    HashTable meshes;
    HashTable images;
    Mesh *bound_mesh;
    Image *bound_image;
    Image *attrib_images[kAttribSlotCount];
    uint32_t next_mesh_id;
    uint32_t next_image_id;
    bool multithreading;
    float *attrib_pointer[kAttribSlotCount];
    SXint attrib_size[kAttribSlotCount];
    SXint attrib_stride[kAttribSlotCount];
    uint32_t attrib_normalized[kAttribSlotCount];
    bool attrib_enabled[kAttribSlotCount];
    SXenum attrib_semantic[kAttribSlotCount];
    SXuint semantic_attrib[kSemanticCount];
    const SXint *subset_indices[kSubsetCount];
    SXint subset_count[kSubsetCount];
    bool subset_sorted[kSubsetCount];
    bool subset_enabled[kSubsetCount];
    SXenum error;
    SXerrorproc error_callback;
    void *error_user_data;
    CutterState cutter_state;
    ParameterizerState parameterizer_state;
    SamplerState sampler_state;
    RenderState render_state;
    GLSupport *gl_support;
};

// The process-wide current context (not per thread).
extern Context *current_context;

// Releases a mesh object with all its contents (the mesh object module defines it).
void mesh_object_release(Mesh *mesh);

// Records an error in the context and tells the host.
void set_error(Context *context, SXenum code);

// Index of a semantic in semantic_attrib, or -1 for any other value.
inline int semantic_index(SXenum semantic)
{
    return semantic >= SX_POSITION_ATTRIB && semantic <= SX_PARAM_STRETCH_ATTRIB
               ? static_cast<int>(semantic - SX_POSITION_ATTRIB)
               : -1;
}

// Index of a vertex subset, or -1 for any other value.
inline int subset_index(SXenum subset)
{
    return subset == SX_EXACT_MAPPING_SUBSET ? 0 : subset == SX_PARAM_CORNER_SUBSET ? 1 : -1;
}

// Opens an exported function that needs the current context: without one the call is a
// no-op that returns the given value (or nothing).
#define SX_CURRENT_CONTEXT(name, ...) \
    Context *name = current_context;  \
    if (!name)                         \
    return __VA_ARGS__
