// Drawing geometry images on Mesa: the pictures they make next to the meshes they came from,
// the roles of the images, the fallbacks and, recorded with apitrace, the draw calls and the
// reuse of cached buffers.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "api/draw_fixture.h"
#include "api/sampling_fixture.h"
#include "support/gl_trace.h"

namespace {

// Client images of any type, filled by a function of the texel.
struct Texels {
    SXuint id = 0;
    // The image is given a pointer into this vector. Calling make() again may move the memory, so
    // an image made earlier from the same object must not be used afterwards.
    std::vector<float> values;
    template <class F> void make(int w, int h, int c, F value)
    {
        // Widening the first factor makes the whole product size_t arithmetic.
        values.resize(static_cast<size_t>(w) * h * c);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < c; ++k)
                    values[(static_cast<size_t>(y) * w + x) * c + k] = value(x, y, k);
        // A new image is made on each call and the old id is overwritten, so a caller that reuses
        // the object deletes the old image first. The image is bound next because the data call
        // takes no id, and it stays bound for calls such as sxSubImage.
        id = sxGenImage();
        sxBindImage(id);
        sxImageExternalData(w, h, c, SX_FLOAT, values.data());
    }
};

struct DrawTessel : DrawFixture {
    Texels position, color;

    // A w x h position image of the square [x0, x0 + size]^2 at z = 0, attached to slot 0.
    void flat_square(int w, int h, float x0, float size)
    {
        // The first and last texels lie exactly on the square's edges: with w = 9, x0 = 0.25 and
        // size = 0.5, texel 0 gives 0.25 and texel 8 gives 0.75. Both w and h must be at least 2,
        // or the division is by zero.
        position.make(w, h, 3, [=](int x, int y, int k) {
            return k == 0 ? x0 + size * static_cast<float>(x) / (w - 1) : k == 1 ? x0 + size * static_cast<float>(y) / (h - 1) : 0.0f;
        });
        sxAttribImage(0, position.id);
    }
    // Coverage of the drawing as an 0/1 mask.
    int covered_count() const
    {
        int n = 0;
        for (bool c : covered())
            n += c;
        return n;
    }
};

// Pixels that differ between two masks and have no neighbour of the other value in the first
// mask: differences away from an edge.
int differences_off_edges(const std::vector<bool> &a, const std::vector<bool> &b, int size)
{
    int count = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            if (a[y * size + x] == b[y * size + x])
                continue;
            // Only the first mask defines the edges, so the arguments are not interchangeable: the
            // reference picture goes first. A stray pixel in the second mask counts unless one of
            // its up to eight neighbours in the first mask has the other value.
            bool near_edge = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    // Neighbours outside the picture are skipped, so the picture's border does not
                    // count as an edge. The pixel itself is visited too but never differs from
                    // itself.
                    if (nx >= 0 && ny >= 0 && nx < size && ny < size && a[ny * size + nx] != a[y * size + x])
                        near_edge = true;
                }
            count += !near_edge;
        }
    return count;
}

// The upper half of a unit icosphere (faces whose centroid is above z = 0): a dome, a disk with
// a circular boundary.
TestMesh make_dome()
{
    const TestMesh sphere = make_icosphere(3);
    TestMesh dome;
    // Maps a sphere vertex to its dome vertex, with -1 for one not copied yet. Faces that share a
    // vertex thus share its copy, which keeps the dome connected.
    std::vector<int> index(sphere.vertex_count(), -1);
    for (size_t f = 0; f < sphere.indices.size(); f += 3) {
        // The sum of the three heights has the same sign as the centroid's height, so no division
        // is needed.
        float z = 0;
        for (int k = 0; k < 3; ++k)
            z += sphere.positions[3 * sphere.indices[f + k] + 2];
        if (z <= 0)
            continue;
        for (int k = 0; k < 3; ++k) {
            unsigned v = sphere.indices[f + k];
            if (index[v] < 0) {
                // The new index is the vertex count before the append, so this line has to come
                // before the insert.
                index[v] = static_cast<int>(dome.vertex_count());
                dome.positions.insert(dome.positions.end(), sphere.positions.begin() + 3 * v,
                                      sphere.positions.begin() + 3 * v + 3);
            }
            dome.indices.push_back(static_cast<unsigned>(index[v]));
        }
    }
    return dome;
}

