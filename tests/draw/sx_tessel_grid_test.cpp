// The grid of geometry-image drawing: resolutions, steps, keys, grid coordinates and indices.
#include <gtest/gtest.h>

#include <vector>

#include "sx_tessel_grid.h"

namespace {

// Hand-worked layouts. A requested resolution is kept when it gives a whole step: 33 points over
// 65 texels give 64 / 32 = 2. Ten points would need 64 / 9, so that direction goes back to 65 and
// is flagged as replaced. A request of 0 also gives the full size, but without the flag.
TEST(TesselGrid, ResolutionsTakeEveryKthTexelOrFallBackToTheFullSize)
{
    struct Case {
        int width, height, res_u, res_v;
        bool vertex_texture, geometry_shader;
        int expect_res_u, expect_res_v, grid_w, grid_h, step_u, step_v;
        uint32_t index_count;
        bool replaced_u, replaced_v;
    };
    // Strips take two indices per column for each row of cells, so 33 by 33 points need 32 * 66.
    // The lines adjacency case takes four per cell instead.
    const Case cases[] = {
        {65, 65, 0, 0, false, false, 65, 65, 65, 65, 1, 1, 64 * 130, false, false},
        {65, 65, 33, 33, false, false, 33, 33, 65, 65, 2, 2, 32 * 66, false, false},
        {65, 65, 10, 33, false, false, 65, 33, 65, 65, 1, 2, 32 * 130, true, false},
        {65, 65, 33, 100, false, false, 33, 65, 65, 65, 2, 1, 64 * 66, false, true},  // finer than the image
        {65, 65, 33, 33, true, false, 33, 33, 33, 33, 1, 1, 32 * 66, false, false},   // vertex texture: own grid
        {65, 65, 33, 33, true, true, 33, 33, 32, 32, 1, 1, 0, false, false},          // one point per cell
        {65, 33, 17, 0, false, true, 17, 33, 65, 33, 4, 1, 16 * 32 * 4, false, false}, // lines adjacency
    };
    for (const Case &c : cases) {
        TesselLayout l;
        ASSERT_TRUE(tessel_layout(c.width, c.height, c.res_u, c.res_v, c.vertex_texture, c.geometry_shader, &l));
        EXPECT_EQ(l.res_u, c.expect_res_u);
        EXPECT_EQ(l.res_v, c.expect_res_v);
        EXPECT_EQ(l.grid_w, c.grid_w);
        EXPECT_EQ(l.grid_h, c.grid_h);
        EXPECT_EQ(l.step_u, c.step_u);
        EXPECT_EQ(l.step_v, c.step_v);
        // Distance in grid points between two used rows: step 2 on a grid 65 wide gives 130.
        EXPECT_EQ(l.row_step, c.step_v * c.grid_w);
        EXPECT_EQ(l.index_count, c.index_count);
        EXPECT_EQ(l.res_u_replaced, c.replaced_u);
        EXPECT_EQ(l.res_v_replaced, c.replaced_v);
        EXPECT_EQ(l.grid_bytes, static_cast<size_t>(c.grid_w) * c.grid_h * 8);
        EXPECT_EQ(l.grid_key, static_cast<uint32_t>(c.grid_w) | static_cast<uint32_t>(c.grid_h) << 16);
        // The top bit marks the geometry shader, which leaves 15 bits for the height, one fewer
        // than in the grid key.
        EXPECT_EQ(l.index_key, static_cast<uint32_t>(l.res_u) | static_cast<uint32_t>(l.res_v) << 16 |
                                   (c.geometry_shader ? 0x80000000u : 0u));
        EXPECT_TRUE(l.cacheable);
    }
}

// Two points bound a single cell, which point mode refuses, while three points bound two. Without
// a geometry shader a single cell is accepted.
TEST(TesselGrid, PointModeNeedsTwoCellsPerDirection)
{
    TesselLayout l;
    EXPECT_FALSE(tessel_layout(65, 65, 2, 33, true, true, &l));
    EXPECT_FALSE(tessel_layout(65, 65, 33, 2, true, true, &l));
    EXPECT_TRUE(tessel_layout(65, 65, 3, 3, true, true, &l));
    EXPECT_TRUE(tessel_layout(65, 65, 2, 2, true, false, &l));
}

// 70000 needs more than 16 bits, and 40000 fits in 16 but would reach the top bit of the index
// key. The layout itself still succeeds; only the flag changes.
TEST(TesselGrid, KeysThatWouldOverflowAreNotCached)
{
    TesselLayout l;
    ASSERT_TRUE(tessel_layout(70000, 3, 0, 0, false, false, &l));
    EXPECT_FALSE(l.cacheable);
    ASSERT_TRUE(tessel_layout(3, 40000, 0, 0, true, false, &l));
    EXPECT_FALSE(l.cacheable);
}

// Points are (u, v) pairs stored row by row, and point i of n lies at i / (n - 1), so column 3 of
// 7 is 3 / 6. The ends must be exactly 0 and 1.
TEST(TesselGrid, GridCoordinatesSpanTheUnitSquareExactly)
{
    TesselLayout l;
    ASSERT_TRUE(tessel_layout(7, 4, 0, 0, false, false, &l));
    std::vector<float> grid(l.grid_bytes / sizeof(float));
    tessel_fill_grid(l, grid.data());
    EXPECT_EQ(grid[0], 0.0f);
    EXPECT_EQ(grid[1], 0.0f);
    EXPECT_EQ(grid[2 * 3], 0.5f);
    EXPECT_EQ(grid[2 * 6], 1.0f);
    EXPECT_FLOAT_EQ(grid[2 * 7 + 1], 1.0f / 3.0f);
    EXPECT_EQ(grid.back(), 1.0f);
    EXPECT_EQ(grid[grid.size() - 2], 1.0f);
}

// Indices address the full 5 by 5 grid, not the 3 by 3 selection: with row step 10, selected point
// (1, 1) is 10 + 2 = 12.
TEST(TesselGrid, StripsAlternateTheRowAboveAndTheRow)
{
    TesselLayout l;
    ASSERT_TRUE(tessel_layout(5, 5, 3, 3, false, false, &l));  // every second texel
    std::vector<uint32_t> indices(l.index_count);
    tessel_fill_indices(l, indices.data());
    const std::vector<uint32_t> expected = {10, 0, 12, 2, 14, 4, 20, 10, 22, 12, 24, 14};
    EXPECT_EQ(indices, expected);
}

TEST(TesselGrid, LinesAdjacencyGivesTheFourCornersOfEveryCell)
{
    TesselLayout l;
    ASSERT_TRUE(tessel_layout(3, 3, 0, 0, false, true, &l));
    std::vector<uint32_t> indices(l.index_count);
    tessel_fill_indices(l, indices.data());
    // Corners (i, j + 1), (i, j), (i + 1, j), (i + 1, j + 1) of each cell.
    const std::vector<uint32_t> expected = {3, 0, 1, 4, 4, 1, 2, 5, 6, 3, 4, 7, 7, 4, 5, 8};
    EXPECT_EQ(indices, expected);
}

} // namespace
