// sxSample with the OpenGL sampler on Mesa's llvmpipe: the images it draws against those of the
// software sampler, into client memory, buffer objects and textures, offscreen and into the
// host's framebuffer, with the sampling programs and with fixed-function OpenGL; the per-slot
// checks; and the OpenGL state it leaves behind.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/sampling_fixture.h"
#include "support/gl_context.h"
#include "support/gl_render_target.h"
#include "support/shape_meshes.h"

namespace {

// Slots 2 and 3 carry extra attributes of the mesh. Their numbers must differ from the fixture's
// kPositionSlot and kParamSlot, because ImagesMatchTheSoftwareSampler attaches an image to all
// four at once and checks one bit per slot in sampled().
constexpr SXuint kNormalSlot = 2;
constexpr SXuint kMovedSlot = 3;  // positions again, under a sampling transform
// Default width and height of the images made by attach(). The host framebuffer is 64 x 64, so a
// 33 x 33 image leaves pixels outside its rectangle, which the host-drawing checks rely on.
constexpr int kSide = 33;

// The cast accepts any function type, so nothing checks that F belongs to the name passed. A wrong
// pairing in GLCalls would still compile and only go wrong at the call.
template <class F> F gl_function(const char *name) { return reinterpret_cast<F>(HeadlessGL::function(name)); }

// Each pointer is looked up by its default initializer when the struct is constructed. For the
// fixture's member that happens before SetUp creates its HeadlessGL, so HeadlessGL::function is
// called before that context exists.
struct GLCalls {
    PFNGLGENBUFFERSPROC gen_buffers = gl_function<PFNGLGENBUFFERSPROC>("glGenBuffers");
    PFNGLBINDBUFFERPROC bind_buffer = gl_function<PFNGLBINDBUFFERPROC>("glBindBuffer");
    PFNGLBUFFERDATAPROC buffer_data = gl_function<PFNGLBUFFERDATAPROC>("glBufferData");
    PFNGLGETBUFFERSUBDATAPROC read_buffer = gl_function<PFNGLGETBUFFERSUBDATAPROC>("glGetBufferSubData");
    PFNGLDELETEBUFFERSPROC delete_buffers = gl_function<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers");
    PFNGLACTIVETEXTUREPROC active_texture = gl_function<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
    PFNGLCREATESHADERPROC create_shader = gl_function<PFNGLCREATESHADERPROC>("glCreateShader");
    PFNGLSHADERSOURCEPROC shader_source = gl_function<PFNGLSHADERSOURCEPROC>("glShaderSource");
    PFNGLCOMPILESHADERPROC compile_shader = gl_function<PFNGLCOMPILESHADERPROC>("glCompileShader");
    PFNGLCREATEPROGRAMPROC create_program = gl_function<PFNGLCREATEPROGRAMPROC>("glCreateProgram");
    PFNGLATTACHSHADERPROC attach_shader = gl_function<PFNGLATTACHSHADERPROC>("glAttachShader");
    PFNGLLINKPROGRAMPROC link_program = gl_function<PFNGLLINKPROGRAMPROC>("glLinkProgram");
    PFNGLUSEPROGRAMPROC use_program = gl_function<PFNGLUSEPROGRAMPROC>("glUseProgram");
    PFNGLDELETEPROGRAMPROC delete_program = gl_function<PFNGLDELETEPROGRAMPROC>("glDeleteProgram");
    PFNGLDELETESHADERPROC delete_shader = gl_function<PFNGLDELETESHADERPROC>("glDeleteShader");
    PFNGLCLAMPCOLORPROC clamp_color = gl_function<PFNGLCLAMPCOLORPROC>("glClampColor");
    // The EXT entry points take the same arguments as the core ones, which is why the core pointer
    // types fit them.
    PFNGLBINDRENDERBUFFERPROC bind_renderbuffer = gl_function<PFNGLBINDRENDERBUFFERPROC>("glBindRenderbufferEXT");
    PFNGLGENRENDERBUFFERSPROC gen_renderbuffers = gl_function<PFNGLGENRENDERBUFFERSPROC>("glGenRenderbuffersEXT");
    PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers =
        gl_function<PFNGLDELETERENDERBUFFERSPROC>("glDeleteRenderbuffersEXT");
};

enum class Storage { kClient, kBuffer, kTexture };

// Decodes the bits by hand: 1 sign bit, 5 exponent bits, 10 mantissa bits. For example 0xC000 has
// the sign set, exponent 16 and mantissa 0, which gives -(1024 * 2^-9) = -2.
float half_to_float(uint16_t half)
{
    const int exponent = (half >> 10) & 0x1F, mantissa = half & 0x3FF;
    const float sign = half & 0x8000 ? -1.0f : 1.0f;
    // The all-ones exponent stands for infinity with a zero mantissa and for NaN otherwise. NaN
    // has to survive the conversion, because largest_differences turns it into a failure.
    if (exponent == 0x1F)
        return mantissa ? NAN : sign * INFINITY;
    // Zero and the subnormals have no implicit leading one, so the mantissa counts units of 2^-24:
    // 0x0001 is 2^-24 and 0x8000 is -0.
    if (exponent == 0)
        return sign * std::ldexp(static_cast<float>(mantissa), -24);
    // Normal values get the implicit bit 0x400 back. The mantissa is then an integer scaled by
    // 2^10 and the exponent is biased by 15, hence the 25: 0x3C00 gives 1024 * 2^(15 - 25) = 1.
    return sign * std::ldexp(static_cast<float>(mantissa | 0x400), exponent - 25);
}

const char *type_name(SXenum type) { return type == SX_FLOAT ? " float" : type == SX_HALF_FLOAT ? " half" : " byte"; }

const char *storage_name(Storage s)
{
    return s == Storage::kClient ? "client" : s == Storage::kBuffer ? "buffer" : "texture";
}

// An RGBA image of one storage kind and type, its texels read back as floats in [0, 1] for
// bytes.
struct TestImage {
    // Set by create() and used later by texels() and destroy(), so the GLCalls passed in must
    // outlive the image.
    const GLCalls *calls = nullptr;
    Storage storage = Storage::kClient;
    SXenum type = SX_FLOAT;
    int width = 0, height = 0;
    SXuint id = 0;
    // Backs a client image. The library is given the address of these bytes, so the vector may be
    // overwritten in place but not resized. Moving the TestImage keeps the address, since a moved
    // vector hands over its allocation.
    std::vector<unsigned char> client;
    GLuint texture = 0, buffer = 0;

    // Bytes of one RGBA texel, that is four components of 4, 2 or 1 bytes. A 33 x 33 float image
    // thus takes 33 * 33 * 16 = 17424 bytes.
    int texel_size() const { return type == SX_FLOAT ? 16 : type == SX_HALF_FLOAT ? 8 : 4; }
    GLenum internal_format() const
    {
        return type == SX_FLOAT ? GL_RGBA32F : type == SX_HALF_FLOAT ? GL_RGBA16F : GL_RGBA8;
    }
    size_t bytes() const { return static_cast<size_t>(width) * height * texel_size(); }