TEST_F(DrawTessel, GeometryImageOfADomeCoversWhatTheDomeMeshCovers)
{
    // The steps depend on each other: the dome is cut and parameterized first, then sxSample fills
    // the image attached to slot 0. The image has the same 65 x 65 size as the parameterization.
    build(make_dome());
    sxCut();
    sxParameterizerParameteri(SX_PARAMETERIZER, SX_MEAN_VALUE);
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, 65);
    sxParameterize();
    ClientImage geometry;
    geometry.create(65, 65, 3);
    sxAttribImage(0, geometry.id);
    sxSample();
    ASSERT_SX_ERROR(SX_NO_ERROR);

    // Seen from the side, the dome's profile comes from the inside of the image, not its border.
    const int size = 96;
    make_target(size);
    // OpenGL applies these to a vertex in reverse order: rotate, scale, then move. The turn by -80
    // degrees about x points the dome's top almost straight up in the picture, and the dome's
    // radius becomes 0.4 around x = 0.5.
    glTranslatef(0.5f, 0.3f, 0.0f);
    glScalef(0.4f, 0.4f, 0.4f);
    glRotatef(-80.0f, 1.0f, 0.0f, 0.0f);
    glColor3f(1, 1, 1);
    sxGLDrawMesh();
    const std::vector<bool> mesh_picture = covered();
    // Both ways of feeding positions must match the same mesh picture, which is drawn once before
    // the loop.
    for (SXboolean vertex_texture : {SX_FALSE, SX_TRUE}) {
        target->clear(0, 0, 0, 0);
        sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, vertex_texture);
        sxGLDrawTESSEL();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        const std::vector<bool> image_picture = covered();
        int mesh_pixels = 0, image_pixels = 0;
        for (int i = 0; i < size * size; ++i) {
            mesh_pixels += mesh_picture[i];
            image_pixels += image_picture[i];
        }
        // Two blank pictures would agree with each other, so a minimum size is required first.
        EXPECT_GT(mesh_pixels, 1000);
        // The integer division allows a difference of 2 percent, for example 40 pixels on 2000.
        // Where the differences may lie is checked separately below.
        EXPECT_NEAR(image_pixels, mesh_pixels, mesh_pixels / 50);
        EXPECT_EQ(differences_off_edges(mesh_picture, image_picture, size), 0) << int(vertex_texture);
    }
}

TEST_F(DrawTessel, FlatImageDrawsInTheCurrentColourWithoutANormalImage)
{
    flat_square(9, 9, 0.25f, 0.5f);
    make_target(32, true);
    glEnable(GL_LIGHTING);  // the drawing program decides lighting by the normal image alone
    // These components are exact in binary, so the pixels can be compared without a tolerance.
    glColor4f(0.25f, 0.5f, 0.75f, 1.0f);
    sxGLDrawTESSEL();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    glDisable(GL_LIGHTING);
    std::vector<float> pixels = target->pixels();
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float *p = &pixels[(y * 32 + x) * 4];
            // The square from 0.25 to 0.75 covers pixels 8 to 23 of 32 in both directions.
            bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
            wrong += inside ? (p[0] != 0.25f || p[1] != 0.5f || p[2] != 0.75f) : (p[0] != 0 || p[1] != 0 || p[2] != 0);
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(DrawTessel, NormalImageLightsWithLightZeroAndColourAndTextureImagesTint)
{
    flat_square(5, 5, 0.0f, 1.0f);
    make_target(8, true);
    // Light 0 straight from the viewer, diffuse only.
    const float zero[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1}, half[4] = {0.5f, 0.5f, 0.5f, 1};
    // The last component is 0, which makes this a direction and not a place: the light falls at
    // the same angle on the whole square.
    const float towards_viewer[4] = {0, 0, 1, 0};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, zero);
    glLightfv(GL_LIGHT0, GL_POSITION, towards_viewer);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, zero);
    glLightfv(GL_LIGHT0, GL_AMBIENT, zero);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, half);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, zero);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, zero);
    // Normals tilted by 60 degrees from the view direction: N.L = 0.5.
    Texels normals, texture;
    const float s = std::sqrt(3.0f) / 2;
    // The normal (s, 0, 0.5) has length 1, since 3/4 + 1/4 = 1, and its product with the light
    // direction (0, 0, 1) is 0.5.
    normals.make(5, 5, 3, [s](int, int, int k) { return k == 0 ? s : k == 1 ? 0.0f : 0.5f; });
    sxAttribImage(1, normals.id);
    sxGLAttribRenderParameteri(1, SX_GL_RENDER_SEMANTIC, SX_GL_NORMAL);
    sxGLDrawTESSEL();
    ASSERT_SX_ERROR(SX_NO_ERROR);
    float rgba[4];
    target->pixel(4, 4, rgba);
    // White light times the material's 0.5 times N.L of 0.5 gives 0.25.
    EXPECT_NEAR(rgba[0], 0.25f, 1e-3);
    EXPECT_NEAR(rgba[1], 0.25f, 1e-3);

    // Without lighting the colour image gives the colour; a texture image multiplies it. The
    // left half of the colour image is red, the right half green.
    sxAttribImage(1, 0);
    color.make(4, 4, 3, [](int x, int, int k) { return x < 2 ? (k == 0 ? 1.0f : 0.0f) : (k == 1 ? 1.0f : 0.0f); });
    sxAttribImage(2, color.id);
    sxGLAttribRenderParameteri(2, SX_GL_RENDER_SEMANTIC, SX_GL_COLOR);
    texture.make(2, 2, 4, [](int, int, int) { return 0.5f; });
    sxAttribImage(3, texture.id);
    sxGLAttribRenderParameteri(3, SX_GL_RENDER_SEMANTIC, SX_GL_TEXTURE_COORD);
    sxGLAttribRenderParameteri(3, SX_GL_RENDER_CHANNEL, 3);
    target->clear(0, 0, 0, 0);
    sxGLDrawTESSEL();
    ASSERT_SX_ERROR(SX_NO_ERROR);
    // The outermost columns lie well away from the change from red to green in the middle, where
    // filtering could mix the two. Red 1 times the texture's 0.5 gives 0.5.
    target->pixel(0, 4, rgba);
    EXPECT_NEAR(rgba[0], 0.5f, 1e-3);
    EXPECT_NEAR(rgba[1], 0.0f, 1e-3);
    target->pixel(7, 4, rgba);
    EXPECT_NEAR(rgba[0], 0.0f, 1e-3);
    EXPECT_NEAR(rgba[1], 0.5f, 1e-3);
}

