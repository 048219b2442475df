// How far a geometry image, taken as a grid of triangles, lies from the mesh it was sampled from.
#pragma once

#include <cstdint>
#include <vector>

struct TriangleMesh {
    std::vector<float> positions;           // 3 per vertex
    std::vector<std::uint32_t> indices;     // 3 per triangle
};

// Distances relative to the diagonal of the input's bounding box.
struct ReconstructionError {
    double hausdorff = 0.0;  // the larger of the two one-sided largest distances
    double rms = 0.0;        // the larger of the two one-sided area-weighted root mean squares
    double psnr = 0.0;       // 20 log10(1 / rms), in dB; infinite for an exact reconstruction
    double diagonal = 0.0;   // of the input's bounding box, in its units
};

// Samples each surface at its vertices and triangle centroids, weighted by the area around
// them, and measures their distances to the other surface.
ReconstructionError reconstruction_error(const TriangleMesh &input, const TriangleMesh &reconstruction);

// The grid mesh of position images: two triangles per cell of each width x height image.
TriangleMesh grid_mesh(const std::vector<std::vector<float>> &position_images, int width, int height);
