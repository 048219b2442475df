// The input of the pipeline fuzz target: a mesh (generated from a family of test surfaces or
// given vertex by vertex), optional attributes and subsets, then a sequence of steps (cut,
// parameterize, select a patch, copy, compute stretch, switch or delete meshes). The writer
// produces the same layout for the seed corpus.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "sarnix.h"

enum class MeshFamily : uint8_t {
    raw, grid, icosphere, torus, open_cylinder, holed_slab, perforated_grid, cube, single_triangle,
    two_triangles, count
};

enum class StepKind : uint8_t { cut, parameterize, select_patch, copy, stretch, switch_mesh, delete_other, count };

struct ParameterizeStep {
    SXint method;      // index into kMethods
    SXint initial;     // index into kInitialMethods
    SXint metric;      // index into kMetrics
    SXint solver;      // 0 BiCGSTAB, 1 GMRES
    SXint resolution;
    SXint source_slot;
    float weights[4];  // conformal, authalic, stretch, area
    bool multithreading;
};

struct Step {
    StepKind kind;
    SXint cutter = 0;        // 0 initial cut, 1 subdivision
    SXint iterations = 1;
    SXint patch = -1;
    ParameterizeStep param{};
};

struct PipelinePlan {
    MeshFamily family = MeshFamily::raw;
    uint32_t size_a = 1, size_b = 1;  // family sizes
    uint32_t shuffle = 0;             // vertex order permutation seed, 0 = as generated
    uint8_t scale = 0;                // index into kScales
    uint8_t coordinate_style = 0;     // raw vertices: 0 float bits, 1 small integers, 2 integers times 1e36
    std::vector<float> positions;     // raw vertices
    std::vector<uint16_t> triangles;  // raw corners, taken modulo the vertex count
    uint8_t attrib_size = 0;          // generic attribute on slot 1: 0 none, 1..4
    bool attrib_normalized = false;
    uint8_t param_source = 0;         // coordinates on slot 14 at construction: 0 none, 1 planar, 2 from the input
    std::vector<uint8_t> param_bytes;
    std::vector<uint16_t> subsets[2]; // exact-mapping and corner subsets, vertex indices modulo the count
    std::vector<Step> steps;
};

constexpr SXenum kMethods[] = {SX_FROM_ATTRIB,   SX_TUTTE_BARYCENTRIC, SX_SHAPE_PRESERVING, SX_DISCRETE_HARMONIC,
                               SX_MEAN_VALUE,    SX_DISCRETE_AUTHALIC, SX_INTRINSIC,        SX_STRETCH_MINIMIZING,
                               SX_TESSEL};
constexpr SXenum kInitialMethods[] = {SX_SHAPE_PRESERVING, SX_DISCRETE_HARMONIC, SX_MEAN_VALUE, SX_DISCRETE_AUTHALIC};
constexpr SXenum kMetrics[] = {SX_MAX_GEOMETRIC_STRETCH, SX_RMS_GEOMETRIC_STRETCH, SX_COMBINED_STRETCH};
constexpr double kScales[] = {1.0, 1e36, 1e-36, 1e20, 1e-20, 1e30, 3.0e-3, 1e-30};
constexpr uint32_t kMaxRawVertices = 400;
constexpr uint32_t kMaxRawTriangles = 800;
constexpr uint32_t kMaxSteps = 12;

inline SXint read_resolution(FuzzInput &in)
{
    uint8_t b = in.byte();
    if (b >= 250)
        return static_cast<SXint>(b) * 997 - 249000;  // a few large and the rejected ones (< 2)
    return 2 + b % 66;
}

