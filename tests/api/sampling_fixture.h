// A current context with a bound mesh that is cut and parameterized, and client images to
// sample it into.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "api/context_fixture.h"
#include "sarnix.h"
#include "support/test_meshes.h"

constexpr SXuint kPositionSlot = 0;
constexpr SXuint kParamSlot = 14;

// RGBA float texels in client memory, every one a NaN until written.
struct ClientImage {
    SXuint id = 0;
    int width = 0, height = 0, components = 4;
    std::vector<float> texels;

    void create(int w, int h, int c = 4)
    {
        width = w, height = h, components = c;
        texels.assign(static_cast<size_t>(w) * h * c, NAN);
        id = sxGenImage();
        sxBindImage(id);
        sxImageExternalData(w, h, c, SX_FLOAT, texels.data());
    }
    const float *at(int x, int y) const { return &texels[(static_cast<size_t>(y) * width + x) * components]; }
};

struct SamplingFixture : ContextTest {
    std::vector<float> positions;
    std::vector<float> normals;

    // Builds, cuts and parameterizes the bound mesh (mean-value, fixed boundary on a grid of
    // `resolution` points per side).
    void prepare(const TestMesh &m, SXint resolution = 17)
    {
        sxBindMesh(sxGenMesh());
        build_bound_mesh(m, true, &positions);
        sxCut();
        sxParameterizerParameteri(SX_PARAMETERIZER, SX_MEAN_VALUE);
        sxParameterizerParameteri(SX_PARAM_RESOLUTION, resolution);
        sxParameterize();
        ASSERT_EQ(sxGetError(), static_cast<SXenum>(SX_NO_ERROR));
    }
    // A 4 x 4 grid whose slot 2 holds normals along z of growing length, to be sampled
    // normalized into `bytes`: a 17 x 17 RGBA image of bytes in client memory, bound and
    // attached to slot 2, every byte 7 until written.
    void prepare_normalized_bytes(std::vector<unsigned char> &bytes)
    {
        TestMesh grid = make_grid(4, 4);
        normals.clear();
        for (unsigned v = 0; v < grid.vertex_count(); ++v)
            normals.insert(normals.end(), {0.0f, 0.0f, 2.0f + v});
        sxAttribPointer(2, 3, SX_FALSE, 0, normals.data());
        sxEnableAttribArray(2);
        prepare(grid);
        bytes.assign(17 * 17 * 4, 7);
        SXuint image = sxGenImage();
        sxBindImage(image);
        sxImageExternalData(17, 17, 4, SX_UNSIGNED_BYTE, bytes.data());
        sxAttribImage(2, image);
        sxAttribSamplerParameteri(2, SX_SAMPLING_MODE, SX_SAMPLE_NORMALIZED);
    }
    SXint sampled() const
    {
        SXint mask = -1;
        sxGetIntegerv(SX_SAMPLED_ATTRIBS, &mask);
        return mask;
    }
};

// Every texel of an RGBA byte image holds the unit z axis, (0, 0, 1) mapped to bytes, and an
// alpha of 1.
inline void expect_unit_z_bytes(const std::vector<unsigned char> &bytes)
{
    for (size_t t = 0; t < bytes.size(); t += 4) {
        EXPECT_EQ(bytes[t], 128) << t;
        EXPECT_EQ(bytes[t + 1], 128) << t;
        EXPECT_EQ(bytes[t + 2], 255) << t;
        EXPECT_EQ(bytes[t + 3], 255) << t;
    }
}

// Whether every texel of the sub-image at (x0, y0) of size w x h is written (not a NaN) and
// every texel outside it is left alone.
inline bool written_exactly(const ClientImage &image, int x0, int y0, int w, int h)
{
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            bool inside = x >= x0 && y >= y0 && x < x0 + w && y < y0 + h;
            for (int c = 0; c < image.components; ++c)
                if (std::isnan(image.at(x, y)[c]) == inside)
                    return false;
        }
    return true;
}
