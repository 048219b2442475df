// The OpenGL sampler on poorer drivers, emulated by Mesa's override variables: each suite runs
// in its own process with the environment its name says (see tests/CMakeLists.txt), checks that
// the emulation took effect, and compares what the sampler draws with the software sampler.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "gl_fallback_fixture.h"
#include "support/gl_render_target.h"

namespace {

// Largest difference between two images of floats.
float largest_difference(const std::vector<float> &a, const std::vector<float> &b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < a.size(); ++i) {
        const float d = std::fabs(a[i] - b[i]);
        if (!(d <= largest))
            largest = std::isnan(d) ? INFINITY : d;
    }
    return largest;
}

// A linked program of the host's, made through the library's entry points (core or ARB names).
GLuint host_program(const GLSupport *support)
{
    const char *vertex = "void main() { gl_Position = gl_Vertex; }";
    const char *fragment = "void main() { gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }";
    const GLuint program = support->glCreateProgram();
    const std::pair<GLenum, const char *> stages[] = {{GL_VERTEX_SHADER, vertex}, {GL_FRAGMENT_SHADER, fragment}};
    for (auto [type, text] : stages) {
        const GLuint shader = support->glCreateShader(type);
        support->glShaderSource(shader, 1, &text, nullptr);
        support->glCompileShader(shader);
        support->glAttachShader(program, shader);
        support->glDeleteShader(shader);  // goes with the program
    }
    support->glLinkProgram(program);
    return program;
}

struct SampleFallbackFixture : GLFallbackFixture {
    std::unique_ptr<RenderTarget> host;
    std::vector<GLuint> textures;

    void TearDown() override
    {
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        host.reset();
        GLFallbackFixture::TearDown();
    }
    // A flat grid whose positions also sit in slot 3, so that images of fewer components show
    // x, or x and y.
    void prepare_grid()
    {
        TestMesh grid = make_grid(6, 6);
        copies = grid.positions;
        sxAttribPointer(3, 3, SX_FALSE, 0, copies.data());
        sxEnableAttribArray(3);
        prepare(grid);
    }
    // The positions in slot 3 sampled by the software sampler into floats of `components`.
    std::vector<float> reference(int components, int side = 17)
    {
        sxSamplerParameteri(SX_SAMPLER, SX_SAMPLER_SOFTWARE);
        ClientImage image;
        image.create(side, side, components);
        sxAttribImage(3, image.id);
        sxSample();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        sxAttribImage(3, 0);
        return image.texels;
    }
    void use_opengl(bool offscreen)
    {
        sxSamplerParameteri(SX_SAMPLER, SX_SAMPLER_OPENGL);
        sxSamplerParameterb(SX_SAMPLER_USE_RENDER_TO_TEXTURE, offscreen ? SX_TRUE : SX_FALSE);
    }
    GLuint texture(int w, int h, GLenum internal_format)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        textures.push_back(name);
        glBindTexture(GL_TEXTURE_2D, name);
        std::vector<float> zeros(static_cast<size_t>(w) * h * 4, 0.0f);
        glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, GL_RGBA, GL_FLOAT, zeros.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return name;
    }
    std::vector<float> texture_texels(GLuint name, int w, int h, GLenum format, int components)
    {
        std::vector<float> texels(static_cast<size_t>(w) * h * components);
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexImage(GL_TEXTURE_2D, 0, format, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texels;
    }
    std::vector<float> copies;
};

// Without GL_EXT_framebuffer_object the sampler draws into the host's framebuffer: a texture
// receives the pixels by copy, client memory by reading them, and the host's pixels in the
// viewport are overwritten.
using SampleWithoutFramebufferObjects = SampleFallbackFixture;

TEST_F(SampleWithoutFramebufferObjects, ImagesAreDrawnInTheHostsFramebuffer)
{
    EXPECT_FALSE(support->has_framebuffer_object);
    EXPECT_EQ(support->glGenFramebuffers, nullptr);
    prepare_grid();
    const std::vector<float> want = reference(4);
    host = std::make_unique<RenderTarget>(32, 32, true);
    ASSERT_TRUE(host->complete());
    use_opengl(true);
    for (bool in_texture : {true, false}) {
        host->clear(0.25f, 0.25f, 0.25f, 0.25f);
        glEnable(GL_DEPTH_TEST);
        ClientImage client;
        GLuint name = 0;
        if (in_texture) {
            name = texture(17, 17, GL_RGBA8);
            sxBindImage(sxGenImage());
            sxImageGLTextureData(17, 17, 4, SX_UNSIGNED_BYTE, name);
            SXint id = 0;
            sxGetIntegerv(SX_IMAGE_BINDING, &id);
            sxAttribImage(3, static_cast<SXuint>(id));
        } else {
            client.create(17, 17);
            sxAttribImage(3, client.id);
        }
        sxSample();
        EXPECT_SX_ERROR(SX_NO_ERROR) << in_texture;
        EXPECT_EQ(sampled(), 1 << 3) << in_texture;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << in_texture;
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST)) << in_texture;
        glDisable(GL_DEPTH_TEST);
        const std::vector<float> got = in_texture ? texture_texels(name, 17, 17, GL_RGBA, 4) : client.texels;
        EXPECT_LE(largest_difference(want, got), in_texture ? 1.0f / 255 + 1e-6f : 2e-3f) << in_texture;
        float rgba[4];
        host->pixel(8, 8, rgba);
        EXPECT_NEAR(rgba[0], want[4 * (8 * 17 + 8)], 2e-3f) << in_texture;
        host->pixel(20, 20, rgba);
        EXPECT_EQ(rgba[0], 0.25f) << in_texture;
        sxAttribImage(3, 0);
    }
}

