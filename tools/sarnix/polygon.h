// Polygons of a mesh file split into triangles.
#pragma once

#include <cstdint>
#include <vector>

// Appends the triangles of the polygon (vertex ids into the 3-float positions) to triangles,
// in the polygon's winding. Repeated consecutive corners of a polygon of more than three are
// dropped; what has fewer than three corners then stays one (degenerate) triangle, so the
// library rejects it as such. Concave polygons are split by ear clipping in the polygon's plane.
void triangulate_polygon(std::vector<std::uint32_t> polygon, const std::vector<float> &positions,
                         std::vector<std::uint32_t> &triangles);
