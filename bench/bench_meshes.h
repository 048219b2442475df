// Meshes for the benchmarks at chosen sizes (about 10^4, 10^5 and 10^6 triangles), the figures
// kept about them, and the library session the benchmarks run in. Header-only: every
// benchmark file of the one binary includes it.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "sarnix.h"
#include "support/test_meshes.h"

namespace bench {

constexpr int kSizeClasses = 3;  // ~10^4, ~10^5, ~10^6 triangles

// An n x n grid of unit quads with integer corners (i, j, 0), two triangles per quad. A nonzero
// jitter moves vertices by up to that much in x and y (small enough that no triangle folds);
// with interior_only the boundary stays the square.
inline TestMesh integer_grid(int n, float jitter, bool interior_only)
{
    TestMesh mesh = make_grid(n, n);
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> offset(-jitter, jitter);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            float *p = &mesh.positions[3 * static_cast<size_t>(j * (n + 1) + i)];
            p[0] = static_cast<float>(i);
            p[1] = static_cast<float>(j);
            bool boundary = i == 0 || j == 0 || i == n || j == n;
            if (jitter > 0.0f && !(interior_only && boundary)) {
                p[0] += offset(random);
                p[1] += offset(random);
            }
        }
    return mesh;
}

// Grid sides giving 2 n^2 = ~10^4, ~10^5, ~10^6 triangles.
constexpr int kGridSide[kSizeClasses] = {71, 224, 707};

// The jittered grid of about 10^5 triangles on the unit square, lifted into a wave, with its flat
// coordinates as host-given parameter coordinates.
struct WavePatch {
    TestMesh mesh;
    std::vector<float> params;
};

inline const WavePatch &wave_patch()
{
    static const WavePatch patch = [] {
        WavePatch p;
        const int n = kGridSide[1];
        p.mesh = integer_grid(n, 0.3f, true);
        for (size_t v = 0; v < p.mesh.positions.size(); v += 3) {
            const float u = p.mesh.positions[v] / static_cast<float>(n);
            const float w = p.mesh.positions[v + 1] / static_cast<float>(n);
            p.params.insert(p.params.end(), {u, w});
            p.mesh.positions[v] = u;
            p.mesh.positions[v + 1] = w;
            p.mesh.positions[v + 2] = 0.1f * std::sin(6.0f * u) * std::cos(4.0f * w);
        }
        return p;
    }();
    return patch;
}

// The icosahedron at frequency k: 20 k^2 triangles on the unit sphere.
inline TestMesh geodesic_sphere(int size)
{
    static constexpr int frequency[kSizeClasses] = {22, 71, 224};
    return make_subdivided(make_icosphere(0), frequency[size], true);
}

// The upper half of the octahedron at frequency k on the unit sphere: 4 k^2 triangles, its
// boundary the equator.
inline TestMesh hemisphere(int size)
{
    static constexpr int frequency[kSizeClasses] = {50, 158, 500};
    TestMesh octant;
    octant.positions = {1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0, 0, 0, 1};
    octant.indices = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    return make_subdivided(octant, frequency[size], true);
}

// The torus of n x m quads: 2 n m triangles.
inline TestMesh torus(int size)
{
    static constexpr int quads[kSizeClasses][2] = {{100, 50}, {316, 158}, {1000, 500}};
    return make_torus(quads[size][0], quads[size][1]);
}

// The genus-3 slab (136 triangles) at frequency k.
inline TestMesh genus3(int size)
{
    static constexpr int frequency[kSizeClasses] = {9, 27, 86};
    return make_subdivided(make_holed_slab(3), frequency[size], false);
}

// The Delaunay triangulation of random points on a curved disk, 2 n^2 triangles for the grid
// side n of the size class; shuffled: vertices and triangles in random order.
inline TestMesh random_disk(int size, bool shuffled)
{
    TestMesh disk = make_random_disk(kGridSide[size] * kGridSide[size], 17 + size);
    return shuffled ? make_shuffled(disk, 23 + size) : disk;
}

// The area-weighted normal of every vertex.
inline std::vector<float> vertex_normals(const TestMesh &mesh)
{
    std::vector<double> sum(mesh.positions.size());
    for (size_t f = 0; f + 2 < mesh.indices.size(); f += 3) {
        const float *a = &mesh.positions[3 * mesh.indices[f]], *b = &mesh.positions[3 * mesh.indices[f + 1]],
                    *c = &mesh.positions[3 * mesh.indices[f + 2]];
        double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (int k = 0; k < 3; ++k)
            for (int d = 0; d < 3; ++d)
                sum[3 * mesh.indices[f + k] + d] += n[d];
    }
    std::vector<float> normals(sum.size());
    for (size_t v = 0; v < sum.size(); v += 3) {
        double r = std::sqrt(sum[v] * sum[v] + sum[v + 1] * sum[v + 1] + sum[v + 2] * sum[v + 2]);
        for (int d = 0; d < 3; ++d)
            normals[v + d] = static_cast<float>(r > 0 ? sum[v + d] / r : 0.0);
    }
    return normals;
}

