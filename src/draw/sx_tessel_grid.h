// The grid a geometry image is drawn as: its resolution, the grid-coordinate array and the
// index lists, which depend on sizes only (so they can be cached by size).
#pragma once

#include <cstddef>
#include <cstdint>

enum class TesselMode { kStrips, kLinesAdjacency, kPoints };

struct TesselLayout {
    TesselMode mode;
    int res_u, res_v;    // grid vertices drawn in each direction
    int grid_w, grid_h;  // size of the grid-coordinate array
    int step_u, step_v;  // texels between neighbouring grid vertices
    int row_step;        // array elements between neighbouring rows
    uint32_t grid_key;
    uint32_t index_key;
    bool cacheable;      // the keys describe the sizes without loss
    size_t grid_bytes;
    uint32_t index_count;
    bool res_u_replaced;  // the resolution did not divide the sub-image: drawn at full size
    bool res_v_replaced;
};

// The layout for a position sub-image of the given size and the requested resolutions (0 = the
// sub-image's size). False when the grid would have a single row or column of points.
bool tessel_layout(int subimage_width, int subimage_height, int resolution_u, int resolution_v,
                   bool vertex_texture, bool geometry_shader, TesselLayout *layout);

// Writes grid_w x grid_h pairs (i / (grid_w - 1), j / (grid_h - 1)), row by row.
void tessel_fill_grid(const TesselLayout &layout, float *grid);

// Writes the index list of the mode: one strip of 2 res_u indices per row, or four corner
// indices per cell for lines adjacency.
void tessel_fill_indices(const TesselLayout &layout, uint32_t *indices);
