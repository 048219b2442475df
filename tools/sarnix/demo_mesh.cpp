/*
 * Builds a surface from a grid of unit cells: each side between a filled and an empty cell becomes
 * two triangles, with grid corners shared through a map. The blocky result is then smoothed and
 * scaled. The slab has 416 filled columns, so top and bottom give 832 faces, the outer sides 576
 * and the hole walls 336, together 1744 faces or 3488 triangles.
 */
#include "demo_mesh.h"

#include <array>
#include <map>

namespace {

constexpr int size_x = 32, size_y = 16, size_z = 6;

// The slab of cells with two rectangular holes through it.
bool filled(int x, int y, int z)
{
    if (x < 0 || y < 0 || z < 0 || x >= size_x || y >= size_y || z >= size_z) return false;
    const bool hole_rows = y >= 5 && y < 11;
    const bool in_hole = hole_rows && ((x >= 6 && x < 14) || (x >= 18 && x < 26));
    return !in_hole;
}

using GridPoint = std::array<int, 3>;

struct Builder {
    MeshData mesh;
    std::map<GridPoint, std::uint32_t> ids;

    std::uint32_t vertex(const GridPoint &p)
    {
        // The size is read before the insertion, so a new point gets the next free index, matching
        // its place in positions.
        auto [it, fresh] = ids.emplace(p, static_cast<std::uint32_t>(ids.size()));
        if (fresh)
            for (int c : p) mesh.positions.push_back(static_cast<float>(c));
        return it->second;
    }

    // The face of cell c on the side of axis d facing in direction s, split into two triangles
    // along alternating diagonals, counter-clockwise seen from outside.
    void face(const GridPoint &c, int d, int s)
    {
        // d, u, v are in cyclic order, so the corners run counter-clockwise seen from +d; for s <
        // 0 they are taken in reverse.
        const int u = (d + 1) % 3, v = (d + 2) % 3;
        std::array<std::uint32_t, 4> q;
        const int corner_u[4] = {0, 1, 1, 0}, corner_v[4] = {0, 0, 1, 1};
        for (int k = 0; k < 4; ++k) {
            GridPoint p = c;
            p[d] += s > 0 ? 1 : 0;
            p[u] += corner_u[s > 0 ? k : 3 - k];
            p[v] += corner_v[s > 0 ? k : 3 - k];
            q[k] = vertex(p);
        }
        const bool flip = (c[0] + c[1] + c[2]) % 2 == 0;
        const int t[6] = {0, 1, 2, 0, 2, 3}, t_flip[6] = {0, 1, 3, 1, 2, 3};
        for (int i : flip ? t_flip : t) mesh.indices.push_back(q[i]);
    }
};

// Taubin's shrink-free smoothing over the mesh's edges rounds the blocky slab.
void smooth(MeshData &mesh, int rounds)
{
    const std::size_t n = mesh.vertex_count();
    std::vector<std::vector<std::uint32_t>> neighbours(n);
    for (std::size_t f = 0; f < mesh.indices.size(); f += 3)
        for (int k = 0; k < 3; ++k) {
            // On a closed surface the edge's other triangle runs from b to a, so adding one
            // direction lists each neighbour once.
            const std::uint32_t a = mesh.indices[f + k], b = mesh.indices[f + (k + 1) % 3];
            neighbours[a].push_back(b);
        }
    std::vector<float> moved(mesh.positions.size());
    // Two passes per round: the first shrinks the mesh, the second, with a negative factor, swells
    // it back.
    for (int round = 0; round < 2 * rounds; ++round) {
        const float factor = round % 2 == 0 ? 0.6307f : -0.6732f;
        for (std::size_t v = 0; v < n; ++v)
            for (int c = 0; c < 3; ++c) {
                float mean = 0.0f;
                for (std::uint32_t w : neighbours[v]) mean += mesh.positions[3 * w + c];
                mean /= static_cast<float>(neighbours[v].size());
                const float here = mesh.positions[3 * v + c];
                // Written to a second array so that each vertex in a pass sees its neighbours' old
                // positions.
                moved[3 * v + c] = here + factor * (mean - here);
            }
        mesh.positions.swap(moved);
    }
}

}  // namespace

MeshData make_demo_mesh()
{
    Builder b;
    for (int x = 0; x < size_x; ++x)
        for (int y = 0; y < size_y; ++y)
            for (int z = 0; z < size_z; ++z) {
                if (!filled(x, y, z)) continue;
                const GridPoint c{x, y, z};
                for (int d = 0; d < 3; ++d)
                    for (int s : {-1, 1}) {
                        GridPoint n = c;
                        n[d] += s;
                        if (!filled(n[0], n[1], n[2])) b.face(c, d, s);
                    }
            }
    smooth(b.mesh, 40);
    // Centre on the origin with the long side running from -1 to 1.
    const float centre[3] = {size_x / 2.0f, size_y / 2.0f, size_z / 2.0f};
    for (std::size_t i = 0; i < b.mesh.positions.size(); ++i)
        b.mesh.positions[i] = (b.mesh.positions[i] - centre[i % 3]) / (size_x / 2.0f);
    // A member is not moved implicitly on return; without std::move the mesh would be copied.
    return std::move(b.mesh);
}
