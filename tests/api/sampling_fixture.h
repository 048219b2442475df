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
    SXint sampled() const
    {
        SXint mask = -1;
        sxGetIntegerv(SX_SAMPLED_ATTRIBS, &mask);
        return mask;
    }
};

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
