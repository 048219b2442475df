/*
 * Decides how a geometry image is sampled as a grid and writes the arrays to draw it.
 * tessel_layout must succeed first: the two fill functions take their sizes and steps from its
 * result and check nothing. The caller provides the buffers, grid_bytes for the coordinates and
 * index_count 32-bit elements for the indices, whose values are positions in the coordinate array.
 */
#include "sx_tessel_grid.h"

#include <cmath>

namespace {

// The texel step between grid vertices, or 0 when the resolution does not take every k-th texel.
float whole_step(int size, int resolution)
{
    float scale = static_cast<float>(size - 1) / static_cast<float>(resolution - 1);
    // The small tolerance absorbs float rounding just above a whole number. Size 9 at resolution 5
    // gives 8 / 4 = 2, while resolution 4 gives 2.67 and so 0.
    return std::fabs(scale - std::trunc(scale)) > 0.0001f || scale < 1.0f ? 0.0f : scale;
}

} // namespace

bool tessel_layout(int subimage_width, int subimage_height, int resolution_u, int resolution_v,
                   bool vertex_texture, bool geometry_shader, TesselLayout *layout)
{
    TesselLayout &l = *layout;
    l = TesselLayout{};
    l.mode = !geometry_shader ? TesselMode::kStrips : vertex_texture ? TesselMode::kPoints : TesselMode::kLinesAdjacency;
    l.res_u = resolution_u ? resolution_u : subimage_width;
    l.res_v = resolution_v ? resolution_v : subimage_height;
    float scale_u = whole_step(subimage_width, l.res_u);
    float scale_v = whole_step(subimage_height, l.res_v);
    if (scale_u == 0.0f) {
        l.res_u = subimage_width;
        scale_u = 1.0f;
        l.res_u_replaced = true;
    }
    if (scale_v == 0.0f) {
        l.res_v = subimage_height;
        scale_v = 1.0f;
        l.res_v_replaced = true;
    }
    // With a vertex texture the array holds just the vertices drawn, so neighbours are one element
    // apart; otherwise it covers every texel and the indices skip along it. Points need one entry
    // per cell, hence one less each way.
    if (vertex_texture) {
        scale_u = scale_v = 1.0f;
        const int cells = l.mode == TesselMode::kPoints ? 1 : 0;
        l.grid_w = l.res_u - cells;
        l.grid_h = l.res_v - cells;
    } else {
        l.grid_w = subimage_width;
        l.grid_h = subimage_height;
    }
    // Also keeps tessel_fill_grid from dividing by zero.
    if (l.grid_w < 2 || l.grid_h < 2)
        return false;
    l.step_u = static_cast<int>(std::lround(scale_u));
    l.step_v = static_cast<int>(std::lround(scale_v));
    l.row_step = l.step_v * l.grid_w;
    // Each key packs two sizes into 16 bits each; res_v gets 15, as bit 31 of index_key marks the
    // geometry shader.
    l.cacheable = l.grid_w < 65536 && l.grid_h < 65536 && l.res_u < 65536 && l.res_v < 32768;
    l.grid_key = static_cast<uint32_t>(l.grid_w) | static_cast<uint32_t>(l.grid_h) << 16;
    l.index_key = static_cast<uint32_t>(l.res_u) | static_cast<uint32_t>(l.res_v) << 16 |
                  (geometry_shader ? 1u << 31 : 0u);
    l.grid_bytes = static_cast<size_t>(l.grid_w) * static_cast<size_t>(l.grid_h) * 2 * sizeof(float);
    const uint32_t cells_u = static_cast<uint32_t>(l.res_u - 1), rows = static_cast<uint32_t>(l.res_v - 1);
    switch (l.mode) {
    case TesselMode::kStrips: l.index_count = rows * static_cast<uint32_t>(l.res_u) * 2; break;
    case TesselMode::kLinesAdjacency: l.index_count = cells_u * rows * 4; break;
    case TesselMode::kPoints: l.index_count = 0; break;
    }
    return true;
}

void tessel_fill_grid(const TesselLayout &layout, float *grid)
{
    const float last_u = static_cast<float>(layout.grid_w - 1), last_v = static_cast<float>(layout.grid_h - 1);
    for (int j = 0; j < layout.grid_h; ++j)
        for (int i = 0; i < layout.grid_w; ++i) {
            *grid++ = static_cast<float>(i) / last_u;
            *grid++ = static_cast<float>(j) / last_v;
        }
}

void tessel_fill_indices(const TesselLayout &layout, uint32_t *indices)
{
    const uint32_t row_step = static_cast<uint32_t>(layout.row_step), step_u = static_cast<uint32_t>(layout.step_u);
    for (int j = 0; j + 1 < layout.res_v; ++j) {
        const uint32_t row = static_cast<uint32_t>(j) * row_step;
        if (layout.mode == TesselMode::kStrips) {
            for (int i = 0; i < layout.res_u; ++i) {
                const uint32_t b = row + static_cast<uint32_t>(i) * step_u;
                *indices++ = b + row_step;
                *indices++ = b;
            }
        } else {
            // For 9 x 9 texels at resolution 5 without a vertex texture, step_u is 2 and row_step
            // 18, so the first cell gives 18, 0, 2, 20, going around its corners.
            for (int i = 0; i + 1 < layout.res_u; ++i) {
                const uint32_t b = row + static_cast<uint32_t>(i) * step_u;
                *indices++ = b + row_step;
                *indices++ = b;
                *indices++ = b + step_u;
                *indices++ = b + step_u + row_step;
            }
        }
    }
}
