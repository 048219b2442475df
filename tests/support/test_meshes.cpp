/*
 * Builds triangle meshes as flat position and index arrays, from hand-written lists of a few
 * triangles to closed surfaces of chosen genus and a random Delaunay triangulation. Connectivity
 * lives in the indices alone: triangles are neighbours when they name the same vertex numbers, so
 * generators that walk lattices or split edges take care to number a shared point once. The
 * subdividing, shuffling and jittering functions work on a mesh that already exists, and some
 * generators edit the output of make_grid, relying on its index order. No mutable state outlives a
 * call, and the randomness comes from a generator seeded by the caller's argument.
 */
#include "support/test_meshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <unordered_map>
#include <utility>

namespace {

// Collects vertices by key so that equal lattice or midpoint keys give one index.
template <class Key> struct VertexIndex {
    // Held by reference, so new vertices go straight into the caller's mesh, which must outlive
    // this object.
    TestMesh &mesh;
    std::map<Key, unsigned> index;
    unsigned operator()(const Key &key, float x, float y, float z)
    {
        auto found = index.find(key);
        if (found != index.end())
            return found->second;
        // The count has to be read before the insertion, because it is then the index the new
        // vertex will get. For a known key the coordinates passed in are ignored and the first
        // ones stay.
        unsigned i = mesh.vertex_count();
        mesh.positions.insert(mesh.positions.end(), {x, y, z});
        index.emplace(key, i);
        return i;
    }
};

void add_triangle(TestMesh &mesh, unsigned a, unsigned b, unsigned c) { mesh.indices.insert(mesh.indices.end(), {a, b, c}); }

// Splits along the diagonal from a to c. Both triangles keep the turning sense of a, b, c, d, so
// corners given counter-clockwise from outside yield two outward triangles.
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

// The result has nine floats per triangle in index order. Shared vertices are repeated, so the
// connectivity is no longer recorded in it.
std::vector<float> TestMesh::corner_positions() const
{
    std::vector<float> corners;
    for (unsigned i : indices)
        corners.insert(corners.end(), positions.begin() + 3 * i, positions.begin() + 3 * i + 3);
    return corners;
}

// Vertices are stored row by row with n + 1 in each, so for n = 5 the point (2, 1) has index 1 * 6
// + 2 = 8. Both n and m must be at least 1, since they divide the coordinates. Each quad takes six
// consecutive indices, quads in row order; make_perforated_grid and make_flipped_grid depend on
// that layout.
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
    // The second triangle runs the other way round, so each of the three edges is used once in
    // each direction, as on any closed, consistently oriented surface.
    mesh.indices = {0, 1, 2, 0, 2, 1};
    return mesh;
}

TestMesh make_cube()
{
    TestMesh mesh;
    // Vertex v sits at the coordinates given by its own bits, so the corner numbers in kCubeFaces
    // serve directly as vertex indices.
    for (int v = 0; v < 8; ++v)
        mesh.positions.insert(mesh.positions.end(), {float(v & 1), float((v >> 1) & 1), float((v >> 2) & 1)});
    for (const CubeFace &face : kCubeFaces) {
        const auto &c = face.corners;
        add_quad(mesh, c[0], c[1], c[2], c[3]);
    }
    return mesh;
}

// Each level turns one triangle into four, giving 20 * 4^levels triangles and 10 * 4^levels + 2
// vertices: 80 and 42 after one level. New points are pushed out to the unit sphere before the
// next level, so later midpoints are taken between points already on the sphere.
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
        // A fresh map for each level suffices, because splitting replaces all edges of the level
        // before. Without it the two triangles at an edge would each make their own midpoint and
        // the surface would fall apart along that edge.
        std::map<std::pair<unsigned, unsigned>, unsigned> midpoints;
        auto midpoint = [&](unsigned a, unsigned b) {
            // Ordering the end points makes both directions of an edge give one key. The pair
            // holds references to the parameters a and b, so it is valid only inside this call;
            // the map stores copies.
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
        // The swap leaves mesh.indices empty, so the finer triangles are written there while the
        // coarse ones are read from the side.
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
    // Both directions wrap, so the last column and row join the first without duplicate vertices:
    // with n = 8, column 8 is column 0 again. With n and m of at least 3, the two neighbours of a
    // vertex in each direction are distinct.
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
    // Only the direction around the axis wraps. The m + 1 rows stay separate, which leaves the
    // first and the last row as the boundary loops.
    auto at = [n](int i, int j) { return static_cast<unsigned>(j * n + (i % n)); };
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i)
            add_quad(mesh, at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
    return mesh;
}

