/*
 * Checks the life of contexts, the way errors are kept and reported, and what happens with no
 * context current. An error is stored in the context that was current when it arose, is handed to
 * that context's callback, and stays until it is read. The fixture tests start with a fresh
 * current context, while the lifecycle tests manage their own.
 */
#include <gtest/gtest.h>

#include <vector>

#include "api/context_fixture.h"
#include "support/error_checks.h"

namespace {

struct ErrorLog {
    std::vector<SXenum> codes;
    // Static so that it fits the plain C callback type; the log to append to arrives as user_data.
    static void record(SXenum code, void *user_data) { static_cast<ErrorLog *>(user_data)->codes.push_back(code); }
};

using Context = ContextTest;

TEST_F(Context, NewContextHasNoErrorAndIsNotMadeCurrentByCreation)
{
    SXcontext *other = sxCreateContext();
    ASSERT_NE(other, nullptr);
    // The fixture's context must still be current after a second one is created.
    EXPECT_EQ(sxGetCurrent(), context);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    sxDestroyContext(other);
}

TEST_F(Context, LatestErrorWinsAndIsClearedByReading)
{
    sxEnable(0x7777);                       // SX_INVALID_ENUM
    sxAttribPointer(16, 3, SX_FALSE, 0, nullptr);  // SX_INVALID_VALUE
    // Only the later of the two errors is kept, and reading it clears it, so the next read finds
    // none.
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(Context, CallbackSeesEveryErrorAndTheCodeStaysReadable)
{
    ErrorLog log;
    sxErrorCallback(&ErrorLog::record, &log);
    sxEnable(0x7777);
    sxEnable(0x7777);
    // The same error twice in a row gives two calls, although the first code was never read.
    ASSERT_EQ(log.codes, (std::vector<SXenum>{SX_INVALID_ENUM, SX_INVALID_ENUM}));
    EXPECT_SX_ERROR(SX_INVALID_ENUM);

    // Removing the callback also matters for lifetime: log is a local, and the context outlives
    // this test body.
    sxErrorCallback(nullptr, nullptr);
    sxEnable(0x7777);
    EXPECT_EQ(log.codes.size(), 2u);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
}

TEST_F(Context, ErrorsStayInTheirOwnContext)
{
    SXcontext *other = sxCreateContext();
    sxMakeCurrent(other);
    sxEnable(0x7777);
    sxMakeCurrent(context);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    sxMakeCurrent(other);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    // This destroys the current context and leaves none current, so the fixture's context is made
    // current again.
    sxDestroyContext(other);
    sxMakeCurrent(context);
}

TEST(ContextLifecycle, DestroyingTheCurrentContextClearsCurrentOthersLeaveIt)
{
    SXcontext *a = sxCreateContext();
    SXcontext *b = sxCreateContext();
    sxMakeCurrent(a);
    // b is not current, so its destruction must leave a current; destroying a then clears it.
    sxDestroyContext(b);
    EXPECT_EQ(sxGetCurrent(), a);
    sxDestroyContext(a);
    EXPECT_EQ(sxGetCurrent(), nullptr);
    sxMakeCurrent(nullptr);
    EXPECT_EQ(sxGetCurrent(), nullptr);
    // Destroying null has to be accepted as a no-op.
    sxDestroyContext(nullptr);
}

TEST(ContextLifecycle, ManyContextsCanBeCreatedAndDestroyed)
{
    std::vector<SXcontext *> contexts;
    // All 200 contexts are alive together before the first is destroyed, and none is made current.
    for (int i = 0; i < 200; ++i) {
        contexts.push_back(sxCreateContext());
        ASSERT_NE(contexts.back(), nullptr);
    }
    for (SXcontext *c : contexts)
        sxDestroyContext(c);
}

TEST(ErrorStrings, EveryCodeHasItsText)
{
    struct Case {
        SXenum code;
        const char *text;
    };
    // The last three entries are no error codes: one below the range, one just past its end and
    // the largest 32-bit value. Each must give the text of SX_NO_ERROR.
    const Case cases[] = {
        {SX_NO_ERROR, "no error"},
        {SX_INVALID_ENUM, "enumeration value out of range"},
        {SX_INVALID_OPERATION, "operation illegal in current state"},
        {SX_INVALID_VALUE, "numeric value out of range"},
        {SX_INVALID_ID, "object with specified id does not exist"},
        {SX_INVALID_MESH, "non-manifold mesh"},
        {SX_INVALID_CUT, "incomplete mesh cut"},
        {SX_NUMERICAL_ERROR, "error in numerical method"},
        {SX_UNSUPPORTED_OPERATION, "operation not supported by system"},
        {SX_INVALID_PARAMETERIZATION, "invalid parameterization"},
        {0x0FFF, "no error"},
        {0x1009, "no error"},
        {0xFFFFFFFFu, "no error"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(sxErrorString(c.code), c.text) << std::hex << c.code;
}

// Every function that needs a context is a harmless no-op without one.
TEST(NoCurrentContext, CallsDoNothingAndGettersLeaveOutputsAlone)
{
    sxMakeCurrent(nullptr);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // With no context there is nothing to register with. If an error were reported all the same,
    // record would dereference this null user_data.
    sxErrorCallback(&ErrorLog::record, nullptr);
    sxEnable(SX_MULTITHREADING);
    sxDisable(0x7777);
    EXPECT_EQ(sxIsEnabled(SX_MULTITHREADING), SX_FALSE);
    int indices[1] = {0};
    sxVertexSubset(SX_PARAM_CORNER_SUBSET, 1, SX_FALSE, indices);
    float data[3] = {};
    sxAttribPointer(0, 3, SX_FALSE, 0, data);
    sxEnableAttribArray(0);
    sxDisableAttribArray(0);
    sxBindAttrib(SX_POSITION_ATTRIB, 1);
    sxAttribImage(0, 1);
    sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, SX_TRUE);
    sxGLRenderParameteri(SX_RENDER_CACHE_SIZE, 3);
    sxGLAttribRenderParameteri(1, SX_GL_RENDER_SEMANTIC, SX_GL_COLOR);
    sxGLCleanUp();
    sxGLDrawMesh();
    sxGLDrawCut();
    sxGLDrawTESSEL();
    // Start values that must survive all the getters below; p points at i so that a changed
    // pointer shows as well.
    SXboolean b = 7;
    SXint i = 7;
    SXfloat f = 7.0f;
    void *p = &i;
    sxGetAttribbv(0, SX_ATTRIB_ARRAY_ENABLED, &b);
    sxGetAttribiv(0, SX_ATTRIB_ARRAY_SIZE, &i);
    sxGetAttribfv(0, SX_ATTRIB_ARRAY_SIZE, &f);
    sxGetAttribPointerv(0, &p);
    sxGetBooleanv(SX_MULTITHREADING, &b);
    sxGetIntegerv(SX_MAX_ATTRIBS, &i);
    sxGetFloatv(SX_MAX_ATTRIBS, &f);
    sxGetPointerv(SX_PARAM_CORNER_SUBSET, &p);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(f, 7.0f);
    EXPECT_EQ(p, &i);
    // Functions that need no context still work.
    EXPECT_EQ(sxGetEnumValue("SX_TESSEL"), 0x0818);
}

} // namespace
