// Poorer drivers, emulated by Mesa's override variables: each suite runs in its own process
// with the environment its name says (see tests/CMakeLists.txt), and first checks that the
// emulation took effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gl_fallback_fixture.h"

namespace {

// Checks what OpenGL detection reports, and how sampling into images behaves, when the driver
// offers less than OpenGL 3. The base fixture makes a headless context and then fetches the
// current context's detection record into `support`. The tests compare flags and entry points with
// that record, or sample a mesh through the public calls and inspect texels, the error and the
// mask of sampled slots. Host textures made by the helper here are not tracked, so a test deletes
// its own.
struct FallbackFixture : GLFallbackFixture {
    // The zero fill gives every texel a known value, so a test can tell written texels from
    // untouched ones. The cast comes first so that the whole size is computed in size_t. Texture 0
    // is bound again at the end, so callers must bind the name themselves.
    GLuint texture(int w, int h, GLenum internal_format)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        std::vector<float> zeros(static_cast<size_t>(w) * h * 4, 0.0f);
        glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, GL_RGBA, GL_FLOAT, zeros.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return name;
    }
};

// MESA_GL_VERSION_OVERRIDE=2.1, without GL_ARB_texture_rg and GL_ARB_half_float_pixel.
using GL21WithoutRgAndHalfPixels = FallbackFixture;

TEST_F(GL21WithoutRgAndHalfPixels, VersionGivesTheOlderFeatures)
{
    EXPECT_EQ(support->gl_version, 0x201);
    for (bool flag : {support->has_gl_1_2, support->has_texture_cube_map, support->has_texture_npot,
                      support->has_multitexture, support->has_vertex_buffer_object, support->has_pixel_buffer_object,
                      support->has_draw_buffers, support->has_shaders})
        EXPECT_TRUE(flag);
    EXPECT_NE(support->glCreateProgram, nullptr);
    EXPECT_EQ(support->glGetHandleARB, nullptr);  // core names from 2.0 on
    // GLSL versions hold the major number in the high byte and the minor in the low one: 0x100 is
    // 1.00 and 1.20 would be 0x114.
    EXPECT_GE(support->glsl_version, 0x100);
    // The float family comes from the extension string alone below 3.0.
    EXPECT_FALSE(support->has_texture_rg);
    EXPECT_FALSE(support->has_half_float_pixel);
    EXPECT_TRUE(support->has_texture_float);
}

// A two-component half-float image in a texture is staged and uploaded as RGBA floats, and the
// record is as before afterwards.
TEST_F(GL21WithoutRgAndHalfPixels, TwoComponentHalfImageIsUploadedAsRgbaFloats)
{
    prepare(make_grid(5, 5));
    ClientImage reference;
    reference.create(17, 17, 4);
    sxAttribImage(kParamSlot, reference.id);
    // The same mesh is first sampled into a plain float image; its texels are what the texture
    // must hold later.
    sxSample();
    ASSERT_SX_ERROR(SX_NO_ERROR);
    GLuint name = texture(40, 20, GL_RGBA16F);
    SXuint image = sxGenImage();
    sxBindImage(image);
    sxImageGLTextureData(40, 20, 2, SX_HALF_FLOAT, name);
    // The sub-image has the size of the reference, 17 x 17, so reference texel (x, y) lands on
    // texture texel (x + 3, y + 2).
    sxSubImage(3, 2, 17, 17);
    sxAttribImage(kParamSlot, image);
    // Taken after all the setup, so that only changes made by sxSample can make the two snapshots
    // differ.
    GLStateSnapshot before = GLStateSnapshot::take();
    sxSample();
    EXPECT_EQ(GLStateSnapshot::take(), before);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // These queries read the image still bound above. They would show 4 components or a float type
    // if the staging had left its own description in the record.
    SXint components = 0, type = 0, rect[4] = {};
    sxGetImageiv(SX_IMAGE_COMPONENTS, &components);
    sxGetImageiv(SX_IMAGE_TYPE, &type);
    sxGetImageiv(SX_SUBIMAGE, rect);
    EXPECT_EQ(components, 2);
    EXPECT_EQ(type, SX_HALF_FLOAT);
    EXPECT_EQ(rect[0], 3);
    EXPECT_EQ(rect[1], 2);
    EXPECT_EQ(rect[2], 17);
    EXPECT_EQ(rect[3], 17);
    // glGetTexImage returns the whole level, not the sub-image, hence room for all 40 x 20 texels.
    std::vector<float> texels(40 * 20 * 4);
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 17; ++x) {
            // Rows are 40 texels long: reference texel (0, 0) is at 4 * (2 * 40 + 0 + 3) = 332.
            const float *got = &texels[4 * ((y + 2) * 40 + x + 3)];
            const float *want = reference.at(x, y);
            // Half floats have 10 fraction bits, so a relative error of 1/1024 covers their
            // rounding; the 1e-7 keeps the bound above zero where the wanted value is 0. Blue and
            // alpha are compared too, so what the upload puts there must agree with the
            // four-component reference.
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(got[c], want[c], std::fabs(want[c]) / 1024 + 1e-7) << x << "," << y << " " << c;
        }
    EXPECT_EQ(texels[0], 0.0f);  // outside the sub-image
    glDeleteTextures(1, &name);
}

