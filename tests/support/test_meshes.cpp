#include "support/test_meshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

namespace {

// Collects vertices by key so that equal lattice or midpoint keys give one index.
template <class Key> struct VertexIndex {
    TestMesh &mesh;
    std::map<Key, unsigned> index;
    unsigned operator()(const Key &key, float x, float y, float z)
    {
        auto found = index.find(key);
        if (found != index.end())
            return found->second;
        unsigned i = mesh.vertex_count();
        mesh.positions.insert(mesh.positions.end(), {x, y, z});
        index.emplace(key, i);
        return i;
    }
};

void add_triangle(TestMesh &mesh, unsigned a, unsigned b, unsigned c) { mesh.indices.insert(mesh.indices.end(), {a, b, c}); }

void add_quad(TestMesh &mesh, unsigned a, unsigned b, unsigned c, unsigned d)
{
    add_triangle(mesh, a, b, c);
    add_triangle(mesh, a, c, d);
}

// Corners of each face of the unit cube (vertex bits x + 2y + 4z), counter-clockwise from
// outside, with the direction of the face's outward normal.
struct CubeFace {
    std::array<int, 4> corners;
    std::array<int, 3> normal;
};
constexpr CubeFace kCubeFaces[6] = {
    {{0, 2, 3, 1}, {0, 0, -1}}, {{4, 5, 7, 6}, {0, 0, 1}}, {{0, 1, 5, 4}, {0, -1, 0}},
    {{2, 6, 7, 3}, {0, 1, 0}},  {{0, 4, 6, 2}, {-1, 0, 0}}, {{1, 3, 7, 5}, {1, 0, 0}},
};

} // namespace

std::vector<float> TestMesh::corner_positions() const
{
    std::vector<float> corners;
    for (unsigned i : indices)
        corners.insert(corners.end(), positions.begin() + 3 * i, positions.begin() + 3 * i + 3);
    return corners;
}

TestMesh make_grid(int n, int m)
{
    TestMesh mesh;
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= n; ++i) {
            mesh.positions.push_back(static_cast<float>(i) / n);
            mesh.positions.push_back(static_cast<float>(j) / m);
            mesh.positions.push_back(0.0f);
        }
    auto at = [n](int i, int j) { return static_cast<unsigned>(j * (n + 1) + i); };
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) {
            mesh.indices.insert(mesh.indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            mesh.indices.insert(mesh.indices.end(), {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return mesh;
}

TestMesh make_single_triangle()
{
    TestMesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.indices = {0, 1, 2};
    return mesh;
}

TestMesh make_two_triangles() { return make_grid(1, 1); }

TestMesh make_pillow()
{
    TestMesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.indices = {0, 1, 2, 0, 2, 1};
    return mesh;
}

TestMesh make_cube()
{
    TestMesh mesh;
    for (int v = 0; v < 8; ++v)
        mesh.positions.insert(mesh.positions.end(), {float(v & 1), float((v >> 1) & 1), float((v >> 2) & 1)});
    for (const CubeFace &face : kCubeFaces) {
        const auto &c = face.corners;
        add_quad(mesh, c[0], c[1], c[2], c[3]);
    }
    return mesh;
}

TestMesh make_icosphere(int levels)
{
    const float t = (1.0f + std::sqrt(5.0f)) / 2.0f;
    TestMesh mesh;
    mesh.positions = {-1, t, 0, 1, t, 0, -1, -t, 0, 1, -t, 0, 0, -1, t, 0, 1, t,
                      0, -1, -t, 0, 1, -t, t, 0, -1, t, 0, 1, -t, 0, -1, -t, 0, 1};
    mesh.indices = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4, 11, 10, 2, 10, 7, 6, 7, 1, 8,
                    3, 9, 4, 3, 4, 2, 3, 2, 6, 3, 6, 8, 3, 8, 9, 4, 9, 5, 2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
    auto normalize = [&mesh](unsigned v) {
        float *p = &mesh.positions[3 * v];
        float r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        for (int k = 0; k < 3; ++k)
            p[k] /= r;
    };
    for (unsigned v = 0; v < mesh.vertex_count(); ++v)
        normalize(v);
    for (int level = 0; level < levels; ++level) {
        std::map<std::pair<unsigned, unsigned>, unsigned> midpoints;
        auto midpoint = [&](unsigned a, unsigned b) {
            auto key = std::minmax(a, b);
            auto found = midpoints.find(key);
            if (found != midpoints.end())
                return found->second;
            unsigned m = mesh.vertex_count();
            for (int k = 0; k < 3; ++k)
                mesh.positions.push_back((mesh.positions[3 * a + k] + mesh.positions[3 * b + k]) / 2);
            normalize(m);
            midpoints.emplace(key, m);
            return m;
        };
        std::vector<unsigned> coarse;
        coarse.swap(mesh.indices);
        for (size_t f = 0; f < coarse.size(); f += 3) {
            unsigned a = coarse[f], b = coarse[f + 1], c = coarse[f + 2];
            unsigned ab = midpoint(a, b), bc = midpoint(b, c), ca = midpoint(c, a);
            add_triangle(mesh, a, ab, ca);
            add_triangle(mesh, b, bc, ab);
            add_triangle(mesh, c, ca, bc);
            add_triangle(mesh, ab, bc, ca);
        }
    }
    return mesh;
}

TestMesh make_torus(int n, int m)
{
    TestMesh mesh;
    const double pi = 3.14159265358979323846;
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) {
            double theta = 2 * pi * i / n, phi = 2 * pi * j / m;
            double ring = 1.0 + 0.25 * std::cos(phi);
            mesh.positions.insert(mesh.positions.end(), {float(ring * std::cos(theta)), float(ring * std::sin(theta)),
                                                         float(0.25 * std::sin(phi))});
        }
    auto at = [n, m](int i, int j) { return static_cast<unsigned>((j % m) * n + (i % n)); };
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i)
            add_quad(mesh, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
    return mesh;
}

TestMesh make_open_cylinder(int n, int m)
{
    TestMesh mesh;
    const double pi = 3.14159265358979323846;
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i < n; ++i) {
            double theta = 2 * pi * i / n;
            mesh.positions.insert(mesh.positions.end(),
                                  {float(std::cos(theta)), float(std::sin(theta)), float(j) / float(m)});
        }
    auto at = [n](int i, int j) { return static_cast<unsigned>(j * n + (i % n)); };
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i)
            add_quad(mesh, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
    return mesh;
}

TestMesh make_holed_slab(int genus)
{
    const int width = 2 * genus + 1, depth = 3;
    std::set<std::array<int, 3>> cells;
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < depth; ++y)
            if (!(y == 1 && x % 2 == 1))
                cells.insert({x, y, 0});
    TestMesh mesh;
    VertexIndex<std::array<int, 3>> vertex{mesh, {}};
    for (const auto &cell : cells)
        for (const CubeFace &face : kCubeFaces) {
            std::array<int, 3> neighbour{cell[0] + face.normal[0], cell[1] + face.normal[1], cell[2] + face.normal[2]};
            if (cells.count(neighbour))
                continue;
            unsigned q[4];
            for (int k = 0; k < 4; ++k) {
                int c = face.corners[k];
                std::array<int, 3> p{cell[0] + (c & 1), cell[1] + ((c >> 1) & 1), cell[2] + ((c >> 2) & 1)};
                q[k] = vertex(p, float(p[0]), float(p[1]), float(p[2]));
            }
            add_quad(mesh, q[0], q[1], q[2], q[3]);
        }
    return mesh;
}

