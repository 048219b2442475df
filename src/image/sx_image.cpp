/*
 * Describes images whose texels live elsewhere and computes addresses within them.
 * image_set_storage checks a description and derives the sizes and GL formats from it, and
 * image_set_subimage then narrows the rectangle in use. Setting storage resets that rectangle to
 * the whole image, so the sub-image has to be selected afterwards. Texel addresses exist only for
 * client memory; for textures and buffers just the names and dimensions are kept.
 */
#include "sx_image.h"

#include "sx_gl.h"

namespace {

// Indexes without a check: components must be 1 to 4, which image_set_storage ensures before it
// calls this.
uint32_t gl_format_of(SXint components)
{
    static const uint32_t formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    return formats[components - 1];
}

uint32_t gl_internal_format_of(SXint components, SXenum type)
{
    static const uint32_t ubyte[] = {GL_R8, GL_RG8, GL_RGB8, GL_RGBA8};
    static const uint32_t half[] = {GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F};
    static const uint32_t single[] = {GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F};
    // Any type other than the two float types takes the byte table, so a new type needs a table
    // here and a size in bytes_of.
    const uint32_t *table = type == SX_FLOAT ? single : type == SX_HALF_FLOAT ? half : ubyte;
    return table[components - 1];
}

SXint bytes_of(SXenum type) { return type == SX_FLOAT ? 4 : type == SX_HALF_FLOAT ? 2 : 1; }

} // namespace

// Three half-float components give 3 * 2 = 6 bytes; an image without storage has 0 components and
// gives 0.
uint32_t image_texel_bytes(const Image *image) { return static_cast<uint32_t>(image->components * bytes_of(image->type)); }

SXenum image_storage(const Image *image)
{
    if (image->data)
        return SX_EXTERNAL_DATA;
    if (image->texture)
        return SX_GL_TEXTURE_DATA;
    if (image->buffer)
        return SX_GL_BUFFER_DATA;
    return SX_NO_IMAGE_DATA;
}

void image_set_storage(Image *image, SXint width, SXint height, SXint components, SXenum type, void *data,
                       SXuint texture, SXuint buffer, const ErrorSink *errors)
{
    // The id is the only field that survives the reset, so the image keeps its identity even when
    // the call fails.
    const SXuint id = image->id;
    *image = Image{};
    image->id = id;
    if (type != SX_UNSIGNED_BYTE && type != SX_FLOAT && type != SX_HALF_FLOAT) {
        report_error(errors, SX_INVALID_ENUM);
        return;
    }
    // At least 2 by 2 texels, so that width - 1 and height - 1, the side lengths
    // image_border_texel walks, are never 0.
    if (width < 2 || height < 2 || components < 1 || components > 4) {
        report_error(errors, SX_INVALID_VALUE);
        return;
    }
    // The size in bytes is a signed 32-bit field; larger images cannot be described.
    int64_t texel_size = components * bytes_of(type);
    // For example, 16384 x 16384 texels of four bytes come to 2^30 and pass, while the same size
    // in half floats comes to 2^31 and is refused.
    if (static_cast<int64_t>(width) * height * texel_size > INT32_MAX) {
        report_error(errors, SX_INVALID_VALUE);
        return;
    }
    // Valid arguments without any storage are no error: the image simply stays empty.
    if (!data && !texture && !buffer)
        return;
    image->data = image->subimage_data = data;
    image->texture = texture;
    image->buffer = buffer;
    image->width = width;
    image->height = height;
    image->subimage_width = width;
    image->subimage_height = height;
    image->components = components;
    image->type = type;
    image->texel_size = static_cast<SXint>(texel_size);
    image->size = width * height * image->texel_size;
    image->gl_format = gl_format_of(components);
    image->gl_internal_format = gl_internal_format_of(components, type);
}

