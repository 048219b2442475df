// Reading back the pictures and float images the tool writes, with readers of the tests' own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct Picture {
    int width = 0, height = 0, channels = 0, bits = 0;  // as the PNG header gives them
    std::vector<std::uint16_t> samples;                 // row after row, top row first
    std::string problem;                                // why the file could not be read
    std::uint16_t at(int x, int y, int c) const { return samples[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
};
Picture read_png(const std::filesystem::path &path);

struct Floats {
    int width = 0, height = 0, channels = 0;
    std::vector<float> values;  // row after row, top row first, channels in R, G, B, A order
    std::string problem;
    float at(int x, int y, int c) const { return values[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
};
// A little-endian PFM.
Floats read_pfm(const std::filesystem::path &path);
// A single-part scanline OpenEXR file of uncompressed float channels.
Floats read_exr(const std::filesystem::path &path);
