// sxGLCleanUp: the OpenGL objects of the context go and detection runs anew at the next use.
#include <gtest/gtest.h>


#include "api/context_fixture.h"
#include "support/gl_context.h"
#include "sx_context.h"
#include "sx_gl_support.h"

namespace {

using RenderCleanUp = ContextTest;

TEST_F(RenderCleanUp, WithoutOpenGLNothingHappens)
{
    sxGLCleanUp();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(current_context->gl_support->gl_version, 0);
}

TEST_F(RenderCleanUp, DeletesTheObjectsAndDetectsAgainOnTheNextContext)
{
    auto is_buffer = reinterpret_cast<PFNGLISBUFFERPROC>(HeadlessGL::function("glIsBuffer"));
    for (int round = 0; round < 2; ++round) {
        HeadlessGL gl;
        ASSERT_EQ(gl.failure(), "");
        GLSupport *support = current_context->gl_support;
        ASSERT_TRUE(gl_support_ensure(support));
        GLuint scratch = support->scratch_buffer;
        ASSERT_NE(scratch, 0u);
        support->glBindBuffer(GL_ARRAY_BUFFER, scratch);  // make the name a buffer object
        support->glBindBuffer(GL_ARRAY_BUFFER, 0);
        ASSERT_TRUE(is_buffer(scratch));
        sxGLCleanUp();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        EXPECT_EQ(support->gl_version, 0) << round;
        EXPECT_FALSE(is_buffer(scratch)) << round;
    }
}

} // namespace
