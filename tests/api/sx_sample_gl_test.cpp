// sxSample into OpenGL textures and buffer objects on Mesa's llvmpipe, texture lookups, the
// checks of OpenGL-backed slots, and the OpenGL state left as it was.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "api/sampling_fixture.h"
#include "support/gl_context.h"

namespace {

// Buffer entry points looked up by name at run time. The member initializers run when the fixture
// object is built, which is before SetUp creates the HeadlessGL, so the lookup has to work without
// that context.
struct BufferCalls {
    PFNGLGENBUFFERSPROC gen = reinterpret_cast<PFNGLGENBUFFERSPROC>(HeadlessGL::function("glGenBuffers"));
    PFNGLBINDBUFFERPROC bind = reinterpret_cast<PFNGLBINDBUFFERPROC>(HeadlessGL::function("glBindBuffer"));
    PFNGLBUFFERDATAPROC data = reinterpret_cast<PFNGLBUFFERDATAPROC>(HeadlessGL::function("glBufferData"));
    PFNGLGETBUFFERSUBDATAPROC read =
        reinterpret_cast<PFNGLGETBUFFERSUBDATAPROC>(HeadlessGL::function("glGetBufferSubData"));
    PFNGLDELETEBUFFERSPROC remove = reinterpret_cast<PFNGLDELETEBUFFERSPROC>(HeadlessGL::function("glDeleteBuffers"));
};

// Fixture for sampling with an OpenGL context. The context outlives everything that needs it: it
// is made before the base fixture's SetUp and deleted after the base TearDown and the textures.
// Names in `textures` are deleted at the end of the test, whereas buffers are left to the tests
// that generate them.
struct SamplingGL : SamplingFixture {
    HeadlessGL *gl = nullptr;
    BufferCalls buffers;
    std::vector<GLuint> textures;

    void SetUp() override
    {
        gl = new HeadlessGL();
        ASSERT_EQ(gl->failure(), "");
        SamplingFixture::SetUp();
    }
    void TearDown() override
    {
        SamplingFixture::TearDown();  // releases the library's OpenGL objects while current
        // Deleting textures needs the context too, so this comes before `delete gl`. An empty list
        // gives a count of 0, which OpenGL accepts.
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        delete gl;
    }
    // A w x h texture of the given format filled with `fill` in every float component.
    GLuint texture(int w, int h, GLenum internal_format, GLenum format, float fill)
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        textures.push_back(name);
        glBindTexture(GL_TEXTURE_2D, name);
        // Four floats per texel are enough for whichever of the usual formats is passed, since the
        // upload reads only as many components as `format` names.
        std::vector<float> texels(static_cast<size_t>(w) * h * 4, fill);
        glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, format, GL_FLOAT, texels.data());
        // The default minifying filter wants mipmaps, and only level 0 exists. Without this line
        // the texture would be incomplete and could not serve as a lookup source.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        return name;
    }
    std::vector<float> read_texture(GLuint name, int w, int h, GLenum format, int components)
    {
        // `components` must match `format`, because glGetTexImage writes as much as the format
        // demands whatever the vector's size. Rows of floats are multiples of four bytes, so the
        // default pack alignment adds no padding.
        std::vector<float> texels(static_cast<size_t>(w) * h * components);
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexImage(GL_TEXTURE_2D, 0, format, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texels;
    }
    SXuint image_on(SXint w, SXint h, SXint components, SXenum type, GLuint texture_name, GLuint buffer_name)
    {
        // The new image stays bound on return, and callers rely on that when they go on to call
        // sxSubImage or sxGetImageiv. A nonzero texture name takes precedence; otherwise the
        // buffer name is used.
        SXuint id = sxGenImage();
        sxBindImage(id);
        if (texture_name)
            sxImageGLTextureData(w, h, components, type, texture_name);
        else
            sxImageGLBufferData(w, h, components, type, buffer_name);
        return id;
    }
    // Samples with the OpenGL state disturbed and checks that it comes back as it was, with no
    // OpenGL error raised.
    void sample_checking_state()
    {
        // The state is moved away from its defaults first. Otherwise a library that simply reset
        // everything to defaults would pass the comparison. The snapshot must be taken after this
        // and before sxSample.
        disturb_gl_state();
        GLStateSnapshot before = GLStateSnapshot::take();
        sxSample();
        EXPECT_EQ(GLStateSnapshot::take(), before);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // Brings back plain state so that the read-backs in the tests are not affected by the
        // disturbance. The library's own error is left unread for the caller to check.
        reset_gl_state();
    }
};

