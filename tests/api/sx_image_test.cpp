// Image objects: ids, binding, storage, sub-images and their queries.
#include <gtest/gtest.h>

#include <vector>

#include "api/context_fixture.h"
#include "sarnix.h"

namespace {

// The odd starting value exposes a query that writes nothing, which a start at 0 would hide behind
// the many expected zeros.
SXint image_integer(SXenum pname)
{
    SXint value = -12345;
    sxGetImageiv(pname, &value);
    return value;
}

// Starts each test with one generated image bound and no storage set. The texel buffer holds 16384
// floats, enough for the largest client image described here, 64 x 32 x 4 = 8192.
struct Images : ContextTest {
    std::vector<float> texels = std::vector<float>(64 * 64 * 4);
    SXuint image = 0;
    void SetUp() override
    {
        ContextTest::SetUp();
        image = sxGenImage();
        sxBindImage(image);
    }
};

// If the fixture's image is k, the three new ids are k+1 to k+3. Deleting k+3 makes it available
// again, but deleting k+1 does not: the next id is k+4, so k+1 stays invalid for the checks that
// follow.
TEST_F(Images, IdsAreReusedOnlyForTheNewest)
{
    SXuint ids[3];
    sxGenImages(3, ids);
    EXPECT_EQ(ids[0], image + 1);
    EXPECT_EQ(ids[2], image + 3);
    sxDeleteImage(ids[2]);
    EXPECT_EQ(sxGenImage(), ids[2]);
    sxDeleteImage(ids[0]);
    EXPECT_EQ(sxGenImage(), ids[2] + 1);
    sxDeleteImage(ids[0]);
    EXPECT_SX_ERROR(SX_INVALID_ID);
    sxBindImage(ids[0]);
    EXPECT_SX_ERROR(SX_INVALID_ID);
    sxGenImages(-1, ids);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
    // A positive count with a null array must be refused before any id is read.
    sxDeleteImages(2, nullptr);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
}

// The image is bound and attached to two slots when it is deleted. Slot 5 holds another image and
// must keep it, which shows that only references to the deleted id are cleared.
TEST_F(Images, DeletingUnbindsAndDetaches)
{
    sxAttribImage(0, image);
    sxAttribImage(3, image);
    SXuint other = sxGenImage();
    sxAttribImage(5, other);
    sxDeleteImage(image);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    SXint binding = -1;
    sxGetIntegerv(SX_IMAGE_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    for (SXuint slot : {0u, 3u, 5u}) {
        SXint attached = -1;
        sxGetAttribiv(slot, SX_ATTRIB_IMAGE, &attached);
        EXPECT_EQ(attached, slot == 5 ? static_cast<SXint>(other) : 0) << slot;
    }
    // Nothing is bound any more, so image queries fail; binding merely serves as a destination
    // here.
    sxGetImageiv(SX_IMAGE_WIDTH, &binding);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
}

TEST_F(Images, StorageCallsAndTheirChecks)
{
    // Texture 0 counts as a valid way to drop the storage and raises no error. The row with both a
    // bad type and a bad size expects SX_INVALID_ENUM, so the type must be checked first. The
    // oversized row would need 65536 * 16384 * 4 * 4 = 2^34 bytes; it uses a texture so that no
    // client memory of that size is involved.
    struct Case {
        const char *what;
        SXint width, height, components;
        SXenum type;
        int storage;  // 0 client data, 1 texture 5, 2 buffer 9, 3 nothing
        SXenum error;
        SXenum kind;
    } cases[] = {
        {"client floats", 64, 32, 4, SX_FLOAT, 0, SX_NO_ERROR, SX_EXTERNAL_DATA},
        {"texture", 256, 256, 3, SX_HALF_FLOAT, 1, SX_NO_ERROR, SX_GL_TEXTURE_DATA},
        {"buffer", 16, 16, 1, SX_UNSIGNED_BYTE, 2, SX_NO_ERROR, SX_GL_BUFFER_DATA},
        {"no storage", 256, 256, 3, SX_HALF_FLOAT, 3, SX_NO_ERROR, SX_NO_IMAGE_DATA},
        {"one column", 1, 8, 4, SX_FLOAT, 0, SX_INVALID_VALUE, SX_NO_IMAGE_DATA},
        {"one row", 8, 1, 4, SX_FLOAT, 0, SX_INVALID_VALUE, SX_NO_IMAGE_DATA},
        {"no components", 8, 8, 0, SX_FLOAT, 0, SX_INVALID_VALUE, SX_NO_IMAGE_DATA},
        {"five components", 8, 8, 5, SX_FLOAT, 1, SX_INVALID_VALUE, SX_NO_IMAGE_DATA},
        {"bad type", 8, 8, 4, SX_INT, 0, SX_INVALID_ENUM, SX_NO_IMAGE_DATA},
        {"bad type and size", 1, 1, 9, SX_DOUBLE, 0, SX_INVALID_ENUM, SX_NO_IMAGE_DATA},
        {"larger than a 32-bit size", 65536, 16384, 4, SX_FLOAT, 1, SX_INVALID_VALUE, SX_NO_IMAGE_DATA},
    };
    for (const Case &c : cases) {
        // Every case starts from an image with storage, which a failing call must clear.
        sxImageExternalData(4, 4, 1, SX_FLOAT, texels.data());
        switch (c.storage) {
        case 0: sxImageExternalData(c.width, c.height, c.components, c.type, texels.data()); break;
        case 1: sxImageGLTextureData(c.width, c.height, c.components, c.type, 5); break;
        case 2: sxImageGLBufferData(c.width, c.height, c.components, c.type, 9); break;
        default: sxImageGLTextureData(c.width, c.height, c.components, c.type, 0); break;
        }
        EXPECT_SX_ERROR(c.error) << c.what;
        EXPECT_EQ(image_integer(SX_IMAGE_STORAGE), static_cast<SXint>(c.kind)) << c.what;
        // After a failed call every property must read as zero, not as the values of the earlier 4
        // x 4 image.
        bool stored = c.kind != SX_NO_IMAGE_DATA;
        EXPECT_EQ(image_integer(SX_IMAGE_WIDTH), stored ? c.width : 0) << c.what;
        EXPECT_EQ(image_integer(SX_IMAGE_HEIGHT), stored ? c.height : 0) << c.what;
        EXPECT_EQ(image_integer(SX_IMAGE_COMPONENTS), stored ? c.components : 0) << c.what;
        EXPECT_EQ(image_integer(SX_IMAGE_TYPE), stored ? static_cast<SXint>(c.type) : 0) << c.what;
        EXPECT_EQ(image_integer(SX_GL_IMAGE_TEXTURE), c.kind == SX_GL_TEXTURE_DATA ? 5 : 0) << c.what;
        EXPECT_EQ(image_integer(SX_GL_IMAGE_BUFFER), c.kind == SX_GL_BUFFER_DATA ? 9 : 0) << c.what;
        SXint rect[4] = {-1, -1, -1, -1};
        sxGetImageiv(SX_SUBIMAGE, rect);
        EXPECT_EQ(rect[2], stored ? c.width : 0) << c.what;
        EXPECT_EQ(rect[3], stored ? c.height : 0) << c.what;
        // Pointing the variable at itself gives a start that is neither null nor the texel
        // address, so both expected results have to be written by the query.
        void *data = &data;
        sxGetPointerv(SX_IMAGE_DATA, &data);
        EXPECT_EQ(data, c.kind == SX_EXTERNAL_DATA ? texels.data() : nullptr) << c.what;
    }
    sxBindImage(0);
    sxImageExternalData(4, 4, 1, SX_FLOAT, texels.data());
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
}

// The cases share one image and build on each other: the third sets the rectangle to 62, 46, 2 x
// 2, and each rejected call after it must leave exactly that in place. Reordering the rows would
// change what they expect.
TEST_F(Images, SubImageRules)
{
    sxImageExternalData(64, 48, 2, SX_FLOAT, texels.data());
    // A zero width or height stands for the full image size, so 0, 0, 0, 0 selects 64 x 48.
    // Otherwise both sizes must be at least 2. An x of 0x7FFFFFFF plus a width of 4 does not fit
    // in 32 bits, so the range check must not be fooled by wrapping.
    struct Case {
        SXint x, y, width, height;
        SXenum error;
        SXint expected[4];
    } cases[] = {
        {0, 0, 0, 0, SX_NO_ERROR, {0, 0, 64, 48}},
        {16, 8, 32, 32, SX_NO_ERROR, {16, 8, 32, 32}},
        {62, 46, 2, 2, SX_NO_ERROR, {62, 46, 2, 2}},
        {10, 0, 0, 0, SX_INVALID_VALUE, {62, 46, 2, 2}},  // 10 + 64 > 64
        {0, 0, 1, 16, SX_INVALID_VALUE, {62, 46, 2, 2}},
        {0, 0, 16, 1, SX_INVALID_VALUE, {62, 46, 2, 2}},
        {-2, 0, 4, 4, SX_INVALID_VALUE, {62, 46, 2, 2}},
        {0, -1, 4, 4, SX_INVALID_VALUE, {62, 46, 2, 2}},
        {0x7FFFFFFF, 0, 4, 4, SX_INVALID_VALUE, {62, 46, 2, 2}},
        {0, 0, 65, 4, SX_INVALID_VALUE, {62, 46, 2, 2}},
    };
    for (const Case &c : cases) {
        sxSubImage(c.x, c.y, c.width, c.height);
        EXPECT_SX_ERROR(c.error) << c.x << "," << c.y << " " << c.width << "x" << c.height;
        const SXenum names[4] = {SX_SUBIMAGE_X, SX_SUBIMAGE_Y, SX_SUBIMAGE_WIDTH, SX_SUBIMAGE_HEIGHT};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(image_integer(names[i]), c.expected[i]) << c.x << "," << c.y << " " << i;
    }
    // The data pointer stays that of the whole image.
    void *data = nullptr;
    sxGetPointerv(SX_IMAGE_DATA, &data);
    EXPECT_EQ(data, texels.data());
    // A pointer-valued name is not answered by the integer getter, and the name is rejected even
    // though the destination is null.
    sxGetImageiv(SX_IMAGE_DATA, nullptr);
    EXPECT_SX_ERROR(SX_INVALID_ENUM);
    sxBindImage(0);
    sxSubImage(0, 0, 0, 0);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
}

} // namespace