// MESA_GL_VERSION_OVERRIDE=2.1 without GL_ARB_color_buffer_float: float images cannot be read
// back from a framebuffer object, but can from the host's framebuffer, at its precision.
using SampleWithoutFloatColourBuffers = SampleFallbackFixture;

TEST_F(SampleWithoutFloatColourBuffers, FloatImagesComeOnlyFromTheHostsFramebuffer)
{
    EXPECT_EQ(support->gl_version, 0x201);
    EXPECT_FALSE(support->has_color_buffer_float);
    EXPECT_TRUE(support->has_framebuffer_object);
    prepare_grid();
    const std::vector<float> want = reference(4);
    host = std::make_unique<RenderTarget>(32, 32);
    ASSERT_TRUE(host->complete());

    use_opengl(true);
    ClientImage refused;
    refused.create(17, 17);
    sxAttribImage(3, refused.id);
    sxSample();
    EXPECT_SX_ERROR(SX_UNSUPPORTED_OPERATION);
    EXPECT_EQ(sampled(), 0);
    EXPECT_TRUE(std::isnan(refused.at(8, 8)[0]));

    // Byte images still come from the framebuffer object.
    std::vector<unsigned char> bytes(17 * 17 * 4, 0);
    sxBindImage(sxGenImage());
    sxImageExternalData(17, 17, 4, SX_UNSIGNED_BYTE, bytes.data());
    SXint byte_image = 0;
    sxGetIntegerv(SX_IMAGE_BINDING, &byte_image);
    sxAttribImage(3, static_cast<SXuint>(byte_image));
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    std::vector<float> from_bytes(bytes.begin(), bytes.end());
    for (float &v : from_bytes)
        v /= 255.0f;
    EXPECT_LE(largest_difference(want, from_bytes), 1.0f / 255 + 1e-6f);

    // The host's framebuffer holds bytes: the float image gets byte precision.
    use_opengl(false);
    ClientImage read;
    read.create(17, 17);
    sxAttribImage(3, read.id);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(sampled(), 1 << 3);
    EXPECT_LE(largest_difference(want, read.texels), 0.5f / 255 + 1e-3f);
}

// MESA_GL_VERSION_OVERRIDE=2.1 without GL_ARB_texture_rg: two-component images and
// one-component textures cannot be drawn into; a one-component image in client memory is
// drawn into RGBA and its first channel read back. Shaders have their core names: the host's
// program is put back through the core query.
using SampleOnGL21WithoutRg = SampleFallbackFixture;

TEST_F(SampleOnGL21WithoutRg, ImagesOfFewerComponentsNeedRgOrAnRgbaDetour)
{
    EXPECT_EQ(support->gl_version, 0x201);
    EXPECT_FALSE(support->has_texture_rg);
    ASSERT_TRUE(support->has_shaders);
    prepare_grid();
    const std::vector<float> want = reference(1);
    use_opengl(true);

    const GLuint program = host_program(support);
    support->glUseProgram(program);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ClientImage single;
    single.create(17, 17, 1);
    sxAttribImage(3, single.id);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(sampled(), 1 << 3);
    EXPECT_LE(largest_difference(want, single.texels), 2e-3f);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), program);
    support->glUseProgram(0);
    support->glDeleteProgram(program);

    struct Case {
        const char *name;
        SXint components;
        bool in_texture;
    };
    const Case refused[] = {{"two components in memory", 2, false}, {"one-component texture", 1, true}};
    for (const Case &c : refused) {
        ClientImage client;
        if (c.in_texture) {
            sxBindImage(sxGenImage());
            sxImageGLTextureData(17, 17, c.components, SX_FLOAT, texture(17, 17, GL_LUMINANCE32F_ARB));
            SXint id = 0;
            sxGetIntegerv(SX_IMAGE_BINDING, &id);
            sxAttribImage(3, static_cast<SXuint>(id));
        } else {
            client.create(17, 17, c.components);
            sxAttribImage(3, client.id);
        }
        sxSample();
        EXPECT_SX_ERROR(SX_UNSUPPORTED_OPERATION) << c.name;
        EXPECT_EQ(sampled(), 0) << c.name;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name;
    }
}

// MESA_GL_VERSION_OVERRIDE=1.5: the sampling programs come from the ARB shader objects, and the
// host's program object is put back through its handle.
using SampleOnGL15WithArbShaders = SampleFallbackFixture;

TEST_F(SampleOnGL15WithArbShaders, ArbProgramsDrawTheImagesAndTheHostsProgramComesBack)
{
    EXPECT_EQ(support->gl_version, 0x105);
    ASSERT_TRUE(support->has_shaders);
    EXPECT_EQ(support->glsl_version, 0x100);
    ASSERT_NE(support->sample_programs[0], nullptr);
    prepare_grid();
    const std::vector<float> want = reference(4);
    use_opengl(true);
    const GLuint program = host_program(support);
    support->glUseProgram(program);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ClientImage image;
    image.create(17, 17);
    sxAttribImage(3, image.id);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(sampled(), 1 << 3);
    EXPECT_LE(largest_difference(want, image.texels), 2e-3f);
    EXPECT_EQ(support->glGetHandleARB(GL_PROGRAM_OBJECT_ARB), program);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    support->glUseProgram(0);
    support->glDeleteProgram(program);
}

} // namespace
