// OpenGL detection on Mesa's llvmpipe: version, capabilities, limits, entry points, the scratch
// buffer, release and detecting again; and detection with no context at all.
#include <gtest/gtest.h>

#include <cstring>

#include "support/gl_context.h"
#include "sx_gl_support.h"

namespace {

// Every entry point of the table, as addresses, in record order.
#define SX_TEST_ENTRY(type, field, other_name) reinterpret_cast<void *>(support.field),
// Each group applies X to its entries, and SX_TEST_ENTRY ends in a comma, so the whole expands to
// the inside of an initializer list. A new group has to be added here to be checked. The list must
// hold only entries expected to be found, since the test demands that none is null.
#define SX_ALL_ENTRIES(X)                                                                              \
    SX_GL_RANGE_ENTRIES(X) SX_GL_MULTITEXTURE_ENTRIES(X) SX_GL_FOG_SECONDARY_ENTRIES(X)                \
        SX_GL_BUFFER_ENTRIES(X) SX_GL_SHADER_ENTRIES(X) SX_GL_FRAMEBUFFER_ENTRIES(X)                    \
            SX_GL_DRAW_BUFFERS_ENTRIES(X) SX_GL_COLOR_CLAMP_ENTRIES(X)

// Comparing raw bytes covers flags, limits, pointers and buffer names alike, and fields added
// later without a change here.
bool all_zero(const GLSupport &support)
{
    GLSupport zero{};
    return std::memcmp(&support, &zero, sizeof zero) == 0;
}

using GLDetection = GLFixture;

TEST_F(GLDetection, ModernCompatibilityContextHasEverything)
{
    GLSupport support{};
    gl_support_load(&support);
    EXPECT_GE(support.gl_version, 0x300);
    // The minor version is stored as a number in the low byte: GLSL 1.50 is 0x132, because 50 is
    // 0x32.
    EXPECT_GE(support.glsl_version, 0x132);
    for (bool flag : {support.has_gl_1_2, support.has_multitexture, support.has_texture_cube_map,
                      support.has_texture_npot, support.has_vertex_buffer_object, support.has_pixel_buffer_object,
                      support.has_shaders, support.has_vertex_texture, support.has_framebuffer_object,
                      support.has_color_buffer_float, support.has_half_float_pixel, support.has_half_float_vertex,
                      support.has_texture_float, support.has_texture_rg, support.has_draw_buffers})
        EXPECT_TRUE(flag);
    // Mesa does not advertise GL_EXT_geometry_shader4, the only way to it.
    EXPECT_FALSE(support.has_geometry_shader);
    EXPECT_EQ(support.glProgramParameteri, nullptr);
    EXPECT_EQ(support.glGetHandleARB, nullptr);  // looked up only below version 2.0
    EXPECT_GE(support.max_texture_units, 4);
    EXPECT_GT(support.max_elements_vertices, 0);
    EXPECT_GT(support.max_elements_indices, 0);
    EXPECT_GE(support.max_color_attachments, 1);
    EXPECT_GE(support.max_draw_buffers, 1);
    for (void *entry : {SX_ALL_ENTRIES(SX_TEST_ENTRY)})
        EXPECT_NE(entry, nullptr);
    ASSERT_NE(support.scratch_buffer, 0u);
    // A generated name becomes a buffer object once bound.
    support.glBindBuffer(GL_ARRAY_BUFFER, support.scratch_buffer);
    support.glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_TRUE(support.glIsBuffer(support.scratch_buffer));
    // The name and the function pointer are copied because release clears the record, and the
    // check that the buffer is gone needs both.
    GLuint scratch = support.scratch_buffer;
    auto is_buffer = support.glIsBuffer;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    gl_support_release(&support);
    EXPECT_TRUE(all_zero(support));
    EXPECT_FALSE(is_buffer(scratch));
    // A cleared record counts as not yet detected, so this runs detection again and makes a new
    // scratch buffer, which needs its own release.
    EXPECT_TRUE(gl_support_ensure(&support));
    EXPECT_NE(support.scratch_buffer, 0u);
    gl_support_release(&support);
}

TEST_F(GLDetection, EntryPointsAreTheDriversFunctions)
{
    GLSupport support{};
    gl_support_load(&support);
    GLuint buffer = 0;
    // A round trip through the buffer functions shows that the pointers sit in the right fields; a
    // mere null check would miss two swapped ones.
    support.glGenBuffers(1, &buffer);
    support.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const float data[4] = {1, 2, 3, 4};
    support.glBufferData(GL_ARRAY_BUFFER, sizeof data, data, GL_STATIC_DRAW);
    float read[4] = {};
    support.glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof read, read);
    EXPECT_EQ(std::memcmp(read, data, sizeof data), 0);
    support.glBindBuffer(GL_ARRAY_BUFFER, 0);
    support.glDeleteBuffers(1, &buffer);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    gl_support_release(&support);
}

// A plain TEST without the fixture, so no context is made here.
TEST(GLDetectionWithoutContext, LeavesEverythingOff)
{
    GLSupport support{};
    support.has_shaders = true;  // whatever was there is cleared
    gl_support_load(&support);
    EXPECT_TRUE(all_zero(support));
    // Asking again still fails, and releasing a record that holds nothing has to leave it zero.
    EXPECT_FALSE(gl_support_ensure(&support));
    gl_support_release(&support);
    EXPECT_TRUE(all_zero(support));
}

TEST(GLExtensions, AdvertisedIsAPlainSubstringTest)
{
    const char *extensions = "GL_ARB_multitexture GL_ARB_texture_float_extended GL_EXT_framebuffer_object";
    // Found inside GL_ARB_texture_float_extended, although the shorter name is not listed by
    // itself: a name that begins another one also matches.
    EXPECT_TRUE(gl_extension_advertised(extensions, "GL_ARB_texture_float"));
    EXPECT_TRUE(gl_extension_advertised(extensions, "GL_EXT_framebuffer_object"));
    EXPECT_FALSE(gl_extension_advertised(extensions, "GL_ARB_texture_rg"));
    // glGetString gives null when there is no context; a null list advertises nothing.
    EXPECT_FALSE(gl_extension_advertised(nullptr, "GL_ARB_multitexture"));
}

} // namespace