    // Allocates storage of the chosen kind, fills every byte with the fill value and registers it
    // with a new sx image. The fill shows what the sampler left alone: 0 reads as 0.0 in each
    // type, and 0xFF makes every float a NaN.
    void create(const GLCalls &gl, Storage s, SXenum t, int w, int h, unsigned char fill = 0)
    {
        calls = &gl, storage = s, type = t, width = w, height = h;
        std::vector<unsigned char> initial(bytes(), fill);
        id = sxGenImage();
        // The image stays bound when create() returns. SubImagesReceiveTheirRectangleOnly depends
        // on that when it calls sxSubImage right afterwards.
        sxBindImage(id);
        switch (storage) {
        case Storage::kClient:
            client = initial;
            sxImageExternalData(w, h, 4, type, client.data());
            break;
        case Storage::kBuffer:
            gl.gen_buffers(1, &buffer);
            gl.bind_buffer(GL_ARRAY_BUFFER, buffer);
            gl.buffer_data(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes()), initial.data(), GL_STATIC_DRAW);
            // Unbinding leaves no trace of the test's own upload, so a later draw or attribute
            // call does not pick up this buffer by accident.
            gl.bind_buffer(GL_ARRAY_BUFFER, 0);
            sxImageGLBufferData(w, h, 4, type, buffer);
            break;
        case Storage::kTexture:
            glGenTextures(1, &texture);
            glBindTexture(GL_TEXTURE_2D, texture);
            // The sx type is handed to OpenGL unchanged here and in texels(), so SX_FLOAT,
            // SX_HALF_FLOAT and SX_UNSIGNED_BYTE must have the values of their GL counterparts.
            glTexImage2D(GL_TEXTURE_2D, 0, internal_format(), w, h, 0, GL_RGBA, type, initial.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            sxImageGLTextureData(w, h, 4, type, texture);
            break;
        }
    }
    // Fetches the raw bytes from wherever the image lives, then converts them to four floats per
    // texel, row by row. The OpenGL branches change the array buffer or 2D texture binding and
    // reset it to 0, so call this outside any before-and-after comparison of state.
    std::vector<float> texels() const
    {
        std::vector<unsigned char> raw(bytes());
        if (storage == Storage::kClient) {
            raw = client;
        } else if (storage == Storage::kBuffer) {
            calls->bind_buffer(GL_ARRAY_BUFFER, buffer);
            calls->read_buffer(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(raw.size()), raw.data());
            calls->bind_buffer(GL_ARRAY_BUFFER, 0);
        } else {
            glBindTexture(GL_TEXTURE_2D, texture);
            // The pointer is taken as a client address only while no pixel-pack buffer is bound.
            // Rows need no padding under the default pack alignment of 4, because an RGBA texel is
            // at least 4 bytes in each type.
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, type, raw.data());
            glBindTexture(GL_TEXTURE_2D, 0);
        }
        std::vector<float> values(static_cast<size_t>(width) * height * 4);
        if (type == SX_FLOAT) {
            std::memcpy(values.data(), raw.data(), raw.size());
        } else if (type == SX_HALF_FLOAT) {
            for (size_t i = 0; i < values.size(); ++i) {
                // Copied through memcpy because the bytes are not objects of type uint16_t, and
                // reading them through a cast pointer would break the aliasing rules.
                uint16_t half;
                std::memcpy(&half, &raw[2 * i], sizeof half);
                values[i] = half_to_float(half);
            }
        } else {
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = raw[i] / 255.0f;
        }
        return values;
    }
    void destroy()
    {
        // The sx image goes first, so the library no longer refers to the buffer or texture when
        // OpenGL deletes it.
        sxDeleteImage(id);
        if (buffer)
            calls->delete_buffers(1, &buffer);
        if (texture)
            glDeleteTextures(1, &texture);
        // Clearing the names makes a second destroy() skip the OpenGL deletions.
        buffer = texture = 0;
    }
};

// Largest differences of two images of the same size, over the interior texels and over the
// border texels, and the texels a (the reference) left unwritten, which are not compared.
struct Differences {
    float interior = 0.0f;
    float border = 0.0f;
    int undefined = 0;
};

// Compares component by component and keeps the maximum separately for the outermost ring of
// texels and the rest. In a 33 x 33 image the interior is 31 x 31. Both vectors must hold 4 * w *
// h floats.
Differences largest_differences(const std::vector<float> &a, const std::vector<float> &b, int w, int h,
                                bool skip_undefined = false)
{
    Differences largest;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const size_t i = 4 * (static_cast<size_t>(y) * w + x) + c;
                // Only the reference is tested for NaN. A NaN in b at a texel the reference did
                // write still counts as a difference.
                if (skip_undefined && std::isnan(a[i])) {
                    // Counts texels rather than components: the sum grows only at component 0,
                    // while the other three are merely skipped.
                    largest.undefined += c == 0;
                    continue;
                }
                const float d = std::fabs(a[i] - b[i]);
                float &kept = x == 0 || y == 0 || x == w - 1 || y == h - 1 ? largest.border : largest.interior;
                // Written as a negation because every comparison with NaN is false. A NaN
                // difference therefore enters the branch and is stored as INFINITY, which no later
                // value replaces and no tolerance accepts. With d > kept it would go unnoticed.
                if (!(d <= kept))
                    kept = std::isnan(d) ? INFINITY : d;
            }
    return largest;
}

// Adds an OpenGL context, a host framebuffer and a list of images to the sampling fixture. A test
// prepares a mesh, draws reference images with use_software(), switches with use_opengl(),
// attaches new images to the same slots and compares the two sets. TearDown deletes what is in
// images, so tests need not.
struct OpenGLSampling : SamplingFixture {
    HeadlessGL *gl = nullptr;
    GLCalls calls;
    std::unique_ptr<RenderTarget> host;  // the host's framebuffer
    // Members rather than locals of prepare_dome(), since sxAttribPointer is given their addresses
    // and the arrays should outlive that function.
    std::vector<float> normals, moved_positions;
    GLuint source = 0;  // the texture a textured slot reads
    std::vector<TestImage> images;

    void SetUp() override
    {
        // The context comes before everything else: the base fixture's SetUp and the render target
        // follow it, and the assertion stops here if it could not be made.
        gl = new HeadlessGL();
        ASSERT_EQ(gl->failure(), "");
        SamplingFixture::SetUp();
        host = std::make_unique<RenderTarget>(64, 64, true);
        ASSERT_TRUE(host->complete());
        host->clear(0.1f, 0.2f, 0.3f, 0.4f);
    }
    void TearDown() override
    {
        // Images are destroyed while both the library and the context still exist, because
        // destroy() calls into each of them.
        for (TestImage &image : images)
            image.destroy();
        SamplingFixture::TearDown();  // releases the library's OpenGL objects while current
        // In tests that set no source the name is still 0, which glDeleteTextures ignores.
        glDeleteTextures(1, &source);
        // The render target owns OpenGL objects, so it must go before the context is deleted on
        // the next line.
        host.reset();
        delete gl;
    }

