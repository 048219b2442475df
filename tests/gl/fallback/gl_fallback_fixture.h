// A sampling fixture with a headless OpenGL context made before the library's context, and the
// library's detection of what the (emulated) driver offers.
#pragma once

#include <gtest/gtest.h>

#include "api/sampling_fixture.h"
#include "support/gl_context.h"
#include "sx_context.h"
#include "sx_gl_support.h"

struct GLFallbackFixture : SamplingFixture {
    HeadlessGL *gl = nullptr;
    const GLSupport *support = nullptr;

    void SetUp() override
    {
        gl = new HeadlessGL();
        ASSERT_EQ(gl->failure(), "");
        SamplingFixture::SetUp();
        ASSERT_TRUE(gl_support_ensure(current_context->gl_support));
        support = current_context->gl_support;
    }
    void TearDown() override
    {
        SamplingFixture::TearDown();
        delete gl;
    }
};
