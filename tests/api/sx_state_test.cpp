#include <gtest/gtest.h>

#include "api/context_fixture.h"

namespace {

using Switches = ContextTest;

TEST_F(Switches, DefaultsAndToggling)
{
    EXPECT_EQ(sxIsEnabled(SX_MULTITHREADING), SX_TRUE);
    EXPECT_EQ(sxIsEnabled(SX_EXACT_MAPPING_SUBSET), SX_FALSE);
    EXPECT_EQ(sxIsEnabled(SX_PARAM_CORNER_SUBSET), SX_FALSE);
    for (SXenum cap : {SX_MULTITHREADING, SX_EXACT_MAPPING_SUBSET, SX_PARAM_CORNER_SUBSET}) {
        sxDisable(cap);
        EXPECT_EQ(sxIsEnabled(cap), SX_FALSE);
        sxEnable(cap);
        EXPECT_EQ(sxIsEnabled(cap), SX_TRUE);
    }
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(Switches, UnknownCapabilitiesAreInvalidEnums)
{
    for (SXenum cap : {0u, 0x0101u, static_cast<SXenum>(SX_MAX_ATTRIBS), 0xFFFFFFFFu}) {
        sxEnable(cap);
        EXPECT_SX_ERROR(SX_INVALID_ENUM);
        sxDisable(cap);
        EXPECT_SX_ERROR(SX_INVALID_ENUM);
        EXPECT_EQ(sxIsEnabled(cap), SX_FALSE);
        EXPECT_SX_ERROR(SX_INVALID_ENUM);
    }
    EXPECT_EQ(sxIsEnabled(SX_MULTITHREADING), SX_TRUE);
}

TEST_F(Switches, VertexSubsetValidation)
{
    int indices[4] = {0, 1, 2, 3};
    sxVertexSubset(SX_PARAM_CORNER_SUBSET, 0, SX_FALSE, indices);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
    sxVertexSubset(SX_PARAM_CORNER_SUBSET, 4, SX_FALSE, nullptr);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    sxVertexSubset(SX_MULTITHREADING, 4, SX_FALSE, indices);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    sxVertexSubset(SX_MULTITHREADING, 0, SX_FALSE, nullptr);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    sxVertexSubset(SX_EXACT_MAPPING_SUBSET, 4, SX_TRUE, indices);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // Handing a subset over does not switch it on.
    EXPECT_EQ(sxIsEnabled(SX_EXACT_MAPPING_SUBSET), SX_FALSE);
}

} // namespace