    // An irregular dome in random vertex order with normals of varying length in slot 2 and its
    // positions again in slot 3, parameterized onto the square.
    void prepare_dome(int n = 10)
    {
        TestMesh dome = make_grid(n, n);
        for (size_t v = 0; v < dome.positions.size(); v += 3) {
            float x = dome.positions[v] - 0.5f, y = dome.positions[v + 1] - 0.5f;
            // A paraboloid: the height is 0.3 at x = y = 0 and falls to 0.3 - 0.6 * 0.5 = 0 at x =
            // y = 0.5.
            dome.positions[v + 2] = 0.3f - 0.6f * (x * x + y * y);
        }
        Irregularity irregular;
        irregular.seed = 11;
        // The mesh is made irregular before the normals and the copied positions are derived, so
        // that both arrays follow the final vertex order. Deriving them earlier would pair values
        // with the wrong vertices.
        make_irregular(dome, irregular);
        normals.clear();
        for (size_t v = 0; v < dome.positions.size(); v += 3) {
            float x = dome.positions[v] - 0.5f, y = dome.positions[v + 1] - 0.5f;
            // The surface z = 0.3 - 0.6 (x^2 + y^2) has the normal (1.2x, 1.2y, 1), here scaled by
            // a factor that varies over the dome. For x and y within 0.5 of the centre the factor
            // runs from 0.25 to 1.75, so it never flips a normal, and the normalized sampling mode
            // has real work to do.
            float length = 1.0f + x + 0.5f * y;
            normals.insert(normals.end(), {1.2f * x * length, 1.2f * y * length, length});
        }
        moved_positions = dome.positions;
        sxAttribPointer(kNormalSlot, 3, SX_FALSE, 0, normals.data());
        sxEnableAttribArray(kNormalSlot);
        sxAttribPointer(kMovedSlot, 3, SX_FALSE, 0, moved_positions.data());
        sxEnableAttribArray(kMovedSlot);
        // The extra attributes are specified and enabled before prepare() is called with the mesh.
        // Keep that order when adding a slot, as EveryKindOfAttributeMatches does too.
        prepare(dome);
        sxAttribSamplerParameteri(kNormalSlot, SX_SAMPLING_MODE, SX_SAMPLE_NORMALIZED);
        // Read column by column as in OpenGL, this halves a position and adds 0.25 to each
        // coordinate: 0 becomes 0.25 and 1 becomes 0.75. The results stay within the range a byte
        // image can hold.
        const float transform[16] = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.25f, 0.25f, 0.25f, 1};
        sxAttribSamplerParameterfv(kMovedSlot, SX_SAMPLING_TRANSFORM, transform);
        source = smooth_texture();
        // The slot now looks its interpolated coordinates up in the texture instead of storing
        // them, so its results carry the precision of a byte texture even in float images.
        sxAttribSamplerParameteri(kParamSlot, SX_SAMPLING_MODE, SX_SAMPLE_TEXTURED);
        sxAttribSamplerParameteri(kParamSlot, SX_GL_SAMPLE_TEXTURE, static_cast<SXint>(source));
    }
    // 32 x 32 RGBA bytes varying smoothly, filtered linearly.
    static GLuint smooth_texture()
    {
        std::vector<unsigned char> texels;
        // Each value fits a byte: 8 * x reaches 248, 255 - 8 * y goes down to 7, and the sine term
        // stays between 28 and 228.
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                texels.insert(texels.end(), {static_cast<unsigned char>(8 * x), static_cast<unsigned char>(255 - 8 * y),
                                             static_cast<unsigned char>(128 + 100 * std::sin(0.2 * (x + y))), 200});
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 32, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        // The default minification filter needs mipmaps. With only level 0 defined the texture
        // would be incomplete and lookups would not return its texels.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        // The default wrap mode repeats, and linear filtering at coordinate 0 or 1 would then
        // blend in texels from the opposite edge.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        return name;
    }
    // Creates an image, appends it to images and assigns it to the slot, replacing the image that
    // was there. Older images stay in the list with their contents, which is how reference and
    // result can be compared afterwards.
    TestImage &attach(SXuint slot, Storage storage, SXenum type, int w = kSide, int h = kSide)
    {
        // Keeps the returned reference valid as long as the list has at most 256 entries.
        // ImagesMatchTheSoftwareSampler goes beyond that, with 36 combinations of 8 images making
        // 288, and so it addresses images by index instead of holding references.
        images.reserve(256);
        images.emplace_back();
        TestImage &image = images.back();
        image.create(calls, storage, type, w, h);
        sxAttribImage(slot, image.id);
        return image;
    }
    // The two flags pick one of four paths: program or fixed function, and offscreen or into the
    // host's framebuffer. They stay set when use_software() is called, which changes the sampler
    // alone.
    void use_opengl(bool shader, bool offscreen)
    {
        sxSamplerParameteri(SX_SAMPLER, SX_SAMPLER_OPENGL);
        sxSamplerParameterb(SX_SAMPLER_USE_SHADER, shader ? SX_TRUE : SX_FALSE);
        sxSamplerParameterb(SX_SAMPLER_USE_RENDER_TO_TEXTURE, offscreen ? SX_TRUE : SX_FALSE);
    }
    void use_software() { sxSamplerParameteri(SX_SAMPLER, SX_SAMPLER_SOFTWARE); }
    void host_pixel(int x, int y, float rgba[4]) { host->pixel(x, y, rgba); }
};

constexpr SXuint kComparedSlots[4] = {kPositionSlot, kNormalSlot, kMovedSlot, kParamSlot};

