/*
 * Copies level 0 of an OpenGL texture into client memory as RGBA floats and filters it there, so
 * that lookups make no OpenGL calls. Loading needs a current context and records sizes, texels,
 * wrap modes and both filters, then picks the lookup function for the texture's dimension. When
 * the two filters differ, the caller settles on one by the image-to-texture size ratio before
 * looking anything up. Each lookup turns a coordinate into a texel position per axis, resolves
 * wrapping there, and then copies or blends texels. Releasing frees the single block that holds
 * the texels of all faces.
 */
#include "sx_texture_fetch.h"

#include <cmath>
#include <cstddef>

#include "sx_gl_state.h"
#include "sx_memory.h"

namespace {

struct Target {
    GLenum target;
    GLenum binding_query;
};

// Dimension 4 stands for a cube map; values other than 1, 3 and 4 are treated as two-dimensional.
Target target_of(int32_t dimension)
{
    switch (dimension) {
    case 1: return {GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D};
    case 3: return {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D};
    case 4: return {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP};
    default: return {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D};
    }
}

GLenum face_target(int32_t dimension, int face)
{
    // The six cube face enums are consecutive (+x, -x, +y, -y, +z, -z), so a face index here means
    // the same face as in lookup_cube.
    return dimension == 4 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : target_of(dimension).target;
}

// Reads level 0 of whatever texture is bound to the target, so the texture must be bound first.
GLint level_parameter(GLenum target, GLenum name)
{
    GLint value = 0;
    glGetTexLevelParameteriv(target, 0, name, &value);
    return value;
}

GLint texture_parameter(GLenum target, GLenum name)
{
    GLint value = 0;
    glGetTexParameteriv(target, name, &value);
    return value;
}

// Luminance reads back as (L, 0, 0, A) and intensity as (I, 0, 0, 1): spread them as OpenGL's
// lookup would see them.
void spread_single_channel(float *texels, size_t count, GLenum face)
{
    if (level_parameter(face, GL_TEXTURE_LUMINANCE_SIZE)) {
        for (size_t t = 0; t < count; ++t)
            texels[4 * t + 1] = texels[4 * t + 2] = texels[4 * t];
    } else if (level_parameter(face, GL_TEXTURE_INTENSITY_SIZE)) {
        for (size_t t = 0; t < count; ++t)
            texels[4 * t + 1] = texels[4 * t + 2] = texels[4 * t + 3] = texels[4 * t];
    }
}

// Where one axis samples: the two texels a linear filter blends (first with weight 1 - f) and
// the one nearest takes.
struct AxisSample {
    int32_t first;
    int32_t second;
    int32_t nearest;
    float f;
};

int32_t clamp_index(float i, int32_t n)
{
    // The range is tested before the cast because converting an out-of-range float to an integer
    // is undefined.
    if (!(i > 0.0f) || n - 1 <= 0)  // also a NaN
        return 0;
    return i >= static_cast<float>(n - 1) ? n - 1 : static_cast<int32_t>(i);
}

// Halves go up on both sides of zero: 2.5 gives 3 and -0.5 gives 0, where std::round would give
// -1.
float round_half_up(float s)
{
    float down = std::floor(s);
    return s - down < 0.5f ? down : std::ceil(s);
}

// s is the texel-space position (texel centres at whole numbers). Under GL_REPEAT the position
// is first brought into [0, n), which gives the same texels as adding n until it is
// non-negative but takes one step; an infinite position cannot be brought there and is clamped.
AxisSample axis_sample(float s, int32_t n, GLenum wrap)
{
    if (wrap == GL_REPEAT && std::isfinite(s)) {
        // fmod keeps the sign of s, hence the correction after it. With n = 4, s = -0.5 becomes
        // 3.5: first is 3, second wraps to 0, f is 0.5 and nearest is 4 % 4 = 0.
        s = std::fmod(s, static_cast<float>(n));
        if (s < 0.0f)
            s += static_cast<float>(n);
        float down = std::floor(s);
        // Adding n to a tiny negative s can round to n itself; the remainder brings that index
        // back to 0.
        int32_t i = static_cast<int32_t>(down) % n;
        int32_t r = static_cast<int32_t>(round_half_up(s)) % n;
        return {i, (i + 1) % n, r, s - down};
    }
    // Out of [-1, n] every texel index clamps to an end, so limiting s first changes nothing
    // and keeps the conversions in range.
    float limited = std::isnan(s) ? 0.0f : std::fmin(std::fmax(s, -1.0f), static_cast<float>(n));
    float down = std::floor(limited);
    // Past an edge both indices clamp to the same texel, so the blend returns that texel whatever
    // f is. With n = 4 and s = -0.5, first and second are both 0; no border colour enters.
    return {clamp_index(down, n), clamp_index(down + 1.0f, n), clamp_index(round_half_up(limited), n),
            limited - down};
}

// Texels lie x first, then rows, then layers, four floats each. Indices are not checked here; they
// must already be wrapped or clamped by axis_sample.
const float *texel(const TextureFetch *fetch, int face, int32_t x, int32_t y, int32_t z)
{
    const size_t w = static_cast<size_t>(fetch->face_width[face]);
    const size_t h = static_cast<size_t>(fetch->face_height[face]);
    return fetch->face_texels[face] + 4 * (static_cast<size_t>(x) + w * (static_cast<size_t>(y) + h * z));
}

void blend(float *result, const float *a, float wa, const float *b, float wb)
{
    for (int c = 0; c < 4; ++c)
        result[c] = wa * a[c] + wb * b[c];
}

void copy4(float *result, const float *value)
{
    for (int c = 0; c < 4; ++c)
        result[c] = value[c];
}

// The half texel shift puts centres at whole numbers: with size 4, coordinate 0.125 gives 0, and
// 0.5 gives 1.5, midway between texels 1 and 2.
float texel_position(int32_t size, float coordinate) { return static_cast<float>(size) * coordinate - 0.5f; }

void lookup_1d(const TextureFetch *fetch, const float *coord, float *result)
{
    AxisSample a = axis_sample(texel_position(fetch->face_width[0], coord[0]), fetch->face_width[0], fetch->wrap_s);
    // Any filter value other than GL_NEAREST blends, including the 0 that loading leaves when the
    // two filters differ.
    if (fetch->filter == GL_NEAREST) {
        copy4(result, texel(fetch, 0, a.nearest, 0, 0));
        return;
    }
    blend(result, texel(fetch, 0, a.first, 0, 0), 1.0f - a.f, texel(fetch, 0, a.second, 0, 0), a.f);
}

// Nearest or bilinear within layer z of a face.
void lookup_layer(const TextureFetch *fetch, int face, const AxisSample &a, const AxisSample &b, int32_t z,
                  float *result)
{
    if (fetch->filter == GL_NEAREST) {
        copy4(result, texel(fetch, face, a.nearest, b.nearest, z));
        return;
    }
    const float f = a.f, g = b.f;
    // The four weights sum to 1: f = 0.25 and g = 0.5 give 0.375, 0.125, 0.375 and 0.125.
    const float w00 = (1.0f - f) * (1.0f - g), w10 = f * (1.0f - g), w01 = (1.0f - f) * g, w11 = f * g;
    const float *t00 = texel(fetch, face, a.first, b.first, z), *t10 = texel(fetch, face, a.second, b.first, z);
    const float *t01 = texel(fetch, face, a.first, b.second, z), *t11 = texel(fetch, face, a.second, b.second, z);
    for (int c = 0; c < 4; ++c)
        result[c] = w00 * t00[c] + w10 * t10[c] + w01 * t01[c] + w11 * t11[c];
}

void lookup_2d(const TextureFetch *fetch, const float *coord, float *result)
{
    AxisSample a = axis_sample(texel_position(fetch->face_width[0], coord[0]), fetch->face_width[0], fetch->wrap_s);
    AxisSample b = axis_sample(texel_position(fetch->face_height[0], coord[1]), fetch->face_height[0], fetch->wrap_t);
    lookup_layer(fetch, 0, a, b, 0, result);
}

void lookup_3d(const TextureFetch *fetch, const float *coord, float *result)
{
    AxisSample a = axis_sample(texel_position(fetch->face_width[0], coord[0]), fetch->face_width[0], fetch->wrap_s);
    AxisSample b = axis_sample(texel_position(fetch->face_height[0], coord[1]), fetch->face_height[0], fetch->wrap_t);
    AxisSample c = axis_sample(texel_position(fetch->face_depth[0], coord[2]), fetch->face_depth[0], fetch->wrap_r);
    if (fetch->filter == GL_NEAREST) {
        lookup_layer(fetch, 0, a, b, c.nearest, result);
        return;
    }
    // Linear filtering in depth blends two bilinear results, eight texels in all.
    float lower[4], upper[4];
    lookup_layer(fetch, 0, a, b, c.first, lower);
    lookup_layer(fetch, 0, a, b, c.second, upper);
    blend(result, lower, 1.0f - c.f, upper, c.f);
}

// The component of largest magnitude selects the face, ties going to x and then y, and the other
// two are divided by it. Direction (2, 1, 0) takes face 0 with sc = 0, tc = -1 and m = 2, so a 4
// by 4 face is sampled at s = 1.5, t = 0.5. A zero direction divides 0 by 0, and axis_sample turns
// the NaN into position 0.
void lookup_cube(const TextureFetch *fetch, const float *coord, float *result)
{
    const float x = coord[0], y = coord[1], z = coord[2];
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    int face;
    float sc, tc, m;
    if (ax >= ay && ax >= az) {
        face = x < 0.0f ? 1 : 0;
        sc = x < 0.0f ? z : -z;
        tc = -y;
        m = ax;
    } else if (ay >= az) {
        face = y < 0.0f ? 3 : 2;
        sc = x;
        tc = y < 0.0f ? -z : z;
        m = ay;
    } else {
        face = z < 0.0f ? 5 : 4;
        sc = z < 0.0f ? -x : x;
        tc = -y;
        m = az;
    }
    const int32_t w = fetch->face_width[face], h = fetch->face_height[face];
    float s = (sc / m + 1.0f) * 0.5f * static_cast<float>(w) - 0.5f;
    float t = (tc / m + 1.0f) * 0.5f * static_cast<float>(h) - 0.5f;
    // Clamping keeps the filter within the chosen face; texels of neighbouring faces are not
    // blended in across an edge.
    lookup_layer(fetch, face, axis_sample(s, w, GL_CLAMP), axis_sample(t, h, GL_CLAMP), 0, result);
}

} // namespace