// MESA_GL_VERSION_OVERRIDE=1.5: shaders only through GL_ARB_shading_language_100.
using GL15WithArbShaders = FallbackFixture;

TEST_F(GL15WithArbShaders, ShaderEntryPointsHaveTheirArbNames)
{
    const char *extensions = reinterpret_cast<const char *>(glGetString(GL_EXTENSIONS));
    EXPECT_EQ(support->gl_version, 0x105);
    ASSERT_TRUE(gl_extension_advertised(extensions, "GL_ARB_shading_language_100"));
    ASSERT_GE(support->max_texture_units, 4);
    EXPECT_TRUE(support->has_shaders);
    EXPECT_EQ(support->glsl_version, 0x100);
    EXPECT_NE(support->glGetHandleARB, nullptr);
    // Comparing addresses with the driver's own lookup shows which name was used: the fields keep
    // their core names but hold the ARB functions.
    EXPECT_EQ(reinterpret_cast<void *>(support->glCreateProgram), HeadlessGL::function("glCreateProgramObjectARB"));
    EXPECT_EQ(reinterpret_cast<void *>(support->glUseProgram), HeadlessGL::function("glUseProgramObjectARB"));
    EXPECT_EQ(reinterpret_cast<void *>(support->glGetShaderiv), HeadlessGL::function("glGetObjectParameterivARB"));
    EXPECT_EQ(reinterpret_cast<void *>(support->glUniform1i), HeadlessGL::function("glUniform1iARB"));
    // Buffer objects and multitexture are core in 1.5; the 2.0 features come from extensions.
    EXPECT_EQ(reinterpret_cast<void *>(support->glBindBuffer), HeadlessGL::function("glBindBuffer"));
    EXPECT_EQ(reinterpret_cast<void *>(support->glActiveTexture), HeadlessGL::function("glActiveTexture"));
    // This feature is not core in 1.5, so the flag has to follow the extension string, whichever
    // way the driver answers.
    EXPECT_EQ(support->has_texture_npot, gl_extension_advertised(extensions, "GL_ARB_texture_non_power_of_two"));
    EXPECT_EQ(support->has_draw_buffers, gl_extension_advertised(extensions, "GL_ARB_draw_buffers"));
    if (support->has_draw_buffers) {
        EXPECT_EQ(reinterpret_cast<void *>(support->glDrawBuffers), HeadlessGL::function("glDrawBuffersARB"));
    }
    EXPECT_EQ(support->has_pixel_buffer_object, gl_extension_advertised(extensions, "GL_ARB_pixel_buffer_object"));
}

// MESA_GL_VERSION_OVERRIDE=1.4 without GL_ARB_vertex_buffer_object.
using GL14WithoutBufferObjects = FallbackFixture;

TEST_F(GL14WithoutBufferObjects, BufferStorageIsUnsupportedAndTheOtherSlotsAreSampled)
{
    EXPECT_EQ(support->gl_version, 0x104);
    EXPECT_FALSE(support->has_vertex_buffer_object);
    EXPECT_EQ(support->glBindBuffer, nullptr);
    // Without buffer objects there is no scratch buffer, and its name stays 0.
    EXPECT_EQ(support->scratch_buffer, 0u);
    prepare(make_grid(4, 4));
    ClientImage client;
    client.create(17, 17);
    SXuint buffer_image = sxGenImage();
    sxBindImage(buffer_image);
    // Buffer name 1 was never generated; the slot has to be refused before the name matters.
    sxImageGLBufferData(17, 17, 4, SX_FLOAT, 1);
    sxAttribImage(kPositionSlot, buffer_image);
    sxAttribImage(kParamSlot, client.id);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    sxSample();
    EXPECT_SX_ERROR(SX_UNSUPPORTED_OPERATION);
    // The mask has one bit for each slot, so this also says that the position slot was not
    // sampled. Its error does not stop the parameter slot.
    EXPECT_EQ(sampled(), 1 << kParamSlot);
    EXPECT_TRUE(written_exactly(client, 0, 0, 17, 17));
    GLint after = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &after);
    // The host's unpack alignment has to survive a call that reports an error as well.
    EXPECT_EQ(after, alignment);
}

} // namespace