// Both samplers interpolate the same triangles at the same texel centres: the images agree to
// within one unit of a byte image (or of the byte texture a textured slot reads), or a small
// fraction of the values' range in float and half-float images. Fixed-function normalization looks the
// direction up in a 64 x 64 cube map, which costs a little more. On the border OpenGL draws the
// patch's boundary as lines, and the texel nearest a boundary vertex that is not on a texel
// centre takes its value from the segment beyond the vertex: where an attribute bends there,
// as normals on a dome do, the float images differ a little more.
TEST_F(OpenGLSampling, ImagesMatchTheSoftwareSampler)
{
    // Runs 4 paths x 3 storages x 3 types. Each combination draws its own software reference in
    // the same type, so the loss of a byte or half-float format is present on both sides of the
    // comparison.
    prepare_dome();
    struct Path {
        bool shader, offscreen;
    };
    const Path paths[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    const Storage storages[] = {Storage::kClient, Storage::kBuffer, Storage::kTexture};
    for (const Path &path : paths)
        for (Storage storage : storages)
            for (SXenum type : {SX_UNSIGNED_BYTE, SX_HALF_FLOAT, SX_FLOAT}) {
                const std::string label = std::string(storage_name(storage)) + type_name(type) +
                                          (path.shader ? " shader" : " fixed") +
                                          (path.offscreen ? " offscreen" : " host");
                std::vector<std::vector<float>> reference;
                use_software();
                for (SXuint slot : kComparedSlots)
                    attach(slot, Storage::kClient, type);
                sxSample();
                ASSERT_SX_ERROR(SX_NO_ERROR) << label;
                // The last four entries of images are the ones just attached, in the order of
                // kComparedSlots. Their texels are copied out before more images are appended.
                for (size_t i = 0; i < 4; ++i)
                    reference.push_back(images[images.size() - 4 + i].texels());

                use_opengl(path.shader, path.offscreen);
                // Index of the first OpenGL image. It stays correct when the vector grows during
                // the attach calls below, where a reference might not.
                size_t first = images.size();
                for (SXuint slot : kComparedSlots)
                    attach(slot, storage, type);
                // Gives the pixel checks at the end of the loop a known colour to look for, since
                // an earlier pass may have drawn into this framebuffer.
                host->clear(0.1f, 0.2f, 0.3f, 0.4f);
                sxSample();
                if (storage == Storage::kTexture && type != SX_UNSIGNED_BYTE && !path.offscreen) {
                    // Float textures are only rendered into directly.
                    EXPECT_SX_ERROR(SX_UNSUPPORTED_OPERATION) << label;
                    EXPECT_EQ(sampled(), 0) << label;
                    // The refused combination has no images to compare. The error was consumed by
                    // the check above, and the next pass attaches new images to all four slots.
                    continue;
                }
                EXPECT_SX_ERROR(SX_NO_ERROR) << label;
                EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << label;
                // sampled() holds one bit per slot that was drawn, so equality also rules out
                // extra slots.
                EXPECT_EQ(sampled(), (1 << kPositionSlot) | (1 << kNormalSlot) | (1 << kMovedSlot) | (1 << kParamSlot))
                    << label;
                for (size_t i = 0; i < 4; ++i) {
                    const SXuint slot = kComparedSlots[i];
                    // The parameter slot is treated like a byte image in every type, because the
                    // texture it reads has 8-bit texels and filtering precision follows from that.
                    const bool byte_units = type == SX_UNSIGNED_BYTE || slot == kParamSlot;
                    // The software sampler stores halves rounded toward zero, OpenGL to nearest.
                    const float half_unit = type == SX_HALF_FLOAT ? 1.0f / 1024 : 0.0f;
                    // For a half-float image of the textured slot this is 1/255 + 1/1024, about
                    // 0.0049: one byte unit plus one step of a half between 1 and 2. Other float
                    // and half-float images get 0.002.
                    float tolerance = byte_units ? 1.0f / 255 + 1e-6f + half_unit : 2e-3f;
                    if (slot == kNormalSlot && !path.shader)
                        tolerance = byte_units ? 2.0f / 255 + 1e-6f + half_unit : 6e-3f;
                    // Applies to both the shader and the fixed path, and only to normals that are
                    // not in bytes. All other slots must meet the interior tolerance on the border
                    // as well.
                    const float border_tolerance = slot == kNormalSlot && !byte_units ? 1e-2f : tolerance;
                    Differences d = largest_differences(reference[i], images[first + i].texels(), kSide, kSide);
                    EXPECT_LE(d.interior, tolerance) << label << " slot " << slot;
                    EXPECT_LE(d.border, border_tolerance) << label << " slot " << slot;
                }
                // Drawing offscreen leaves the host's pixels alone; drawing into its framebuffer
                // overwrites the viewport only.
                float rgba[4];
                // The pixel (38, 38) lies outside the 33 x 33 rectangle, so it must keep the clear
                // colour on every path.
                host_pixel(kSide + 5, kSide + 5, rgba);
                EXPECT_FLOAT_EQ(rgba[2], 0.3f) << label;
                host_pixel(5, 5, rgba);
                // Inside the rectangle the two kinds of path must differ: the blue value is still
                // 0.3 after offscreen drawing and has to have changed after drawing into the
                // host's framebuffer.
                EXPECT_EQ(rgba[2] == 0.3f, path.offscreen) << label;
            }
}

// Generic attributes of one, two and four values, the parameter coordinates and the stretch
// as they are, and a lookup into a cube map, through both kinds of drawing.
TEST_F(OpenGLSampling, EveryKindOfAttributeMatches)
{
    TestMesh dome = make_grid(8, 8);
    Irregularity irregular;
    irregular.seed = 5;
    make_irregular(dome, irregular);
    std::vector<float> ones, twos, fours, directions;
    for (size_t v = 0; v < dome.positions.size(); v += 3) {
        const float x = dome.positions[v], y = dome.positions[v + 1];
        ones.push_back(0.2f + 0.5f * x * y);
        twos.insert(twos.end(), {x, 0.8f - 0.5f * y});
        fours.insert(fours.end(), {0.5f * x, 0.5f + 0.4f * y, x * y, 0.3f + 0.2f * x});
        // With z fixed at 0.7 and x and y at most 0.5 from the centre, z is the largest component
        // and each lookup lands on the +Z face. The samplers are thus not compared across cube
        // edges, where filtering may differ.
        directions.insert(directions.end(), {x - 0.5f, y - 0.5f, 0.7f});
    }
    const SXuint one_slot = 4, two_slot = 5, four_slot = 6, cube_slot = 7, stretch_slot = 15;
    sxAttribPointer(one_slot, 1, SX_FALSE, 0, ones.data());
    sxAttribPointer(two_slot, 2, SX_FALSE, 0, twos.data());
    sxAttribPointer(four_slot, 4, SX_FALSE, 0, fours.data());
    sxAttribPointer(cube_slot, 3, SX_FALSE, 0, directions.data());
    for (SXuint slot : {one_slot, two_slot, four_slot, cube_slot})
        sxEnableAttribArray(slot);
    prepare(dome);
    // The stretch is computed on the finished mesh, hence after prepare(). No attribute pointer is
    // set for slot 15; its values come from this call.
    sxComputeParamStretch(SX_RMS_GEOMETRIC_STRETCH);
    ASSERT_SX_ERROR(SX_NO_ERROR);

    // A cube map whose faces hold smooth ramps in the colour of their axis.
    glGenTextures(1, &source);
    glBindTexture(GL_TEXTURE_CUBE_MAP, source);
    for (int face = 0; face < 6; ++face) {
        std::vector<float> texels;
        // Red identifies the face and green and blue ramp across it, so a wrong face or swapped
        // coordinates would show. The +Z face is index 4 and has red 4 / 5 = 0.8.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                texels.insert(texels.end(), {face / 5.0f, x / 15.0f, y / 15.0f, 1.0f});
        glTexImage2D(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face), 0, GL_RGBA32F, 16, 16, 0, GL_RGBA,
                     GL_FLOAT, texels.data());
    }
    // As with the 2D texture, there is only level 0, so a filter without mipmaps must be set for
    // the cube map to be complete.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    sxAttribSamplerParameteri(cube_slot, SX_SAMPLING_MODE, SX_SAMPLE_TEXTURED);
    // The value 4 selects the cube map lookup here; the 2D sources elsewhere in these tests use 2.
    sxAttribSamplerParameteri(cube_slot, SX_TEXTURE_DIMENSION, 4);
    sxAttribSamplerParameteri(cube_slot, SX_GL_SAMPLE_TEXTURE, static_cast<SXint>(source));

    const SXuint slots[] = {one_slot, two_slot, four_slot, cube_slot, kParamSlot, stretch_slot};
    SXint all = 0;
    for (SXuint slot : slots)
        all |= 1 << slot;
    use_software();
    for (SXuint slot : slots)
        attach(slot, Storage::kClient, SX_FLOAT);
    sxSample();
    ASSERT_SX_ERROR(SX_NO_ERROR);
    ASSERT_EQ(sampled(), all);
    std::vector<std::vector<float>> reference;
    // Indexing from 0 works because these six are the first images the test attaches.
    for (size_t i = 0; i < 6; ++i)
        reference.push_back(images[i].texels());
    for (bool shader : {true, false}) {
        use_opengl(shader, true);
        const size_t first = images.size();
        for (SXuint slot : slots)
            attach(slot, Storage::kClient, SX_FLOAT);
        sxSample();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        EXPECT_EQ(sampled(), all);
        for (size_t i = 0; i < 6; ++i) {
            // The stretch bends at every vertex, so the border texels next to one differ more.
            const float border_tolerance = slots[i] == stretch_slot ? 0.05f : 2e-3f;
            Differences d = largest_differences(reference[i], images[first + i].texels(), kSide, kSide);
            EXPECT_LE(d.interior, 2e-3f) << (shader ? "shader" : "fixed") << " slot " << slots[i];
            EXPECT_LE(d.border, border_tolerance) << (shader ? "shader" : "fixed") << " slot " << slots[i];
        }
    }
}