TEST_F(DrawTessel, PositionImageIsRequiredAndMustHaveStorage)
{
    // No image is attached to slot 0 at this point. The next attempt attaches one that was
    // generated but never given any data.
    sxGLDrawTESSEL();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    SXuint empty = sxGenImage();
    sxAttribImage(0, empty);
    sxGLDrawTESSEL();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    // The first vertex slot names the position image even without one.
    flat_square(5, 5, 0, 1);
    // Slot 0 still has the vertex semantic but no image. Slot 4 has both, yet it is not used in
    // its place, so the draw fails.
    sxAttribImage(0, 0);
    sxAttribImage(4, position.id);
    sxGLAttribRenderParameteri(4, SX_GL_RENDER_SEMANTIC, SX_GL_VERTEX);
    sxGLDrawTESSEL();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
}

TEST_F(DrawTessel, RequestsTheDriverCannotServeAreReportedAndFallBack)
{
    make_target(16);
    glColor3f(1, 1, 1);
    // A sub_w of 0 means that no sub-image is set, and a res of 0 leaves both resolutions at 0.
    // Most errors here go with a picture, because the draw falls back to something it can do.
    struct Case {
        int w, h;
        int sub_x, sub_w;
        SXboolean vertex_texture, geometry_shader;
        SXint res;
        SXenum error;
        bool drawn;
    };
    // A resolution fits when the image's intervals divide evenly among its own. For 9 texels, 5
    // gives 8 / 4 = 2 texels a step, while 6 gives 8 / 5 and 12 would need 11 steps out of 8.
    const Case cases[] = {
        {9, 5, 0, 0, SX_FALSE, SX_TRUE, 0, SX_UNSUPPORTED_OPERATION, true},     // no geometry shader: strips
        {9, 5, 0, 0, SX_TRUE, SX_TRUE, 0, SX_UNSUPPORTED_OPERATION, true},      // the same with vertex textures
        {9, 5, 0, 0, SX_FALSE, SX_FALSE, 0, SX_NO_ERROR, true},                 // not square, whole sub-image
        {9, 5, 2, 5, SX_FALSE, SX_FALSE, 0, SX_UNSUPPORTED_OPERATION, false},   // sub-image needs vertex textures
        {9, 5, 2, 5, SX_TRUE, SX_FALSE, 0, SX_NO_ERROR, true},
        {9, 9, 0, 0, SX_FALSE, SX_FALSE, 5, SX_NO_ERROR, true},                 // every second texel
        {9, 9, 0, 0, SX_FALSE, SX_FALSE, 6, SX_INVALID_VALUE, true},            // 8 / 5 texels: full size
        {9, 9, 0, 0, SX_FALSE, SX_FALSE, 12, SX_INVALID_VALUE, true},           // finer than the image
    };
    for (const Case &c : cases) {
        target->clear(0, 0, 0, 0);
        // This comes before sxSubImage because it creates and binds the image that the sub-image
        // applies to.
        flat_square(c.w, c.h, 0.25f, 0.5f);
        if (c.sub_w)
            sxSubImage(c.sub_x, 0, c.sub_w, 0);
        sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, c.vertex_texture);
        sxGLRenderParameterb(SX_GL_USE_GEOMETRY_SHADER, c.geometry_shader);
        sxGLRenderParameteri(SX_RENDER_RESOLUTION_U, c.res);
        // The vertical resolution is always one that fits 9 rows, so in the cases with 6 and 12
        // only the horizontal one is at fault.
        sxGLRenderParameteri(SX_RENDER_RESOLUTION_V, c.res ? 5 : 0);
        sxGLDrawTESSEL();
        EXPECT_SX_ERROR(c.error) << c.w << "x" << c.h << " " << c.sub_w << " " << c.res;
        EXPECT_EQ(covered_count() > 0, c.drawn) << c.w << "x" << c.h << " " << c.sub_w << " " << c.res;
        // The next case makes a new image in the same object, which overwrites the id and reuses
        // its memory.
        sxDeleteImage(position.id);
    }
    // The render state keeps the flags it was given.
    SXboolean flag = SX_FALSE;
    sxGetBooleanv(SX_GL_USE_GEOMETRY_SHADER, &flag);
    EXPECT_EQ(flag, SX_FALSE);
    // The flag reads back as set although the cases above show that the driver cannot serve it:
    // the fallback does not alter the request.
    sxGLRenderParameterb(SX_GL_USE_GEOMETRY_SHADER, SX_TRUE);
    sxGetBooleanv(SX_GL_USE_GEOMETRY_SHADER, &flag);
    EXPECT_EQ(flag, SX_TRUE);
}

