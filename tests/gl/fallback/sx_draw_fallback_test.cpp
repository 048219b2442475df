// Drawing on poorer drivers, emulated by Mesa's override variables: each suite runs in its own
// process with the environment its name says (see tests/CMakeLists.txt) and first checks that
// the emulation took effect.
#include <gtest/gtest.h>

#include <vector>

#include "api/draw_fixture.h"
#include "sx_context.h"
#include "sx_gl_support.h"

namespace {

struct DrawFallbackFixture : DrawFixture {
    const GLSupport *support = nullptr;
    std::vector<float> texels;

    void SetUp() override
    {
        DrawFixture::SetUp();
        ASSERT_TRUE(gl_support_ensure(current_context->gl_support));
        support = current_context->gl_support;
        make_target(16);
        glColor3f(1, 1, 1);
    }
    // A 9 x 9 position image of the square [0.25, 0.75]^2 in slot 0.
    void position_image()
    {
        const int n = 9;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                texels.insert(texels.end(), {0.25f + 0.5f * x / (n - 1), 0.25f + 0.5f * y / (n - 1), 0.0f});
        SXuint image = sxGenImage();
        sxBindImage(image);
        sxImageExternalData(n, n, 3, SX_FLOAT, texels.data());
        sxAttribImage(0, image);
    }
    int drawn_pixels() const
    {
        int n = 0;
        for (bool c : covered())
            n += c;
        return n;
    }
};

// MESA_GL_VERSION_OVERRIDE=1.5: shaders only through the ARB extensions.
using DrawOnGL15WithArbShaders = DrawFallbackFixture;

TEST_F(DrawOnGL15WithArbShaders, GeometryImagesDrawWithTheArbPrograms)
{
    ASSERT_EQ(support->gl_version, 0x105);
    ASSERT_EQ(support->glsl_version, 0x100);
    ASSERT_NE(support->render_programs[0], nullptr);
    position_image();
    for (SXboolean vertex_texture : {SX_FALSE, SX_TRUE}) {
        target->clear(0, 0, 0, 0);
        sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, vertex_texture);
        sxGLDrawTESSEL();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        EXPECT_EQ(drawn_pixels(), 64) << int(vertex_texture);
        // The host's program handle, read through the ARB interface, is back.
        GLint program = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(program, 0);
    }
}

// MESA_GL_VERSION_OVERRIDE=1.2: no multitexture, no fog coordinates, no shaders.
using DrawOnGL12 = DrawFallbackFixture;

TEST_F(DrawOnGL12, SlotsNeedingNewerOpenGLAreReportedAndTheRestIsDrawn)
{
    ASSERT_EQ(support->gl_version, 0x102);
    ASSERT_FALSE(support->has_multitexture);
    ASSERT_FALSE(support->has_shaders);
    const TestMesh quad = placed(make_grid(2, 2), 0.5f, 0.25f, 0.25f);
    const std::vector<float> pairs = constant_values(quad, {0.5f, 0.5f});
    build(quad, {{1, 2, &pairs}});
    struct Case {
        SXint semantic;
        SXint channel;
        SXenum error;
    };
    const Case cases[] = {
        {SX_GL_TEXTURE_COORD, 2, SX_UNSUPPORTED_OPERATION},
        {SX_GL_TEXTURE_COORD, 0, SX_NO_ERROR},  // glTexCoord2fv
        {SX_GL_FOG_COORD, 0, SX_UNSUPPORTED_OPERATION},
        {SX_GL_VERTEX_ATTRIB, 3, SX_UNSUPPORTED_OPERATION},
    };
    for (const Case &c : cases) {
        target->clear(0, 0, 0, 0);
        sxGLAttribRenderParameteri(1, SX_GL_RENDER_SEMANTIC, c.semantic);
        sxGLAttribRenderParameteri(1, SX_GL_RENDER_CHANNEL, c.channel);
        sxGLDrawMesh();
        EXPECT_SX_ERROR(c.error) << std::hex << c.semantic;
        EXPECT_EQ(drawn_pixels(), 64) << std::hex << c.semantic;
    }
    position_image();
    sxGLDrawTESSEL();
    EXPECT_SX_ERROR(SX_UNSUPPORTED_OPERATION);
}

// MESA_GL_VERSION_OVERRIDE=2.1 without GL_ARB_texture_rg.
using DrawOnGL21WithoutRg = DrawFallbackFixture;

TEST_F(DrawOnGL21WithoutRg, ImagesOfOneOrTwoComponentsCannotBecomeTextures)
{
    ASSERT_EQ(support->gl_version, 0x201);
    ASSERT_FALSE(support->has_texture_rg);
    position_image();
    std::vector<float> gray(4 * 4, 0.5f);
    SXuint image = sxGenImage();
    sxBindImage(image);
    sxImageExternalData(4, 4, 1, SX_FLOAT, gray.data());
    sxAttribImage(1, image);
    sxGLAttribRenderParameteri(1, SX_GL_RENDER_SEMANTIC, SX_GL_TEXTURE_COORD);
    sxGLDrawTESSEL();
    // The texture role is left out; the rest is drawn in the current colour.
    EXPECT_SX_ERROR(SX_UNSUPPORTED_OPERATION);
    float rgba[4];
    target->pixel(8, 8, rgba);
    EXPECT_EQ(rgba[0], 1.0f);
}

// GL_EXT_geometry_shader4 in the extension string of a driver that cannot compile for it.
using DrawWithUnusableGeometryShader = DrawFallbackFixture;

TEST_F(DrawWithUnusableGeometryShader, MissingProgramDrawsNothing)
{
    ASSERT_TRUE(support->has_geometry_shader);
    EXPECT_EQ(support->render_programs[2], nullptr);
    EXPECT_EQ(support->render_programs[3], nullptr);
    position_image();
    sxGLRenderParameterb(SX_GL_USE_GEOMETRY_SHADER, SX_TRUE);
    sxGLDrawTESSEL();
    EXPECT_SX_ERROR(SX_UNSUPPORTED_OPERATION);
    EXPECT_EQ(drawn_pixels(), 0);
    sxGLRenderParameterb(SX_GL_USE_GEOMETRY_SHADER, SX_FALSE);
    sxGLDrawTESSEL();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(drawn_pixels(), 64);
}

} // namespace
