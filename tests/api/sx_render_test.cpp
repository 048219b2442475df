// Render parameters: validation, storage and read-back through the getters.
#include <gtest/gtest.h>

#include "context_fixture.h"
#include "sarnix.h"

namespace {

using RenderParameters = ContextTest;

// The odd starting value makes a getter that writes nothing fail the comparison.
SXint integer_state(SXenum pname)
{
    SXint value = -12345;
    sxGetIntegerv(pname, &value);
    return value;
}

// Starts at 7, which matches neither SX_TRUE nor SX_FALSE, so both flag states have to be written
// by the getter to be seen.
SXboolean boolean_state(SXenum pname)
{
    SXboolean value = 7;
    sxGetBooleanv(pname, &value);
    return value;
}

// Takes the slot as well as the name; the starting value serves the same purpose as in
// integer_state.
SXint slot_state(SXuint slot, SXenum pname)
{
    SXint value = -12345;
    sxGetAttribiv(slot, pname, &value);
    return value;
}

TEST_F(RenderParameters, FreshContextDrawsOnlySlotZeroAsVertex)
{
    for (SXuint slot = 0; slot < 16; ++slot) {
        EXPECT_EQ(slot_state(slot, SX_GL_RENDER_SEMANTIC), slot == 0 ? SX_GL_VERTEX : 0) << slot;
        EXPECT_EQ(slot_state(slot, SX_GL_RENDER_CHANNEL), 0) << slot;
        EXPECT_EQ(slot_state(slot, SX_TEXTURE_COORD_DOMAIN), SX_HALF_TEXEL_INDENT) << slot;
    }
    EXPECT_EQ(integer_state(SX_RENDER_RESOLUTION_U), 0);
    EXPECT_EQ(integer_state(SX_RENDER_RESOLUTION_V), 0);
    EXPECT_EQ(integer_state(SX_RENDER_CACHE_SIZE), 8);
    EXPECT_EQ(boolean_state(SX_GL_USE_VERTEX_TEXTURE), SX_FALSE);
    EXPECT_EQ(boolean_state(SX_GL_USE_GEOMETRY_SHADER), SX_FALSE);
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

// A resolution may be 0 or at least 2, since 1 and negative numbers are refused; a cache size may
// be 0 or more. Flag names and slot names are not integer parameters and give SX_INVALID_ENUM,
// even with a value that would suit them elsewhere.
TEST_F(RenderParameters, IntegerParametersAcceptOnlyUsableValues)
{
    struct Case {
        SXenum pname;
        SXint param;
        SXenum error;
    };
    const Case cases[] = {
        {SX_RENDER_RESOLUTION_U, 2, SX_NO_ERROR},       {SX_RENDER_RESOLUTION_U, 1, SX_INVALID_VALUE},
        {SX_RENDER_RESOLUTION_U, 0, SX_NO_ERROR},       {SX_RENDER_RESOLUTION_U, -4, SX_INVALID_VALUE},
        {SX_RENDER_RESOLUTION_U, 1025, SX_NO_ERROR},    {SX_RENDER_RESOLUTION_V, 1, SX_INVALID_VALUE},
        {SX_RENDER_RESOLUTION_V, 33, SX_NO_ERROR},      {SX_RENDER_RESOLUTION_V, -1, SX_INVALID_VALUE},
        {SX_RENDER_CACHE_SIZE, 0, SX_NO_ERROR},         {SX_RENDER_CACHE_SIZE, -1, SX_INVALID_VALUE},
        {SX_RENDER_CACHE_SIZE, 1000, SX_NO_ERROR},      {SX_GL_USE_VERTEX_TEXTURE, 1, SX_INVALID_ENUM},
        {SX_GL_RENDER_SEMANTIC, SX_GL_COLOR, SX_INVALID_ENUM},
    };
    for (const Case &c : cases) {
        const SXenum names[] = {SX_RENDER_RESOLUTION_U, SX_RENDER_RESOLUTION_V, SX_RENDER_CACHE_SIZE};
        // All three parameters are recorded before each call, so the check covers both the one
        // that is set and the two that must stay put.
        SXint before[3];
        for (int k = 0; k < 3; ++k)
            before[k] = integer_state(names[k]);
        sxGLRenderParameteri(c.pname, c.param);
        // std::hex stays in force on the stream, so std::dec has to follow the name for the
        // parameter to print in decimal.
        EXPECT_SX_ERROR(c.error) << std::hex << c.pname << std::dec << " " << c.param;
        for (int k = 0; k < 3; ++k) {
            // Only an accepted call changes a value, and only under its own name. After U took 2,
            // the refused 1 must leave U at 2; the next call with 0 must then bring U to 0 while V
            // and the cache size keep what they had.
            SXint expected = c.error == SX_NO_ERROR && names[k] == c.pname ? c.param : before[k];
            EXPECT_EQ(integer_state(names[k]), expected) << std::hex << c.pname << std::dec << " " << c.param;
        }
    }
}

// Each flag is changed while the other is watched, so a setter that overwrote the whole set of
// flags instead of one bit would be noticed.
TEST_F(RenderParameters, FlagsAreSetAndClearedOneAtATime)
{
    sxGLRenderParameterb(SX_GL_USE_GEOMETRY_SHADER, SX_TRUE);
    EXPECT_EQ(boolean_state(SX_GL_USE_GEOMETRY_SHADER), SX_TRUE);
    EXPECT_EQ(boolean_state(SX_GL_USE_VERTEX_TEXTURE), SX_FALSE);
    sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, 5);
    EXPECT_EQ(boolean_state(SX_GL_USE_VERTEX_TEXTURE), SX_TRUE);
    // The flag was set with 5, yet the integer getter must give 1: neither the argument nor the
    // raw bit comes through.
    EXPECT_EQ(integer_state(SX_GL_USE_VERTEX_TEXTURE), 1);
    // Both bits at once, or none, name no flag.
    sxGLRenderParameterb(3, SX_FALSE);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    sxGLRenderParameterb(0, SX_FALSE);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    // Both flags were on when the two refused calls passed SX_FALSE, so a call that reported its
    // error but still cleared something would show here.
    EXPECT_EQ(boolean_state(SX_GL_USE_VERTEX_TEXTURE), SX_TRUE);
    EXPECT_EQ(boolean_state(SX_GL_USE_GEOMETRY_SHADER), SX_TRUE);
    sxGLRenderParameterb(SX_GL_USE_GEOMETRY_SHADER, SX_FALSE);
    EXPECT_EQ(boolean_state(SX_GL_USE_GEOMETRY_SHADER), SX_FALSE);
    EXPECT_EQ(boolean_state(SX_GL_USE_VERTEX_TEXTURE), SX_TRUE);
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

// The index is checked before the name, and the name before the value: slot 16 with 0x1234 gives
// SX_INVALID_VALUE, while slot 0 with 0x1234 gives SX_INVALID_ENUM. A channel of 40 is accepted,
// so the setter holds it to no component count.
TEST_F(RenderParameters, SlotParametersValidateIndexFirstThenValue)
{
    struct Case {
        SXuint slot;
        SXenum pname;
        SXint param;
        SXenum error;
    };
    const Case cases[] = {
        {16, SX_GL_RENDER_SEMANTIC, SX_GL_COLOR, SX_INVALID_VALUE},
        {16, 0x1234, 0, SX_INVALID_VALUE},
        {0, 0x1234, 0, SX_INVALID_ENUM},
        {3, SX_GL_RENDER_SEMANTIC, SX_GL_VERTEX - 1, SX_INVALID_VALUE},
        {3, SX_GL_RENDER_SEMANTIC, SX_GL_VERTEX_ATTRIB + 1, SX_INVALID_VALUE},
        {3, SX_GL_RENDER_SEMANTIC, SX_POSITION_ATTRIB, SX_INVALID_VALUE},
        {3, SX_GL_RENDER_CHANNEL, -1, SX_INVALID_VALUE},
        {3, SX_TEXTURE_COORD_DOMAIN, 0, SX_INVALID_VALUE},
        {3, SX_TEXTURE_COORD_DOMAIN, SX_GL_VERTEX, SX_INVALID_VALUE},
        {15, SX_GL_RENDER_SEMANTIC, SX_GL_NORMAL, SX_NO_ERROR},
        {15, SX_GL_RENDER_CHANNEL, 40, SX_NO_ERROR},
        {15, SX_TEXTURE_COORD_DOMAIN, SX_UNIT_SQUARE, SX_NO_ERROR},
    };
    for (const Case &c : cases) {
        // Slot 16 is one past the last slot and cannot be read back. Slot 0 is watched in its
        // place, and a refused call must not have changed it.
        SXuint slot = c.slot < 16 ? c.slot : 0;
        const SXenum names[] = {SX_GL_RENDER_SEMANTIC, SX_GL_RENDER_CHANNEL, SX_TEXTURE_COORD_DOMAIN};
        SXint before[3];
        for (int k = 0; k < 3; ++k)
            before[k] = slot_state(slot, names[k]);
        sxGLAttribRenderParameteri(c.slot, c.pname, c.param);
        // The slot is streamed before std::hex so that it prints in decimal.
        EXPECT_SX_ERROR(c.error) << c.slot << " " << std::hex << c.pname;
        for (int k = 0; k < 3; ++k) {
            // As with the context-wide parameters, the new value is expected only for the accepted
            // name; the slot's other two settings must keep their earlier values.
            SXint expected = c.error == SX_NO_ERROR && names[k] == c.pname ? c.param : before[k];
            EXPECT_EQ(slot_state(slot, names[k]), expected) << c.slot << " " << std::hex << c.pname;
        }
    }
}

TEST_F(RenderParameters, EverySemanticAndNoneIsAccepted)
{
    // The closing 0 takes the slot out of drawing again. It comes after a nonzero semantic, so
    // reading 0 back proves that it was stored and is not just the default.
    const SXint semantics[] = {SX_GL_VERTEX,          SX_GL_NORMAL,    SX_GL_COLOR,
                               SX_GL_SECONDARY_COLOR, SX_GL_FOG_COORD, SX_GL_EVAL_COORD,
                               SX_GL_TEXTURE_COORD,   SX_GL_VERTEX_ATTRIB, 0};
    for (SXint semantic : semantics) {
        sxGLAttribRenderParameteri(7, SX_GL_RENDER_SEMANTIC, semantic);
        EXPECT_SX_ERROR(SX_NO_ERROR) << std::hex << semantic;
        EXPECT_EQ(slot_state(7, SX_GL_RENDER_SEMANTIC), semantic);
    }
}

// Cleaning up concerns OpenGL objects, not parameters: values set away from their defaults must
// still be there afterwards.
TEST_F(RenderParameters, CleanUpKeepsTheSettings)
{
    sxGLRenderParameteri(SX_RENDER_RESOLUTION_U, 17);
    sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, SX_TRUE);
    sxGLAttribRenderParameteri(2, SX_GL_RENDER_SEMANTIC, SX_GL_TEXTURE_COORD);
    sxGLCleanUp();
    // The second call comes when the first has already cleaned up, and it must raise no error
    // either.
    sxGLCleanUp();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(integer_state(SX_RENDER_RESOLUTION_U), 17);
    EXPECT_EQ(boolean_state(SX_GL_USE_VERTEX_TEXTURE), SX_TRUE);
    EXPECT_EQ(slot_state(2, SX_GL_RENDER_SEMANTIC), SX_GL_TEXTURE_COORD);
}

} // namespace