void image_set_subimage(Image *image, SXint x, SXint y, SXint width, SXint height, const ErrorSink *errors)
{
    // 0 stands for the full width, not for what is left right of x: in an image 100 wide, x = 10
    // with width 0 reaches 110 and is refused.
    if (width == 0)
        width = image->width;
    if (height == 0)
        height = image->height;
    // x and y taken as unsigned, so a negative origin fails too; 64 bits so the sums cannot wrap.
    uint64_t right = static_cast<uint64_t>(static_cast<uint32_t>(x)) + static_cast<uint32_t>(width);
    uint64_t top = static_cast<uint64_t>(static_cast<uint32_t>(y)) + static_cast<uint32_t>(height);
    // An image without storage has width and height 0, so every request on it fails here. On
    // failure the earlier sub-image stays in force.
    if (width < 2 || height < 2 || right > static_cast<uint64_t>(image->width) ||
        top > static_cast<uint64_t>(image->height)) {
        report_error(errors, SX_INVALID_VALUE);
        return;
    }
    image->subimage_x = x;
    image->subimage_y = y;
    image->subimage_width = width;
    image->subimage_height = height;
    // Rows are a full image width apart, whatever the sub-image width. With width 100 and 4-byte
    // texels, the origin (10, 2) lies (2 * 100 + 10) * 4 = 840 bytes in.
    if (image->data)
        image->subimage_data = static_cast<unsigned char *>(image->data) +
                               (static_cast<size_t>(y) * image->width + x) * image->texel_size;
}

// SX_SUBIMAGE writes four values and every other name one, so params needs room for four in that
// case. An unknown name leaves params untouched.
bool image_parameter(const Image *image, SXenum pname, SXint *params)
{
    switch (pname) {
    case SX_IMAGE_WIDTH: *params = image->width; return true;
    case SX_IMAGE_HEIGHT: *params = image->height; return true;
    case SX_IMAGE_COMPONENTS: *params = image->components; return true;
    case SX_IMAGE_TYPE: *params = static_cast<SXint>(image->type); return true;
    case SX_GL_IMAGE_TEXTURE: *params = static_cast<SXint>(image->texture); return true;
    case SX_GL_IMAGE_BUFFER: *params = static_cast<SXint>(image->buffer); return true;
    case SX_IMAGE_STORAGE: *params = static_cast<SXint>(image_storage(image)); return true;
    case SX_SUBIMAGE_X: *params = image->subimage_x; return true;
    case SX_SUBIMAGE_Y: *params = image->subimage_y; return true;
    case SX_SUBIMAGE_WIDTH: *params = image->subimage_width; return true;
    case SX_SUBIMAGE_HEIGHT: *params = image->subimage_height; return true;
    case SX_SUBIMAGE:
        params[0] = image->subimage_x;
        params[1] = image->subimage_y;
        params[2] = image->subimage_width;
        params[3] = image->subimage_height;
        return true;
    default: return false;
    }
}

// The image must have client memory. Each side owns the corner it starts from, so no texel comes
// twice. In a 4 x 3 sub-image w = 3 and h = 2: k = 0 to 2 run along row 0, 3 and 4 up column 3, 5
// to 7 back along row 2 from x = 3 to 1, and 8 and 9 down column 0 from y = 2 to 1.
unsigned char *image_border_texel(const Image *image, uint32_t k)
{
    const uint32_t w = static_cast<uint32_t>(image->subimage_width) - 1;
    const uint32_t h = static_cast<uint32_t>(image->subimage_height) - 1;
    uint32_t x, y;
    if (k < w) {
        x = k, y = 0;
    } else if (k < w + h) {
        x = w, y = k - w;
    } else if (k < 2 * w + h) {
        x = w - (k - w - h), y = h;
    } else {
        x = 0, y = h - (k - 2 * w - h);
    }
    // Starts from data rather than subimage_data, which is why the sub-image origin is added here.
    return static_cast<unsigned char *>(image->data) +
           ((static_cast<size_t>(image->subimage_y) + y) * image->width + image->subimage_x + x) * image->texel_size;
}
