// CPU copies of the host's source textures and OpenGL's lookup on them (level 0 only):
// wrapping, nearest and linear filtering, cube-map face selection.
#pragma once

#include <cstdint>

#include "sx_gl_support.h"

struct TextureFetch;

// The filtered RGBA value at a coordinate of four floats; result may be the coordinate itself.
using TextureLookup = void (*)(const TextureFetch *fetch, const float *coord, float *result);

constexpr int kCubeFaceCount = 6;

// Zeroed while its slot samples no texture.
struct TextureFetch {
    float *texels;  // RGBA floats of every face, face after face; owned
    float *face_texels[kCubeFaceCount];
    int32_t dimension;  // 1, 2, 3, or 4 for a cube map
    int32_t face_width[kCubeFaceCount];
    int32_t face_height[kCubeFaceCount];
    int32_t face_depth[kCubeFaceCount];
    GLenum mag_filter;
    GLenum min_filter;  // reduced to GL_NEAREST or GL_LINEAR
    GLenum wrap_s;      // GL_REPEAT or GL_CLAMP
    GLenum wrap_t;
    GLenum wrap_r;
    GLenum filter;  // GL_NEAREST for nearest, anything else linear
    TextureLookup lookup;
};

// Reads level 0 of the texture (dimension 1, 2, 3 or 4 for a cube map) and its filter and wrap
// parameters into the record; the texture binding is as before afterwards. False when memory
// ran out, with the record zeroed.
bool texture_fetch_load(TextureFetch *fetch, const GLSupport *support, GLuint texture, int32_t dimension);

// Picks the minification filter when the image has no more texels than the texture along the
// axis whose ratio is further from 1, else the magnification filter.
void texture_fetch_choose_filter(TextureFetch *fetch, float ratio_x, float ratio_y);

// Frees the texels and zeroes the record.
void texture_fetch_release(TextureFetch *fetch);