// One context with one bound mesh, current while it lives.
struct Session {
    SXcontext *context;
    Session()
    {
        context = sxCreateContext();
        sxMakeCurrent(context);
        sxBindMesh(sxGenMesh());
    }
    ~Session() { sxDestroyContext(context); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

// Deletes the bound mesh and binds a new, empty one.
inline void fresh_mesh()
{
    SXint bound = 0;
    sxGetIntegerv(SX_MESH_BINDING, &bound);
    sxDeleteMesh(static_cast<SXuint>(bound));
    sxBindMesh(sxGenMesh());
}

// Builds the bound mesh from the mesh's positions (slot 0) and whatever other slots are set.
inline void build_mesh(const TestMesh &mesh)
{
    sxAttribPointer(0, 3, SX_FALSE, 0, const_cast<float *>(mesh.positions.data()));
    sxEnableAttribArray(0);
    sxIndexedMesh(0, mesh.vertex_count() - 1, mesh.index_count(), mesh.indices.data());
}

// Registers fn under name once per size class, with the arguments that arguments(b, size)
// adds; automatic iteration counts below the largest class, one iteration at it.
inline int register_by_size(const char *name, void (*fn)(benchmark::State &),
                            void (*arguments)(benchmark::internal::Benchmark *, int size))
{
    for (int size = 0; size < kSizeClasses; ++size) {
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(name, fn);
        arguments(b, size);
        b->Unit(benchmark::kMillisecond);
        if (size == kSizeClasses - 1)
            b->Iterations(1);
    }
    return 0;
}

// Sander's L2 (RMS) stretch of a parameterization, normalized as the library reports it:
// sqrt(|parameter area| / surface area) * sqrt(sum over triangles of A3d (a + c) / 2 / sum A3d).
// The parameter area is taken unsigned, so a mirrored map measures the same. Triangles whose
// parameter area is zero or has the minority sign are counted in `folded`.
struct StretchFigure {
    double rms;
    long folded;
};

template <class Position, class Coordinate>
StretchFigure rms_stretch(size_t triangles, const unsigned *indices, Position position, Coordinate coordinate)
{
    double weighted = 0.0, surface = 0.0, param = 0.0;
    long positive = 0, negative = 0;
    for (size_t t = 0; t < triangles; ++t) {
        const unsigned *corner = indices + 3 * t;
        double q[3][3], u[3], v[3];
        for (int i = 0; i < 3; ++i) {
            position(corner[i], q[i]);
            coordinate(corner[i], &u[i], &v[i]);
        }
        double d = (u[1] - u[0]) * (v[2] - v[0]) - (u[2] - u[0]) * (v[1] - v[0]);
        double ss[3], st[3], e1[3], e2[3];
        for (int c = 0; c < 3; ++c) {
            ss[c] = (q[0][c] * (v[1] - v[2]) + q[1][c] * (v[2] - v[0]) + q[2][c] * (v[0] - v[1])) / d;
            st[c] = (q[0][c] * (u[2] - u[1]) + q[1][c] * (u[0] - u[2]) + q[2][c] * (u[1] - u[0])) / d;
            e1[c] = q[1][c] - q[0][c];
            e2[c] = q[2][c] - q[0][c];
        }
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        double a = ss[0] * ss[0] + ss[1] * ss[1] + ss[2] * ss[2];
        double c = st[0] * st[0] + st[1] * st[1] + st[2] * st[2];
        weighted += area * (a + c) / 2.0;
        surface += area;
        param += d / 2.0;
        positive += d > 0.0;
        negative += d < 0.0;
    }
    long folded = static_cast<long>(triangles) - (positive > negative ? positive : negative);
    return {std::sqrt(std::fabs(param) / surface) * std::sqrt(weighted / surface), folded};
}

// The input of one benchmark family, generated once per (kind, size) and process.
template <class Make> const TestMesh &cached_input(int kind, int size, Make make)
{
    static std::map<std::pair<int, int>, TestMesh> cache;
    auto key = std::make_pair(kind, size);
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, make(kind, size)).first;
    return found->second;
}

} // namespace bench
