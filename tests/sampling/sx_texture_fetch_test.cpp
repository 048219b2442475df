// Texture fetch on real OpenGL textures: read-back, wrapping, filters, luminance and intensity,
// cube-map faces, and the texture bindings left as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/gl_context.h"
#include "sx_gl_support.h"
#include "sx_texture_fetch.h"

namespace {

// Each test gets loaded GL support, one zero-initialised fetch to reuse, and a list of texture
// names that TearDown deletes. The usual round is to make a texture, load it into the fetch, look
// values up, and release before the next load. TearDown releases once more, so a test may leave
// its last load in place or stop at a failed ASSERT, and releasing has to tolerate a fetch that is
// already released or was never loaded.
struct TextureFetchGL : GLFixture {
    GLSupport support{};
    TextureFetch fetch{};
    std::vector<GLuint> textures;

    void SetUp() override
    {
        // The base fixture comes first here and last in TearDown, because loading the support and
        // deleting textures both need its GL context.
        GLFixture::SetUp();
        gl_support_load(&support);
        // A version still at zero means the support did not load; the fatal assertion then keeps
        // the test body from running.
        ASSERT_NE(support.gl_version, 0);
    }
    void TearDown() override
    {
        texture_fetch_release(&fetch);
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        gl_support_release(&support);
        GLFixture::TearDown();
    }
    // A 2D RGBA float texture whose texel (x, y) holds (x, y, x + 10 y, 1).
    GLuint grid_texture(int w, int h, GLenum filter, GLenum wrap)
    {
        // The third component tells texels apart while w is at most 10: texel (1, 2) holds 21 and
        // no other texel does. In the 64 x 64 texture values repeat.
        std::vector<float> texels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                texels.insert(texels.end(), {float(x), float(y), float(x + 10 * y), 1.0f});
        GLuint texture = 0;
        glGenTextures(1, &texture);
        // Recorded before anything can fail, so the name is deleted even when the test stops
        // early.
        textures.push_back(texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, w, h, 0, GL_RGBA, GL_FLOAT, texels.data());
        // With the same filter both ways, loading can settle on it at once and a lookup needs no
        // texture_fetch_choose_filter call first.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
        glBindTexture(GL_TEXTURE_2D, 0);
        return texture;
    }
    std::vector<float> look(float s, float t, float r = 0.0f)
    {
        // One array serves as input and output, so the lookup must have finished with the
        // coordinates before it writes. The fourth input is 1 and is overwritten like the others.
        std::vector<float> value = {s, t, r, 1.0f};
        fetch.lookup(&fetch, value.data(), value.data());
        return value;
    }
};

TEST_F(TextureFetchGL, WrapModesAndFiltersOnA2DTexture)
{
    // Linear lookups work at s * 4 - 0.5. Under repeat, s = 0 gives -0.5, halfway between texels 3
    // and 0, hence 1.5 and, for the third component, 1.5 + 15 = 16.5. Nearest takes the texel
    // containing s * 4: 0.375 gives 1.5, so texel 1. GL_CLAMP gives the plain edge texel, with no
    // border colour mixed in. Not a number reads texel 0 itself, unlike coordinate 0 under repeat,
    // which would blend to 1.5.
    struct Case {
        const char *what;
        GLenum filter, wrap;
        float s, t;
        float expected[3];
    } cases[] = {
        {"linear, clamp to edge, origin", GL_LINEAR, GL_CLAMP_TO_EDGE, 0, 0, {0, 0, 0}},
        {"linear, clamp, origin", GL_LINEAR, GL_CLAMP, 0, 0, {0, 0, 0}},
        {"linear, repeat, origin blends last and first", GL_LINEAR, GL_REPEAT, 0, 0, {1.5f, 1.5f, 16.5f}},
        {"linear, centre of texel (1, 2)", GL_LINEAR, GL_REPEAT, 1.5f / 4, 2.5f / 4, {1, 2, 21}},
        {"linear between four texels", GL_LINEAR, GL_CLAMP_TO_EDGE, 0.25f, 0.375f, {0.5f, 1, 10.5f}},
        {"nearest rounds half up", GL_NEAREST, GL_CLAMP_TO_EDGE, 0.25f, 0.375f, {1, 1, 11}},
        {"nearest beyond the end clamps", GL_NEAREST, GL_CLAMP_TO_EDGE, 7.0f, -3.0f, {3, 0, 3}},
        {"nearest repeats", GL_NEAREST, GL_REPEAT, 1.0f + 2.5f / 4, -1.0f + 0.5f / 4, {2, 0, 2}},
        {"far negative repeats", GL_NEAREST, GL_REPEAT, -1000.0f + 3.5f / 4, 0.5f / 4, {3, 0, 3}},
        {"infinity under repeat is clamped", GL_NEAREST, GL_REPEAT, INFINITY, -INFINITY, {3, 0, 3}},
        {"not a number reads the first texel", GL_LINEAR, GL_REPEAT, NAN, NAN, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        GLuint texture = grid_texture(4, 4, c.filter, c.wrap);
        ASSERT_TRUE(texture_fetch_load(&fetch, &support, texture, 2));
        std::vector<float> value = look(c.s, c.t);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(value[k], c.expected[k], 1e-5) << c.what << " component " << k;
        EXPECT_EQ(value[3], 1.0f) << c.what;
        // The next case loads into the same fetch, so this one's data has to go first.
        texture_fetch_release(&fetch);
    }
}

TEST_F(TextureFetchGL, MipmapFiltersReduceToLevelZeroAndTheImageSizeChoosesTheFilter)
{
    GLuint texture = grid_texture(64, 64, GL_LINEAR, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Only level 0 exists, so GL itself would call this texture incomplete; the load must still
    // succeed, with the filter reduced to its part within a level.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(texture_fetch_load(&fetch, &support, texture, 2));
    EXPECT_EQ(fetch.min_filter, GLenum(GL_LINEAR));
    EXPECT_EQ(fetch.filter, GLenum(GL_LINEAR));
    texture_fetch_release(&fetch);

    glBindTexture(GL_TEXTURE_2D, texture);
    // This reduces to GL_NEAREST, which differs from the magnifying GL_LINEAR, so loading alone
    // can't settle the filter.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(texture_fetch_load(&fetch, &support, texture, 2));
    EXPECT_EQ(fetch.filter, 0u);  // the two differ: chosen per image
    // The arguments are image size over texture size per axis: 128 / 64 = 2 magnifies, 32 / 64 =
    // 0.5 minifies. When the axes disagree, the larger distance from 1 decides: 0.5 for y against
    // 0.1 for x.
    texture_fetch_choose_filter(&fetch, 128.0f / 64, 128.0f / 64);
    EXPECT_EQ(fetch.filter, GLenum(GL_LINEAR));  // magnified
    texture_fetch_choose_filter(&fetch, 32.0f / 64, 32.0f / 64);
    EXPECT_EQ(fetch.filter, GLenum(GL_NEAREST));  // minified
    texture_fetch_choose_filter(&fetch, 1.1f, 0.5f);  // y is further from 1
    EXPECT_EQ(fetch.filter, GLenum(GL_NEAREST));
}

TEST_F(TextureFetchGL, LuminanceAndIntensityTextures)
{
    // Only the first row is uploaded: as one texel of two floats for luminance with alpha, or as
    // two texels of one float for intensity.
    const float texels[2][2] = {{0.25f, 0.5f}, {0.75f, 1.0f}};
    struct Case {
        GLenum internal_format, format;
        float expected[4];
    } cases[] = {
        {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, {0.25f, 0.25f, 0.25f, 0.5f}},
        {GL_INTENSITY, GL_LUMINANCE, {0.25f, 0.25f, 0.25f, 0.25f}},
    };
    for (const Case &c : cases) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        textures.push_back(texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, c.internal_format, c.format == GL_LUMINANCE ? 2 : 1, 1, 0, c.format, GL_FLOAT,
                     texels);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        ASSERT_TRUE(texture_fetch_load(&fetch, &support, texture, 2));
        // On the two-texel image 0.1 * 2 = 0.2 falls in texel 0, so 0.25 is expected in both
        // cases.
        std::vector<float> value = look(0.1f, 0.5f);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(value[k], c.expected[k], 1.0f / 255) << std::hex << c.internal_format << " " << k;
        texture_fetch_release(&fetch);
    }
}

TEST_F(TextureFetchGL, CubeMapFacesAndOtherDimensions)
{
    GLuint cube = 0;
    glGenTextures(1, &cube);
    textures.push_back(cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
    for (int face = 0; face < 6; ++face) {
        // Face f, texel (x, y): (f, x, y, 1) on 2 x 2 faces.
        std::vector<float> texels;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                texels.insert(texels.end(), {float(face), float(x), float(y), 1.0f});
        // The six face targets are consecutive, in the order +X, -X, +Y, -Y, +Z, -Z, so red in a
        // result names the face that was chosen.
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA32F, 2, 2, 0, GL_RGBA, GL_FLOAT, texels.data());
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Set to repeat on purpose, so the wrap mode checked after loading can't simply be the
    // texture's own.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    ASSERT_TRUE(texture_fetch_load(&fetch, &support, cube, 4));
    EXPECT_EQ(fetch.wrap_s, GLenum(GL_CLAMP));  // cube maps always clamp
    // The largest component picks the face, and the other two, divided by its size, give the
    // position. For (-0.9, 0, 1) that is +Z with s = (-0.9 + 1) / 2 = 0.05 and t = 0.5; times 2
    // this is 0.1 and 1, so texel (0, 1).
    struct Case {
        float direction[3];
        float expected[3];
    } cases[] = {
        {{1, 1, 0.5f}, {0, 0, 0}},     // tie of x and y goes to +X; (sc, tc) = (-0.5, -1)
        {{0, 0, -2}, {5, 1, 1}},       // -Z at its centre rounds half up
        {{-3, 0.1f, 0}, {1, 1, 0}},
        {{0.2f, 5, -0.2f}, {2, 1, 0}},
        {{0.2f, -5, -0.2f}, {3, 1, 1}},
        {{-0.9f, 0, 1}, {4, 0, 1}},
    };
    for (const Case &c : cases) {
        std::vector<float> value = look(c.direction[0], c.direction[1], c.direction[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(value[k], c.expected[k]) << c.direction[0] << "," << c.direction[1] << "," << c.direction[2];
    }
    texture_fetch_release(&fetch);

    GLuint line = 0, volume = 0;
    glGenTextures(1, &line);
    glGenTextures(1, &volume);
    textures.insert(textures.end(), {line, volume});
    const float row[4][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}};
    glBindTexture(GL_TEXTURE_1D, line);
    glTexImage1D(GL_TEXTURE_1D, 0, GL_RGBA32F, 4, 0, GL_RGBA, GL_FLOAT, row);
    // The magnifying filter is GL_LINEAR by default, so setting this one makes the two agree.
    glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_1D, 0);
    ASSERT_TRUE(texture_fetch_load(&fetch, &support, line, 1));
    // 0.5 * 4 - 0.5 = 1.5, halfway between the texels holding 1 and 2.
    EXPECT_NEAR(look(0.5f, 0)[0], 1.5f, 1e-6);
    texture_fetch_release(&fetch);

    std::vector<float> voxels;
    for (int z = 0; z < 2; ++z)
        for (int i = 0; i < 4; ++i)
            voxels.insert(voxels.end(), {float(10 * z), 0, 0, 1});
    // This entry point is newer than OpenGL 1.1, so it is looked up at run time.
    auto texImage3D = reinterpret_cast<PFNGLTEXIMAGE3DPROC>(HeadlessGL::function("glTexImage3D"));
    glBindTexture(GL_TEXTURE_3D, volume);
    texImage3D(GL_TEXTURE_3D, 0, GL_RGBA32F, 2, 2, 2, 0, GL_RGBA, GL_FLOAT, voxels.data());
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_3D, 0);
    ASSERT_TRUE(texture_fetch_load(&fetch, &support, volume, 3));
    EXPECT_NEAR(look(0.5f, 0.5f, 0.5f)[0], 5.0f, 1e-5);
    // 0.6 * 2 - 0.5 = 0.7 of the way from the slice of 0 to the slice of 10.
    EXPECT_NEAR(look(0.5f, 0.5f, 0.6f)[0], 7.0f, 1e-5);
}

// Loading binds the texture to its target and puts the host's binding back; a texture without
// any level 0 reads as one black texel.
TEST_F(TextureFetchGL, BindingsAreLeftAsTheyWere)
{
    GLuint texture = grid_texture(4, 4, GL_LINEAR, GL_REPEAT);
    GLuint empty = 0;
    glGenTextures(1, &empty);
    textures.push_back(empty);
    // A non-zero name is bound as the host's texture, so a load that merely unbinds its own would
    // show up in the comparison.
    glBindTexture(GL_TEXTURE_2D, empty);
    disturb_gl_state();
    // Taken after the state is disturbed and right before the load, so any difference comes from
    // the load alone.
    GLStateSnapshot before = GLStateSnapshot::take();
    ASSERT_TRUE(texture_fetch_load(&fetch, &support, texture, 2));
    EXPECT_EQ(GLStateSnapshot::take(), before);
    EXPECT_NEAR(look(1.5f / 4, 0.5f / 4)[0], 1.0f, 1e-6);  // the pack state did not skew the read
    texture_fetch_release(&fetch);
    reset_gl_state();
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_TRUE(texture_fetch_load(&fetch, &support, empty, 2));
    // All four components are 0, alpha included, although the lookup was given 1 there.
    EXPECT_EQ(look(0.3f, 0.3f), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