// The reference: the same attribute sampled into client memory.
ClientImage client_reference(SXuint slot, int w, int h, int components)
{
    ClientImage reference;
    reference.create(w, h, components);
    sxAttribImage(slot, reference.id);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // Detaching the slot keeps the next sxSample from filling the reference again, and lets the
    // bits of sampled() stand for the test's own images only.
    sxAttribImage(slot, 0);
    return reference;
}

TEST_F(SamplingGL, TextureStorageReceivesTheSubImage)
{
    prepare(make_grid(6, 6));
    // The reference has the size of the sub-image, not of the texture, so the two can be compared
    // texel by texel.
    ClientImage reference = client_reference(kParamSlot, 20, 20, 4);
    // The fill of -1 marks texels that sampling must not touch.
    GLuint name = texture(40, 30, GL_RGBA32F, GL_RGBA, -1.0f);
    SXuint image = image_on(40, 30, 4, SX_FLOAT, name, 0);
    sxSubImage(12, 5, 20, 20);
    sxAttribImage(kParamSlot, image);
    sample_checking_state();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // sampled() is a mask with one bit for each slot that was sampled.
    EXPECT_EQ(sampled(), 1 << kParamSlot);
    std::vector<float> texels = read_texture(name, 40, 30, GL_RGBA, 4);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            for (int c = 0; c < 4; ++c) {
                // Rows are 40 texels wide with four floats each. Texel (12, 5) starts at 4 * (5 *
                // 40 + 12) = 848 and is compared with reference texel (0, 0); the last one inside,
                // (31, 24), matches reference (19, 19).
                float got = texels[4 * (y * 40 + x) + c];
                bool inside = x >= 12 && x < 32 && y >= 5 && y < 25;
                ASSERT_EQ(got, inside ? reference.at(x - 12, y - 5)[c] : -1.0f) << x << "," << y << " " << c;
            }
    // The record is as the host left it.
    SXint rect[4];
    sxGetImageiv(SX_SUBIMAGE, rect);
    EXPECT_EQ(rect[0], 12);
    EXPECT_EQ(rect[2], 20);
    SXint storage = 0;
    sxGetImageiv(SX_IMAGE_STORAGE, &storage);
    // The image must still count as texture storage after sampling, not as some memory used along
    // the way.
    EXPECT_EQ(storage, SX_GL_TEXTURE_DATA);
}

TEST_F(SamplingGL, BufferStorageIsWrittenThroughTheMappedPointer)
{
    prepare(make_icosphere(2));
    ClientImage reference = client_reference(kPositionSlot, 17, 17, 3);
    GLuint buffer = 0;
    buffers.gen(1, &buffer);
    buffers.bind(GL_ARRAY_BUFFER, buffer);
    // Exactly 17 * 17 * 3 * 4 = 3468 bytes, with no room to spare. The null pointer leaves the
    // contents undefined, so the values read back later have to come from sxSample.
    buffers.data(GL_ARRAY_BUFFER, 17 * 17 * 3 * sizeof(float), nullptr, GL_STATIC_DRAW);
    buffers.bind(GL_ARRAY_BUFFER, 0);
    SXuint image = image_on(17, 17, 3, SX_FLOAT, 0, buffer);
    sxAttribImage(kPositionSlot, image);
    sample_checking_state();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    std::vector<float> texels(17 * 17 * 3);
    buffers.bind(GL_ARRAY_BUFFER, buffer);
    buffers.read(GL_ARRAY_BUFFER, 0, texels.size() * sizeof(float), texels.data());
    buffers.bind(GL_ARRAY_BUFFER, 0);
    // Compared bit for bit: the storage kind must not alter the sampled values.
    EXPECT_EQ(std::memcmp(texels.data(), reference.texels.data(), texels.size() * sizeof(float)), 0);
    // Starts as its own address, so it is not null, and a getter that wrote nothing would be
    // caught. The null expected afterwards means that no mapped pointer stays behind in the image.
    void *data = &data;
    sxGetPointerv(SX_IMAGE_DATA, &data);
    EXPECT_EQ(data, nullptr);
    buffers.remove(1, &buffer);
}

