/*
 * Finds the boundary edges of each patch in the square and gives both sides of a cut the same
 * number. Vertices are merged twice by exact bits: per patch by position and square coordinates,
 * which finds the edges used by one triangle, and across patches by position alone, which tells
 * which of those coincide in space. Edges found at least twice form a CutGraph, whose paths are
 * numbered before the segments are written out.
 */
#include "cut_sides.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>

namespace {

// The same key for both directions of an edge.
std::uint64_t edge_key(std::uint32_t a, std::uint32_t b)
{
    // Edge 7 to 3 and edge 3 to 7 both give 3 in the high word and 7 in the low.
    return (static_cast<std::uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
}

using SpaceKey = std::array<std::uint32_t, 3>;   // bit patterns of a position
using SquareKey = std::array<std::uint32_t, 5>;  // of a position and its coordinates in the square

SpaceKey space_key(const ExportedMesh &m, std::size_t v)
{
    // Bits are compared, not values, so 0.0 and -0.0 count as different positions.
    SpaceKey key;
    std::memcpy(key.data(), &m.positions[3 * v], sizeof key);
    return key;
}

SquareKey square_key(const ExportedMesh &m, std::size_t v)
{
    SquareKey key;
    std::memcpy(key.data(), &m.positions[3 * v], 3 * sizeof(float));
    std::memcpy(key.data() + 3, &m.params[2 * v], 2 * sizeof(float));
    return key;
}

struct Side {
    std::size_t patch;
    std::uint32_t a, b;   // exported vertices of the patch
    std::uint64_t edge;   // the 3D edge
};

struct CutGraph {
    std::unordered_map<std::uint64_t, int> chain_of;  // 3D edge -> path
    std::unordered_map<std::uint32_t, std::vector<std::uint64_t>> edges_at;

    static std::uint32_t other(std::uint64_t edge, std::uint32_t v)
    {
        const auto a = static_cast<std::uint32_t>(edge >> 32), b = static_cast<std::uint32_t>(edge);
        return a == v ? b : a;
    }

    // Follows the path from v along edge until a vertex where the cut does not simply pass through.
    void walk(std::uint32_t v, std::uint64_t edge, int chain)
    {
        // Stops at an end or a branch, and on a closed loop at its first edge, which is numbered
        // by then. The assignment finds its key present, so number_paths can call this while
        // iterating over the map.
        while (chain_of[edge] < 0) {
            chain_of[edge] = chain;
            v = other(edge, v);
            const auto &at = edges_at[v];
            if (at.size() != 2) return;
            edge = at[0] == edge ? at[1] : at[0];
        }
    }

    // Starting at ends and branches first keeps a path from being begun in its middle and split
    // into two numbers.
    void number_paths()
    {
        int chains = 0;
        for (auto &[v, at] : edges_at)
            if (at.size() != 2)
                for (std::uint64_t e : at)
                    if (chain_of[e] < 0) walk(v, e, chains++);
        // What is left are closed loops without branch points.
        for (auto &[e, chain] : chain_of)
            if (chain < 0) walk(static_cast<std::uint32_t>(e >> 32), e, chains++);
    }
};

}  // namespace

std::vector<std::vector<BoundarySegment>> match_cut_sides(const std::vector<const ExportedMesh *> &patches)
{
    std::map<SpaceKey, std::uint32_t> points;  // 3D position -> id
    std::vector<Side> sides;
    std::unordered_map<std::uint64_t, int> side_count;
    for (std::size_t p = 0; p < patches.size(); ++p) {
        const ExportedMesh &m = *patches[p];
        // Exported vertices split by other attributes are one point of the square.
        std::map<SquareKey, std::uint32_t> square_point;
        std::vector<std::uint32_t> point_of(m.vertex_count()), first_vertex;
        std::vector<std::uint32_t> space_point(m.vertex_count());
        for (std::size_t v = 0; v < m.vertex_count(); ++v) {
            // Two vertices at one position but with different square coordinates stay apart here;
            // that is what opens a cut inside a patch.
            auto [it, fresh] = square_point.emplace(square_key(m, v), static_cast<std::uint32_t>(first_vertex.size()));
            if (fresh) first_vertex.push_back(static_cast<std::uint32_t>(v));
            point_of[v] = it->second;
            space_point[v] = points.emplace(space_key(m, v), static_cast<std::uint32_t>(points.size())).first->second;
        }
        std::unordered_map<std::uint64_t, int> uses;
        for (std::size_t f = 0; f + 2 < m.indices.size(); f += 3)
            for (int k = 0; k < 3; ++k)
                ++uses[edge_key(point_of[m.indices[f + k]], point_of[m.indices[f + (k + 1) % 3]])];
        // An edge inside the patch has a triangle on either side and counts 2; a count of 1 is a
        // boundary.
        for (const auto &[key, count] : uses) {
            if (count != 1) continue;
            const std::uint32_t a = first_vertex[key >> 32], b = first_vertex[static_cast<std::uint32_t>(key)];
            const std::uint64_t edge = edge_key(space_point[a], space_point[b]);
            sides.push_back({p, a, b, edge});
            ++side_count[edge];
        }
    }
    CutGraph graph;
    // A cut edge has been counted from each of its sides, once per patch or twice in the same one;
    // a count of 1 is the mesh's own boundary.
    for (const auto &[edge, count] : side_count)
        if (count >= 2) {
            graph.chain_of[edge] = -1;
            graph.edges_at[static_cast<std::uint32_t>(edge >> 32)].push_back(edge);
            graph.edges_at[static_cast<std::uint32_t>(edge)].push_back(edge);
        }
    graph.number_paths();
    std::vector<std::vector<BoundarySegment>> segments(patches.size());
    for (const Side &s : sides) {
        const ExportedMesh &m = *patches[s.patch];
        const auto found = graph.chain_of.find(s.edge);
        segments[s.patch].push_back({m.params[2 * s.a], m.params[2 * s.a + 1], m.params[2 * s.b],
                                     m.params[2 * s.b + 1], found == graph.chain_of.end() ? -1 : found->second});
    }
    return segments;
}