// Fills a slab with unit cells, leaves out every second cell of the middle row, and emits just the
// cell faces that border empty space. For genus 2 the slab is 5 x 3, the cells at x = 1 and x = 3
// of row 1 are missing, and 13 cells remain.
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
            // A face between two occupied cells lies inside the solid. Emitting it would put two
            // coincident walls there and break the closed surface.
            if (cells.count(neighbour))
                continue;
            unsigned q[4];
            for (int k = 0; k < 4; ++k) {
                int c = face.corners[k];
                // The corner bits are added to the cell's position: corner 6 of cell (2, 1, 0) is
                // the lattice point (2, 2, 1). Integer keys match exactly, so cells meeting at
                // that point share one vertex.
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
            // Six indices per quad, in the order make_grid writes them: quad (1, 1) starts at 6 *
            // (1 * 5 + 1) = 36. The vertex list can stay whole, because every corner of a dropped
            // quad is still used by neighbouring quads.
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
    // The edge between vertices 0 and 1 is used as 0-1, 1-0 and 0-1 again, so it has three
    // triangles and no orientation of them could pair up every use with an opposite one.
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
    // Vertices 4, 5 and 6 are 1, 2 and 3 mirrored through the origin. Mirroring reverses the
    // turning sense, so the second four triangles list their corners the other way round to face
    // outwards as well.
    mesh.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3, 0, 4, 5, 0, 6, 4, 0, 5, 6, 6, 5, 4};
    return mesh;
}

TestMesh make_flipped_grid()
{
    TestMesh mesh = make_grid(2, 2);
    // Swapping two corners turns the last triangle from (4, 8, 7) into (4, 7, 8). It now runs
    // along its shared edges in the same direction as its neighbours.
    std::swap(mesh.indices[mesh.indices.size() - 1], mesh.indices[mesh.indices.size() - 2]);
    return mesh;
}

