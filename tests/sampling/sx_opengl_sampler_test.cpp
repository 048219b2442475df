// The OpenGL sampler's normalization cube maps and its handling of a sampling program the
// driver could not build, on Mesa's llvmpipe.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "api/sampling_fixture.h"
#include "support/gl_context.h"
#include "sx_context.h"
#include "sx_opengl_sampler.h"
#include "sx_shader.h"

namespace {

// The GL context is made before SamplingFixture::SetUp and deleted after its TearDown, so it
// exists for as long as the library's context is in use.
struct OpenGLSamplerFixture : SamplingFixture {
    HeadlessGL *gl = nullptr;
    GLSupport *support = nullptr;

    void SetUp() override
    {
        gl = new HeadlessGL();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use support
        // without checking it.
        ASSERT_EQ(gl->failure(), "");
        SamplingFixture::SetUp();
        support = current_context->gl_support;
        // Done here rather than left to the first sxSample, because the tests read the textures
        // and programs in support directly.
        ASSERT_TRUE(gl_support_ensure(support));
    }
    void TearDown() override
    {
        SamplingFixture::TearDown();
        delete gl;
    }
};

using NormalizationCubeMap = OpenGLSamplerFixture;

// Each face holds the unit direction through each texel centre (packed into [0, 1] for bytes);
// the map is made once per type and kept.
TEST_F(NormalizationCubeMap, HoldsTheUnitDirectionThroughEveryTexel)
{
    struct Case {
        SXenum type;
        int index;
        float tolerance;
    };
    // index is the type's place in sampler_textures. Bytes lie 1/255 apart, so rounding is off by
    // up to 0.5/255, about 0.002. Half floats just below 1 lie 2^-11, about 0.0005, apart.
    const Case cases[] = {{SX_UNSIGNED_BYTE, 0, 0.5f / 255 + 1e-6f}, {SX_HALF_FLOAT, 1, 1e-3f}, {SX_FLOAT, 2, 1e-6f}};
    GLuint host = 0;
    glGenTextures(1, &host);
    // A texture of the host's own is bound so that the check in the loop can tell whether making
    // the cube map puts the binding back.
    glBindTexture(GL_TEXTURE_CUBE_MAP, host);
    for (const Case &c : cases) {
        const GLuint cube = normalization_cube_map(support, c.type);
        ASSERT_NE(cube, 0u);
        EXPECT_EQ(support->sampler_textures[c.index], cube);
        EXPECT_EQ(normalization_cube_map(support, c.type), cube);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), host);
        glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
        for (int face = 0; face < 6; ++face) {
            const GLenum target = static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face);
            GLint width = 0;
            glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &width);
            // Fatal, because the buffer below has room for 64 x 64 texels and glGetTexImage writes
            // as many as the level holds.
            ASSERT_EQ(width, 64);
            std::vector<float> texels(64 * 64 * 3);
            glGetTexImage(target, 0, GL_RGB, GL_FLOAT, texels.data());
            // Steps of 9 and 7 visit 8 rows and 10 columns, 80 of a face's 4096 texels, with the
            // first and last row and column among them.
            for (int row = 0; row < 64; row += 9)
                for (int column = 0; column < 64; column += 7) {
                    // Offset of the texel centre from the face's middle on a cube of half-width
                    // 32: column 0 gives -31.5, column 63 gives 31.5.
                    const double a = column + 0.5 - 32, b = row + 0.5 - 32;
                    // In GL's face order +X, -X, +Y, -Y, +Z, -Z, each with its own axes: on +X,
                    // columns run towards -Z and rows towards -Y.
                    const double directions[6][3] = {{32, -b, -a}, {-32, -b, a}, {a, 32, b},
                                                     {a, -32, -b}, {a, -b, 32}, {-a, -b, -32}};
                    const double *d = directions[face];
                    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                    for (int k = 0; k < 3; ++k) {
                        double want = d[k] / length;
                        if (c.type == SX_UNSIGNED_BYTE)
                            want = want * 0.5 + 0.5;
                        EXPECT_NEAR(texels[3 * (row * 64 + column) + k], want, c.tolerance)
                            << c.type << " face " << face << " " << row << "," << column;
                    }
                }
        }
        // Bound again so that the next type's binding check starts from the host's texture.
        glBindTexture(GL_TEXTURE_CUBE_MAP, host);
    }
    glDeleteTextures(1, &host);
}