TEST_F(DrawTessel, PositionTextureIsReadBackEachCallAndStaysATexture)
{
    const int n = 5;
    std::vector<float> texels;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            texels.insert(texels.end(), {0.25f + 0.5f * x / (n - 1), 0.25f + 0.5f * y / (n - 1), 0.0f});
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // The default filter expects mipmaps, and this texture has only level 0. The value is also
    // compared at the end, to show that reading the texture back does not change its settings.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB32F, n, n, 0, GL_RGB, GL_FLOAT, texels.data());
    SXuint image = sxGenImage();
    sxBindImage(image);
    sxImageGLTextureData(n, n, 3, SX_FLOAT, name);
    sxAttribImage(0, image);
    make_target(16);
    glColor3f(1, 1, 1);
    for (int call = 0; call < 2; ++call) {
        target->clear(0, 0, 0, 0);
        sxGLDrawTESSEL();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        // The square is 0.5 wide, which is 8 of 16 pixels, so it covers 8 x 8 = 64 wherever it is
        // moved inside the target.
        EXPECT_EQ(covered_count(), 64);
        // The texture moves: the next call reads the new positions.
        for (size_t i = 0; i < texels.size(); i += 3)
            texels[i] -= 0.25f;
        // The texture is bound again before the update because drawing may leave another one
        // bound.
        glBindTexture(GL_TEXTURE_2D, name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, n, n, GL_RGB, GL_FLOAT, texels.data());
        std::vector<bool> mask = covered();
        // The mask shows the draw made before this update. The first square covers columns 4 to 11
        // and the second, moved by 0.25, columns 0 to 7, so the last covered column is tested each
        // time.
        EXPECT_EQ(mask[8 * 16 + (call == 0 ? 11 : 7)], true);
    }
    SXint storage = 0;
    // The query concerns the bound image, which is still the one bound before the draws.
    sxGetImageiv(SX_IMAGE_STORAGE, &storage);
    EXPECT_EQ(storage, SX_GL_TEXTURE_DATA);
    GLint filter = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
    EXPECT_EQ(filter, GL_LINEAR);
    // A texture larger than the image says cannot be read back into the image's size.
    sxImageGLTextureData(n - 1, n, 3, SX_FLOAT, name);
    // The image now claims a width of 4 for a texture that is 5 wide.
    sxGLDrawTESSEL();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    glDeleteTextures(1, &name);
}

