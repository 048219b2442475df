// The context: all state of the library, and the one error routine.
#pragma once

#include <cstdint>

#include "sarnix.h"
#include "sx_common.h"
#include "sx_cutter.h"
#include "sx_error.h"
#include "sx_gl_support.h"
#include "sx_hashtable.h"
#include "sx_host_arrays.h"
#include "sx_mesh.h"
#include "sx_parameterizer.h"
#include "sx_patch_tables.h"
#include "sx_render.h"
#include "sx_sampler.h"

struct Mesh;
struct Image;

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
    PatchTableCache patch_tables;
    RenderState render_state;
    GLSupport *gl_support;
};

// The process-wide current context (not per thread).
extern Context *current_context;

// Records an error in the context and tells the host.
void set_error(Context *context, SXenum code);

// An error sink that records in the context, for the layers below the entry points.
inline ErrorSink context_errors(Context *context)
{
    return ErrorSink{[](void *target, SXenum code) { set_error(static_cast<Context *>(target), code); }, context};
}

// The context's attribute slots and vertex subsets as the mesh builder and the export see them.
inline HostArrays host_arrays(const Context *context)
{
    return HostArrays{context->attrib_pointer,  context->attrib_size,     context->attrib_stride,
                      context->attrib_normalized, context->attrib_enabled, context->attrib_semantic,
                      context->semantic_attrib, context->subset_indices,  context->subset_count,
                      context->subset_sorted,   context->subset_enabled};
}

// A mesh that an exported function is changing may be read from the host's callbacks, but not
// changed or deleted there: the function still holds its records.
inline bool mesh_busy(const Mesh *mesh)
{
    return mesh && mesh->changes_under_way;
}

// Brackets an exported function that may change a mesh (null: none): the software sampler's
// tables from it are freed, and it is marked as changing until the function returns, so that
// tables gathered from it meanwhile, from host callbacks, are not kept.
class MeshChangeScope {
public:
    MeshChangeScope(Context *context, Mesh *mesh) : mesh_(mesh)
    {
        if (!mesh)
            return;
        patch_table_cache_drop(&context->patch_tables, mesh);
        mesh_begin_change(mesh);
    }
    ~MeshChangeScope()
    {
        if (mesh_)
            mesh_end_change(mesh_);
    }
    MeshChangeScope(const MeshChangeScope &) = delete;
    MeshChangeScope &operator=(const MeshChangeScope &) = delete;

private:
    Mesh *mesh_;
};

// The mesh stored under id, or null.
inline Mesh *mesh_lookup(const Context *context, SXuint id)
{
    return reinterpret_cast<Mesh *>(hashtable_find(&context->meshes, &id));
}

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
