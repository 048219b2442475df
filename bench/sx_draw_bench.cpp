// Drawing on Mesa's llvmpipe: a geometry image of 257^2 and 1025^2 texels sampled from an
// irregular curved patch of about 10^5 triangles, on the first call (empty buffer caches) and on
// cached calls, with positions from a vertex array or fetched in the vertex shader; and the
// source mesh drawn in immediate mode. Every draw is finished (glFinish) inside the timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench_meshes.h"
#include "support/gl_context.h"
#include "support/gl_render_target.h"
#include "sx_buffer_cache.h"
#include "sx_context.h"

namespace {

constexpr int kTargetSide = 512;

// The jittered grid of about 10^5 triangles, lifted into a wave, with its flat coordinates.
struct SourcePatch {
    TestMesh mesh;
    std::vector<float> params;
};

const SourcePatch &source_patch()
{
    static const SourcePatch patch = [] {
        SourcePatch p;
        const int n = bench::kGridSide[1];
        p.mesh = bench::integer_grid(n, 0.3f, true);
        for (size_t v = 0; v < p.mesh.positions.size(); v += 3) {
            float u = p.mesh.positions[v] / static_cast<float>(n), w = p.mesh.positions[v + 1] / static_cast<float>(n);
            p.params.insert(p.params.end(), {u, w});
            p.mesh.positions[v] = u;
            p.mesh.positions[v + 1] = w;
            p.mesh.positions[v + 2] = 0.1f * std::sin(6.0f * u) * std::cos(4.0f * w);
        }
        return p;
    }();
    return patch;
}

// An OpenGL context with an offscreen target showing the patch, and a library session with the
// patch built and (for side > 0) sampled into a position image of side x side in slot 0.
struct DrawScene {
    HeadlessGL gl;
    std::unique_ptr<RenderTarget> target;
    bench::Session session;
    std::vector<float> texels;
    bool ready = false;

    explicit DrawScene(int side)
    {
        if (!gl.failure().empty())
            return;
        target = std::make_unique<RenderTarget>(kTargetSide, kTargetSide, false, true);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glOrtho(0, 1, 0, 1, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        const SourcePatch &patch = source_patch();
        sxAttribPointer(14, 2, SX_FALSE, 0, const_cast<float *>(patch.params.data()));
        sxEnableAttribArray(14);
        bench::build_mesh(patch.mesh);
        if (side) {
            texels.assign(static_cast<size_t>(side) * side * 3, 0.0f);
            SXuint image = sxGenImage();
            sxBindImage(image);
            sxImageExternalData(side, side, 3, SX_FLOAT, texels.data());
            sxAttribImage(0, image);
            sxSample();
        }
        ready = target->complete() && sxGetError() == SX_NO_ERROR;
    }
    void clear() const { glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT); }
};

// args: image side, cached, vertex texture
void BM_DrawTessel(benchmark::State &state)
{
    const int side = static_cast<int>(state.range(0));
    DrawScene scene(side);
    if (!scene.ready) {
        state.SkipWithError("no OpenGL or the image could not be sampled");
        return;
    }
    sxGLRenderParameterb(SX_GL_USE_VERTEX_TEXTURE, state.range(2) ? SX_TRUE : SX_FALSE);
    // Detection, program builds and the driver's first compile stay out of the figures.
    sxGLDrawTESSEL();
    glFinish();
    if (sxGetError() != SX_NO_ERROR) {
        state.SkipWithError("drawing failed");
        return;
    }
    GLSupport *support = current_context->gl_support;
    for (auto _ : state) {
        if (!state.range(1)) {
            state.PauseTiming();
            buffer_cache_resize(support, 0);
            state.ResumeTiming();
        }
        scene.clear();
        sxGLDrawTESSEL();
        glFinish();
    }
    state.counters["triangles"] = 2.0 * (side - 1) * (side - 1);
}

void BM_DrawSourceMesh(benchmark::State &state)
{
    DrawScene scene(0);
    if (!scene.ready) {
        state.SkipWithError("no OpenGL");
        return;
    }
    sxGLDrawMesh();
    glFinish();
    for (auto _ : state) {
        scene.clear();
        sxGLDrawMesh();
        glFinish();
    }
    SXint faces = 0;
    sxGetMeshiv(SX_FACE_COUNT, &faces);
    state.counters["triangles"] = faces;
}

int register_all()
{
    for (int side : {257, 1025})
        for (int cached : {0, 1})
            for (int vertex_texture : {0, 1})
                benchmark::RegisterBenchmark("BM_DrawTessel", BM_DrawTessel)
                    ->Args({side, cached, vertex_texture})
                    ->ArgNames({"side", "cached", "vtex"})
                    ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DrawSourceMesh", BM_DrawSourceMesh)->Unit(benchmark::kMillisecond);
    return 0;
}

const int registered = register_all();

} // namespace