TEST_F(DrawTessel, HostBindingsAndPixelStoreAreLeftAsTheyWere)
{
    flat_square(9, 9, 0.25f, 0.5f);
    make_target(16);
    disturb_gl_state();
    GLuint host_buffer = 0;
    // The buffer functions are looked up at run time through the headless context.
    auto gen_buffers = reinterpret_cast<PFNGLGENBUFFERSPROC>(HeadlessGL::function("glGenBuffers"));
    auto bind_buffer = reinterpret_cast<PFNGLBINDBUFFERPROC>(HeadlessGL::function("glBindBuffer"));
    gen_buffers(1, &host_buffer);
    bind_buffer(GL_ELEMENT_ARRAY_BUFFER, host_buffer);
    bind_buffer(GL_ARRAY_BUFFER, host_buffer);
    // The snapshot is taken after the disturbance and the host's bindings, so a draw that merely
    // reset the state to its defaults would not match it.
    const GLStateSnapshot before = GLStateSnapshot::take();
    for (SXboolean vertex_texture : {SX_FALSE, SX_TRUE}) {
        sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, vertex_texture);
        sxGLDrawTESSEL();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        GLStateSnapshot after = GLStateSnapshot::take();
        // The images are bound on units 0 upward, as drawing leaves them; the rest is restored.
        after.values[1] = before.values[1];
        EXPECT_EQ(after, before);
        // The starting values differ from the expected ones, so a query that wrote nothing would
        // fail the checks below.
        GLint element = 0, program = -1;
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(element, static_cast<GLint>(host_buffer));
        EXPECT_EQ(program, 0);
    }
    // A draw that did nothing would also leave the state alone, so this makes sure that something
    // was drawn.
    EXPECT_GT(covered_count(), 0);
    bind_buffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    bind_buffer(GL_ARRAY_BUFFER, 0);
    reset_gl_state();
}

// An offset into the bound index buffer as apitrace shows it.
std::string offset(int bytes)
{
    char text[32];
    // An offset of 0 prints as NULL, and the unused argument is then ignored. 520 bytes print as
    // 0x208.
    std::snprintf(text, sizeof text, bytes ? "0x%x" : "NULL", bytes);
    return text;
}

// Strips of every row, ranged where the driver's limits allow; recorded in a traced child.
TEST_F(DrawTessel, StripsOfEveryRowAreDrawnAsRanges)
{
    if (in_traced_run()) {
        flat_square(65, 65, 0, 1);
        make_target(8);
        // 0 draws the full grid of 65, 33 takes every second texel, and 10 does not fit, since 64
        // / 9 is not whole, so it reports an error and draws the full grid again.
        for (SXint res : {0, 33, 10}) {
            sxGLRenderParameteri(SX_RENDER_RESOLUTION_U, res);
            sxGLRenderParameteri(SX_RENDER_RESOLUTION_V, res);
            sxGLDrawTESSEL();
            EXPECT_SX_ERROR(res == 10 ? SX_INVALID_VALUE : SX_NO_ERROR);
        }
        return;
    }
    GLTrace trace = trace_current_test();
    ASSERT_EQ(trace.failure, "");
    std::vector<std::string> ranges = trace.named("glDrawRangeElements(");
    // A grid of n rows has n - 1 strips: 64, then 32, then 64 for the fallback.
    ASSERT_EQ(ranges.size(), 64u + 32u + 64u);
    std::vector<std::string> expected;
    // Strip j joins rows j and j + 1, with 2 x 65 = 130 indices of 4 bytes. Strip 1 starts at
    // vertex 65, ends at 65 + 65 + 64 = 194 and reads its indices from byte 520.
    for (int j = 0; j < 64; ++j)
        expected.push_back("glDrawRangeElements(mode = GL_TRIANGLE_STRIP, start = " + std::to_string(j * 65) +
                           ", end = " + std::to_string(j * 65 + 65 + 64) + ", count = 130, type = GL_UNSIGNED_INT, indices = " +
                           offset(j * 130 * 4) + ")");
    // At 33 the strips still index the 65-wide grid, so each one moves on by two rows, or 130
    // vertices. Strip 1 runs from vertex 130 to 130 + 130 + 64 = 324, with only 2 x 33 = 66
    // indices.
    for (int j = 0; j < 32; ++j)
        expected.push_back("glDrawRangeElements(mode = GL_TRIANGLE_STRIP, start = " + std::to_string(j * 130) +
                           ", end = " + std::to_string(j * 130 + 130 + 64) + ", count = 66, type = GL_UNSIGNED_INT, indices = " +
                           offset(j * 66 * 4) + ")");
    // The fallback repeats the first 64 strips. Passing push_back an element of the same vector is
    // allowed even when the vector has to grow.
    for (int j = 0; j < 64; ++j)
        expected.push_back(expected[j]);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(ranges[i], expected[i]) << i;
    // The driver's limits are not exceeded in any of the three draws, so none takes the unranged
    // call.
    EXPECT_EQ(trace.count("glDrawElements"), 0);
}

