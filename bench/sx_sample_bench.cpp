// The software sampler on an irregular parameterized patch (a jittered grid whose coordinates
// are handed over with it) of about 10^5 and 10^6 triangles, into one, three and six RGBA32F
// images of 257^2, 1025^2 and 4097^2 texels, with and without the second thread, with and
// without a current OpenGL context, as the first call after the mesh changed and as a repeated
// call; and memset of the same bytes for comparison.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_meshes.h"
#include "support/gl_context.h"
#include "sx_context.h"

namespace {

constexpr SXuint kSlots[6] = {0, 14, 1, 2, 3, 4};  // position, parameters, four generic copies
constexpr int kImageSides[3] = {257, 1025, 4097};
constexpr int kTriangleClasses[2] = {1, 2};  // ~10^5 and ~10^6 triangles

struct SampleInput {
    TestMesh mesh;
    std::vector<float> params;
};

const SampleInput &sample_input(int size)
{
    static std::map<int, SampleInput> cache;
    auto found = cache.find(size);
    if (found != cache.end())
        return found->second;
    SampleInput input;
    const int n = bench::kGridSide[size];
    input.mesh = bench::integer_grid(n, 0.3f, true);
    for (size_t v = 0; v < input.mesh.positions.size(); v += 3) {
        input.params.push_back(input.mesh.positions[v] / static_cast<float>(n));
        input.params.push_back(input.mesh.positions[v + 1] / static_cast<float>(n));
    }
    return cache.emplace(size, std::move(input)).first->second;
}

// args: triangle class, image side, image count, multithreading, OpenGL context current, first
// call after a change of the mesh (which gathers the mesh's tables again)
void BM_SoftwareSample(benchmark::State &state)
{
    const bool first_call = state.range(5) != 0;
    const int size = static_cast<int>(state.range(0));
    const int side = static_cast<int>(state.range(1));
    const int count = static_cast<int>(state.range(2));
    std::unique_ptr<HeadlessGL> gl;
    if (state.range(4))
        gl = std::make_unique<HeadlessGL>();
    const SampleInput &input = sample_input(size);
    bench::Session session;
    sxAttribPointer(14, 2, SX_FALSE, 0, const_cast<float *>(input.params.data()));
    sxEnableAttribArray(14);
    for (SXuint slot = 1; slot <= 4; ++slot) {
        sxAttribPointer(slot, 3, SX_FALSE, 0, const_cast<float *>(input.mesh.positions.data()));
        sxEnableAttribArray(slot);
    }
    bench::build_mesh(input.mesh);
    std::vector<std::vector<float>> images(count);
    for (int i = 0; i < count; ++i) {
        images[i].assign(static_cast<size_t>(side) * side * 4, 0.0f);
        SXuint image = sxGenImage();
        sxBindImage(image);
        sxImageExternalData(side, side, 4, SX_FLOAT, images[i].data());
        sxAttribImage(kSlots[i], image);
    }
    state.range(3) ? sxEnable(SX_MULTITHREADING) : sxDisable(SX_MULTITHREADING);
    if (sxGetError() != SX_NO_ERROR) {
        state.SkipWithError("setting up the patch failed");
        return;
    }
    SXint faces = 0;
    sxGetMeshiv(SX_FACE_COUNT, &faces);
    using Clock = std::chrono::steady_clock;
    // memset of the same images, timed here so that both figures come from the same moment
    // of a shared machine.
    auto memset_images = [&images] {
        for (auto &image : images)
            std::memset(image.data(), 0, image.size() * sizeof(float));
        benchmark::ClobberMemory();
    };
    memset_images();
    const int memset_rounds = 5;
    const Clock::time_point memset_start = Clock::now();
    for (int round = 0; round < memset_rounds; ++round)
        memset_images();
    const double memset_seconds = std::chrono::duration<double>(Clock::now() - memset_start).count() / memset_rounds;
    // The repeated calls start from tables gathered by an earlier call.
    sxSample();
    double sample_seconds = 0.0;
    for (auto _ : state) {
        if (first_call) {
            // What every changing call does to the mesh, without the cost of a real change.
            state.PauseTiming();
            mesh_begin_change(current_context->bound_mesh);
            mesh_end_change(current_context->bound_mesh);
            state.ResumeTiming();
        }
        const Clock::time_point start = Clock::now();
        sxSample();
        benchmark::ClobberMemory();
        sample_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["vs_memset"] = sample_seconds / static_cast<double>(state.iterations()) / memset_seconds;
    const double texels = static_cast<double>(side) * side * count;
    // Seconds per texel and per triangle and image.
    state.counters["per_texel"] =
        benchmark::Counter(texels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["per_triangle"] = benchmark::Counter(
        static_cast<double>(faces) * count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["triangles"] = faces;
}

// args: image side, image count
void BM_MemsetSameBytes(benchmark::State &state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * state.range(0) * 4 * sizeof(float);
    std::vector<std::vector<float>> images(state.range(1), std::vector<float>(bytes / sizeof(float)));
    for (auto _ : state) {
        for (auto &image : images)
            std::memset(image.data(), 0, bytes);
        benchmark::ClobberMemory();
    }
    state.counters["per_texel"] = benchmark::Counter(static_cast<double>(bytes) / 16 * state.range(1),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

int register_all()
{
    for (int side : kImageSides)
        for (int count : {1, 3, 6}) {
            benchmark::RegisterBenchmark("BM_MemsetSameBytes", BM_MemsetSameBytes)
                ->Args({side, count})
                ->Unit(benchmark::kMillisecond);
            for (int size : kTriangleClasses)
                for (int threads : {0, 1})
                    for (int with_gl : {0, 1})
                        for (int first : {0, 1}) {
                            // The OpenGL comparison only where its cost could show: one small
                            // image, repeated.
                            if (with_gl && (count != 1 || side == 4097 || first))
                                continue;
                            benchmark::RegisterBenchmark("BM_SoftwareSample", BM_SoftwareSample)
                                ->Args({size, side, count, threads, with_gl, first})
                                ->ArgNames({"size", "side", "images", "threads", "gl", "first"})
                                ->Unit(benchmark::kMillisecond);
                        }
        }
    return 0;
}

const int registered = register_all();

} // namespace
