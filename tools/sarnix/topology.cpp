/*
 * Works out from the index list alone how triangles connect, and whether they form a manifold
 * surface. weld_by_position can first merge vertices that coincide; its indices and count then
 * serve as input to the other functions. analyze_topology gathers edge use and connectivity into a
 * Topology, which manifold_problem turns into a message. Connectivity rests on DisjointSets
 * throughout, over vertices or over triangle corners. Indices must be below the vertex count, as
 * they are used unchecked.
 */
#include "topology.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>

namespace {

// Union-find: each set is a tree whose root has itself as parent, so counting elements with
// find(x) == x counts the sets.
struct DisjointSets {
    std::vector<std::uint32_t> parent;
    explicit DisjointSets(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    std::uint32_t find(std::uint32_t x)
    {
        while (parent[x] != x) {
            // Pointing x at its grandparent shortens the path for later searches; this is why find
            // is not const.
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void join(std::uint32_t a, std::uint32_t b) { parent[find(a)] = find(b); }
};

// The order of the pair matters: (1, 2) and (2, 1) give different keys. Callers that want an
// undirected edge must sort first.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b)
{
    return (static_cast<std::uint64_t>(a) << 32) | b;
}

struct EdgeUse {
    int faces = 0;
    // In a consistently oriented pair of faces one runs each way, so the count is 1. Faces (0,1,2)
    // and (0,1,3) both run 0 to 1, giving 2, a flipped edge.
    int forward = 0;   // traversals from the smaller to the larger vertex index
    std::uint32_t a = 0, b = 0;
};

// Comparing bits keeps 0.0 and -0.0 apart, and lets a NaN equal itself, which a hash map key
// needs.
struct PositionKey {
    std::uint32_t bits[3];
    bool operator==(const PositionKey &o) const { return std::memcmp(bits, o.bits, sizeof bits) == 0; }
};

struct PositionHash {
    std::size_t operator()(const PositionKey &k) const
    {
        std::uint64_t h = 1469598103934665603ull;
        for (std::uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

// Counts the vertices whose corners split into more than one fan: corners at a vertex are joined
// when they share an edge to the same neighbour.
std::size_t count_pinched(std::size_t vertex_count, const std::vector<std::uint32_t> &indices)
{
    DisjointSets corners(indices.size());
    std::unordered_map<std::uint64_t, std::uint32_t> seen;
    seen.reserve(indices.size() * 2);
    for (std::size_t f = 0; f + 2 < indices.size(); f += 3)
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t c = static_cast<std::uint32_t>(f + k);
            const std::uint32_t v = indices[c];
            for (std::uint32_t w : {indices[f + (k + 1) % 3], indices[f + (k + 2) % 3]}) {
                // The first corner seen at v with neighbour w is kept, and later ones join it. As
                // v is in the key, corners of different vertices never join.
                auto [it, fresh] = seen.emplace(pair_key(v, w), c);
                if (!fresh) corners.join(c, it->second);
            }
        }
    std::vector<std::int64_t> first_root(vertex_count, -1);
    std::vector<char> pinched(vertex_count, 0);
    std::size_t count = 0;
    for (std::uint32_t c = 0; c < indices.size(); ++c) {
        const std::uint32_t v = indices[c];
        const std::uint32_t root = corners.find(c);
        // A second root at the same vertex means a second fan. Faces (0,1,2) and (0,3,4) leave
        // vertex 0 with two roots; the pinched flag counts it once however many fans it has.
        if (first_root[v] < 0) first_root[v] = root;
        else if (first_root[v] != root && !pinched[v]) {
            pinched[v] = 1;
            ++count;
        }
    }
    return count;
}

}  // namespace

Topology analyze_topology(std::size_t vertex_count, const std::vector<std::uint32_t> &indices)
{
    Topology t;
    t.faces = indices.size() / 3;
    std::unordered_map<std::uint64_t, EdgeUse> edges;
    edges.reserve(t.faces * 2);
    std::vector<char> used(vertex_count, 0);
    DisjointSets parts(vertex_count);
    for (std::size_t f = 0; f < t.faces; ++f) {
        const std::uint32_t *corner = &indices[3 * f];
        // A repeated corner also adds an edge from a vertex to itself, so the edge figures
        // describe a surface only when this count is zero.
        if (corner[0] == corner[1] || corner[1] == corner[2] || corner[2] == corner[0]) ++t.degenerate_faces;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t a = corner[k], b = corner[(k + 1) % 3];
            used[a] = 1;
            parts.join(a, b);
            EdgeUse &e = edges[pair_key(std::min(a, b), std::max(a, b))];
            e.a = std::min(a, b);
            e.b = std::max(a, b);
            ++e.faces;
            if (a < b) ++e.forward;
        }
    }
    t.edges = edges.size();
    // Only ends of boundary edges are joined here, so each connected group of boundary edges
    // becomes one set and counts as one loop.
    DisjointSets loops(vertex_count);
    std::vector<char> on_boundary(vertex_count, 0);
    for (const auto &[key, e] : edges) {
        if (e.faces == 1) {
            ++t.boundary_edges;
            loops.join(e.a, e.b);
            on_boundary[e.a] = on_boundary[e.b] = 1;
        } else if (e.faces > 2) {
            ++t.crowded_edges;
        } else if (e.forward != 1) {
            ++t.flipped_edges;
        }
    }
    for (std::uint32_t v = 0; v < vertex_count; ++v) {
        // An unused vertex is the root of its own set and would otherwise count as a component.
        if (!used[v]) continue;
        ++t.vertices;
        if (parts.find(v) == v) ++t.components;
        if (on_boundary[v] && loops.find(v) == v) ++t.boundary_loops;
    }
    // Euler's formula gives V - E + F = 2C - 2G - B. A tetrahedron has 4 - 6 + 4 = 2 and genus (2
    // - 2 - 0) / 2 = 0; a single triangle has 3 - 3 + 1 = 1 and one loop, again 0. The casts keep
    // the subtraction signed.
    const long euler = static_cast<long>(t.vertices) - static_cast<long>(t.edges) + static_cast<long>(t.faces);
    t.genus = (2 * static_cast<long>(t.components) - euler - static_cast<long>(t.boundary_loops)) / 2;
    t.pinched_vertices = count_pinched(vertex_count, indices);
    return t;
}

std::vector<std::uint32_t> triangle_components(std::size_t vertex_count, const std::vector<std::uint32_t> &indices,
                                               std::size_t *count)
{
    DisjointSets parts(vertex_count);
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        parts.join(indices[i], indices[i + 1]);
        parts.join(indices[i], indices[i + 2]);
    }
    constexpr std::uint32_t unnumbered = UINT32_MAX;
    std::vector<std::uint32_t> number_of_root(vertex_count, unnumbered), components(indices.size() / 3);
    std::uint32_t next = 0;
    for (std::size_t f = 0; f < components.size(); ++f) {
        // Numbers are handed out in face order, not by root: faces (5,6,7), (0,1,2), (7,8,9) get
        // components 0, 1, 0. Sharing one vertex is enough to connect.
        std::uint32_t &number = number_of_root[parts.find(indices[3 * f])];
        if (number == unnumbered) number = next++;
        components[f] = number;
    }
    *count = next;
    return components;
}

std::vector<std::uint32_t> weld_by_position(const MeshData &mesh, std::size_t *welded_count)
{
    std::unordered_map<PositionKey, std::uint32_t, PositionHash> ids;
    ids.reserve(mesh.vertex_count());
    std::vector<std::uint32_t> remap(mesh.vertex_count());
    for (std::size_t v = 0; v < mesh.vertex_count(); ++v) {
        PositionKey key;
        std::memcpy(key.bits, &mesh.positions[3 * v], sizeof key.bits);
        // An existing key keeps its id and a new one takes the current size, so ids follow first
        // appearance: positions A, B, A give 0, 1, 0. The results therefore index the welded
        // vertices, not mesh.positions.
        remap[v] = ids.emplace(key, static_cast<std::uint32_t>(ids.size())).first->second;
    }
    std::vector<std::uint32_t> welded(mesh.indices.size());
    for (std::size_t i = 0; i < welded.size(); ++i) welded[i] = remap[mesh.indices[i]];
    *welded_count = ids.size();
    return welded;
}

std::string manifold_problem(const Topology &t)
{
    auto count = [](std::size_t n, const char *one, const char *many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    // Only the first problem found is reported, and repeated corners come first because they
    // distort the edge counts. Boundary edges are no problem: an open surface passes.
    if (t.degenerate_faces)
        return count(t.degenerate_faces, "triangle has", "triangles have") + " two corners at the same position";
    if (t.crowded_edges)
        return count(t.crowded_edges, "edge is", "edges are") + " shared by more than two triangles";
    if (t.pinched_vertices)
        return count(t.pinched_vertices, "vertex joins", "vertices join") + " triangles that share no edge there";
    if (t.flipped_edges)
        return "the triangles are not consistently oriented (" + count(t.flipped_edges, "edge", "edges") +
               " run the same way in both triangles)";
    return {};
}
