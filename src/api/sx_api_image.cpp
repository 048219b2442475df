// Image objects: the exported functions.
#include <cstdint>

#include "sx_context.h"
#include "sx_image.h"
#include "sx_memory.h"

namespace {

// Returns null for an id that is not in the table; callers turn that into SX_INVALID_ID.
Image *image_lookup(const Context *context, SXuint id)
{
    return reinterpret_cast<Image *>(hashtable_find(&context->images, &id));
}

// A new image without storage under the next id; 0 (with an error reported) when the ids are
// used up or memory ran out. The last id stays unused so that every id is below next_image_id.
SXuint image_generate(Context *context)
{
    if (context->next_image_id == UINT32_MAX) {
        set_error(context, SX_INVALID_OPERATION);
        return 0;
    }
    Image *image = pool_new<Image>(object_pool);
    if (!image) {
        set_error(context, SX_INVALID_OPERATION);
        return 0;
    }
    image->id = context->next_image_id;
    // The table stores the record's address as an integer. If the insert fails nothing else refers
    // to the record, so it is freed here.
    if (!hashtable_insert(&context->images, &image->id, reinterpret_cast<uintptr_t>(image))) {
        pool_delete(object_pool, image);
        set_error(context, SX_INVALID_OPERATION);
        return 0;
    }
    // Advanced after the insert has succeeded, so a failed call does not use up an id.
    ++context->next_image_id;
    return image->id;
}

// Unbinds the image, detaches it from every slot and frees the record; the host's storage stays.
void image_delete(Context *context, SXuint id)
{
    // Taking the entry out of the table also serves as the lookup: an unknown id ends here with
    // nothing else changed.
    Image *image = reinterpret_cast<Image *>(hashtable_remove(&context->images, &id));
    if (!image) {
        set_error(context, SX_INVALID_ID);
        return;
    }
    if (context->bound_image == image)
        context->bound_image = nullptr;
    // Iterates by reference so that the assignment reaches the context's array. One image may sit
    // in several slots, and a pointer left behind would dangle once the record is freed below.
    for (Image *&attached : context->attrib_images)
        if (attached == image)
            attached = nullptr;
    // Deleting the newest id gives it back. With next_image_id at 4, deleting 3 lowers it to 3 and
    // the next image gets 3 again; deleting 1 leaves the counter at 4.
    if (context->next_image_id == id + 1)
        --context->next_image_id;
    pool_delete(object_pool, image);
}

// Common path of the three storage calls. Each passes its own kind of source, a host pointer, a
// texture or a buffer, and null or 0 for the other two.
void set_storage(SXint width, SXint height, SXint components, SXenum type, void *data, SXuint texture,
                 SXuint buffer)
{
    SX_CURRENT_CONTEXT(context);
    if (!context->bound_image) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    ErrorSink errors = context_errors(context);
    image_set_storage(context->bound_image, width, height, components, type, data, texture, buffer, &errors);
}

} // namespace

SXAPI SXuint sxGenImage(void)
{
    SX_CURRENT_CONTEXT(context, 0);
    return image_generate(context);
}

SXAPI void sxGenImages(SXint n, SXuint *ids)
{
    SX_CURRENT_CONTEXT(context);
    if (n < 0 || (n > 0 && !ids)) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    // A failure does not stop the loop: that entry becomes 0 and the following ones are still
    // tried, so the caller has to look at each id.
    for (SXint i = 0; i < n; ++i)
        ids[i] = image_generate(context);
}

SXAPI void sxBindImage(SXuint id)
{
    SX_CURRENT_CONTEXT(context);
    // Binding the bound image again needs no table lookup.
    if (context->bound_image && context->bound_image->id == id)
        return;
    if (id == 0) {
        context->bound_image = nullptr;
        return;
    }
    Image *image = image_lookup(context, id);
    if (!image) {
        set_error(context, SX_INVALID_ID);
        return;
    }
    context->bound_image = image;
}

SXAPI void sxDeleteImage(SXuint id)
{
    SX_CURRENT_CONTEXT(context);
    image_delete(context, id);
}

SXAPI void sxDeleteImages(SXint n, const SXuint *ids)
{
    SX_CURRENT_CONTEXT(context);
    if (n < 0 || (n > 0 && !ids)) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    // An unknown id is reported and skipped, and the rest are still deleted. An id listed twice is
    // deleted once and reported the second time.
    for (SXint i = 0; i < n; ++i)
        image_delete(context, ids[i]);
}

SXAPI void sxImageExternalData(SXint width, SXint height, SXint components, SXenum type, void *data)
{
    set_storage(width, height, components, type, data, 0, 0);
}

SXAPI void sxImageGLTextureData(SXint width, SXint height, SXint components, SXenum type, SXuint texture)
{
    set_storage(width, height, components, type, nullptr, texture, 0);
}

SXAPI void sxImageGLBufferData(SXint width, SXint height, SXint components, SXenum type, SXuint buffer)
{
    set_storage(width, height, components, type, nullptr, 0, buffer);
}

SXAPI void sxSubImage(SXint x, SXint y, SXint width, SXint height)
{
    SX_CURRENT_CONTEXT(context);
    if (!context->bound_image) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    // The rectangle is passed on unchecked; image_set_subimage gets the error sink for whatever it
    // has to report.
    ErrorSink errors = context_errors(context);
    image_set_subimage(context->bound_image, x, y, width, height, &errors);
}

SXAPI void sxGetImageiv(SXenum pname, SXint *params)
{
    SX_CURRENT_CONTEXT(context);
    if (!context->bound_image) {
        set_error(context, SX_INVALID_OPERATION);
        return;
    }
    if (!image_parameter(context->bound_image, pname, params))
        set_error(context, SX_INVALID_ENUM);
}