inline PipelinePlan read_pipeline_plan(FuzzInput &in)
{
    PipelinePlan plan;
    plan.family = static_cast<MeshFamily>(in.byte() % static_cast<uint8_t>(MeshFamily::count));
    plan.size_a = 1 + in.byte() % 8;
    plan.size_b = 1 + in.byte() % 8;
    plan.shuffle = in.read<uint32_t>();
    plan.scale = in.byte() % (sizeof kScales / sizeof kScales[0]);
    if (plan.family == MeshFamily::raw) {
        plan.coordinate_style = in.byte() % 3;
        uint32_t vertices = 1 + in.choice(kMaxRawVertices);
        uint32_t triangles = in.choice(kMaxRawTriangles + 1);
        for (uint32_t k = 0; k < 3 * vertices; ++k)
            plan.positions.push_back(plan.coordinate_style == 0 ? in.read<float>()
                                                                : static_cast<float>(in.read<int8_t>()));
        for (uint32_t k = 0; k < 3 * triangles; ++k)
            plan.triangles.push_back(in.read<uint16_t>());
    }
    uint8_t attrib = in.byte();
    plan.attrib_size = attrib % 5;
    plan.attrib_normalized = attrib & 0x80;
    plan.param_source = in.byte() % 3;
    if (plan.param_source == 2)
        for (uint32_t n = in.choice(2 * 3 * kMaxRawTriangles); n > 0; --n)
            plan.param_bytes.push_back(in.byte());
    for (std::vector<uint16_t> &subset : plan.subsets)
        for (uint32_t n = in.byte() % 9; n > 0; --n)
            subset.push_back(in.read<uint16_t>());
    for (uint32_t n = in.byte() % (kMaxSteps + 1); n > 0; --n) {
        Step step;
        step.kind = static_cast<StepKind>(in.byte() % static_cast<uint8_t>(StepKind::count));
        switch (step.kind) {
        case StepKind::cut:
            step.cutter = in.byte() % 2;
            step.iterations = 1 + in.byte() % 3;
            break;
        case StepKind::parameterize: {
            ParameterizeStep &p = step.param;
            p.method = in.byte() % (sizeof kMethods / sizeof kMethods[0]);
            p.initial = in.byte() % 4;
            p.metric = in.byte() % 3;
            p.solver = in.byte() % 2;
            p.resolution = read_resolution(in);
            p.source_slot = in.byte() % 16;
            for (float &w : p.weights)
                w = static_cast<float>(in.byte()) / 128.0f;
            // Small stretch exponents lower the stretch by tiny steps for thousands of
            // iterations (the method stops only when a step fails to lower it): quarters only.
            p.weights[2] = std::floor(p.weights[2] * 4.0f) / 4.0f;
            p.multithreading = in.flag();
            break;
        }
        case StepKind::select_patch: step.patch = static_cast<SXint>(in.read<int8_t>()); break;
        case StepKind::stretch: step.param.metric = in.byte() % 3; break;
        default: break;
        }
        plan.steps.push_back(step);
    }
    return plan;
}

inline void write_pipeline_plan(FuzzOutput &out, const PipelinePlan &plan)
{
    out.byte(static_cast<uint8_t>(plan.family));
    out.byte(static_cast<uint8_t>(plan.size_a - 1));
    out.byte(static_cast<uint8_t>(plan.size_b - 1));
    out.write(plan.shuffle);
    out.byte(plan.scale);
    if (plan.family == MeshFamily::raw) {
        out.byte(plan.coordinate_style);
        out.choice(static_cast<uint16_t>(plan.positions.size() / 3 - 1));
        out.choice(static_cast<uint16_t>(plan.triangles.size() / 3));
        for (float x : plan.positions) {
            if (plan.coordinate_style == 0)
                out.write(x);
            else
                out.write(static_cast<int8_t>(x));
        }
        for (uint16_t corner : plan.triangles)
            out.write(corner);
    }
    out.byte(static_cast<uint8_t>(plan.attrib_size | (plan.attrib_normalized ? 0x80 : 0)));
    out.byte(plan.param_source);
    if (plan.param_source == 2) {
        out.choice(static_cast<uint16_t>(plan.param_bytes.size()));
        for (uint8_t b : plan.param_bytes)
            out.byte(b);
    }
    for (const std::vector<uint16_t> &subset : plan.subsets) {
        out.byte(static_cast<uint8_t>(subset.size()));
        for (uint16_t v : subset)
            out.write(v);
    }
    out.byte(static_cast<uint8_t>(plan.steps.size()));
    for (const Step &step : plan.steps) {
        out.byte(static_cast<uint8_t>(step.kind));
        switch (step.kind) {
        case StepKind::cut:
            out.byte(static_cast<uint8_t>(step.cutter));
            out.byte(static_cast<uint8_t>(step.iterations - 1));
            break;
        case StepKind::parameterize: {
            const ParameterizeStep &p = step.param;
            out.byte(static_cast<uint8_t>(p.method));
            out.byte(static_cast<uint8_t>(p.initial));
            out.byte(static_cast<uint8_t>(p.metric));
            out.byte(static_cast<uint8_t>(p.solver));
            out.byte(static_cast<uint8_t>(p.resolution - 2));
            out.byte(static_cast<uint8_t>(p.source_slot));
            for (float w : p.weights)
                out.byte(static_cast<uint8_t>(w * 128.0f));
            out.byte(p.multithreading);
            break;
        }
        case StepKind::select_patch: out.write(static_cast<int8_t>(step.patch)); break;
        case StepKind::stretch: out.byte(static_cast<uint8_t>(step.param.metric)); break;
        default: break;
        }
    }
}
