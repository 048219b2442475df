// Image objects: descriptions of texel storage the host owns (client memory, an OpenGL texture
// or an OpenGL buffer object), and the texel access the software sampler writes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sarnix.h"
#include "sx_error.h"

struct Image {
    SXuint id;
    SXint width;   // also the row pitch of data, in texels
    SXint height;
    SXint subimage_x;
    SXint subimage_y;
    SXint subimage_width;
    SXint subimage_height;
    SXint components;
    SXenum type;
    SXint size;
    SXint texel_size;
    uint32_t gl_format;
    uint32_t gl_internal_format;
    void *data;
    void *subimage_data;
    SXuint texture;
    SXuint buffer;
};

// SX_EXTERNAL_DATA, SX_GL_TEXTURE_DATA, SX_GL_BUFFER_DATA or SX_NO_IMAGE_DATA, in that precedence.
SXenum image_storage(const Image *image);

// Gives the image new storage of which at most one of data, texture and buffer is set. The
// image loses its old storage first, so a call that fails leaves it with none.
void image_set_storage(Image *image, SXint width, SXint height, SXint components, SXenum type, void *data,
                       SXuint texture, SXuint buffer, const ErrorSink *errors);

// Selects the rectangle sampling writes; 0 for width or height means the image's.
void image_set_subimage(Image *image, SXint x, SXint y, SXint width, SXint height, const ErrorSink *errors);

// Writes the image parameter pname into params; false for a name images do not have.
bool image_parameter(const Image *image, SXenum pname, SXint *params);

// IEEE 754 binary16 of a float, rounding toward zero; above 65504 in magnitude is infinity.
// Inline: the half-float store calls it for every component.
inline uint16_t float_to_half(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF && mantissa)
        return static_cast<uint16_t>(sign | 0x7E00u | (mantissa >> 13));
    const float magnitude = value < 0.0f ? -value : value;
    if (magnitude > 65504.0f)
        return static_cast<uint16_t>(sign | 0x7C00u);
    // Normal halves have biased exponents 1..30, that is float exponents 113..142.
    if (exponent >= 113)
        return static_cast<uint16_t>(sign | ((exponent - 112) << 10) | (mantissa >> 13));
    // Below 2^-14: a subnormal half counts units of 2^-24, truncated.
    if (exponent < 103)
        return sign;
    return static_cast<uint16_t>(sign | ((mantissa | 0x800000u) >> (126 - exponent)));
}

// The component types as C++ types, and the conversion of one value into each.
struct UnsignedByteTexel {
    using Component = uint8_t;
    // A NaN, failing both tests, stores 0.
    static uint8_t convert(float v) { return v > 1.0f ? 255 : v >= 0.0f ? static_cast<uint8_t>(v * 255.0f + 0.5f) : 0; }
};
struct HalfFloatTexel {
    using Component = uint16_t;
    static uint16_t convert(float v) { return float_to_half(v); }
};
struct FloatTexel {
    using Component = float;
    static float convert(float v) { return v; }
};

// First component of row y of the sub-image, for texels of C components.
template <class Kind, int C> typename Kind::Component *image_row(const Image *image, uint32_t y)
{
    return static_cast<typename Kind::Component *>(image->subimage_data) +
           static_cast<size_t>(y) * static_cast<size_t>(image->width) * C;
}

// Writes the first C of four values into the texel at its first component.
template <class Kind, int C> inline void texel_store(typename Kind::Component *texel, const float *value)
{
    for (int c = 0; c < C; ++c)
        texel[c] = Kind::convert(value[c]);
}

// Writes the first C of four values into texel (x, y) of the sub-image. One instance per type
// and component count, so the caller picks the routine once and the texel path has no branch.
using ImageStore = void (*)(const Image *image, uint32_t x, uint32_t y, const float *value);

template <class Kind, int C> void image_store(const Image *image, uint32_t x, uint32_t y, const float *value)
{
    texel_store<Kind, C>(image_row<Kind, C>(image, y) + static_cast<size_t>(x) * C, value);
}

template <int C> void image_store_ubyte(const Image *image, uint32_t x, uint32_t y, const float *value)
{
    image_store<UnsignedByteTexel, C>(image, x, y, value);
}

template <int C> void image_store_half(const Image *image, uint32_t x, uint32_t y, const float *value)
{
    image_store<HalfFloatTexel, C>(image, x, y, value);
}

template <int C> void image_store_float(const Image *image, uint32_t x, uint32_t y, const float *value)
{
    image_store<FloatTexel, C>(image, x, y, value);
}

// The store routine for an image's type and component count.
ImageStore image_store_routine(SXenum type, SXint components);

// Address of the k-th texel along the sub-image border, walking from texel (0, 0) along row 0,
// up the last column, back along the last row and down column 0; 0 <= k < 2w + 2h with
// w = subimage_width - 1 and h = subimage_height - 1.
unsigned char *image_border_texel(const Image *image, uint32_t k);