// Rectangles of larger images: only the sub-image is written, at the sub-image's origin and with
// the image's row pitch. The patch is flat, so the positions have no bend at boundary vertices
// and the border agrees as closely as the interior.
TEST_F(OpenGLSampling, SubImagesReceiveTheirRectangleOnly)
{
    prepare(make_grid(6, 6));
    use_software();
    TestImage &reference = attach(kPositionSlot, Storage::kClient, SX_FLOAT, 16, 16);
    sxSample();
    ASSERT_SX_ERROR(SX_NO_ERROR);
    // Copied out now, since the comparison below runs after other images have been made.
    const std::vector<float> want = reference.texels();
    for (bool offscreen : {true, false})
        for (Storage storage : {Storage::kClient, Storage::kBuffer, Storage::kTexture}) {
            if (storage == Storage::kTexture && !offscreen)
                continue;  // float textures need offscreen drawing
            const std::string label = std::string(storage_name(storage)) + (offscreen ? " offscreen" : " host");
            use_opengl(true, offscreen);
            // Built by hand instead of through attach(), because the NaN fill and the sxSubImage
            // call must come before the image is assigned to the slot.
            images.emplace_back();
            TestImage &image = images.back();
            image.create(calls, storage, SX_FLOAT, 64, 24, 0xFF);  // every float a NaN
            sxSubImage(8, 4, 16, 16);
            sxAttribImage(kPositionSlot, image.id);
            sxSample();
            EXPECT_SX_ERROR(SX_NO_ERROR) << label;
            EXPECT_EQ(sampled(), 1 << kPositionSlot) << label;
            const std::vector<float> got = image.texels();
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 64; ++x) {
                    // The rectangle with origin (8, 4) and size 16 x 16 covers columns 8 to 23 and
                    // rows 4 to 19.
                    const bool inside = x >= 8 && x < 24 && y >= 4 && y < 20;
                    const float *texel = &got[4 * (static_cast<size_t>(y) * 64 + x)];
                    if (!inside) {
                        EXPECT_TRUE(std::isnan(texel[0])) << label << " " << x << "," << y;
                        continue;
                    }
                    // Shifts back by the origin: texel (8, 4) of the large image is compared with
                    // (0, 0) of the 16 x 16 reference, and (23, 19) with (15, 15).
                    const float *expected = &want[4 * (static_cast<size_t>(y - 4) * 16 + x - 8)];
                    for (int c = 0; c < 4; ++c)
                        EXPECT_NEAR(texel[c], expected[c], 2e-3f) << label << " " << x << "," << y << " " << c;
                }
        }
}

// A slot that cannot be sampled reports its error and is left out; the other slot is sampled.
TEST_F(OpenGLSampling, SlotsThatCannotBeSampledReportAndTheOthersGoOn)
{
    prepare_dome(6);
    for (SXuint slot : {kNormalSlot, kMovedSlot, kParamSlot})
        sxAttribImage(slot, 0);
    // Undoes the textured mode set by prepare_dome(), so that each case starts from a mode it
    // chooses itself.
    sxAttribSamplerParameteri(kParamSlot, SX_SAMPLING_MODE, SX_SAMPLE_DEFAULT);
    GLuint small_buffer = 0;
    calls.gen_buffers(1, &small_buffer);
    calls.bind_buffer(GL_ARRAY_BUFFER, small_buffer);
    // Holds 100 bytes, while a 9 x 9 RGBA float image needs 9 * 9 * 16 = 1296.
    calls.buffer_data(GL_ARRAY_BUFFER, 100, nullptr, GL_STATIC_DRAW);
    calls.bind_buffer(GL_ARRAY_BUFFER, 0);
    GLuint rgba = 0;
    glGenTextures(1, &rgba);
    glBindTexture(GL_TEXTURE_2D, rgba);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    struct Case {
        const char *name;
        std::function<void(SXuint image)> make;  // gives the image in kParamSlot its storage
        SXenum mode;
        SXint dimension;
        GLuint sample_texture;
        SXenum error;
    };
    // Four cases have unusable image storage and two have an unusable source texture. The name
    // 4321 stands for an object that was never generated.
    const Case cases[] = {
        {"no storage", [](SXuint) {}, SX_SAMPLE_DEFAULT, 2, 0, SX_INVALID_OPERATION},
        {"texture name of no texture", [](SXuint) { sxImageGLTextureData(9, 9, 4, SX_FLOAT, 4321); },
         SX_SAMPLE_DEFAULT, 2, 0, SX_INVALID_OPERATION},
        {"buffer name of no buffer", [](SXuint) { sxImageGLBufferData(9, 9, 4, SX_FLOAT, 4321); }, SX_SAMPLE_DEFAULT,
         2, 0, SX_INVALID_OPERATION},
        {"buffer smaller than the image", [&](SXuint) { sxImageGLBufferData(9, 9, 4, SX_FLOAT, small_buffer); },
         SX_SAMPLE_DEFAULT, 2, 0, SX_INVALID_OPERATION},
        {"source of no texture", [&](SXuint) {}, SX_SAMPLE_TEXTURED, 2, 4321, SX_INVALID_OPERATION},
        {"source of dimension 0", [&](SXuint) {}, SX_SAMPLE_TEXTURED, 0, rgba, SX_INVALID_OPERATION},
    };
    for (const Case &c : cases) {
        use_opengl(true, true);
        std::vector<float> client(9 * 9 * 4, NAN);
        SXuint image = sxGenImage();
        sxBindImage(image);
        // The textured cases get valid client memory, so the source texture is the one thing left
        // to refuse. The others receive their storage from make().
        if (c.mode == SX_SAMPLE_TEXTURED)
            sxImageExternalData(9, 9, 4, SX_FLOAT, client.data());
        c.make(image);
        sxAttribImage(kParamSlot, image);
        sxAttribSamplerParameteri(kParamSlot, SX_SAMPLING_MODE, c.mode);
        sxAttribSamplerParameteri(kParamSlot, SX_TEXTURE_DIMENSION, c.dimension);
        sxAttribSamplerParameteri(kParamSlot, SX_GL_SAMPLE_TEXTURE, static_cast<SXint>(c.sample_texture));
        TestImage &position = attach(kPositionSlot, Storage::kClient, SX_FLOAT, 9, 9);
        sxSample();
        EXPECT_SX_ERROR(c.error) << c.name;
        EXPECT_EQ(sampled(), 1 << kPositionSlot) << c.name;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name;
        const std::vector<float> written = position.texels();
        // The image starts out as zeros and positions have three components, so an alpha of 1 in
        // the first and last texel can only come from drawing.
        EXPECT_EQ(written[3], 1.0f) << c.name;  // the position slot was drawn
        EXPECT_EQ(written[written.size() - 1], 1.0f) << c.name;
        EXPECT_TRUE(std::isnan(client[0])) << c.name;  // the refused slot was not
        // Detached and deleted before client goes out of scope at the end of the loop body,
        // because the library was given its address.
        sxAttribImage(kParamSlot, 0);
        sxDeleteImage(image);
    }
    // An attribute the mesh does not carry is left out without an error.
    SXuint lonely = sxGenImage();
    sxBindImage(lonely);
    std::vector<float> client(9 * 9 * 4, NAN);
    sxImageExternalData(9, 9, 4, SX_FLOAT, client.data());
    // Slot 9 is not enabled by prepare_dome(). The position image of the last case is still
    // attached, which is why its bit is expected below.
    sxAttribImage(9, lonely);
    sxSample();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(sampled(), 1 << kPositionSlot);
    EXPECT_TRUE(std::isnan(client[0]));
    calls.delete_buffers(1, &small_buffer);
    glDeleteTextures(1, &rgba);
}

