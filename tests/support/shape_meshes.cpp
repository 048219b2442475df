/*
 * Builds test meshes with tubes, knotted handles, through-holes and boundary holes, then roughens
 * them so that they lose their regular layout. The tubed sphere starts as a closed polygon mesh
 * that is extruded, smoothed and only then cut into triangles; the other shapes are made as
 * triangles directly. Each generator ends in make_irregular, which edits the mesh in place by
 * flips, jitter and shuffling, all fed from one seeded generator. The helpers rely on consistent
 * winding: a directed edge belongs to one triangle, and its reverse to the neighbour.
 */
#include "support/shape_meshes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <unordered_map>
#include <utility>

namespace {

using Vec = std::array<double, 3>;

Vec operator+(Vec a, Vec b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec operator-(Vec a, Vec b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec operator*(double s, Vec a) { return {s * a[0], s * a[1], s * a[2]}; }
double dot(Vec a, Vec b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(Vec a, Vec b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double norm(Vec a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back as zero, not NaN. The normal of a degenerate triangle therefore has dot
// product 0 with everything and fails the "greater than" tests below.
Vec unit(Vec a)
{
    double l = norm(a);
    return l > 0.0 ? (1.0 / l) * a : a;
}

// A closed polygon mesh for the coarse construction and its smoothing.
struct PolygonMesh {
    std::vector<Vec> points;
    std::vector<std::vector<unsigned>> faces;  // counter-clockwise seen from outside
};

// Both directions of an edge give one key, since the smaller index goes in the high half: (7, 3)
// and (3, 7) both become 3 << 32 | 7. Sorting keys thus orders edges by smaller end, then larger.
uint64_t edge_key(unsigned a, unsigned b)
{
    return (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
}

// Replaces face f by a copy moved by offset and scaled about its centre, joined to the old
// outline by one quad per edge.
void extrude(PolygonMesh &mesh, size_t f, Vec offset, double scale)
{
    // A copy, because the push_back on mesh.faces below can reallocate the list and faces[f]
    // itself is overwritten at the end.
    std::vector<unsigned> outline = mesh.faces[f];
    Vec centre{0, 0, 0};
    for (unsigned v : outline)
        centre = centre + mesh.points[v];
    centre = (1.0 / outline.size()) * centre;
    std::vector<unsigned> moved;
    for (unsigned v : outline) {
        moved.push_back(static_cast<unsigned>(mesh.points.size()));
        mesh.points.push_back(centre + scale * (mesh.points[v] - centre) + offset);
    }
    size_t k = outline.size();
    // Each quad runs along its outline edge in the direction the old face did, so the winding
    // still matches the neighbour outside. A four-sided face gains four points and four quads.
    for (size_t i = 0; i < k; ++i)
        mesh.faces.push_back({outline[i], outline[(i + 1) % k], moved[(i + 1) % k], moved[i]});
    // The cap takes over index f, so calling again with the same f continues from the end of the
    // tube. The old face is gone, which keeps the mesh closed.
    mesh.faces[f] = moved;
}

// One Catmull-Clark step of a closed polygon mesh; the result has quads only.
PolygonMesh catmull_clark(const PolygonMesh &mesh)
{
    // Points are laid out as the nv moved vertices, then one point per face at nv + f, then one
    // per edge. The faces built at the end depend on this order.
    PolygonMesh out;
    size_t nv = mesh.points.size();
    std::vector<Vec> face_point(mesh.faces.size());
    std::vector<Vec> face_sum(nv, Vec{0, 0, 0}), edge_sum(nv, Vec{0, 0, 0});
    std::vector<int> valence(nv, 0);
    struct EdgeInfo {
        unsigned a, b;
        Vec faces{0, 0, 0};
        int face_count = 0;
        unsigned index = 0;
    };
    std::unordered_map<uint64_t, EdgeInfo> edges;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto &face = mesh.faces[f];
        Vec c{0, 0, 0};
        for (unsigned v : face)
            c = c + mesh.points[v];
        face_point[f] = (1.0 / face.size()) * c;
        for (size_t i = 0; i < face.size(); ++i) {
            unsigned a = face[i], b = face[(i + 1) % face.size()];
            // The first face at an edge creates the entry and the second adds to it. The second
            // also overwrites a and b in the opposite order, which is harmless because both ends
            // are used symmetrically.
            EdgeInfo &e = edges[edge_key(a, b)];
            e.a = a;
            e.b = b;
            e.faces = e.faces + face_point[f];
            ++e.face_count;
            face_sum[a] = face_sum[a] + face_point[f];
        }
    }
    // The table holds an undirected edge once, so this counts edges per vertex and sums each
    // midpoint once for either end.
    for (auto &[key, e] : edges) {
        Vec mid = 0.5 * (mesh.points[e.a] + mesh.points[e.b]);
        for (unsigned v : {e.a, e.b}) {
            edge_sum[v] = edge_sum[v] + mid;
            ++valence[v];
        }
    }
    for (size_t v = 0; v < nv; ++v) {
        double n = valence[v];
        // In a closed mesh a vertex has as many faces as edges, so n averages both sums. A point
        // that no face uses would have n = 0 and divide by zero.
        Vec q = (1.0 / n) * face_sum[v], r = (1.0 / n) * edge_sum[v];
        // For a corner of the cube [-1, 1]^3, n is 3 and the old position drops out: q is 1/3 and
        // r is 2/3 per coordinate, giving (1/3 + 4/3) / 3 = 5/9.
        out.points.push_back((1.0 / n) * (q + 2.0 * r + (n - 3.0) * mesh.points[v]));
    }
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        out.points.push_back(face_point[f]);
    // Edge points in a fixed order, so the result does not depend on the hash table's.
    std::vector<std::pair<uint64_t, EdgeInfo *>> ordered;
    for (auto &[key, e] : edges)
        ordered.emplace_back(key, &e);
    std::sort(ordered.begin(), ordered.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    for (auto &[key, e] : ordered) {
        e->index = static_cast<unsigned>(out.points.size());
        // The divisor 4 stands for two ends and two face points, so it holds only where exactly
        // two faces meet, as in a closed mesh.
        out.points.push_back(0.25 * (mesh.points[e->a] + mesh.points[e->b] + e->faces));
    }
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const auto &face = mesh.faces[f];
        size_t k = face.size();
        unsigned centre = static_cast<unsigned>(nv + f);
        // A face with k corners becomes k quads, each running corner, next edge point, face point,
        // previous edge point, which keeps the winding. The lookups only hit keys entered above,
        // so they insert nothing.
        for (size_t i = 0; i < k; ++i) {
            unsigned before = edges[edge_key(face[(i + k - 1) % k], face[i])].index;
            unsigned after = edges[edge_key(face[i], face[(i + 1) % k])].index;
            out.faces.push_back({face[i], after, centre, before});
        }
    }
    return out;
}

TestMesh triangulate(const PolygonMesh &mesh)
{
    TestMesh out;
    for (const Vec &p : mesh.points)
        for (double c : p)
            out.positions.push_back(static_cast<float>(c));
    // A fan from the first corner: a quad 0 1 2 3 gives 0 1 2 and 0 2 3. This suits convex faces
    // and preserves their winding.
    for (const auto &face : mesh.faces)
        for (size_t i = 1; i + 1 < face.size(); ++i)
            out.indices.insert(out.indices.end(), {face[0], face[i], face[i + 1]});
    return out;
}

Vec point(const TestMesh &mesh, unsigned v)
{
    return {mesh.positions[3 * v], mesh.positions[3 * v + 1], mesh.positions[3 * v + 2]};
}

// Not normalised: the length is twice the triangle's area, so sums of these normals are weighted
// by area.
Vec triangle_normal(Vec a, Vec b, Vec c) { return cross(b - a, c - a); }

// Smallest angle of a triangle, in radians.
double smallest_angle(Vec a, Vec b, Vec c)
{
    // Rounding can push the cosine just past 1, where acos gives NaN, hence the clamp. An edge of
    // zero length counts as angle 0, so that triangle fails any minimum.
    auto angle = [](Vec at, Vec x, Vec y) {
        double d = norm(x - at) * norm(y - at);
        return d > 0.0 ? std::acos(std::clamp(dot(x - at, y - at) / d, -1.0, 1.0)) : 0.0;
    };
    return std::min({angle(a, b, c), angle(b, c, a), angle(c, a, b)});
}

constexpr double kDegree = std::numbers::pi / 180.0;

// Random flips of interior edges between nearly coplanar triangles; no flip makes a triangle
// with an angle below 15 degrees or a vertex of valence below 4.
void random_flips(TestMesh &mesh, double fraction, std::mt19937 &random)
{
    std::vector<unsigned> &t = mesh.indices;
    size_t faces = t.size() / 3;
    std::unordered_map<uint64_t, uint32_t> face_of;  // directed edge -> face
    auto directed = [](unsigned a, unsigned b) { return (static_cast<uint64_t>(a) << 32) | b; };
    // Valence here is the number of triangles at a vertex, which on a boundary is one less than
    // its number of edges.
    std::vector<int> valence(mesh.vertex_count(), 0);
    for (uint32_t f = 0; f < faces; ++f)
        for (int i = 0; i < 3; ++i) {
            face_of[directed(t[3 * f + i], t[3 * f + (i + 1) % 3])] = f;
            ++valence[t[3 * f + i]];
        }
    std::vector<std::pair<unsigned, unsigned>> candidates;
    for (const auto &[key, f] : face_of) {
        unsigned a = static_cast<unsigned>(key >> 32), b = static_cast<unsigned>(key & 0xFFFFFFFFu);
        // An edge is interior when its reverse is also present; a < b keeps one of the two
        // directions.
        if (a < b && face_of.count(directed(b, a)))
            candidates.emplace_back(a, b);
    }
    // The hash table's order is unspecified, so sorting first makes the shuffle depend on the seed
    // alone.
    std::sort(candidates.begin(), candidates.end());
    std::shuffle(candidates.begin(), candidates.end(), random);
    // The fraction limits attempts, not flips: 0.25 of 10 candidates tries 2, and one rejected
    // below is not replaced.
    candidates.resize(static_cast<size_t>(fraction * static_cast<double>(candidates.size())));
    auto third = [&t](uint32_t f, unsigned a, unsigned b) {
        for (int i = 0; i < 3; ++i)
            if (t[3 * f + i] != a && t[3 * f + i] != b)
                return t[3 * f + i];
        return a;
    };
    for (auto [a, b] : candidates) {
        // The faces are looked up now because earlier flips may have given this edge different
        // triangles.
        auto ab = face_of.find(directed(a, b)), ba = face_of.find(directed(b, a));
        if (ab == face_of.end() || ba == face_of.end())
            continue;
        uint32_t f1 = ab->second, f2 = ba->second;
        unsigned c = third(f1, a, b), d = third(f2, a, b);
        // The flip replaces edge ab by cd, so cd must not exist yet, or two edges would join the
        // same vertices. The ends a and b lose one triangle each, so 5 is the least that leaves
        // them 4.
        if (c == d || face_of.count(directed(c, d)) || face_of.count(directed(d, c)) || valence[a] < 5 ||
            valence[b] < 5)
            continue;
        Vec pa = point(mesh, a), pb = point(mesh, b), pc = point(mesh, c), pd = point(mesh, d);
        Vec n1 = unit(triangle_normal(pa, pb, pc)), n2 = unit(triangle_normal(pb, pa, pd));
        if (dot(n1, n2) < std::cos(20.0 * kDegree))
            continue;
        Vec n = unit(n1 + n2);
        // If the quad around ab is not convex, one new triangle turns over and its normal points
        // against n, so the 0.9 test rejects it along with folds beyond about 26 degrees.
        Vec m1 = unit(triangle_normal(pa, pd, pc)), m2 = unit(triangle_normal(pd, pb, pc));
        if (dot(m1, n) < 0.9 || dot(m2, n) < 0.9)
            continue;
        if (smallest_angle(pa, pd, pc) < 15.0 * kDegree || smallest_angle(pd, pb, pc) < 15.0 * kDegree)
            continue;
        // All six directed edges of the old pair are erased before the new ones are entered. This
        // removes ab and ba for good, while bc and ad are entered again under the other face.
        for (auto [x, y] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}, std::pair{b, a}, std::pair{a, d},
                            std::pair{d, b}})
            face_of.erase(directed(x, y));
        // Both triangles reuse their slots, so the face count and the numbers of other faces stay
        // valid in face_of.
        t[3 * f1] = a, t[3 * f1 + 1] = d, t[3 * f1 + 2] = c;
        t[3 * f2] = d, t[3 * f2 + 1] = b, t[3 * f2 + 2] = c;
        for (uint32_t f : {f1, f2})
            for (int i = 0; i < 3; ++i)
                face_of[directed(t[3 * f + i], t[3 * f + (i + 1) % 3])] = f;
        --valence[a];
        --valence[b];
        ++valence[c];
        ++valence[d];
    }
}

// Moves every vertex inside a flat neighbourhood within its tangent plane, keeping the angles
// of its triangles above 10 degrees; boundary and crease vertices stay.
void random_jitter(TestMesh &mesh, double amount, std::mt19937 &random)
{
    const std::vector<unsigned> &t = mesh.indices;
    size_t nv = mesh.vertex_count();
    std::vector<std::vector<uint32_t>> fan(nv);
    std::map<std::pair<unsigned, unsigned>, int> edge_use;
    for (uint32_t f = 0; f < t.size() / 3; ++f)
        for (int i = 0; i < 3; ++i) {
            fan[t[3 * f + i]].push_back(f);
            unsigned a = t[3 * f + i], b = t[3 * f + (i + 1) % 3];
            ++edge_use[{std::min(a, b), std::max(a, b)}];
        }
    std::vector<bool> fixed(nv, false);
    for (const auto &[edge, uses] : edge_use)
        if (uses != 2)
            fixed[edge.first] = fixed[edge.second] = true;
    std::uniform_real_distribution<double> unit_interval(-1.0, 1.0);
    auto corner = [&](uint32_t f, int i) { return point(mesh, t[3 * f + i]); };
    for (unsigned v = 0; v < nv; ++v) {
        if (fixed[v] || fan[v].empty())
            continue;
        Vec normal{0, 0, 0};
        double shortest = HUGE_VAL;
        for (uint32_t f : fan[v]) {
            normal = normal + triangle_normal(corner(f, 0), corner(f, 1), corner(f, 2));
            for (int i = 0; i < 3; ++i)
                if (t[3 * f + i] != v)
                    shortest = std::min(shortest, norm(corner(f, i) - point(mesh, v)));
        }
        normal = unit(normal);
        bool flat = true;
        // Requires each triangle to lie within about 18 degrees of the average normal, which
        // excludes vertices on creases.
        for (uint32_t f : fan[v])
            flat = flat && dot(unit(triangle_normal(corner(f, 0), corner(f, 1), corner(f, 2))), normal) > 0.95;
        if (!flat)
            continue;
        // Picks an axis well away from the normal; a nearly parallel one would make the cross
        // product close to zero and e1 unreliable.
        Vec axis = std::fabs(normal[0]) < 0.9 ? Vec{1, 0, 0} : Vec{0, 1, 0};
        Vec e1 = unit(cross(normal, axis)), e2 = cross(normal, e1);
        Vec old = point(mesh, v);
        // The step scales with the shortest edge at the vertex: with amount 0.2 and a shortest
        // edge of 0.5, each tangent direction moves by at most 0.1.
        Vec moved = old + (amount * shortest) * (unit_interval(random) * e1 + unit_interval(random) * e2);
        auto place = [&](Vec p) {
            for (int c = 0; c < 3; ++c)
                mesh.positions[3 * v + c] = static_cast<float>(p[c]);
        };
        // The move is written before it is judged, because corner() reads the mesh. Later vertices
        // also see the moves already accepted.
        place(moved);
        bool good = true;
        for (uint32_t f : fan[v]) {
            Vec a = corner(f, 0), b = corner(f, 1), c = corner(f, 2);
            good = good && dot(unit(triangle_normal(a, b, c)), normal) > 0.8 && smallest_angle(a, b, c) > 10.0 * kDegree;
        }
        // There is no second try. The old position came from floats, so writing it back restores
        // it exactly.
        if (!good)
            place(old);
    }
}

void shuffle_order(TestMesh &mesh, std::mt19937 &random)
{
    size_t nv = mesh.vertex_count();
    std::vector<unsigned> new_index(nv);
    for (unsigned v = 0; v < nv; ++v)
        new_index[v] = v;
    std::shuffle(new_index.begin(), new_index.end(), random);
    std::vector<float> positions(mesh.positions.size());
    // new_index maps old number to new, and positions and indices must use the same map. If vertex
    // 0 becomes 2, its coordinates land in slots 6 to 8.
    for (unsigned v = 0; v < nv; ++v)
        for (int c = 0; c < 3; ++c)
            positions[3 * new_index[v] + c] = mesh.positions[3 * v + c];
    mesh.positions = positions;
    size_t faces = mesh.indices.size() / 3;
    std::vector<size_t> order(faces);
    for (size_t f = 0; f < faces; ++f)
        order[f] = f;
    std::shuffle(order.begin(), order.end(), random);
    std::vector<unsigned> indices;
    indices.reserve(mesh.indices.size());
    std::uniform_int_distribution<int> first(0, 2);
    for (size_t f : order) {
        // Starting at a random corner changes which vertex comes first but not the winding: r = 1
        // turns a b c into b c a.
        int r = first(random);
        for (int i = 0; i < 3; ++i)
            indices.push_back(new_index[mesh.indices[3 * f + (i + r) % 3]]);
    }
    mesh.indices = indices;
}

// Drops triangles until no vertex joins two fans of triangles that share no edge (the removal
// of holes by a point test can leave such pinches).
void remove_pinches(TestMesh &mesh)
{
    // One vertex is repaired per pass and the tables are rebuilt, since dropping triangles can
    // create a new pinch elsewhere. Each changing pass removes at least one triangle, so the loop
    // ends.
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<unsigned> &t = mesh.indices;
        std::map<std::pair<unsigned, unsigned>, std::vector<uint32_t>> faces_at_edge;
        std::vector<std::vector<uint32_t>> fan(mesh.vertex_count());
        for (uint32_t f = 0; f < t.size() / 3; ++f)
            for (int i = 0; i < 3; ++i) {
                fan[t[3 * f + i]].push_back(f);
                unsigned a = t[3 * f + i], b = t[3 * f + (i + 1) % 3];
                faces_at_edge[{std::min(a, b), std::max(a, b)}].push_back(f);
            }
        std::vector<bool> removed(t.size() / 3, false);
        for (unsigned v = 0; v < fan.size() && !changed; ++v) {
            if (fan[v].empty())
                continue;
            // Grow one edge-connected fan from the first triangle; the rest goes.
            std::vector<uint32_t> reached{fan[v][0]};
            // Loops by index because reached grows inside the loop, which would invalidate
            // iterators.
            for (size_t k = 0; k < reached.size(); ++k) {
                uint32_t f = reached[k];
                for (int i = 0; i < 3; ++i) {
                    unsigned a = t[3 * f + i], b = t[3 * f + (i + 1) % 3];
                    // Only edges through v are crossed, so the search stays among the triangles at
                    // v and comparing the two sizes is enough to detect a second fan.
                    if (a != v && b != v)
                        continue;
                    for (uint32_t g : faces_at_edge[{std::min(a, b), std::max(a, b)}])
                        if (std::find(reached.begin(), reached.end(), g) == reached.end())
                            reached.push_back(g);
                }
            }
            if (reached.size() == fan[v].size())
                continue;
            // The fan that survives is the one holding the lowest-numbered triangle, not the
            // largest. With fans of 2 and 3 triangles, the 3 go if the first triangle lies in the
            // 2.
            for (uint32_t f : fan[v])
                if (std::find(reached.begin(), reached.end(), f) == reached.end())
                    removed[f] = true;
            changed = true;
        }
        std::vector<unsigned> kept;
        for (uint32_t f = 0; f < t.size() / 3; ++f)
            if (!removed[f])
                kept.insert(kept.end(), t.begin() + 3 * f, t.begin() + 3 * f + 3);
        t = kept;
    }
}

// Drops vertices no triangle uses.
void compact(TestMesh &mesh)
{
    std::vector<int> index(mesh.vertex_count(), -1);
    std::vector<float> positions;
    // Vertices are renumbered in order of first use, with -1 marking those not met yet: indices 5
    // 2 5 become 0 1 0.
    for (unsigned &v : mesh.indices) {
        if (index[v] < 0) {
            index[v] = static_cast<int>(positions.size() / 3);
            positions.insert(positions.end(), mesh.positions.begin() + 3 * v, mesh.positions.begin() + 3 * v + 3);
        }
        v = static_cast<unsigned>(index[v]);
    }
    mesh.positions = positions;
}

} // namespace

void make_irregular(TestMesh &mesh, const Irregularity &irregular)
{
    // The steps share one random sequence, so changing the flips also changes the jitter and
    // shuffle that follow. Flips come before jitter so that their flatness test sees the
    // undisturbed surface.
    std::mt19937 random(irregular.seed);
    if (irregular.flip_fraction > 0.0)
        random_flips(mesh, irregular.flip_fraction, random);
    if (irregular.jitter > 0.0)
        random_jitter(mesh, irregular.jitter, random);
    if (irregular.shuffle)
        shuffle_order(mesh, random);
}

// Sums six times the signed volume of the tetrahedra from the origin to each triangle. For a
// closed mesh the result is positive when triangles are counter-clockwise seen from outside.
double signed_volume6(const TestMesh &mesh)
{
    double volume = 0.0;
    for (size_t f = 0; f + 2 < mesh.indices.size(); f += 3) {
        Vec a = point(mesh, mesh.indices[f]), b = point(mesh, mesh.indices[f + 1]), c = point(mesh, mesh.indices[f + 2]);
        volume += dot(a, cross(b, c));
    }
    return volume;
}

TestMesh make_tubed_sphere(int tubes, const std::vector<double> &lengths, int levels, const Irregularity &irregular)
{
    // The cube [-1, 1]^3; face k of the table below gets tube k.
    PolygonMesh coarse;
    // Bits 0, 1 and 2 of c choose the sign of x, y and z, so corner 5 is (1, -1, 1).
    for (int c = 0; c < 8; ++c)
        coarse.points.push_back({c & 1 ? 1.0 : -1.0, c & 2 ? 1.0 : -1.0, c & 4 ? 1.0 : -1.0});
    const std::vector<std::vector<unsigned>> faces = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3},
                                                      {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
    // Row k must be the outward normal of face k above, or the tube would grow sideways or into
    // the cube.
    const Vec normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    coarse.faces = faces;
    // The inset leaves a square of half-width 0.4; the smoothing rounds it to a tube of
    // radius about 0.3.
    constexpr double kInset = 0.4, kTubeRadius = 0.3, kSegment = 0.6;
    for (int k = 0; k < std::min(tubes, 6); ++k) {
        extrude(coarse, static_cast<size_t>(k), {0, 0, 0}, kInset);
        // Lengths are given in tube radii, and tubes without an entry get 6. That makes 1.8, which
        // rounds to 3 segments of 0.6; very short tubes still get one.
        double length = (k < static_cast<int>(lengths.size()) ? lengths[k] : 6.0) * kTubeRadius;
        int segments = std::max(1, static_cast<int>(std::lround(length / kSegment)));
        for (int s = 0; s < segments; ++s)
            extrude(coarse, static_cast<size_t>(k), (length / segments) * normals[k], 1.0);
    }
    // Each level splits a quad into four. One default tube makes 22 quads, so two levels give 352
    // quads and 704 triangles.
    for (int level = 0; level < levels; ++level)
        coarse = catmull_clark(coarse);
    TestMesh mesh = triangulate(coarse);
    make_irregular(mesh, irregular);
    return mesh;
}

TestMesh make_torus_knot(int p, int q, double radius, int rings, int around, const Irregularity &irregular)
{
    constexpr double kMajor = 1.0, kMinor = 0.4;
    TestMesh mesh;
    for (int i = 0; i < rings; ++i) {
        double t = 2.0 * std::numbers::pi * i / rings;
        double h = 1e-5;
        auto curve = [&](double s) {
            double r = kMajor + kMinor * std::cos(q * s);
            return Vec{r * std::cos(p * s), r * std::sin(p * s), kMinor * std::sin(q * s)};
        };
        Vec centre = curve(t);
        Vec tangent = unit(curve(t + h) - curve(t - h));
        // The direction from the torus's core circle is normal to the knot everywhere.
        Vec normal = unit(centre - Vec{kMajor * std::cos(p * t), kMajor * std::sin(p * t), 0.0});
        // Tangent and normal are perpendicular unit vectors, so this one has unit length too. The
        // frame depends only on the place on the curve, so the last ring meets the first without a
        // twist.
        Vec binormal = cross(tangent, normal);
        for (int j = 0; j < around; ++j) {
            double phi = 2.0 * std::numbers::pi * j / around;
            Vec x = centre + radius * (std::cos(phi) * normal + std::sin(phi) * binormal);
            for (double c : x)
                mesh.positions.push_back(static_cast<float>(c));
        }
    }
    // Both indices wrap around, which closes the tube along the knot and around its section
    // without duplicate vertices.
    auto at = [&](int i, int j) { return static_cast<unsigned>((i % rings) * around + (j % around)); };
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < around; ++j) {
            unsigned a = at(i, j), b = at(i, j + 1), c = at(i + 1, j + 1), d = at(i + 1, j);
            mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
        }
    // The sign of the volume tells whether the winding came out facing inwards; swapping two
    // corners of each triangle then turns it outwards.
    if (signed_volume6(mesh) < 0.0)
        for (size_t f = 0; f < mesh.indices.size(); f += 3)
            std::swap(mesh.indices[f + 1], mesh.indices[f + 2]);
    make_irregular(mesh, irregular);
    return mesh;
}

TestMesh make_genus3_slab(int k, const Irregularity &irregular)
{
    TestMesh slab = make_holed_slab(3);
    TestMesh mesh;
    mesh.positions = slab.positions;
    // Lattice points of each triangle, shared along its edges through their coordinates.
    std::map<std::array<long, 3>, unsigned> index;
    auto vertex = [&](Vec p) {
        std::array<long, 3> key;
        // Neighbouring triangles compute a shared point with slightly different rounding, and
        // scaling by k before rounding gives them one key. If the slab's corners have whole
        // coordinates, different lattice points get different keys.
        for (int c = 0; c < 3; ++c)
            key[c] = std::lround(p[c] * k);
        auto found = index.find(key);
        if (found != index.end())
            return found->second;
        unsigned v = mesh.vertex_count();
        for (double c : p)
            mesh.positions.push_back(static_cast<float>(c));
        index.emplace(key, v);
        return v;
    };
    mesh.positions.clear();
    for (size_t f = 0; f + 2 < slab.indices.size(); f += 3) {
        Vec a = point(slab, slab.indices[f]), b = point(slab, slab.indices[f + 1]), c = point(slab, slab.indices[f + 2]);
        // Steps i towards b and j towards c, so (0, 0) is a, (k, 0) is b and (0, k) is c.
        auto lattice = [&](int i, int j) { return vertex(a + (double(i) / k) * (b - a) + (double(j) / k) * (c - a)); };
        for (int j = 0; j < k; ++j)
            for (int i = 0; i + j < k; ++i) {
                mesh.indices.insert(mesh.indices.end(), {lattice(i, j), lattice(i + 1, j), lattice(i, j + 1)});
                // The inverted triangle between upright ones is absent in the last cell of a row.
                // For k = 3 there are 6 upright and 3 inverted, k * k in all.
                if (i + j + 1 < k)
                    mesh.indices.insert(mesh.indices.end(),
                                        {lattice(i + 1, j), lattice(i + 1, j + 1), lattice(i, j + 1)});
            }
    }
    make_irregular(mesh, irregular);
    return mesh;
}

TestMesh make_disk_with_three_holes(int n, const Irregularity &irregular)
{
    TestMesh grid = make_grid(n, n);
    struct Hole {
        double x, y, r;
    };
    constexpr Hole kHoles[3] = {{0.3, 0.3, 0.12}, {0.72, 0.35, 0.1}, {0.45, 0.72, 0.13}};
    TestMesh mesh;
    mesh.positions = grid.positions;
    for (size_t f = 0; f + 2 < grid.indices.size(); f += 3) {
        bool inside = false;
        for (int i = 0; i < 3; ++i) {
            Vec p = point(grid, grid.indices[f + i]);
            // One corner inside a hole drops the whole triangle: a corner at (0.3, 0.4) is 0.1
            // from the first centre, within its radius 0.12.
            for (const Hole &h : kHoles)
                inside = inside || std::hypot(p[0] - h.x, p[1] - h.y) < h.r;
        }
        if (!inside)
            mesh.indices.insert(mesh.indices.end(), grid.indices.begin() + f, grid.indices.begin() + f + 3);
    }
    // Pinches go first, because dropping their triangles can leave further vertices unused for
    // compact to remove.
    remove_pinches(mesh);
    compact(mesh);
    // Lifts the flat sheet into a dome, 0.3 high at (0.5, 0.5) and level where x or y is 0 or 1.
    // It comes before make_irregular so that flips and jitter judge the curved surface.
    for (size_t v = 0; v < mesh.vertex_count(); ++v) {
        double x = mesh.positions[3 * v], y = mesh.positions[3 * v + 1];
        mesh.positions[3 * v + 2] = static_cast<float>(0.3 * std::sin(std::numbers::pi * x) * std::sin(std::numbers::pi * y));
    }
    make_irregular(mesh, irregular);
    return mesh;
}
