#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "sx_vector.h"

namespace {

TEST(VectorHelpers, DistancesOfKnownPoints)
{
    const double a[3] = {0, 0, 0}, b[3] = {1, 2, 2};
    EXPECT_EQ(distance3d(a, b), 3.0);
    EXPECT_EQ(distance3d(b, a), 3.0);
    const double p[2] = {0, 0}, q[2] = {3, 4};
    EXPECT_EQ(distance2d_squared(p, q), 25.0);
    const double r[2] = {-1, 2}, s[2] = {2, -2};
    EXPECT_EQ(distance2d_squared(r, s), 25.0);
}

TEST(VectorHelpers, DistanceKeepsDoublePrecision)
{
    // A float computation would lose the 1e-9 offset.
    const double a[3] = {1.0, 0, 0}, b[3] = {1.0 + 1e-9, 0, 0};
    EXPECT_NEAR(distance3d(a, b), 1e-9, 1e-15);
}

TEST(VectorHelpers, NormalizeFloatsGivesUnitLength)
{
    float v[3] = {0, 3, 4};
    normalize3f(v);
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_FLOAT_EQ(v[1], 0.6f);
    EXPECT_FLOAT_EQ(v[2], 0.8f);
    float w[2] = {-5, 12};
    normalize2f(w);
    EXPECT_FLOAT_EQ(w[0], -5.0f / 13.0f);
    EXPECT_FLOAT_EQ(w[1], 12.0f / 13.0f);
}

TEST(VectorHelpers, NormalizeDoublesGivesUnitLength)
{
    double v[3] = {2, -3, 6};
    normalize3d(v);
    EXPECT_DOUBLE_EQ(v[0], 2.0 / 7.0);
    EXPECT_DOUBLE_EQ(v[1], -3.0 / 7.0);
    EXPECT_DOUBLE_EQ(v[2], 6.0 / 7.0);
}

TEST(VectorHelpers, NormalizeFloatsSumsSquaresInDouble)
{
    // 1e20 squared overflows a float but not a double.
    float v[3] = {1e20f, 0, 1e20f};
    normalize3f(v);
    EXPECT_NEAR(v[0], std::sqrt(0.5), 1e-6);
    float w[2] = {0, 1e-30f};
    normalize2f(w);
    EXPECT_FLOAT_EQ(w[1], 1.0f);
}

TEST(VectorHelpers, ZeroVectorBecomesNaN)
{
    float v[3] = {0, 0, 0};
    normalize3f(v);
    EXPECT_TRUE(std::isnan(v[0]) && std::isnan(v[1]) && std::isnan(v[2]));
    double d[3] = {0, 0, 0};
    normalize3d(d);
    EXPECT_TRUE(std::isnan(d[0]));
}

} // namespace

TEST(VectorHelpers, OrientationOfNearlyCollinearPointsIsExact)
{
    // Points a few units in the last place off the line y = x lie left of (12,12) -> (24,24)
    // exactly when they lie above it; the rounded determinant gets many of these wrong.
    const double ulp = std::ldexp(1.0, -53);
    int wrong = 0;
    for (int i = 0; i < 64; ++i)
        for (int j = 0; j < 64; ++j) {
            double x = 0.5 + i * ulp, y = 0.5 + j * ulp;
            int expected = j > i ? 1 : j < i ? -1 : 0;
            wrong += orientation2d(x, y, 12, 12, 24, 24) != expected;
            wrong += orientation2d(12, 12, 24, 24, x, y) != expected;
            wrong += orientation2d(24, 24, x, y, 12, 12) != expected;
            wrong += orientation2d(x, y, 24, 24, 12, 12) != -expected;
        }
    EXPECT_EQ(wrong, 0);
}

TEST(VectorHelpers, OrientationOfTinyAndCollidingTriangles)
{
    struct Case {
        double ax, ay, bx, by, cx, cy;
        int sign;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0, 1, 1},
        {0, 0, 0, 1, 1, 0, -1},
        {0.25, 0.25, 0.25, 0.25, 0.75, 0.5, 0},           // two corners collide
        {0, 0, 1, 1, 3, 3, 0},                            // collinear
        {1e-30, 0, 2e-30, 0, 1e-30, 1e-30, 1},             // far below the unit's precision
        {0.5, 0.5, 0.5 + 0x1p-52, 0.5, 0.5, 0.5 + 0x1p-52, 1},
        {0.5, 0.5, 0.5, 0.5 + 0x1p-52, 0.5 + 0x1p-52, 0.5, -1},
        {1, 1, 1 + 0x1p-52, 1 + 0x1p-52, 1 + 0x1p-51, 1 + 0x1p-51, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(orientation2d(c.ax, c.ay, c.bx, c.by, c.cx, c.cy), c.sign)
            << c.ax << ' ' << c.ay << ' ' << c.bx << ' ' << c.by << ' ' << c.cx << ' ' << c.cy;
}

TEST(VectorHelpers, OrientationOfCoordinatesRoundedToFloat)
{
    // Floats in [0.5, 1) are whole multiples of 2^-24, so the exact orientation of their
    // triangles is an integer computation. The doubles handed in lie off the float grid and
    // are rounded onto it first, as the export's floats are; the triangles are nearly
    // collinear, so that the rounded determinant alone cannot decide.
    std::mt19937 random(7);
    std::uniform_int_distribution<int64_t> grid(int64_t{1} << 23, (int64_t{1} << 24) - 1);
    std::uniform_int_distribution<int64_t> offset(-2, 2);
    std::uniform_real_distribution<double> off_grid(-0.4, 0.4);
    const double unit = std::ldexp(1.0, -24);
    struct Corner {
        double u, v;
    };
    int wrong = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        int64_t ax = grid(random), ay = grid(random), bx = grid(random), by = grid(random);
        int64_t cx = (ax + bx) / 2 + offset(random), cy = (ay + by) / 2 + offset(random);
        Corner corners[3] = {{(ax + off_grid(random)) * unit, (ay + off_grid(random)) * unit},
                             {(bx + off_grid(random)) * unit, (by + off_grid(random)) * unit},
                             {(cx + off_grid(random)) * unit, (cy + off_grid(random)) * unit}};
        auto rounded = [](double x) { return static_cast<double>(static_cast<float>(x)); };
        int sign = orientation2d(rounded(corners[0].u), rounded(corners[0].v), rounded(corners[1].u),
                                 rounded(corners[1].v), rounded(corners[2].u), rounded(corners[2].v));
        int64_t det = (ax - cx) * (by - cy) - (ay - cy) * (bx - cx);
        wrong += sign != (det > 0 ? 1 : det < 0 ? -1 : 0);
    }
    EXPECT_EQ(wrong, 0);
}
