// A fresh current context for each test.
#pragma once

#include <gtest/gtest.h>

#include "sarnix.h"

struct ContextTest : ::testing::Test {
    SXcontext *context = nullptr;
    void SetUp() override
    {
        context = sxCreateContext();
        ASSERT_NE(context, nullptr);
        sxMakeCurrent(context);
    }
    void TearDown() override { sxDestroyContext(context); }
};

#define EXPECT_SX_ERROR(code) EXPECT_EQ(sxGetError(), static_cast<SXenum>(code))
