/*
 * Checks the public name lookup on known, unknown, empty, null and overlong names.
 */
#include <gtest/gtest.h>

#include "sarnix.h"

namespace {

TEST(EnumNames, LookUpValuesByName)
{
    struct Case {
        const char *name;
        SXint value;
    };
    // SX_NONE and an unknown name both give 0, so the result alone cannot tell them apart. The
    // lower-case name and the cut-off SX_TESSE show that matching is case-sensitive and needs the
    // whole name.
    const Case cases[] = {
        {"SX_ALL_PATCHES", -1},
        {"SX_HALF_FLOAT", 0x140B},
        {"SX_GL_USE_GEOMETRY_SHADER", 2},
        {"SX_INVALID_PARAMETERIZATION", 0x1008},
        {"SX_TESSEL", 0x0818},
        {"SX_INITIAL_TESSEL", 0x0710},
        {"SX_TRUE", 1},
        {"SX_SAMPLE_NORMALIZED", 0x0C10},
        {"SX_RENDER_CACHE_SIZE", 0x0D05},
        {"SX_TOPOLOGICAL_SIDEBAND", 0x050F},
        {"SX_NONE", 0},
        {"SX_UNKNOWN_NAME", 0},
        {"sx_tessel", 0},
        {"SX_TESSE", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sxGetEnumValue(c.name), c.value) << c.name;
}

TEST(EnumNames, NullAndOverlongNamesGiveZero)
{
    EXPECT_EQ(sxGetEnumValue(nullptr), 0);
    std::string longName(1000, 'X');
    EXPECT_EQ(sxGetEnumValue(longName.c_str()), 0);
}

} // namespace
