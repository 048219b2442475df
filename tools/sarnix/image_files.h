// Geometry images as picture files: PNG of 8 or 16 bits (values mapped from a range), and raw
// floats as PFM or OpenEXR. Row 0 of every file, its top row, holds the texels of v = 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Texels of float components, row after row.
struct FloatImage {
    int width = 0, height = 0, components = 0;
    std::vector<float> texels;
    float *texel(int x, int y) { return &texels[(static_cast<std::size_t>(y) * width + x) * components]; }
    const float *texel(int x, int y) const { return &texels[(static_cast<std::size_t>(y) * width + x) * components]; }
};

// The map of stored PNG values back to attribute values, per component:
// value = min + extent * stored / (2^bits - 1).
struct ValueRange {
    std::vector<float> min, extent;
};

enum class ImageFormat { png16, png8, exr, pfm };

const char *image_extension(ImageFormat format);

// The whole file in memory. PNG maps each component through the range (values outside it are
// clamped); two components are written as red and green of an RGB picture, blue 0. PFM keeps
// three channels (two get a third of 0; four cannot be written, the caller avoids it).
std::vector<std::uint8_t> encode_image(const FloatImage &image, ImageFormat format, const ValueRange &range);

// An 8-bit RGB picture as PNG.
std::vector<std::uint8_t> encode_rgb_png(int width, int height, const std::vector<std::uint8_t> &rgb);

// Reads a PNG, PFM or OpenEXR file the tool wrote back into floats (PNG values through the
// range); throws ToolError naming the file when it cannot.
FloatImage read_image_file(const std::string &path, const ValueRange &range);
