// The OpenGL sampler (sampling programs and fixed function) against the software sampler on
// Mesa's llvmpipe, for the same images: an irregular curved patch of about 10^5 triangles (a
// jittered grid lifted into a wave, its flat coordinates handed over) sampled into three RGBA32F
// images (positions, parameter coordinates, a generic attribute) of 257^2 and 1025^2 texels, in
// client memory and in textures. The OpenGL figures include the driver finishing its work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench_meshes.h"
#include "support/gl_context.h"

namespace {

constexpr SXuint kSlots[3] = {0, 14, 1};  // positions, parameter coordinates, positions again


enum Sampler { kSoftware, kOpenGLShader, kOpenGLFixed };

// args: sampler, image side, images in textures
void BM_SampleSameImages(benchmark::State &state)
{
    const int sampler = static_cast<int>(state.range(0));
    const int side = static_cast<int>(state.range(1));
    const bool in_textures = state.range(2) != 0;
    HeadlessGL gl;
    if (!gl.failure().empty()) {
        state.SkipWithError("no OpenGL");
        return;
    }
    const bench::WavePatch &patch = bench::wave_patch();
    bench::Session session;
    sxAttribPointer(14, 2, SX_FALSE, 0, const_cast<float *>(patch.params.data()));
    sxEnableAttribArray(14);
    sxAttribPointer(1, 3, SX_FALSE, 0, const_cast<float *>(patch.mesh.positions.data()));
    sxEnableAttribArray(1);
    bench::build_mesh(patch.mesh);
    std::vector<std::vector<float>> client(3);
    GLuint textures[3] = {};
    if (in_textures)
        glGenTextures(3, textures);
    for (int i = 0; i < 3; ++i) {
        SXuint image = sxGenImage();
        sxBindImage(image);
        if (in_textures) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, side, side, 0, GL_RGBA, GL_FLOAT, nullptr);
            sxImageGLTextureData(side, side, 4, SX_FLOAT, textures[i]);
        } else {
            client[i].assign(static_cast<size_t>(side) * side * 4, 0.0f);
            sxImageExternalData(side, side, 4, SX_FLOAT, client[i].data());
        }
        sxAttribImage(kSlots[i], image);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    sxSamplerParameteri(SX_SAMPLER, sampler == kSoftware ? SX_SAMPLER_SOFTWARE : SX_SAMPLER_OPENGL);
    sxSamplerParameterb(SX_SAMPLER_USE_SHADER, sampler == kOpenGLShader ? SX_TRUE : SX_FALSE);
    // Detection, program builds and the driver's first compiles stay out of the figures.
    sxSample();
    glFinish();
    SXint sampled = 0;
    sxGetIntegerv(SX_SAMPLED_ATTRIB_COUNT, &sampled);
    if (sxGetError() != SX_NO_ERROR || sampled != 3) {
        state.SkipWithError("sampling failed");
        return;
    }
    for (auto _ : state) {
        sxSample();
        glFinish();
        benchmark::ClobberMemory();
    }
    SXint faces = 0;
    sxGetMeshiv(SX_FACE_COUNT, &faces);
    state.counters["triangles"] = faces;
    state.counters["per_texel"] = benchmark::Counter(3.0 * side * side, benchmark::Counter::kIsIterationInvariantRate |
                                                                            benchmark::Counter::kInvert);
    if (in_textures)
        glDeleteTextures(3, textures);
}

int register_all()
{
    for (int side : {257, 1025})
        for (int in_textures : {0, 1})
            for (int sampler : {kSoftware, kOpenGLShader, kOpenGLFixed})
                benchmark::RegisterBenchmark("BM_SampleSameImages", BM_SampleSameImages)
                    ->Args({sampler, side, in_textures})
                    ->ArgNames({"sampler", "side", "textures"})
                    ->Unit(benchmark::kMillisecond);
    return 0;
}

const int registered = register_all();

} // namespace
