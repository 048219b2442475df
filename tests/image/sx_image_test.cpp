// Texel access: half-float conversion, the store routines and the border walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "sx_image.h"

namespace {

// Copies the bit pattern instead of converting the number, which is how the tests get exact NaN
// payloads and the largest float below 2.
float bits_to_float(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(FloatToHalf, TruncatesTowardZero)
{
    // Truncation drops the low 13 of the 23 mantissa bits: 1 + 2^-11 falls back to 0x3C00, while 1
    // + 2^-10 sets the last kept bit. Overflow is the exception: everything above 65504 becomes
    // infinity, so 65505 gives 0x7C00 and not 0x7BFF. The sign survives even when the value
    // becomes zero.
    struct Case {
        float value;
        uint16_t half;
    } cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {65504.0f, 0x7BFF},
        {65505.0f, 0x7C00},
        {-1e9f, 0xFC00},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {std::ldexp(1.0f, -14), 0x0400},          // smallest normal half
        {std::ldexp(1.0f, -15), 0x0200},          // subnormal
        {std::ldexp(1.0f, -24), 0x0001},          // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},          // below it
        {-std::ldexp(1.0f, -25), 0x8000},
        {std::ldexp(1.9999f, -24), 0x0001},        // subnormals truncate too
        {1.0f + std::ldexp(1.0f, -11), 0x3C00},   // half a unit of the last place is dropped
        {1.0f + std::ldexp(1.0f, -10), 0x3C01},
        {0.33325195f, 0x3555},
        {bits_to_float(0x3FFFFFFF), 0x3FFF},      // just below 2: truncated, not rounded up
    };
    for (const Case &c : cases)
        EXPECT_EQ(float_to_half(c.value), c.half) << c.value;
    // The payload of 0x7F800001 is a single bit among those that truncation drops. Plain
    // truncation would turn this NaN into infinity, so the conversion has to keep some mantissa
    // bit set.
    for (uint32_t nan : {0x7FC00000u, 0x7F800001u, 0xFFC00001u}) {
        uint16_t half = float_to_half(bits_to_float(nan));
        EXPECT_EQ(half & 0x7C00, 0x7C00) << std::hex << nan;
        EXPECT_NE(half & 0x03FF, 0) << std::hex << nan;
        EXPECT_EQ(half & 0x8000, (nan >> 16) & 0x8000) << std::hex << nan;
    }
}

// A client image with every texel set to a sentinel and a 3 x 2 sub-image at (1, 1).
template <class T> struct ClientImage {
    // The image points into this vector, so a copy of the struct would still write to the texels
    // of the original.
    std::vector<T> texels;
    Image image{};
    ClientImage(int components, SXenum type) : texels(5 * 4 * components, T(0x5A))
    {
        image_set_storage(&image, 5, 4, components, type, texels.data(), 0, 0, nullptr);
        image_set_subimage(&image, 1, 1, 3, 2, nullptr);
    }
};

TEST(ImageStore, WritesTheSubImageTexelOnly)
{
    ClientImage<unsigned char> bytes(3, SX_UNSIGNED_BYTE);
    const float value[4] = {0.5f, 1.5f, -0.1f, 0.25f};
    // Texel coordinates count from the sub-image: (2, 1) is column 3 of row 2 in the array, texel
    // 13, which is bytes 39 to 41.
    image_store_ubyte<3>(image_texel<uint8_t>(&bytes.image, 2, 1), value);
    // 0.5 * 255 = 127.5 rounds up to 128, and the other two are clamped. The fourth value has no
    // component to go to and must not spill into the next texel.
    const unsigned char stored[3] = {128, 255, 0};
    for (size_t i = 0; i < bytes.texels.size(); ++i) {
        size_t texel = i / 3;
        if (texel == 2 * 5 + 3)  // row 1 + 1, column 1 + 2
            EXPECT_EQ(bytes.texels[i], stored[i % 3]);
        else
            EXPECT_EQ(bytes.texels[i], 0x5A) << i;
    }
}

TEST(ImageStore, UnsignedByteRounding)
{
    // Values are clamped to 0 to 1, scaled by 255 and rounded to nearest, so 0.499 / 255 still
    // gives 0. NaN is stored as 0.
    struct Case {
        float value;
        unsigned char stored;
    } cases[] = {{0.5f, 128}, {1.5f, 255}, {-0.1f, 0}, {1.0f, 255}, {0.0f, 0}, {0.2f, 51},
                 {1.0f / 255.0f, 1}, {0.499f / 255.0f, 0}, {std::nanf(""), 0}, {-INFINITY, 0}, {INFINITY, 255}};
    for (const Case &c : cases) {
        ClientImage<unsigned char> bytes(1, SX_UNSIGNED_BYTE);
        const float value[4] = {c.value, 0, 0, 0};
        image_store_ubyte<1>(image_texel<uint8_t>(&bytes.image, 0, 0), value);
        // Texel (0, 0) of the sub-image is (1, 1) of the array, which is 1 * 5 + 1 = 6 with one
        // component.
        EXPECT_EQ(bytes.texels[6], c.stored) << c.value;
    }
}

TEST(ImageStore, HalfAndFloatTexels)
{
    ClientImage<uint16_t> halves(4, SX_HALF_FLOAT);
    ClientImage<float> floats(2, SX_FLOAT);
    const float value[4] = {1.0f, -2.0f, 65505.0f, 0.0f};
    image_store_half<4>(image_texel<uint16_t>(&halves.image, 0, 1), value);
    image_store_float<2>(image_texel<float>(&floats.image, 2, 0), value);
    // Texel (0, 1) lies in row 2, column 1 of the array, and each texel has four components, so it
    // starts at element 44.
    const uint16_t *h = &halves.texels[4 * (2 * 5 + 1)];
    EXPECT_EQ(h[0], 0x3C00);
    EXPECT_EQ(h[1], 0xC000);
    EXPECT_EQ(h[2], 0x7C00);
    EXPECT_EQ(h[3], 0x0000);
    // Texel (2, 0) lies in row 1, column 3, so it starts at element 16, and f[2] is already the
    // next texel.
    const float *f = &floats.texels[2 * (1 * 5 + 3)];
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], -2.0f);
    EXPECT_EQ(f[2], float(0x5A));  // only two components per texel
}

TEST(ImageBorder, WalksTheSubImageBorderFromItsOrigin)
{
    std::vector<float> texels(7 * 6);
    Image image{};
    image_set_storage(&image, 7, 6, 1, SX_FLOAT, texels.data(), 0, 0, nullptr);
    image_set_subimage(&image, 2, 1, 4, 3, nullptr);
    // w = 3, h = 2: the border has 10 texels.
    const int expected[10][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {2, 2}, {1, 2}, {0, 2}, {0, 1}};
    for (uint32_t k = 0; k < 10; ++k) {
        auto *texel = reinterpret_cast<float *>(image_border_texel(&image, k));
        // The index splits into column and row by the full width of 7, not by that of the
        // sub-image. For k = 4 the texel is (3, 1), so column 5 and row 2, index 19.
        ptrdiff_t index = texel - texels.data();
        EXPECT_EQ(index % 7, 2 + expected[k][0]) << k;
        EXPECT_EQ(index / 7, 1 + expected[k][1]) << k;
    }
}

} // namespace
