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

// Bytes of one texel of the image's components and type.
uint32_t image_texel_bytes(const Image *image);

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

// Address of texel (x, y) of the sub-image, whose texels are of type T.
template <typename T> T *image_texel(const Image *image, uint32_t x, uint32_t y)
{
    return static_cast<T *>(image->subimage_data) +
           (x + static_cast<size_t>(y) * static_cast<size_t>(image->width)) * static_cast<size_t>(image->components);
}

// Writes the first C of four values into the texel that texel points to. One instance per type
// and component count, so the caller picks the routine once and the texel path has no branch.
template <int C> void image_store_ubyte(uint8_t *texel, const float *value)
{
    for (int c = 0; c < C; ++c) {
        float v = value[c];
        // A NaN, failing both tests, stores 0.
        texel[c] = v > 1.0f ? 255 : v >= 0.0f ? static_cast<uint8_t>(v * 255.0f + 0.5f) : 0;
    }
}

template <int C> void image_store_half(uint16_t *texel, const float *value)
{
    for (int c = 0; c < C; ++c)
        texel[c] = float_to_half(value[c]);
}

template <int C> void image_store_float(float *texel, const float *value)
{
    for (int c = 0; c < C; ++c)
        texel[c] = value[c];
}

// Address of the k-th texel along the sub-image border, walking from texel (0, 0) along row 0,
// up the last column, back along the last row and down column 0; 0 <= k < 2w + 2h with
// w = subimage_width - 1 and h = subimage_height - 1.
unsigned char *image_border_texel(const Image *image, uint32_t k);