// Every piece of OpenGL state the sampler touches, by name, with the units it lives on.
std::vector<std::pair<std::string, double>> host_state(const GLCalls &calls)
{
    // Entries are appended in a fixed order, so two snapshots can be compared index by index, with
    // the name serving for the failure message. A double holds each integer and float queried here
    // exactly, which allows a comparison without tolerance.
    std::vector<std::pair<std::string, double>> state;
    auto integers = [&state](const char *name, GLenum pname, int count) {
        // Sixteen values fit the largest query, a 4 x 4 matrix. They start at zero, so a component
        // the query does not write compares equal in both snapshots.
        GLint values[16] = {};
        glGetIntegerv(pname, values);
        for (int i = 0; i < count; ++i)
            state.emplace_back(std::string(name) + "[" + std::to_string(i) + "]", values[i]);
    };
    auto floats = [&state](const char *name, GLenum pname, int count) {
        GLfloat values[16] = {};
        glGetFloatv(pname, values);
        for (int i = 0; i < count; ++i)
            state.emplace_back(std::string(name) + "[" + std::to_string(i) + "]", values[i]);
    };
    auto enabled = [&state](const char *name, GLenum cap) { state.emplace_back(name, glIsEnabled(cap)); };
    integers("framebuffer", GL_FRAMEBUFFER_BINDING, 1);
    integers("renderbuffer", GL_RENDERBUFFER_BINDING, 1);
    integers("program", GL_CURRENT_PROGRAM, 1);
    integers("active texture", GL_ACTIVE_TEXTURE, 1);
    integers("array buffer", GL_ARRAY_BUFFER_BINDING, 1);
    integers("pack buffer", GL_PIXEL_PACK_BUFFER_BINDING, 1);
    integers("unpack buffer", GL_PIXEL_UNPACK_BUFFER_BINDING, 1);
    integers("pack alignment", GL_PACK_ALIGNMENT, 1);
    integers("pack row length", GL_PACK_ROW_LENGTH, 1);
    integers("pack skip pixels", GL_PACK_SKIP_PIXELS, 1);
    integers("unpack alignment", GL_UNPACK_ALIGNMENT, 1);
    integers("unpack row length", GL_UNPACK_ROW_LENGTH, 1);
    integers("viewport", GL_VIEWPORT, 4);
    integers("matrix mode", GL_MATRIX_MODE, 1);
    integers("modelview depth", GL_MODELVIEW_STACK_DEPTH, 1);
    integers("projection depth", GL_PROJECTION_STACK_DEPTH, 1);
    floats("modelview", GL_MODELVIEW_MATRIX, 16);
    floats("projection", GL_PROJECTION_MATRIX, 16);
    floats("colour", GL_CURRENT_COLOR, 4);
    floats("texture coordinates", GL_CURRENT_TEXTURE_COORDS, 4);
    integers("shade model", GL_SHADE_MODEL, 1);
    integers("polygon mode", GL_POLYGON_MODE, 2);
    integers("colour mask", GL_COLOR_WRITEMASK, 4);
    integers("draw buffer", GL_DRAW_BUFFER, 1);
    integers("read buffer", GL_READ_BUFFER, 1);
    integers("clamp vertex colour", GL_CLAMP_VERTEX_COLOR, 1);
    integers("clamp fragment colour", GL_CLAMP_FRAGMENT_COLOR, 1);
    integers("clamp read colour", GL_CLAMP_READ_COLOR, 1);
    floats("line width", GL_LINE_WIDTH, 1);
    floats("point size", GL_POINT_SIZE, 1);
    for (auto [name, cap] : {std::pair<const char *, GLenum>{"depth test", GL_DEPTH_TEST}, {"lighting", GL_LIGHTING},
                             {"scissor test", GL_SCISSOR_TEST}, {"cull face", GL_CULL_FACE}, {"blend", GL_BLEND},
                             {"fog", GL_FOG}, {"alpha test", GL_ALPHA_TEST}, {"stencil test", GL_STENCIL_TEST}})
        enabled(name, cap);
    // The loop below selects other texture units to query them. The host's active unit is
    // remembered here and restored before returning, otherwise taking the snapshot would itself
    // change the state being compared.
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (int unit = 0; unit < 3; ++unit) {
        calls.active_texture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        const std::string on = " on unit " + std::to_string(unit);
        for (auto [name, binding] : {std::pair<const char *, GLenum>{"1D", GL_TEXTURE_BINDING_1D},
                                     {"2D", GL_TEXTURE_BINDING_2D},
                                     {"3D", GL_TEXTURE_BINDING_3D},
                                     {"cube", GL_TEXTURE_BINDING_CUBE_MAP}}) {
            GLint value = 0;
            glGetIntegerv(binding, &value);
            state.emplace_back(name + on, value);
        }
        // These enables, like the environment mode and the texture matrix below, belong to the
        // active unit, so they are read once per unit.
        for (auto [name, cap] : {std::pair<const char *, GLenum>{"1D enabled", GL_TEXTURE_1D},
                                 {"2D enabled", GL_TEXTURE_2D},
                                 {"3D enabled", GL_TEXTURE_3D},
                                 {"cube enabled", GL_TEXTURE_CUBE_MAP},
                                 {"s generation", GL_TEXTURE_GEN_S}})
            enabled((name + on).c_str(), cap);
        GLint env = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
        state.emplace_back("environment" + on, env);
        floats(("texture matrix" + on).c_str(), GL_TEXTURE_MATRIX, 16);
        integers(("texture depth" + on).c_str(), GL_TEXTURE_STACK_DEPTH, 1);
    }
    calls.active_texture(static_cast<GLenum>(active));
    return state;
}