// Overwrites the record without freeing it, so a loaded one must be released first. On failure the
// record is left empty and there is nothing to release.
bool texture_fetch_load(TextureFetch *fetch, const GLSupport *support, GLuint texture, int32_t dimension)
{
    *fetch = TextureFetch{};
    fetch->dimension = dimension;
    const int faces = dimension == 4 ? kCubeFaceCount : 1;
    const Target target = target_of(dimension);
    TextureBindingGuard binding(true, target.target, target.binding_query);
    glBindTexture(target.target, texture);

    size_t texel_count[kCubeFaceCount] = {};
    size_t total = 0;
    // Each face is measured separately, since the faces of an incomplete cube map can differ in
    // size.
    for (int f = 0; f < faces; ++f) {
        GLenum face = face_target(dimension, f);
        fetch->face_width[f] = level_parameter(face, GL_TEXTURE_WIDTH);
        // Heights of one-dimensional and depths of flat textures are 1 (and not asked for, as an
        // OpenGL before 1.2 has no depth to report).
        fetch->face_height[f] = dimension >= 2 ? level_parameter(face, GL_TEXTURE_HEIGHT) : 1;
        fetch->face_depth[f] = dimension == 3 ? level_parameter(face, GL_TEXTURE_DEPTH) : 1;
        texel_count[f] = static_cast<size_t>(fetch->face_width[f]) * static_cast<size_t>(fetch->face_height[f]) *
                         static_cast<size_t>(fetch->face_depth[f]);
        total += texel_count[f];
    }
    // A face without texels (an incomplete texture) reads as one black texel, so lookups
    // always find storage.
    for (int f = 0; f < faces; ++f)
        if (!texel_count[f]) {
            fetch->face_width[f] = fetch->face_height[f] = fetch->face_depth[f] = 1;
            texel_count[f] = 1;
            ++total;
        }
    size_t bytes;
    // The multiplication is checked for overflow at 16 bytes per texel. The memory must start
    // zeroed, because the substitute texel of an empty face is not written later.
    if (!checked_mul(total, 4 * sizeof(float), &bytes) ||
        !(fetch->texels = static_cast<float *>(aligned_buffer_calloc(bytes, 4)))) {
        *fetch = TextureFetch{};
        return false;
    }
    float *next = fetch->texels;
    for (int f = 0; f < faces; ++f) {
        fetch->face_texels[f] = next;
        next += 4 * texel_count[f];
    }
    {
        PixelStoreGuard pack(support, PixelStoreGuard::kPack, 4);
        for (int f = 0; f < faces; ++f) {
            GLenum face = face_target(dimension, f);
            // The driver is asked again because face_width was already replaced by 1 for an empty
            // face.
            if (level_parameter(face, GL_TEXTURE_WIDTH) == 0)
                continue;
            glGetTexImage(face, 0, GL_RGBA, GL_FLOAT, fetch->face_texels[f]);
            spread_single_channel(fetch->face_texels[f], texel_count[f], face);
        }
    }
    fetch->mag_filter = static_cast<GLenum>(texture_parameter(target.target, GL_TEXTURE_MAG_FILTER));
    GLenum min_filter = static_cast<GLenum>(texture_parameter(target.target, GL_TEXTURE_MIN_FILTER));
    // Only level 0 is loaded, so a mipmap filter is reduced to the way it samples within one
    // level.
    fetch->min_filter = min_filter == GL_NEAREST || min_filter == GL_NEAREST_MIPMAP_NEAREST ||
                                min_filter == GL_NEAREST_MIPMAP_LINEAR
                            ? GL_NEAREST
                            : GL_LINEAR;
    // 0 marks the choice as open until texture_fetch_choose_filter makes it.
    fetch->filter = fetch->min_filter == fetch->mag_filter ? fetch->min_filter : 0;
    // Wrap modes other than GL_REPEAT are handled as GL_CLAMP, and cube maps clamp whatever their
    // setting.
    auto wrap = [&](GLenum name) {
        return dimension != 4 && texture_parameter(target.target, name) == GL_REPEAT ? GLenum(GL_REPEAT)
                                                                                      : GLenum(GL_CLAMP);
    };
    fetch->wrap_s = wrap(GL_TEXTURE_WRAP_S);
    fetch->wrap_t = wrap(GL_TEXTURE_WRAP_T);
    fetch->wrap_r = wrap(GL_TEXTURE_WRAP_R);
    static const TextureLookup lookups[] = {lookup_1d, lookup_2d, lookup_3d, lookup_cube};
    fetch->lookup = dimension >= 1 && dimension <= 4 ? lookups[dimension - 1] : nullptr;
    return true;
}

// The ratios are image texels per texture texel. The axis whose ratio lies farther from 1 decides,
// x winning ties: ratios 2 and 0.25 lie 1 and 0.75 away, so 2 selects the magnification filter. A
// ratio of exactly 1 takes the minification filter.
void texture_fetch_choose_filter(TextureFetch *fetch, float ratio_x, float ratio_y)
{
    float ratio = std::fabs(ratio_y - 1.0f) > std::fabs(ratio_x - 1.0f) ? ratio_y : ratio_x;
    fetch->filter = ratio <= 1.0f ? fetch->min_filter : fetch->mag_filter;
}

void texture_fetch_release(TextureFetch *fetch)
{
    // The face pointers point into this one block, so the whole record is cleared along with it.
    aligned_buffer_free(fetch->texels);
    *fetch = TextureFetch{};
}