TEST_F(SamplingGL, HalfFloatAndByteTextures)
{
    prepare(make_grid(5, 5));
    ClientImage reference = client_reference(kParamSlot, 33, 33, 2);
    GLuint halves = texture(33, 33, GL_RG16F, GL_RGBA, 0.0f);
    GLuint bytes = texture(33, 33, GL_RGB8, GL_RGBA, 0.0f);
    sxAttribImage(kParamSlot, image_on(33, 33, 2, SX_HALF_FLOAT, halves, 0));
    // Tightly packed, a row here takes 33 * 3 = 99 bytes, which is not a multiple of the four that
    // OpenGL's default unpack alignment assumes.
    sxAttribImage(kPositionSlot, image_on(33, 33, 3, SX_UNSIGNED_BYTE, bytes, 0));
    sample_checking_state();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    std::vector<float> read = read_texture(halves, 33, 33, GL_RG, 2);
    std::vector<float> places = read_texture(bytes, 33, 33, GL_RGB, 3);
    for (size_t i = 0; i < read.size(); ++i) {
        float want = reference.texels[i];
        // Truncated to 11 significant bits: never above the value, less than a unit below.
        EXPECT_LE(read[i], want) << i;
        // Dropping bits below the 11th loses less than want / 1024. For 0.7 the half-float step is
        // 1/2048, about 0.00049, and the bound allows about 0.00068. The extra 1e-7 covers values
        // near zero, where half floats have a fixed step of about 6e-8.
        EXPECT_GE(read[i], want - std::fabs(want) / 1024 - 1e-7f) << i;
    }
    for (float channel : places) {
        EXPECT_GE(channel, 0.0f);
        EXPECT_LE(channel, 1.0f);
    }
}

// Texture lookups: the parameter coordinates read a two-coloured source texture.
TEST_F(SamplingGL, TexturedSlotsReadTheirSourceTexture)
{
    prepare(make_grid(8, 8));
    GLuint source = 0;
    glGenTextures(1, &source);
    textures.push_back(source);
    const float halves[2][4] = {{1, 0, 0, 1}, {0, 1, 0, 0.5f}};  // left red, right green
    glBindTexture(GL_TEXTURE_2D, source);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 2, 1, 0, GL_RGBA, GL_FLOAT, halves);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);  // u = 1 would wrap to red
    // Nearest filtering returns one texel unblended, which is what makes an exact comparison
    // possible below. It also spares the single-level texture from needing mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    ClientImage colours;
    colours.create(33, 33);
    sxAttribImage(kParamSlot, colours.id);
    // From here the slot's coordinates are used to look up `source`, and the image receives the
    // colours found there instead of the coordinates.
    sxAttribSamplerParameteri(kParamSlot, SX_SAMPLING_MODE, SX_SAMPLE_TEXTURED);
    sxAttribSamplerParameteri(kParamSlot, SX_GL_SAMPLE_TEXTURE, static_cast<SXint>(source));
    sample_checking_state();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(sampled(), 1 << kParamSlot);
    for (int y = 0; y < 33; ++y)
        for (int x = 0; x < 33; ++x) {
            // Column x lies near u = x / 32, so the colours meet at column 16. Columns 14 to 18
            // are skipped; column 13, near 0.41, must be red and column 19, near 0.59, green.
            if (x > 13 && x < 19)
                continue;  // where the halves meet, within the parameterization's distortion
            const float *expected = halves[x < 16 ? 0 : 1];
            // Compares four floats, 16 bytes. The values 0, 0.5 and 1 are exact in floating point,
            // so no tolerance is needed.
            EXPECT_EQ(std::memcmp(colours.at(x, y), expected, sizeof halves[0]), 0) << x << "," << y;
        }
}

