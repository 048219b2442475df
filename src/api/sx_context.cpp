/*
 * Creates, selects and destroys contexts and keeps their error state. A new context is not made
 * current: the host passes it to sxMakeCurrent, and until then calls that need a current context
 * do nothing. set_error holds a single code per context, which sxGetError returns and resets.
 * Destruction and a failed creation end in the same teardown, which therefore has to cope with a
 * half-built context.
 */
#include "sx_context.h"

#include <cstdio>

#include "sx_common.h"
#include "sx_image.h"
#include "sx_memory.h"
#include "sx_mesh_object.h"

Context *current_context = nullptr;

namespace {

// Indexed by the distance from SX_INVALID_ENUM, so the order must follow the enumerants; a code
// added at the end also needs the upper bound in sxErrorString moved.
const char *const kErrorTexts[] = {
    "enumeration value out of range",          // SX_INVALID_ENUM
    "operation illegal in current state",      // SX_INVALID_OPERATION
    "numeric value out of range",              // SX_INVALID_VALUE
    "object with specified id does not exist", // SX_INVALID_ID
    "non-manifold mesh",                       // SX_INVALID_MESH
    "incomplete mesh cut",                     // SX_INVALID_CUT
    "error in numerical method",               // SX_NUMERICAL_ERROR
    "operation not supported by system",       // SX_UNSUPPORTED_OPERATION
    "invalid parameterization",                // SX_INVALID_PARAMETERIZATION
};

// Visits the table's entries rather than every id ever generated, which may be billions.
void release_meshes(Context *context)
{
    hashtable_for_each(&context->meshes,
                       [](const void *, uintptr_t value) { mesh_object_release(reinterpret_cast<Mesh *>(value)); });
    // The entries still point to the released meshes, so they are dropped at once.
    hashtable_clear(&context->meshes, 0);
}

// Doesn't release the mesh objects themselves: release_meshes must run first if there can be any.
void context_free(Context *context)
{
    patch_table_cache_drop(&context->patch_tables, nullptr);
    hashtable_destroy(&context->meshes, 0);
    hashtable_destroy(&context->images, sizeof(Image));
    // Null if its allocation failed during creation.
    if (context->gl_support) {
        gl_support_release(context->gl_support);
        pool_delete(object_pool, context->gl_support);
    }
    pool_delete(object_pool, context);
}

} // namespace

void set_error(Context *context, SXenum code)
{
    // Overwrites a code not yet read, so the latest error wins. It is stored before the callback
    // runs, so the callback can already query it.
    context->error = code;
    if (context->error_callback)
        context->error_callback(code, context->error_user_data);
    else if (SX_DEBUG_BUILD)
        std::fprintf(stderr, "Sarnix error: %s!\n", sxErrorString(code));
}

SXAPI SXcontext *sxCreateContext(void)
{
    if (!pools_create())
        return nullptr;
    Context *context = pool_new<Context>(object_pool);
    if (!context)
        return nullptr;
    // The second table is not tried if the first fails; the test below catches this together with
    // a missing GLSupport.
    bool tables_ready = hashtable_init_ids(&context->meshes, 32) && hashtable_init_ids(&context->images, 64);
    context->gl_support = pool_new<GLSupport>(object_pool);
    if (!tables_ready || !context->gl_support) {
        context_free(context);
        return nullptr;
    }
    context->next_mesh_id = 1;
    context->next_image_id = 1;
    context->multithreading = true;
    context->error = SX_NO_ERROR;
    // Fills two tables that mirror each other and must be changed together: semantic 1 gets slot
    // 14, and slot 14 gets SX_POSITION_ATTRIB + 1.
    for (int s = 0; s < kSemanticCount; ++s) {
        SXuint slot = s == 0 ? 0 : (s == 1 ? 14 : 15);
        context->semantic_attrib[s] = slot;
        context->attrib_semantic[slot] = SX_POSITION_ATTRIB + static_cast<SXenum>(s);
    }
    cutter_state_init(&context->cutter_state, context);
    parameterizer_state_init(&context->parameterizer_state, context);
    sampler_state_init(&context->sampler_state, context);
    render_state_init(&context->render_state, context);
    return reinterpret_cast<SXcontext *>(context);
}

SXAPI void sxMakeCurrent(SXcontext *context) { current_context = reinterpret_cast<Context *>(context); }

SXAPI SXcontext *sxGetCurrent(void) { return reinterpret_cast<SXcontext *>(current_context); }

SXAPI void sxDestroyContext(SXcontext *handle)
{
    Context *context = reinterpret_cast<Context *>(handle);
    if (!context)
        return;
    // Must come before context_free, which destroys the table the meshes are found through.
    release_meshes(context);
    // Later calls then find no context and return, instead of using freed memory.
    if (context == current_context)
        current_context = nullptr;
    context_free(context);
}

SXAPI SXenum sxGetError(void)
{
    SX_CURRENT_CONTEXT(context, SX_NO_ERROR);
    SXenum error = context->error;
    context->error = SX_NO_ERROR;
    return error;
}

SXAPI const char *sxErrorString(SXenum error)
{
    // Codes outside the table, unknown ones included, read as "no error".
    if (error >= SX_INVALID_ENUM && error <= SX_INVALID_PARAMETERIZATION)
        return kErrorTexts[error - SX_INVALID_ENUM];
    return "no error";
}

SXAPI void sxErrorCallback(SXerrorproc callback, void *user_data)
{
    SX_CURRENT_CONTEXT(context);
    // Set per context; a null callback brings back the stderr message of debug builds.
    context->error_callback = callback;
    context->error_user_data = user_data;
}