// A host whose OpenGL state is set to anything but the defaults, and would spoil the images if
// the sampler drew under it: the images still match the software sampler's, and every piece of
// state is as before afterwards, on every path.
TEST_F(OpenGLSampling, HostStateIsLeftAsItWasAndDoesNotReachTheImages)
{
    prepare_dome();
    // Leaves three slots in play: positions, normalized normals and the textured parameter
    // coordinates.
    sxAttribImage(kMovedSlot, 0);
    use_software();
    for (SXuint slot : {kPositionSlot, kNormalSlot, kParamSlot})
        attach(slot, Storage::kClient, SX_FLOAT);
    sxSample();
    ASSERT_SX_ERROR(SX_NO_ERROR);
    std::vector<std::vector<float>> reference;
    for (size_t i = 0; i < 3; ++i)
        reference.push_back(images[i].texels());

    // The host's objects: a renderbuffer, a program, textures of every kind on units 0 and 2,
    // a pixel-pack buffer.
    GLuint renderbuffer = 0, pack_buffer = 0, host_textures[5] = {};
    calls.gen_renderbuffers(1, &renderbuffer);
    calls.gen_buffers(1, &pack_buffer);
    // Reserves names only. The first bind fixes the kind of each texture, so an entry must be
    // bound to the same target on every pass: 0 is 1D, 1 is 3D, 2 is a cube map, 3 and 4 are 2D.
    glGenTextures(5, host_textures);
    const char *vertex = "void main() { gl_Position = gl_Vertex; }";
    // Paints everything magenta and ignores all attributes, so drawing under the host's program
    // would be plain to see in the images.
    const char *fragment = "void main() { gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }";
    GLuint shaders[2] = {calls.create_shader(GL_VERTEX_SHADER), calls.create_shader(GL_FRAGMENT_SHADER)};
    calls.shader_source(shaders[0], 1, &vertex, nullptr);
    calls.shader_source(shaders[1], 1, &fragment, nullptr);
    GLuint program = calls.create_program();
    for (GLuint shader : shaders) {
        calls.compile_shader(shader);
        calls.attach_shader(program, shader);
    }
    calls.link_program(program);

    struct Path {
        bool shader, offscreen;
        Storage storage;
    };
    // Both programs and fixed function are covered with each kind of storage that suits them.
    // Textures appear only with offscreen drawing, since float textures are refused on the host
    // path.
    const Path paths[] = {{true, true, Storage::kClient},  {false, true, Storage::kBuffer},
                          {true, false, Storage::kBuffer}, {false, false, Storage::kClient},
                          {true, true, Storage::kTexture}, {false, true, Storage::kTexture}};
    for (const Path &path : paths) {
        const std::string label = std::string(storage_name(path.storage)) + (path.shader ? " shader" : " fixed") +
                                  (path.offscreen ? " offscreen" : " host");
        use_opengl(path.shader, path.offscreen);
        const size_t first = images.size();
        // The images are made before the state is disturbed, so their uploads run under ordinary
        // settings and their binding changes do not disturb the state set up below.
        for (SXuint slot : {kPositionSlot, kNormalSlot, kParamSlot})
            attach(slot, path.storage, SX_FLOAT);

        calls.active_texture(GL_TEXTURE0);
        disturb_gl_state();
        glBindTexture(GL_TEXTURE_1D, host_textures[0]);
        glBindTexture(GL_TEXTURE_3D, host_textures[1]);
        glBindTexture(GL_TEXTURE_CUBE_MAP, host_textures[2]);
        // In fixed-function OpenGL an enabled cube map takes precedence over a 2D texture on the
        // same unit, so a sampler that enabled only its own 2D texture would read the wrong one.
        glEnable(GL_TEXTURE_CUBE_MAP);
        glEnable(GL_TEXTURE_GEN_S);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glTranslatef(0.3f, 0.1f, 0.0f);
        calls.active_texture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, host_textures[3]);
        glEnable(GL_TEXTURE_2D);
        calls.active_texture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, host_textures[4]);
        // The matrix mode is still GL_TEXTURE and the active unit is now 2, so this rotates the
        // texture matrix of unit 2.
        glRotatef(30.0f, 0.0f, 0.0f, 1.0f);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-2, 3, -1, 4, -5, 5);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(1.0f, 2.0f, 3.0f);
        // Ends in projection mode rather than the default, so that the matrix mode in the snapshot
        // shows whether it was restored.
        glMatrixMode(GL_PROJECTION);
        calls.bind_renderbuffer(GL_RENDERBUFFER, renderbuffer);
        calls.use_program(program);
        // With a pack buffer bound, OpenGL takes the pointer of a pixel read as an offset into
        // that buffer, so a sampler reading back to client memory has to unbind it first.
        calls.bind_buffer(GL_PIXEL_PACK_BUFFER, pack_buffer);
        calls.clamp_color(GL_CLAMP_READ_COLOR, GL_TRUE);
        // Clamping would cut values to [0, 1] and so lose the negative components of the normals.
        calls.clamp_color(GL_CLAMP_FRAGMENT_COLOR, GL_TRUE);
        // Smaller than the 33 x 33 images and off the origin; the scissor box that follows would
        // leave just four pixels.
        glViewport(3, 4, 20, 21);
        glScissor(0, 0, 2, 2);
        for (GLenum cap : {GL_DEPTH_TEST, GL_LIGHTING, GL_SCISSOR_TEST, GL_CULL_FACE, GL_BLEND, GL_FOG})
            glEnable(cap);
        // Several settings here would each spoil the drawing on their own: culling both faces
        // drops all triangles, the blend function keeps the old pixels, and the colour mask blocks
        // green and alpha.
        glCullFace(GL_FRONT_AND_BACK);
        glBlendFunc(GL_ZERO, GL_ONE);
        glShadeModel(GL_FLAT);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
        glColor4f(0.3f, 0.6f, 0.9f, 0.5f);
        glTexCoord4f(0.1f, 0.2f, 0.3f, 0.4f);
        glLineWidth(3.0f);
        glPointSize(5.0f);
        // Confirms that the setup raised no error, so one found after sxSample() belongs to the
        // sampler.
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << label;

        // Nothing but sxSample() may stand between the two snapshots, or the comparison would
        // blame the sampler for other changes.
        const auto before = host_state(calls);
        sxSample();
        const auto after = host_state(calls);
        EXPECT_SX_ERROR(SX_NO_ERROR) << label;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << label;
        ASSERT_EQ(before.size(), after.size());
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(after[i].second, before[i].second) << label << ": " << before[i].first;

        // Back to plain state to read the images.
        calls.bind_buffer(GL_PIXEL_PACK_BUFFER, 0);
        calls.use_program(0);
        calls.clamp_color(GL_CLAMP_READ_COLOR, GL_FIXED_ONLY);
        calls.clamp_color(GL_CLAMP_FRAGMENT_COLOR, GL_FIXED_ONLY);
        calls.active_texture(GL_TEXTURE0);
        reset_gl_state();
        glDisable(GL_TEXTURE_CUBE_MAP);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        for (size_t i = 0; i < 3; ++i) {
            Differences d = largest_differences(reference[i], images[first + i].texels(), kSide, kSide);
            // Index 0 is the positions, 1 the normals and 2 the textured slot. The last is held to
            // one byte unit, and normals on the fixed-function path get 6e-3 for the cube map
            // lookup.
            const float tolerance = i == 2 ? 1.0f / 255 + 1e-6f : path.shader || i != 1 ? 2e-3f : 6e-3f;
            EXPECT_LE(d.interior, tolerance) << label << " image " << i;
            EXPECT_LE(d.border, std::max(tolerance, 1e-2f)) << label << " image " << i;
        }
    }
    calls.bind_renderbuffer(GL_RENDERBUFFER, 0);
    calls.delete_renderbuffers(1, &renderbuffer);
    calls.delete_buffers(1, &pack_buffer);
    glDeleteTextures(5, host_textures);
    calls.delete_program(program);
    for (GLuint shader : shaders)
        calls.delete_shader(shader);
}