int count_in(const std::vector<std::string> &calls, const std::string &prefix)
{
    int n = 0;
    // This counts calls that begin with the prefix. Callers include the opening bracket where a
    // longer function name must not match.
    for (const std::string &call : calls)
        n += call.compare(0, prefix.size(), prefix) == 0;
    return n;
}

TEST_F(DrawTessel, SecondDrawOnlyBindsTheCachedGridAndIndexBuffers)
{
    if (in_traced_run()) {
        flat_square(17, 17, 0, 1);
        make_target(8);
        sxGLDrawTESSEL();
        sxGLDrawTESSEL();
        // The last two draws use a grid of their own size, so the third has to fill new buffers
        // and the fourth can reuse them.
        sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, SX_TRUE);
        sxGLRenderParameteri(SX_RENDER_RESOLUTION_U, 9);
        sxGLRenderParameteri(SX_RENDER_RESOLUTION_V, 9);
        sxGLDrawTESSEL();
        sxGLDrawTESSEL();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        return;
    }
    GLTrace trace = trace_current_test();
    ASSERT_EQ(trace.failure, "");
    // Each draw starts by saving the pack alignment.
    std::vector<std::vector<std::string>> runs;
    for (const std::string &call : trace.calls) {
        // Calls before the first draw belong to no run. Calls between two draws are added to the
        // earlier one.
        if (call.rfind("glGetIntegerv(pname = GL_PACK_ALIGNMENT", 0) == 0)
            runs.emplace_back();
        if (!runs.empty())
            runs.back().push_back(call);
    }
    ASSERT_EQ(runs.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        // Runs 0 and 2 meet their grid for the first time and fill two buffers, one for the
        // vertices and one for the indices. Runs 1 and 3 must create, map and unmap none.
        const bool first = k % 2 == 0;
        EXPECT_EQ(count_in(runs[k], "glGenBuffers("), first ? 2 : 0) << k;
        EXPECT_EQ(count_in(runs[k], "glMapBuffer("), first ? 2 : 0) << k;
        EXPECT_EQ(count_in(runs[k], "glUnmapBuffer("), first ? 2 : 0) << k;
        EXPECT_EQ(count_in(runs[k], "glBufferData(target = GL_ELEMENT_ARRAY_BUFFER"), first ? 1 : 0) << k;
        // 17 rows give 16 strips and 9 rows give 8, whether or not the buffers were cached.
        EXPECT_EQ(count_in(runs[k], "glDrawRangeElements("), k < 2 ? 16 : 8) << k;
    }
    // The second draw binds the buffers the first one filled.
    auto binds = [](const std::vector<std::string> &calls, const std::string &target) {
        std::vector<std::string> result;
        const std::string prefix = "glBindBuffer(target = " + target + ", buffer = ";
        for (const std::string &call : calls)
            if (call.rfind(prefix, 0) == 0)
                result.push_back(call);
        return result;
    };
    for (int k : {0, 2}) {
        EXPECT_EQ(binds(runs[k], "GL_ELEMENT_ARRAY_BUFFER"), binds(runs[k + 1], "GL_ELEMENT_ARRAY_BUFFER")) << k;
        // This stops the test before the first element of an empty list is read. Only the first
        // vertex buffer binding is compared, whereas the index bindings must agree as a whole.
        ASSERT_FALSE(binds(runs[k], "GL_ARRAY_BUFFER").empty());
        EXPECT_EQ(binds(runs[k], "GL_ARRAY_BUFFER")[0], binds(runs[k + 1], "GL_ARRAY_BUFFER")[0]) << k;
    }
    // The strips of the 9 x 9 grid need an index buffer other than that of the 17 x 17 grid.
    EXPECT_NE(binds(runs[0], "GL_ELEMENT_ARRAY_BUFFER")[0], binds(runs[2], "GL_ELEMENT_ARRAY_BUFFER")[0]);
}

} // namespace
