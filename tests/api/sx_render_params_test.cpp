// Render parameters: defaults, checks and read-back; and cleaning up OpenGL objects.
#include <gtest/gtest.h>

#include "api/context_fixture.h"
#include "sarnix.h"

namespace {

using RenderParameters = ContextTest;

// Reads one integer of a slot through the getter. The starting value -12345 is not one a test here
// expects, so a getter that returns without writing shows up as a mismatch and cannot pass for a
// stored 0.
SXint slot_integer(SXuint slot, SXenum pname)
{
    SXint value = -12345;
    sxGetAttribiv(slot, pname, &value);
    return value;
}

// Reads context-wide state in the same way. It also serves for the two flags, which the integer
// getter reports as 0 or 1.
SXint state_integer(SXenum pname)
{
    SXint value = -12345;
    sxGetIntegerv(pname, &value);
    return value;
}

TEST_F(RenderParameters, DefaultsOfANewContext)
{
    EXPECT_EQ(slot_integer(0, SX_GL_RENDER_SEMANTIC), SX_GL_VERTEX);
    for (SXuint slot = 0; slot < 16; ++slot) {
        // Slot 0 starts out as the vertex and was checked above; a semantic of 0 means that the
        // slot is not drawn.
        if (slot) {
            EXPECT_EQ(slot_integer(slot, SX_GL_RENDER_SEMANTIC), 0) << slot;
        }
        EXPECT_EQ(slot_integer(slot, SX_GL_RENDER_CHANNEL), 0) << slot;
        EXPECT_EQ(slot_integer(slot, SX_TEXTURE_COORD_DOMAIN), SX_HALF_TEXEL_INDENT) << slot;
    }
    EXPECT_EQ(state_integer(SX_RENDER_RESOLUTION_U), 0);
    EXPECT_EQ(state_integer(SX_RENDER_RESOLUTION_V), 0);
    EXPECT_EQ(state_integer(SX_RENDER_CACHE_SIZE), 8);
    EXPECT_EQ(state_integer(SX_GL_USE_VERTEX_TEXTURE), 0);
    EXPECT_EQ(state_integer(SX_GL_USE_GEOMETRY_SHADER), 0);
    // Checked last so that it covers all the getter calls above: a name that a getter refused
    // would have left its error here.
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

// The cases share one context and run in table order, so the checks after the loop depend on which
// calls were accepted. The order of the checks shows in slot 16 with the unknown name 0x1234: it
// must give SX_INVALID_VALUE, because the slot index is looked at before the name.
TEST_F(RenderParameters, SettersCheckInTheirOrder)
{
    // Lambdas without captures convert to plain function pointers, which lets one table mix three
    // different setters. A lambda that captured a local variable would not compile here.
    struct Case {
        const char *what;
        void (*call)();
        SXenum error;
    } cases[] = {
        {"both flag bits at once", [] { sxGLRenderParameterb(3, SX_TRUE); }, SX_INVALID_ENUM},
        {"vertex texture on", [] { sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, SX_TRUE); }, SX_NO_ERROR},
        {"geometry shader on", [] { sxGLRenderParameterb(SX_GL_USE_GEOMETRY_SHADER, 7); }, SX_NO_ERROR},
        {"resolution 1", [] { sxGLRenderParameteri(SX_RENDER_RESOLUTION_U, 1); }, SX_INVALID_VALUE},
        {"resolution -2", [] { sxGLRenderParameteri(SX_RENDER_RESOLUTION_V, -2); }, SX_INVALID_VALUE},
        {"resolution 2", [] { sxGLRenderParameteri(SX_RENDER_RESOLUTION_U, 2); }, SX_NO_ERROR},
        {"resolution 0", [] { sxGLRenderParameteri(SX_RENDER_RESOLUTION_V, 0); }, SX_NO_ERROR},
        {"negative cache", [] { sxGLRenderParameteri(SX_RENDER_CACHE_SIZE, -1); }, SX_INVALID_VALUE},
        {"cache 0", [] { sxGLRenderParameteri(SX_RENDER_CACHE_SIZE, 0); }, SX_NO_ERROR},
        {"unknown integer name", [] { sxGLRenderParameteri(SX_SAMPLER, 0); }, SX_INVALID_ENUM},
        {"slot 16", [] { sxGLAttribRenderParameteri(16, SX_GL_RENDER_SEMANTIC, SX_GL_COLOR); }, SX_INVALID_VALUE},
        {"slot 16, unknown name", [] { sxGLAttribRenderParameteri(16, 0x1234, 0); }, SX_INVALID_VALUE},
        {"unknown slot name", [] { sxGLAttribRenderParameteri(0, 0x1234, 0); }, SX_INVALID_ENUM},
        {"unknown semantic", [] { sxGLAttribRenderParameteri(2, SX_GL_RENDER_SEMANTIC, SX_UNIT_SQUARE); },
         SX_INVALID_VALUE},
        {"colour semantic", [] { sxGLAttribRenderParameteri(2, SX_GL_RENDER_SEMANTIC, SX_GL_COLOR); }, SX_NO_ERROR},
        {"negative channel", [] { sxGLAttribRenderParameteri(2, SX_GL_RENDER_CHANNEL, -1); }, SX_INVALID_VALUE},
        {"channel 3", [] { sxGLAttribRenderParameteri(2, SX_GL_RENDER_CHANNEL, 3); }, SX_NO_ERROR},
        {"unknown domain", [] { sxGLAttribRenderParameteri(2, SX_TEXTURE_COORD_DOMAIN, SX_GL_COLOR); },
         SX_INVALID_VALUE},
        {"unit square", [] { sxGLAttribRenderParameteri(2, SX_TEXTURE_COORD_DOMAIN, SX_UNIT_SQUARE); }, SX_NO_ERROR},
        {"slot 0 not drawn", [] { sxGLAttribRenderParameteri(0, SX_GL_RENDER_SEMANTIC, 0); }, SX_NO_ERROR},
    };
    for (const Case &c : cases) {
        c.call();
        // The error is read straight after its call, so it belongs to that case. Reading must also
        // reset it, or the next case that expects SX_NO_ERROR would fail.
        EXPECT_SX_ERROR(c.error) << c.what;
    }
    SXboolean flags[2] = {};
    sxGetBooleanv(SX_GL_USE_VERTEX_TEXTURE, &flags[0]);
    sxGetBooleanv(SX_GL_USE_GEOMETRY_SHADER, &flags[1]);
    EXPECT_EQ(flags[0], SX_TRUE);
    // This flag was set with 7 and must read back as SX_TRUE: a nonzero argument counts as on, and
    // the number itself is not kept.
    EXPECT_EQ(flags[1], SX_TRUE);
    sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, SX_FALSE);
    sxGetBooleanv(SX_GL_USE_VERTEX_TEXTURE, &flags[0]);
    EXPECT_EQ(flags[0], SX_FALSE);
    // The U resolution refused 1 and then took 2. V refused -2 and took 0, and the cache size
    // refused -1 and took 0, away from its default of 8.
    EXPECT_EQ(state_integer(SX_RENDER_RESOLUTION_U), 2);
    EXPECT_EQ(state_integer(SX_RENDER_RESOLUTION_V), 0);
    EXPECT_EQ(state_integer(SX_RENDER_CACHE_SIZE), 0);
    EXPECT_EQ(slot_integer(2, SX_GL_RENDER_SEMANTIC), SX_GL_COLOR);
    EXPECT_EQ(slot_integer(2, SX_GL_RENDER_CHANNEL), 3);
    EXPECT_EQ(slot_integer(2, SX_TEXTURE_COORD_DOMAIN), SX_UNIT_SQUARE);
    // Semantic 0 is accepted even for slot 0 and replaces its vertex default.
    EXPECT_EQ(slot_integer(0, SX_GL_RENDER_SEMANTIC), 0);
}

} // namespace