// The largest difference between neighbouring texels along the border of a square image.
float largest_border_step(const std::vector<float> &image, int side)
{
    // Returns the address of a texel's four components; the image must be square with RGBA texels.
    auto texel = [&image, side](int x, int y) { return &image[4 * (static_cast<size_t>(y) * side + x)]; };
    float largest = 0.0f;
    auto step = [&largest](const float *a, const float *b) {
        // std::max keeps its first argument when the second is NaN, so steps to or from unwritten
        // texels are passed over and the result stays a number.
        for (int c = 0; c < 4; ++c)
            largest = std::max(largest, std::fabs(a[c] - b[c]));
    };
    const int last = side - 1;
    // Walks all four sides at once, 4 * (side - 1) steps in total: 124 for a side of 32.
    for (int i = 0; i < last; ++i) {
        step(texel(i, 0), texel(i + 1, 0));
        step(texel(i, last), texel(i + 1, last));
        step(texel(0, i), texel(0, i + 1));
        step(texel(last, i), texel(last, i + 1));
    }
    return largest;
}

// Closed surfaces of genus 0 to 2, cut open into one patch, and one patch of a mesh cut into
// many: with an image side that does not fit the resolution, the software sampler leaves the
// boundary vertices where the parameterization put them, and both samplers draw the same
// triangles. On the border the cut bends the positions at every boundary vertex, and the texel
// OpenGL's boundary lines give next to one is taken from the segment beyond it, half a texel at
// most: it differs by no more than the largest step between neighbouring border texels.
TEST_F(OpenGLSampling, CutSurfacesMatchTheSoftwareSampler)
{
    struct Case {
        const char *what;
        TestMesh mesh;
        bool subdivided;
    };
    const Case cases[] = {{"sphere", make_icosphere(3), false},
                          {"torus", make_torus(24, 8), false},
                          {"genus 2", make_holed_slab(2), false},
                          {"cube patch", make_cube(), true}};
    constexpr int side = 32;  // 31 / 16 texels per segment: no snapping
    for (const Case &c : cases) {
        if (c.subdivided) {
            sxCutterParameteri(SX_CUTTER, SX_CATMULL_CLARK_SUBDIVISION);
            sxCutterParameteri(SX_SUBDIVISION_ITERATIONS, 3);
        }
        prepare(c.mesh, 17);
        if (c.subdivided) {
            // Patch 3 is made active next, so more than three patches must exist.
            ASSERT_GT(mesh_integer(SX_PATCH_COUNT), 3) << c.what;
            sxMeshActivePatch(3);
        } else {
            ASSERT_EQ(mesh_integer(SX_PATCH_COUNT), 1) << c.what;
        }
        use_software();
        const size_t first = images.size();
        attach(kPositionSlot, Storage::kClient, SX_FLOAT, side, side);
        // Overwrites the bytes in place, so the address given to the library stays valid. Zeros
        // would not do here, since a position can be zero, while a NaN marks a texel the software
        // sampler did not cover.
        std::fill(images.back().client.begin(), images.back().client.end(), 0xFF);  // NaN until written
        sxSample();
        ASSERT_SX_ERROR(SX_NO_ERROR) << c.what;
        const std::vector<float> reference = images[first].texels();
        for (bool shader : {true, false}) {
            use_opengl(shader, true);
            const size_t index = images.size();
            attach(kPositionSlot, Storage::kClient, SX_FLOAT, side, side);
            sxSample();
            EXPECT_SX_ERROR(SX_NO_ERROR) << c.what;
            EXPECT_EQ(sampled(), 1 << kPositionSlot) << c.what;
            Differences d = largest_differences(reference, images[index].texels(), side, side, true);
            // Bounds the texels left out of the comparison to 32 * 32 / 100 = 10, so that a
            // reference full of holes cannot pass.
            EXPECT_LE(d.undefined, side * side / 100) << c.what;
            EXPECT_LE(d.interior, 2e-3f) << c.what << (shader ? " shader" : " fixed");
            // The tolerance is taken from the reference itself, because the size of the bends
            // along the cut depends on the surface.
            EXPECT_LE(d.border, largest_border_step(reference, side)) << c.what << (shader ? " shader" : " fixed");
        }
    }
}

// Images of one to four components of every type, with rows of an odd number of texels, read
// back tightly packed as the software sampler writes them.
TEST_F(OpenGLSampling, EveryFormatMatches)
{
    prepare(make_grid(6, 6));
    // An odd width gives rows that are not multiples of four bytes: 17 for one byte component, 51
    // for three. OpenGL's default pack alignment of 4 would pad them to 20 and 52, which the
    // comparison would reveal.
    constexpr int w = 17, h = 13;
    for (SXenum type : {SX_UNSIGNED_BYTE, SX_HALF_FLOAT, SX_FLOAT})
        for (int components = 1; components <= 4; ++components) {
            const int bytes = type == SX_FLOAT ? 4 : type == SX_HALF_FLOAT ? 2 : 1;
            std::vector<std::vector<unsigned char>> results;
            // The software sampler goes first, so results[0] is the reference and results[1] the
            // OpenGL image. Plain byte vectors are used because TestImage handles only four
            // components.
            for (SXenum sampler : {SX_SAMPLER_SOFTWARE, SX_SAMPLER_OPENGL}) {
                sxSamplerParameteri(SX_SAMPLER, static_cast<SXint>(sampler));
                // One texel more than the image, to show a write past its end.
                results.emplace_back(static_cast<size_t>(w) * h * components * bytes + 1, 0xA5);
                SXuint image = sxGenImage();
                sxBindImage(image);
                sxImageExternalData(w, h, components, type, results.back().data());
                sxAttribImage(kPositionSlot, image);
                sxSample();
                EXPECT_SX_ERROR(SX_NO_ERROR) << type << " " << components;
                EXPECT_EQ(sampled(), 1 << kPositionSlot) << type << " " << components;
                // The image is deleted before the next vector is appended, so the library holds no
                // address into results when it grows.
                sxDeleteImage(image);
            }
            const std::vector<unsigned char> &want = results[0], &got = results[1];
            EXPECT_EQ(got.back(), 0xA5) << type << " " << components;
            float largest = 0.0f;
            // Steps one component at a time and stops before the extra byte at the end, which
            // belongs to no component.
            for (size_t i = 0; i + 1 < want.size(); i += bytes) {
                // All three branches return float, as the deduced return type requires. The bytes
                // are copied out with memcpy because they are not stored as float or uint16_t
                // objects.
                auto value = [&](const std::vector<unsigned char> &raw) {
                    if (type == SX_UNSIGNED_BYTE)
                        return raw[i] / 255.0f;
                    if (type == SX_HALF_FLOAT) {
                        uint16_t half;
                        std::memcpy(&half, &raw[i], sizeof half);
                        return half_to_float(half);
                    }
                    float single;
                    std::memcpy(&single, &raw[i], sizeof single);
                    return single;
                };
                const float d = std::fabs(value(want) - value(got));
                if (!(d <= largest))
                    largest = std::isnan(d) ? INFINITY : d;
            }
            const float tolerance = type == SX_UNSIGNED_BYTE ? 1.0f / 255 + 1e-6f : 2e-3f;
            EXPECT_LE(largest, tolerance) << type << " " << components;
        }
}

} // namespace