// Fixed-function normalization samples through the cube map of the image's type and keeps it
// for the next call.
TEST_F(NormalizationCubeMap, IsMadeOnFirstUseAndReused)
{
    std::vector<unsigned char> bytes;
    prepare_normalized_bytes(bytes);
    sxSamplerParameteri(SX_SAMPLER, SX_SAMPLER_OPENGL);
    sxSamplerParameterb(SX_SAMPLER_USE_SHADER, SX_FALSE);
    // Still zero after setup, so the name found after sxSample was made by that call.
    EXPECT_EQ(support->sampler_textures[0], 0u);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    const GLuint cube = support->sampler_textures[0];
    EXPECT_NE(cube, 0u);
    // The byte image must not cause the float map to be made.
    EXPECT_EQ(support->sampler_textures[2], 0u);
    expect_unit_z_bytes(bytes);
    // Wiped so that the bytes of the first call can't satisfy the last check.
    std::fill(bytes.begin(), bytes.end(), 7);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(support->sampler_textures[0], cube);
    // The z byte of texel (8, 8) in rows of 17 texels of 4 bytes: 4 * 144 + 2 = 578. A z of 1
    // packs to 1 * 0.5 + 0.5, which is 255.
    EXPECT_EQ(bytes[4 * (8 * 17 + 8) + 2], 255);
}

using MissingSamplingProgram = OpenGLSamplerFixture;

// A slot whose sampling program the driver could not build is refused; the slots whose
// programs exist, and the same slot drawn with fixed function, are sampled.
TEST_F(MissingSamplingProgram, RefusesOnlyTheSlotsThatNeedIt)
{
    TestMesh grid = make_grid(4, 4);
    // Every normal is (1, 1, 1), so each normalized component is 1 / sqrt(3), about 0.577, at
    // every texel.
    std::vector<float> normals(3 * grid.vertex_count(), 1.0f);
    sxAttribPointer(2, 3, SX_FALSE, 0, normals.data());
    sxEnableAttribArray(2);
    prepare(grid);
    ClientImage positions, directions;
    positions.create(9, 9);
    directions.create(9, 9);
    sxAttribImage(kPositionSlot, positions.id);
    sxAttribImage(2, directions.id);
    sxAttribSamplerParameteri(2, SX_SAMPLING_MODE, SX_SAMPLE_NORMALIZED);
    sxSamplerParameteri(SX_SAMPLER, SX_SAMPLER_OPENGL);
    ShaderProgram *kept = support->sample_programs[kSampleDefault];
    ASSERT_NE(kept, nullptr);
    // A null entry is how a program that could not be built appears. The pointer goes back at the
    // end, so teardown finds the table as it was.
    support->sample_programs[kSampleDefault] = nullptr;
    sxSample();
    EXPECT_SX_ERROR(SX_UNSUPPORTED_OPERATION);
    EXPECT_EQ(sampled(), 1 << 2);
    // The refused slot's image is not written, so its centre still reads NaN.
    EXPECT_TRUE(std::isnan(positions.at(4, 4)[0]));
    EXPECT_NEAR(directions.at(4, 4)[0], 1.0 / std::sqrt(3.0), 1e-5);
    sxSamplerParameterb(SX_SAMPLER_USE_SHADER, SX_FALSE);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(sampled(), (1 << kPositionSlot) | (1 << 2));
    // Texel 4 of columns 0 to 8 lies at 4 / 8 of the grid's width.
    EXPECT_NEAR(positions.at(4, 4)[0], 0.5, 1e-4);
    support->sample_programs[kSampleDefault] = kept;
}

} // namespace