// One slot is set up wrongly in each failing case while a second slot stays valid. The error must
// be reported without stopping the valid slot, whichever check refuses the other.
TEST_F(SamplingGL, SlotsThatCannotBeSampledReportAndTheOthersGoOn)
{
    prepare(make_grid(4, 4));
    GLuint real_texture = texture(17, 17, GL_RGBA32F, GL_RGBA, 0.0f);
    GLuint small_buffer = 0;
    buffers.gen(1, &small_buffer);
    buffers.bind(GL_ARRAY_BUFFER, small_buffer);
    // The image needs 17 * 17 * 4 * 4 = 4624 bytes, far more than these 64.
    buffers.data(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    buffers.bind(GL_ARRAY_BUFFER, 0);
    // Exactly one of `texture` and `buffer` is nonzero in each row, which is what image_on
    // expects. The last row is valid, showing that the shared set-up works and that a failure
    // comes from the entry changed in its row.
    struct Case {
        const char *what;
        GLuint texture, buffer;
        SXenum mode;
        SXint dimension;
        GLuint source;
        SXenum error;
    } cases[] = {
        {"texture name that is no texture", 4711, 0, SX_SAMPLE_DEFAULT, 2, 0, SX_INVALID_OPERATION},
        {"buffer name that is no buffer", 0, 4711, SX_SAMPLE_DEFAULT, 2, 0, SX_INVALID_OPERATION},
        {"buffer smaller than the image", 0, small_buffer, SX_SAMPLE_DEFAULT, 2, 0, SX_INVALID_OPERATION},
        {"source that is no texture", real_texture, 0, SX_SAMPLE_TEXTURED, 2, 4711, SX_INVALID_OPERATION},
        {"texture dimension 0", real_texture, 0, SX_SAMPLE_TEXTURED, 0, real_texture, SX_INVALID_OPERATION},
        {"a fine textured slot", real_texture, 0, SX_SAMPLE_TEXTURED, 2, real_texture, SX_NO_ERROR},
    };
    for (const Case &c : cases) {
        // Created anew in each round, so texels written in an earlier round cannot satisfy the
        // check at the end.
        ClientImage other;
        other.create(17, 17);
        sxAttribImage(kParamSlot, other.id);
        sxAttribImage(kPositionSlot, image_on(17, 17, 4, SX_FLOAT, c.texture, c.buffer));
        // Slot settings last from one round to the next, so all three are set each time, even
        // where the default mode makes no use of them.
        sxAttribSamplerParameteri(kPositionSlot, SX_SAMPLING_MODE, static_cast<SXint>(c.mode));
        sxAttribSamplerParameteri(kPositionSlot, SX_TEXTURE_DIMENSION, c.dimension);
        sxAttribSamplerParameteri(kPositionSlot, SX_GL_SAMPLE_TEXTURE, static_cast<SXint>(c.source));
        sample_checking_state();
        EXPECT_SX_ERROR(c.error) << c.what;
        // The valid slot's bit is always expected; the other slot's bit joins it only when no
        // error is due.
        SXint expected = (1 << kParamSlot) | (c.error == SX_NO_ERROR ? 1 << kPositionSlot : 0);
        EXPECT_EQ(sampled(), expected) << c.what;
        EXPECT_TRUE(written_exactly(other, 0, 0, 17, 17)) << c.what;
    }
    buffers.remove(1, &small_buffer);
}

// One texture-backed image on two slots: staged once, uploaded once, the later slot's texels.
TEST_F(SamplingGL, OneTextureOnTwoSlots)
{
    prepare(make_grid(4, 4));
    ClientImage reference = client_reference(kParamSlot, 17, 17, 4);
    GLuint name = texture(17, 17, GL_RGBA32F, GL_RGBA, 0.0f);
    SXuint image = image_on(17, 17, 4, SX_FLOAT, name, 0);
    sxAttribImage(kPositionSlot, image);
    sxAttribImage(kParamSlot, image);
    sample_checking_state();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // Both slots count as sampled although they share one image.
    EXPECT_EQ(sampled(), (1 << kParamSlot) | (1 << kPositionSlot));
    std::vector<float> texels = read_texture(name, 17, 17, GL_RGBA, 4);
    // The texture must hold the parameter values alone, so what kPositionSlot wrote has been
    // replaced. This relies on kParamSlot being handled after kPositionSlot.
    EXPECT_EQ(std::memcmp(texels.data(), reference.texels.data(), texels.size() * sizeof(float)), 0);
    SXint storage = 0;
    sxGetImageiv(SX_IMAGE_STORAGE, &storage);
    EXPECT_EQ(storage, SX_GL_TEXTURE_DATA);
}

// A mesh is prepared but no image is attached to a slot. That is not an error: the mask is 0, and
// the OpenGL state is still compared before and after.
TEST_F(SamplingGL, NothingToSampleLeavesTheStateAlone)
{
    prepare(make_grid(3, 3));
    sample_checking_state();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(sampled(), 0);
}

} // namespace
