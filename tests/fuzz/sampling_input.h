// The input of the sampling fuzz target: a generated surface, how it is cut and parameterized,
// then images of any size, type and sub-image attached to any slots with any sampling mode and
// transform. The writer produces the same layout for the seed corpus.
#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

#include "fuzz_input.h"
#include "sarnix.h"

enum class SampledSurface : uint8_t { grid, icosphere, torus, open_cylinder, cube, single_triangle, two_triangles, count };

struct ImagePlan {
    uint16_t width = 0, height = 0;  // taken modulo kMaxImageSide
    uint8_t components = 4;          // taken modulo 6: 0 and 5 are refused
    uint8_t type = 0;                // index into kImageTypes
    bool storage = true;             // client memory, or none
    bool sub_image = false;
    uint16_t sub[4] = {0, 0, 0, 0};  // x, y, width, height, modulo kMaxImageSide
    uint8_t slot = 0;                // modulo 17: 16 is refused
    uint8_t mode = 0;                // index into kSamplingModes
    bool transform = false;
    uint8_t matrix[16] = {};         // entries (byte - 128) / 64
};

struct SamplingPlan {
    SampledSurface surface = SampledSurface::grid;
    uint8_t size_a = 2, size_b = 2;
    uint8_t attrib_size = 0;  // colours on slot 1: 0 none, 1..4
    bool subdivision = false;
    uint8_t method = 0;       // index into kSampledMethods
    uint8_t resolution = 17;  // modulo 64
    int8_t patch = -1;
    bool multithreading = false;
    uint8_t deleted_image = 0xff;  // index of an image deleted before sampling, if below the count
    std::vector<ImagePlan> images;
};

constexpr uint16_t kMaxImageSide = 300;
constexpr SXenum kImageTypes[] = {SX_FLOAT, SX_UNSIGNED_BYTE, SX_HALF_FLOAT, SX_SHORT};
constexpr SXenum kSamplingModes[] = {SX_SAMPLE_DEFAULT, SX_SAMPLE_NORMALIZED, SX_SAMPLE_TEXTURED};
constexpr SXenum kSampledMethods[] = {SX_MEAN_VALUE, SX_SHAPE_PRESERVING, SX_STRETCH_MINIMIZING, SX_TESSEL,
                                      SX_DISCRETE_HARMONIC};
constexpr size_t kMaxImages = 4;

inline SamplingPlan read_sampling_plan(FuzzInput &in)
{
    SamplingPlan plan;
    plan.surface = static_cast<SampledSurface>(in.byte() % static_cast<uint8_t>(SampledSurface::count));
    plan.size_a = in.byte();
    plan.size_b = in.byte();
    plan.attrib_size = in.byte() % 5;
    plan.subdivision = in.flag();
    plan.method = in.byte() % std::size(kSampledMethods);
    plan.resolution = in.byte() % 64;
    plan.patch = static_cast<int8_t>(in.byte());
    plan.multithreading = in.flag();
    plan.deleted_image = in.byte();
    size_t count = 1 + in.byte() % kMaxImages;
    for (size_t k = 0; k < count && !in.empty(); ++k) {
        ImagePlan image;
        image.width = in.read<uint16_t>() % kMaxImageSide;
        image.height = in.read<uint16_t>() % kMaxImageSide;
        image.components = in.byte() % 6;
        image.type = in.byte() % std::size(kImageTypes);
        image.storage = !in.flag();
        image.sub_image = in.flag();
        for (uint16_t &value : image.sub)
            value = in.read<uint16_t>() % kMaxImageSide;
        image.slot = in.byte() % 17;
        image.mode = in.byte() % std::size(kSamplingModes);
        image.transform = in.flag();
        if (image.transform)
            for (uint8_t &entry : image.matrix)
                entry = in.byte();
        plan.images.push_back(image);
    }
    return plan;
}

inline void write_sampling_plan(FuzzOutput &out, const SamplingPlan &plan)
{
    out.byte(static_cast<uint8_t>(plan.surface));
    out.byte(plan.size_a);
    out.byte(plan.size_b);
    out.byte(plan.attrib_size);
    out.byte(plan.subdivision);
    out.byte(plan.method);
    out.byte(plan.resolution);
    out.byte(static_cast<uint8_t>(plan.patch));
    out.byte(plan.multithreading);
    out.byte(plan.deleted_image);
    out.byte(static_cast<uint8_t>(plan.images.size() - 1));
    for (const ImagePlan &image : plan.images) {
        out.write(image.width);
        out.write(image.height);
        out.byte(image.components);
        out.byte(image.type);
        out.byte(!image.storage);
        out.byte(image.sub_image);
        for (uint16_t value : image.sub)
            out.write(value);
        out.byte(image.slot);
        out.byte(image.mode);
        out.byte(image.transform);
        if (image.transform)
            for (uint8_t entry : image.matrix)
                out.byte(entry);
    }
}