// Lays a triangular lattice over each input triangle and connects it into k * k small ones. Input
// vertices keep their indices, new points are appended, and k must be at least 1. Points are
// shared by vertex index, not by position: input triangles that meet only through duplicate
// vertices stay unconnected.
TestMesh make_subdivided(const TestMesh &input, int k, bool onto_sphere)
{
    TestMesh out;
    out.positions = input.positions;
    auto add_point = [&out](const double p[3]) {
        unsigned index = out.vertex_count();
        for (int c = 0; c < 3; ++c)
            out.positions.push_back(static_cast<float>(p[c]));
        return index;
    };
    auto corner = [&input](unsigned v, int c) { return static_cast<double>(input.positions[3 * v + c]); };
    // The k - 1 inner points of each edge, numbered from its smaller end point.
    std::unordered_map<uint64_t, unsigned> edge_points;
    // Returns the t-th inner point going from `from` to `to`, with t between 1 and k - 1. The
    // points are stored once, counted from the smaller index, so the opposite direction counts
    // backwards: with k = 4, step 1 from vertex 7 towards 3 is step 3 from vertex 3, at first + 2.
    auto edge_point = [&](unsigned from, unsigned to, int t) {
        unsigned low = from < to ? from : to, high = from < to ? to : from;
        uint64_t key = (static_cast<uint64_t>(low) << 32) | high;
        auto found = edge_points.find(key);
        if (found == edge_points.end()) {
            unsigned first = out.vertex_count();
            for (int s = 1; s < k; ++s) {
                double p[3];
                for (int c = 0; c < 3; ++c)
                    p[c] = corner(low, c) + (corner(high, c) - corner(low, c)) * s / k;
                add_point(p);
            }
            found = edge_points.emplace(key, first).first;
        }
        return found->second + static_cast<unsigned>((from == low ? t : k - t) - 1);
    };
    // Reused for every triangle. Only entries with i + j <= k are written, and the connecting loop
    // below reads no others.
    std::vector<unsigned> lattice(static_cast<size_t>(k + 1) * (k + 1));
    auto at = [&lattice, k](int i, int j) -> unsigned & { return lattice[static_cast<size_t>(j) * (k + 1) + i]; };
    for (size_t f = 0; f + 2 < input.indices.size(); f += 3) {
        unsigned a = input.indices[f], b = input.indices[f + 1], c = input.indices[f + 2];
        // Lattice point (i, j) is a + i/k (b - a) + j/k (c - a).
        for (int j = 0; j <= k; ++j)
            for (int i = 0; i + j <= k; ++i) {
                unsigned &v = at(i, j);
                // The three corners must be recognised before the edges, since each also lies on
                // two edges and edge_point has no entry for end points.
                if (i == 0 && j == 0)
                    v = a;
                else if (i == k)
                    v = b;
                else if (j == k)
                    v = c;
                else if (j == 0)
                    v = edge_point(a, b, i);
                else if (i == 0)
                    v = edge_point(a, c, j);
                else if (i + j == k)
                    v = edge_point(b, c, j);
                else {
                    double p[3];
                    for (int d = 0; d < 3; ++d)
                        p[d] = corner(a, d) + (corner(b, d) - corner(a, d)) * i / k + (corner(c, d) - corner(a, d)) * j / k;
                    v = add_point(p);
                }
            }
        for (int j = 0; j < k; ++j)
            for (int i = 0; i + j < k; ++i) {
                add_triangle(out, at(i, j), at(i + 1, j), at(i, j + 1));
                // The upside-down triangle beside (i, j) needs lattice point (i + 1, j + 1), which
                // is missing in the last cell of each row. For k = 3 this gives 6 upright and 3
                // upside-down triangles, 9 in all.
                if (i + j + 1 < k)
                    add_triangle(out, at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
            }
    }
    // Divides by the distance from the origin, so no vertex may lie there.
    if (onto_sphere)
        for (size_t v = 0; v < out.positions.size(); v += 3) {
            double x = out.positions[v], y = out.positions[v + 1], z = out.positions[v + 2];
            double r = std::sqrt(x * x + y * y + z * z);
            out.positions[v] = static_cast<float>(x / r);
            out.positions[v + 1] = static_cast<float>(y / r);
            out.positions[v + 2] = static_cast<float>(z / r);
        }
    return out;
}

namespace {

struct Point2 {
    double x, y;
};

// Twice the signed area of (a, b, c): positive when counter-clockwise.
double orientation(const Point2 &a, const Point2 &b, const Point2 &c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Positive when d lies inside the circle through the counter-clockwise a, b, c.
double in_circle(const Point2 &a, const Point2 &b, const Point2 &c, const Point2 &d)
{
    // Everything is taken relative to d; the result is a 3 x 3 determinant of the offsets and
    // their squared lengths. For a = (1, 0), b = (0, 1), c = (-1, 0) and d at the origin it is 2.
    // Clockwise corners would flip the sign.
    double ax = a.x - d.x, ay = a.y - d.y, bx = b.x - d.x, by = b.y - d.y, cx = c.x - d.x, cy = c.y - d.y;
    double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    return ax * (by * c2 - b2 * cy) - ay * (bx * c2 - b2 * cx) + a2 * (bx * cy - by * cx);
}

// Bowyer-Watson insertion with a walk from the newest triangle. Triangle t has corners v[3]
// counter-clockwise and across[k], the triangle beyond the edge opposite corner k (-1: none).
struct Delaunay {
    struct Triangle {
        int v[3];
        int across[3];
    };
    std::vector<Point2> points;
    std::vector<Triangle> triangles;
    // Parallel to triangles. An insertion marks its cavity here and clears each mark when it
    // reuses the slot.
    std::vector<char> dead;
    // Per vertex, among the triangles made by the latest insertion: the one whose second corner
    // it is (leaving) and the one whose third corner it is (entering).
    std::vector<int> leaving, entering;
    // The triangle made most recently, where the next walk starts. Points inserted near one
    // another therefore need only short walks.
    int last = 0;

    // The first three points are a triangle far around the square [-extent, extent]^2.
    explicit Delaunay(double extent)
    {
        points = {{-10 * extent, -10 * extent}, {10 * extent, -10 * extent}, {0, 10 * extent}};
        triangles.push_back({{0, 1, 2}, {-1, -1, -1}});
        dead.push_back(0);
    }

    const Point2 &corner(int t, int k) const { return points[triangles[t].v[k % 3]]; }

    // Steps over the first edge that has p on its outer side and starts again with the new
    // triangle; when no edge does, p is inside or on the border. The point must lie within the
    // initial large triangle, because beyond its outer edges there is no triangle to step to.
    int locate(const Point2 &p) const
    {
        int t = last;
        for (int k = 0; k < 3;)
            if (orientation(corner(t, k + 1), corner(t, k + 2), p) < 0) {
                t = triangles[t].across[k];
                k = 0;
            } else {
                ++k;
            }
        return t;
    }

    // Removes the triangles whose circumcircle holds p and joins p to the edges around the gap.
    // The neighbour links must be complete again on return, since the next locate walks along
    // them. p must not refer to an element of points, which may move when p is appended.
    void insert(const Point2 &p)
    {
        const int index = static_cast<int>(points.size());
        points.push_back(p);
        leaving.resize(points.size());
        entering.resize(points.size());
        // The cavity: every triangle whose circumcircle holds p, grown from the one holding p.
        struct RimEdge {
            int a, b, outside, outside_slot;
        };
        std::vector<int> cavity{locate(p)};
        std::vector<RimEdge> rim;
        dead[cavity[0]] = 1;
        // The list grows while it is read, so the loop goes by index and checks the size anew each
        // time.
        for (size_t i = 0; i < cavity.size(); ++i) {
            const int t = cavity[i];
            for (int k = 0; k < 3; ++k) {
                const int u = triangles[t].across[k];
                if (u >= 0 && dead[u])
                    continue;
                // The test depends only on u and p, so a neighbour rejected from one side is
                // rejected from any other and the rim stays consistent. A point exactly on the
                // circle does not remove the triangle.
                if (u >= 0 && in_circle(corner(u, 0), corner(u, 1), corner(u, 2), p) > 0) {
                    dead[u] = 1;
                    cavity.push_back(u);
                    continue;
                }
                // Which link of u points back at t is recorded now. Once the cavity's slots are
                // refilled, the number t may stand for a different triangle, and a search would no
                // longer be reliable.
                int slot = -1;
                for (int s = 0; u >= 0 && s < 3; ++s)
                    if (triangles[u].across[s] == t)
                        slot = s;
                rim.push_back({triangles[t].v[(k + 1) % 3], triangles[t].v[(k + 2) % 3], u, slot});
            }
        }
        // The rim fanned around p, in the cavity's slots first: two triangles more than it had.
        for (size_t i = 0; i < rim.size(); ++i) {
            int t;
            if (i < cavity.size()) {
                t = cavity[i];
                dead[t] = 0;
            } else {
                t = static_cast<int>(triangles.size());
                triangles.push_back({});
                dead.push_back(0);
            }
            const RimEdge &edge = rim[i];
            // p is corner 0, so the triangle beyond the rim edge belongs in across[0]. The other
            // two links wait until all new triangles exist.
            triangles[t] = {{index, edge.a, edge.b}, {edge.outside, -1, -1}};
            if (edge.outside >= 0)
                triangles[edge.outside].across[edge.outside_slot] = t;
            leaving[edge.a] = t;
            entering[edge.b] = t;
            last = t;
        }
        // Around the closed rim each vertex starts one edge and ends one, so both tables have
        // fresh entries for all of them. The first insertion makes triangles 0 (3, 1, 2), 1 (3, 2,
        // 0) and 2 (3, 0, 1); triangle 0 then gets leaving[2] = 1 and entering[1] = 2 as
        // neighbours.
        for (const RimEdge &edge : rim) {
            Triangle &t = triangles[leaving[edge.a]];
            t.across[1] = leaving[edge.b];   // across (b, p)
            t.across[2] = entering[edge.a];  // across (p, a)
        }
    }
};

} // namespace

// Inserts the outline first and the inner points after it, triangulates in the plane, and adds
// heights only at the end. The same seed repeats the mesh with one standard library, but the
// standard does not fix the numbers its distributions produce, so another library may give a
// different mesh.
TestMesh make_random_disk(int points, unsigned seed)
{
    const double a = 1.0, b = 0.75;
    const double pi = 3.14159265358979323846;
    // Cells of side h tile the ellipse's area pi a b with about `points` of them.
    const double h = std::sqrt(pi * a * b / points);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Delaunay delaunay(a);
    // The outline: equal steps of the parameter angle, each point moved along it by a little.
    const int outline = static_cast<int>(2 * pi * std::sqrt((a * a + b * b) / 2) / h);
    for (int k = 0; k < outline; ++k) {
        // The shift is at most 0.15 steps either way, so neighbouring points stay at least 0.7
        // steps apart and keep their order.
        double angle = 2 * pi * (k + 0.3 * (unit(random) - 0.5)) / outline;
        delaunay.insert({a * std::cos(angle), b * std::sin(angle)});
    }
    // One point per lattice cell well inside the outline, the rows swept in alternating directions.
    const int cells = static_cast<int>(std::ceil(2 * a / h));
    for (int j = 0; j < cells; ++j)
        for (int step = 0; step < cells; ++step) {
            // Odd rows run backwards, so each row begins near where the previous one ended and the
            // walk in locate stays short.
            int i = j % 2 ? cells - 1 - step : step;
            Point2 p{-a + (i + unit(random)) * h, -a + (j + unit(random)) * h};
            double r = std::sqrt((p.x / a) * (p.x / a) + (p.y / b) * (p.y / b));
            // Keeps inner points clear of the outline, where they would make thin triangles. With
            // 1000 points the limit is about 0.955.
            if (r < 1.0 - 0.7 * h / b)
                delaunay.insert(p);
        }
    TestMesh mesh;
    for (size_t v = 3; v < delaunay.points.size(); ++v) {
        const Point2 &p = delaunay.points[v];
        float z = static_cast<float>(0.25 * std::sin(2.0 * p.x + 0.5) * std::cos(3.0 * p.y) + 0.1 * p.x * p.y);
        mesh.positions.insert(mesh.positions.end(), {static_cast<float>(p.x), static_cast<float>(p.y), z});
    }
    for (size_t t = 0; t < delaunay.triangles.size(); ++t) {
        const auto &tri = delaunay.triangles[t];
        // Triangles touching one of the three helper points belong to the surroundings, not the
        // disk. The vertices skip those points too, hence the shift by 3 in the indices below.
        if (delaunay.dead[t] || tri.v[0] < 3 || tri.v[1] < 3 || tri.v[2] < 3)
            continue;
        add_triangle(mesh, tri.v[0] - 3, tri.v[1] - 3, tri.v[2] - 3);
    }
    return mesh;
}

TestMesh make_shuffled(const TestMesh &input, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned> order(input.vertex_count());
    for (unsigned v = 0; v < order.size(); ++v)
        order[v] = v;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<unsigned> new_index(order.size());
    TestMesh out;
    for (unsigned v = 0; v < order.size(); ++v) {
        // order gives the old index for each new place; new_index is its inverse, which the
        // triangles need to rename their corners.
        new_index[order[v]] = v;
        out.positions.insert(out.positions.end(), input.positions.begin() + 3 * order[v],
                             input.positions.begin() + 3 * order[v] + 3);
    }
    std::vector<unsigned> triangles(static_cast<size_t>(input.triangle_count()));
    for (unsigned t = 0; t < triangles.size(); ++t)
        triangles[t] = t;
    std::shuffle(triangles.begin(), triangles.end(), random);
    for (unsigned t : triangles) {
        // Rotating the corners, for example (a, b, c) into (b, c, a), changes where a triangle
        // starts but not the way it faces.
        unsigned turn = random() % 3;
        for (unsigned k = 0; k < 3; ++k)
            out.indices.push_back(new_index[input.indices[3 * t + (k + turn) % 3]]);
    }
    return out;
}

// Measures all edges before moving anything, so the size of a step does not depend on vertices
// moved earlier. An edge is counted once per triangle using it, so edges with two triangles weigh
// double against boundary edges in the mean. Boundary vertices move as well, and the direction can
// leave the surface.
void jitter_vertices(TestMesh *mesh, float amount, unsigned seed)
{
    std::vector<double> length(mesh->vertex_count()), edges(mesh->vertex_count());
    auto at = [mesh](unsigned v, int c) { return static_cast<double>(mesh->positions[3 * v + c]); };
    for (size_t f = 0; f + 2 < mesh->indices.size(); f += 3)
        for (int k = 0; k < 3; ++k) {
            unsigned a = mesh->indices[f + k], b = mesh->indices[f + (k + 1) % 3];
            double d = std::sqrt((at(a, 0) - at(b, 0)) * (at(a, 0) - at(b, 0)) + (at(a, 1) - at(b, 1)) * (at(a, 1) - at(b, 1)) +
                                 (at(a, 2) - at(b, 2)) * (at(a, 2) - at(b, 2)));
            length[a] += d;
            length[b] += d;
            edges[a] += 1;
            edges[b] += 1;
        }
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (unsigned v = 0; v < mesh->vertex_count(); ++v) {
        // Three independent normal values favour no direction in space; dividing by their norm
        // leaves just the direction.
        double d[3] = {normal(random), normal(random), normal(random)};
        double norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A vertex without triangles has no mean edge length and stays in place. Otherwise a
        // length sum of 12 over 6 counts and an amount of 0.1 allow a move of up to 0.2.
        double scale = edges[v] > 0 ? amount * unit(random) * length[v] / edges[v] / norm : 0.0;
        for (int c = 0; c < 3; ++c)
            mesh->positions[3 * v + c] = static_cast<float>(at(v, c) + scale * d[c]);
    }
}

// Appends two 3 x 3 vertex blocks that share no indices. Column 2 of the left block and column 0
// of the right one both lie at x = 0.5, with u = 1 and u = 0, so the halves touch in space but are
// not connected.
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
                // Indices count from zero, so m must be empty on entry. The right half starts at
                // vertex 9; its quad at i = 0, j = 1 has a = 12.
                unsigned a = 9 * half + 3 * j + i;
                m->indices.insert(m->indices.end(), {a, a + 1, a + 4, a, a + 4, a + 3});
            }
}
