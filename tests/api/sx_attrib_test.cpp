/*
 * Checks the sixteen attribute slots of a context: their defaults, array pointers, enabling,
 * semantics and images. Each test sets slots through the API and reads them back through the typed
 * getters, on a fresh context from the fixture. Refused calls are checked twice, for the error
 * they report and for the slot state they must leave as it was.
 */
#include <gtest/gtest.h>

#include "api/context_fixture.h"

namespace {

using AttribSlots = ContextTest;

SXint attrib_int(SXuint slot, SXenum pname)
{
    SXint value = -12345;
    sxGetAttribiv(slot, pname, &value);
    return value;
}

TEST_F(AttribSlots, DefaultsOfANewContext)
{
    EXPECT_EQ(attrib_int(0, SX_ATTRIB_ARRAY_SEMANTIC), SX_POSITION_ATTRIB);
    EXPECT_EQ(attrib_int(14, SX_ATTRIB_ARRAY_SEMANTIC), SX_PARAM_ATTRIB);
    EXPECT_EQ(attrib_int(15, SX_ATTRIB_ARRAY_SEMANTIC), SX_PARAM_STRETCH_ATTRIB);
    EXPECT_EQ(attrib_int(1, SX_ATTRIB_ARRAY_SEMANTIC), 0);
    for (SXuint slot = 0; slot < 16; ++slot) {
        EXPECT_EQ(attrib_int(slot, SX_ATTRIB_ARRAY_SIZE), 0);
        EXPECT_EQ(attrib_int(slot, SX_ATTRIB_ARRAY_ENABLED), 0);
        EXPECT_EQ(attrib_int(slot, SX_ATTRIB_IMAGE), 0);
        EXPECT_EQ(attrib_int(slot, SX_SAMPLING_MODE), SX_SAMPLE_DEFAULT);
        EXPECT_EQ(attrib_int(slot, SX_TEXTURE_DIMENSION), 2);
        EXPECT_EQ(attrib_int(slot, SX_GL_RENDER_SEMANTIC), slot == 0 ? SX_GL_VERTEX : 0);
        EXPECT_EQ(attrib_int(slot, SX_TEXTURE_COORD_DOMAIN), SX_HALF_TEXEL_INDENT);
        float transform[16];
        sxGetAttribfv(slot, SX_SAMPLING_TRANSFORM, transform);
        // The default transform is the 4 x 4 identity: its diagonal entries sit at 0, 5, 10 and
        // 15, the multiples of 5.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(transform[i], i % 5 == 0 ? 1.0f : 0.0f);
    }
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(AttribSlots, PointerIsStoredWithStrideInFloats)
{
    float data[16] = {};
    // Stride 0 stands for tightly packed, so 4 components are stored as a stride of 4 floats, not
    // 16 bytes.
    sxAttribPointer(3, 4, SX_TRUE, 0, data);
    EXPECT_EQ(attrib_int(3, SX_ATTRIB_ARRAY_STRIDE), 4);
    EXPECT_EQ(attrib_int(3, SX_ATTRIB_ARRAY_SIZE), 4);
    EXPECT_EQ(attrib_int(3, SX_ATTRIB_ARRAY_NORMALIZED), 1);
    void *pointer = nullptr;
    sxGetAttribPointerv(3, &pointer);
    EXPECT_EQ(pointer, data);

    // An explicit stride is kept as given, even when it exceeds the size: 2 components every 7
    // floats.
    sxAttribPointer(3, 2, SX_FALSE, 7, data + 1);
    EXPECT_EQ(attrib_int(3, SX_ATTRIB_ARRAY_STRIDE), 7);
    SXboolean normalized = SX_TRUE;
    sxGetAttribbv(3, SX_ATTRIB_ARRAY_NORMALIZED, &normalized);
    EXPECT_EQ(normalized, SX_FALSE);
    float stride = 0;
    sxGetAttribfv(3, SX_ATTRIB_ARRAY_STRIDE, &stride);
    EXPECT_EQ(stride, 7.0f);
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(AttribSlots, RejectedPointersLeaveEverySlotAsItWas)
{
    float data[4] = {};
    // Gives slot 3 a known state that differs from the calls below in pointer and normalization,
    // so a partly applied refusal would show.
    sxAttribPointer(3, 2, SX_FALSE, 0, data);
    struct Case {
        SXuint slot;
        SXint size;
        SXint stride;
    };
    // A negative stride is refused as OpenGL refuses it: elements would run backwards.
    for (Case c : {Case{3, 5, 0}, Case{3, 0, 0}, Case{3, -1, 0}, Case{16, 3, 0}, Case{0xFFFFFFFFu, 3, 0},
                   Case{3, 3, -3}, Case{3, 2, -1}, Case{3, 1, -2147483647 - 1}}) {
        // The slot 0xFFFFFFFF would pass a signed upper-bound check as -1. The last stride is the
        // smallest 32-bit integer, written as a difference because its magnitude does not fit an
        // int literal.
        sxAttribPointer(c.slot, c.size, SX_TRUE, c.stride, nullptr);
        EXPECT_SX_ERROR(SX_INVALID_VALUE);
    }
    EXPECT_EQ(attrib_int(3, SX_ATTRIB_ARRAY_SIZE), 2);
    // 2 is the packed stride worked out from the size in the accepted call, not a value passed in.
    EXPECT_EQ(attrib_int(3, SX_ATTRIB_ARRAY_STRIDE), 2);
    EXPECT_EQ(attrib_int(3, SX_ATTRIB_ARRAY_NORMALIZED), 0);
    void *pointer = nullptr;
    sxGetAttribPointerv(3, &pointer);
    EXPECT_EQ(pointer, data);
}

TEST_F(AttribSlots, EnableAndDisable)
{
    sxEnableAttribArray(2);
    EXPECT_EQ(attrib_int(2, SX_ATTRIB_ARRAY_ENABLED), 1);
    SXboolean enabled = SX_FALSE;
    sxGetAttribbv(2, SX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, SX_TRUE);
    sxDisableAttribArray(2);
    EXPECT_EQ(attrib_int(2, SX_ATTRIB_ARRAY_ENABLED), 0);
    // Slots run from 0 to 15, so 16 is the first one out of range.
    sxEnableAttribArray(16);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
    sxDisableAttribArray(99);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
}

TEST_F(AttribSlots, BindingASemanticMovesIt)
{
    sxBindAttrib(SX_POSITION_ATTRIB, 2);
    // A semantic belongs to one slot at a time, so binding it to slot 2 leaves slot 0 with none.
    EXPECT_EQ(attrib_int(0, SX_ATTRIB_ARRAY_SEMANTIC), 0);
    EXPECT_EQ(attrib_int(2, SX_ATTRIB_ARRAY_SEMANTIC), SX_POSITION_ATTRIB);
    EXPECT_SX_ERROR(SX_NO_ERROR);

    // Two semantics on one slot: the slot names only the last one bound.
    sxBindAttrib(SX_PARAM_ATTRIB, 2);
    EXPECT_EQ(attrib_int(2, SX_ATTRIB_ARRAY_SEMANTIC), SX_PARAM_ATTRIB);
    EXPECT_EQ(attrib_int(14, SX_ATTRIB_ARRAY_SEMANTIC), 0);
}

TEST_F(AttribSlots, BindingChecksTheSemanticBeforeTheSlot)
{
    sxBindAttrib(0x0303, 1);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    // Semantic and slot are both bad here; the enum error shows which check comes first.
    sxBindAttrib(0x0303, 16);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    sxBindAttrib(SX_PARAM_ATTRIB, 16);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
    // The refused binding must not have taken the semantic away from its default slot.
    EXPECT_EQ(attrib_int(14, SX_ATTRIB_ARRAY_SEMANTIC), SX_PARAM_ATTRIB);
}

TEST_F(AttribSlots, UnknownImageIdsAreRejected)
{
    // This context has generated no image, so 99 names none.
    sxAttribImage(5, 99);
    EXPECT_SX_ERROR(SX_INVALID_ID);
    EXPECT_EQ(attrib_int(5, SX_ATTRIB_IMAGE), 0);
    // Image 0 means no image and is accepted for a valid slot.
    sxAttribImage(5, 0);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    sxAttribImage(16, 0);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
}

TEST_F(AttribSlots, UnknownQueriesReportInvalidEnumAndWriteZero)
{
    SXint value = 77;
    sxGetAttribiv(1, 0x1234, &value);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    EXPECT_EQ(value, 0);
    float f = 77.0f;
    sxGetAttribfv(1, 0x1234, &f);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    EXPECT_EQ(f, 0.0f);
    // The boolean getter refuses the size, which is not a boolean, and unlike the unknown names
    // above it leaves the output at 7.
    SXboolean b = 7;
    sxGetAttribbv(1, SX_ATTRIB_ARRAY_SIZE, &b);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    EXPECT_EQ(b, 7);
    sxGetAttribiv(16, SX_ATTRIB_ARRAY_SIZE, &value);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
}

} // namespace
