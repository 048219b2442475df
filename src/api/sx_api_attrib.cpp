/*
 * Sets and reports the state of the attribute slots in the current context: host array, layout,
 * enabled flag, semantic and attached image. The setters check their arguments before they store,
 * so a refused call leaves the slot as it was. Host arrays are recorded by pointer and not read
 * here. Semantics are kept in both directions, slot to semantic and semantic to slot, and
 * sxBindAttrib updates the two together. The typed getters form a chain: the float query asks
 * attrib_integer, which asks attrib_boolean, so a name added at the bottom also reaches the wider
 * types.
 */
#include "sx_context.h"
#include "sx_image.h"

namespace {

bool valid_slot(SXuint index) { return index < kAttribSlotCount; }

// Opens a per-slot call: reports SX_INVALID_VALUE for a slot outside the 16.
#define SX_CHECK_SLOT(context, index) \
    if (!valid_slot(index)) {         \
        set_error(context, SX_INVALID_VALUE); \
        return;                       \
    }

// Returns false for an unknown name and leaves *value untouched, so a caller that needs a defined
// result must initialize it first.
bool attrib_boolean(const Context *context, SXuint index, SXenum pname, SXboolean *value)
{
    switch (pname) {
    case SX_ATTRIB_ARRAY_ENABLED: *value = context->attrib_enabled[index]; return true;
    case SX_ATTRIB_ARRAY_NORMALIZED: *value = context->attrib_normalized[index] ? SX_TRUE : SX_FALSE; return true;
    default: return false;
    }
}

// Integer answer for a slot; unknown names fall through to the boolean answers and then write 0.
bool attrib_integer(const Context *context, SXuint index, SXenum pname, SXint *value)
{
    const SamplerState &sampler = context->sampler_state;
    const RenderState &render = context->render_state;
    switch (pname) {
    case SX_ATTRIB_ARRAY_SIZE: *value = context->attrib_size[index]; return true;
    case SX_ATTRIB_ARRAY_STRIDE: *value = context->attrib_stride[index]; return true;
    case SX_ATTRIB_ARRAY_SEMANTIC: *value = static_cast<SXint>(context->attrib_semantic[index]); return true;
    // Reports the image's id, or 0 for an empty slot, the same 0 that sxAttribImage takes to
    // detach.
    case SX_ATTRIB_IMAGE:
        *value = context->attrib_images[index] ? static_cast<SXint>(context->attrib_images[index]->id) : 0;
        return true;
    case SX_SAMPLING_MODE: *value = static_cast<SXint>(sampler.sampling_mode[index]); return true;
    case SX_TEXTURE_DIMENSION: *value = sampler.texture_dimension[index]; return true;
    case SX_GL_SAMPLE_TEXTURE: *value = static_cast<SXint>(sampler.sample_texture[index]); return true;
    case SX_GL_RENDER_SEMANTIC: *value = render.render_semantic[index]; return true;
    case SX_GL_RENDER_CHANNEL: *value = render.render_channel[index]; return true;
    case SX_TEXTURE_COORD_DOMAIN: *value = render.texture_coord_domain[index]; return true;
    default: {
        SXboolean flag = SX_FALSE;
        bool known = attrib_boolean(context, index, pname, &flag);
        *value = flag;
        return known;
    }
    }
}

} // namespace

SXAPI void sxAttribPointer(SXuint index, SXint size, SXboolean normalized, SXint stride, SXfloat *pointer)
{
    SX_CURRENT_CONTEXT(context);
    // As in OpenGL, a negative stride is rejected: elements would run backwards out of the array.
    if (!valid_slot(index) || size < 1 || size > 4 || stride < 0) {
        set_error(context, SX_INVALID_VALUE);
        return;
    }
    // A null pointer is accepted at this point; mesh construction later refuses an enabled slot
    // that has none.
    context->attrib_pointer[index] = pointer;
    context->attrib_size[index] = size;
    // Stride 0 means tightly packed and is replaced by the component count: size 3 with stride 0
    // stores 3, and a later stride query answers 3, not 0.
    context->attrib_stride[index] = stride ? stride : size;
    context->attrib_normalized[index] = normalized ? 1 : 0;
}

SXAPI void sxEnableAttribArray(SXuint index)
{
    SX_CURRENT_CONTEXT(context);
    SX_CHECK_SLOT(context, index);
    context->attrib_enabled[index] = true;
}

SXAPI void sxDisableAttribArray(SXuint index)
{
    SX_CURRENT_CONTEXT(context);
    SX_CHECK_SLOT(context, index);
    context->attrib_enabled[index] = false;
}

SXAPI void sxBindAttrib(SXenum semantic, SXuint index)
{
    SX_CURRENT_CONTEXT(context);
    int s = semantic_index(semantic);
    if (s < 0) {
        set_error(context, SX_INVALID_ENUM);
        return;
    }
    SX_CHECK_SLOT(context, index);
    // The old slot is cleared before the new one is written. If the semantic is bound again to the
    // slot it already has, the reverse order would erase the entry just made.
    context->attrib_semantic[context->semantic_attrib[s]] = 0;
    context->semantic_attrib[s] = index;
    context->attrib_semantic[index] = semantic;
}

SXAPI void sxAttribImage(SXuint index, SXuint image)
{
    SX_CURRENT_CONTEXT(context);
    SX_CHECK_SLOT(context, index);
    Image *attached = context->attrib_images[index];
    if (attached && attached->id == image)
        return;
    if (image == 0) {
        context->attrib_images[index] = nullptr;
        return;
    }
    // The slot keeps a plain pointer into the image table's records, which is why image_delete has
    // to clear the slots. An unknown id leaves the present attachment in place.
    Image *found = reinterpret_cast<Image *>(hashtable_find(&context->images, &image));
    if (!found) {
        set_error(context, SX_INVALID_ID);
        return;
    }
    context->attrib_images[index] = found;
}

SXAPI void sxGetAttribbv(SXuint index, SXenum pname, SXboolean *params)
{
    SX_CURRENT_CONTEXT(context);
    SX_CHECK_SLOT(context, index);
    if (!attrib_boolean(context, index, pname, params))
        set_error(context, SX_INVALID_ENUM);
}

SXAPI void sxGetAttribiv(SXuint index, SXenum pname, SXint *params)
{
    SX_CURRENT_CONTEXT(context);
    SX_CHECK_SLOT(context, index);
    if (!attrib_integer(context, index, pname, params))
        set_error(context, SX_INVALID_ENUM);
}

SXAPI void sxGetAttribfv(SXuint index, SXenum pname, SXfloat *params)
{
    SX_CURRENT_CONTEXT(context);
    SX_CHECK_SLOT(context, index);
    // The transform is the one answer with 16 values, so params needs room for 16 floats here and
    // for one float otherwise.
    if (pname == SX_SAMPLING_TRANSFORM) {
        for (int i = 0; i < 16; ++i)
            params[i] = context->sampler_state.sampling_transform[index][i];
        return;
    }
    // An unknown name still writes 0 to *params, in addition to the reported error.
    SXint value = 0;
    if (!attrib_integer(context, index, pname, &value))
        set_error(context, SX_INVALID_ENUM);
    *params = static_cast<SXfloat>(value);
}

SXAPI void sxGetAttribPointerv(SXuint index, void **pointer)
{
    SX_CURRENT_CONTEXT(context);
    SX_CHECK_SLOT(context, index);
    *pointer = context->attrib_pointer[index];
}