TestMesh make_perforated_grid()
{
    const int n = 5;
    TestMesh mesh = make_grid(n, n);
    std::vector<unsigned> kept;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if ((i == 1 && j == 1) || (i == 3 && j == 3))
                continue;
            size_t quad = 6 * static_cast<size_t>(j * n + i);
            kept.insert(kept.end(), mesh.indices.begin() + quad, mesh.indices.begin() + quad + 6);
        }
    mesh.indices = kept;
    return mesh;
}

TestMesh make_edge_fan()
{
    TestMesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, -1, 0, 0.5f, 0, 1};
    mesh.indices = {0, 1, 2, 1, 0, 3, 0, 1, 4};
    return mesh;
}

TestMesh make_bowtie()
{
    TestMesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 0, 0, 0, -1, 0};
    mesh.indices = {0, 1, 2, 0, 3, 4};
    return mesh;
}

TestMesh make_tetrahedra_touching()
{
    TestMesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, -1, 0, 0, 0, -1, 0, 0, 0, -1};
    mesh.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3, 0, 4, 5, 0, 6, 4, 0, 5, 6, 6, 5, 4};
    return mesh;
}

TestMesh make_flipped_grid()
{
    TestMesh mesh = make_grid(2, 2);
    std::swap(mesh.indices[mesh.indices.size() - 1], mesh.indices[mesh.indices.size() - 2]);
    return mesh;
}

void make_two_halves(TestMesh *m, std::vector<float> *uv)
{
    for (int half = 0; half < 2; ++half)
        for (int j = 0; j <= 2; ++j)
            for (int i = 0; i <= 2; ++i) {
                m->positions.insert(m->positions.end(), {0.25f * (2 * half + i), 0.5f * j, 0.0f});
                uv->insert(uv->end(), {0.5f * i, 0.5f * j});
            }
    for (unsigned half = 0; half < 2; ++half)
        for (unsigned j = 0; j < 2; ++j)
            for (unsigned i = 0; i < 2; ++i) {
                unsigned a = 9 * half + 3 * j + i;
                m->indices.insert(m->indices.end(), {a, a + 1, a + 4, a, a + 4, a + 3});
            }
}
