#include "quality.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <thread>

namespace {

using Vec = std::array<double, 3>;

Vec operator-(const Vec &a, const Vec &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec operator+(const Vec &a, const Vec &b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec operator*(double s, const Vec &a) { return {s * a[0], s * a[1], s * a[2]}; }
double dot(const Vec &a, const Vec &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec &a, const Vec &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec vertex(const TriangleMesh &m, std::uint32_t v)
{
    return {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]};
}

// The point of triangle abc nearest to p, by the regions of its vertices, edges and face.
Vec closest_on_triangle(const Vec &p, const Vec &a, const Vec &b, const Vec &c)
{
    const Vec ab = b - a, ac = c - a, ap = p - a;
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const Vec bp = p - b;
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + (d1 / (d1 - d3)) * ab;
    const Vec cp = p - c;
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + (d2 / (d2 - d6)) * ac;
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b);
    const double denominator = va + vb + vc;
    if (!(std::abs(denominator) > 0)) return a;  // a triangle without area: its corner will do
    return a + (vb / denominator) * ab + (vc / denominator) * ac;
}

struct Box {
    Vec low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::infinity()};
    Vec high{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()};

    void add(const Vec &p)
    {
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], p[c]);
            high[c] = std::max(high[c], p[c]);
        }
    }
};

// A bounding-volume tree over the triangles, for nearest-point queries.
class TriangleTree {
  public:
    // The triangles in the order of their centroids' Morton codes, so that halving a run of
    // them halves space: after one sort the tree is built in linear time.
    explicit TriangleTree(const TriangleMesh &mesh) : mesh_(mesh)
    {
        const std::size_t count = mesh.indices.size() / 3;
        if (!count) return;
        std::vector<Vec> centres(count);
        Box bounds;
        for (std::size_t t = 0; t < count; ++t) {
            centres[t] = (1.0 / 3) * (corner(t, 0) + corner(t, 1) + corner(t, 2));
            bounds.add(centres[t]);
        }
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(count);
        for (std::size_t t = 0; t < count; ++t)
            keyed[t] = {morton_code(centres[t], bounds), static_cast<std::uint32_t>(t)};
        std::sort(keyed.begin(), keyed.end());
        order_.resize(count);
        for (std::size_t i = 0; i < count; ++i) order_[i] = keyed[i].second;
        nodes_.emplace_back();
        build(0, 0, count);
    }

    // The squared distance from p to the surface. On entry `nearest` names a triangle to start
    // from: the previous sample's, which for a neighbouring sample is at or near the answer, so
    // that the search prunes almost everything at once. On return it names the nearest one.
    double squared_distance(const Vec &p, std::uint32_t &nearest) const
    {
        if (nodes_.empty()) return std::numeric_limits<double>::infinity();
        double best = triangle_distance(p, nearest);
        std::uint32_t stack[128];
        int top = 0;
        stack[top++] = 0;
        while (top) {
            const Node &n = nodes_[stack[--top]];
            if (box_distance(n, p) >= best) continue;
            if (n.count) {
                for (std::uint32_t i = n.first; i < n.first + n.count; ++i)
                    if (const double d = triangle_distance(p, order_[i]); d < best) {
                        best = d;
                        nearest = order_[i];
                    }
                continue;
            }
            // The nearer child last, so that it is searched first.
            const double left = box_distance(nodes_[n.first], p), right = box_distance(nodes_[n.first + 1], p);
            if (left < right) {
                stack[top++] = n.first + 1;
                stack[top++] = n.first;
            } else {
                stack[top++] = n.first;
                stack[top++] = n.first + 1;
            }
        }
        return best;
    }

  private:
    struct Node {
        Vec low, high;
        std::uint32_t first = 0;  // leaf: first entry of order_; inner: index of the left child
        std::uint32_t count = 0;  // triangles of a leaf, 0 for an inner node
    };

    Vec corner(std::size_t t, int k) const { return vertex(mesh_, mesh_.indices[3 * t + k]); }

    double triangle_distance(const Vec &p, std::size_t t) const
    {
        const Vec q = closest_on_triangle(p, corner(t, 0), corner(t, 1), corner(t, 2));
        return dot(p - q, p - q);
    }

    static double box_distance(const Node &n, const Vec &p)
    {
        double d = 0;
        for (int c = 0; c < 3; ++c) {
            const double out = std::max({n.low[c] - p[c], 0.0, p[c] - n.high[c]});
            d += out * out;
        }
        return d;
    }

    // Halving the Morton order keeps the depth at log2 of the count, well inside the query's
    // stack. The two children of a node sit next to each other; a node's box is the union of
    // its children's, so each corner is read once.
    void build(std::uint32_t node, std::size_t begin, std::size_t end)
    {
        Box box;
        if (end - begin <= 4) {
            for (std::size_t i = begin; i < end; ++i)
                for (int k = 0; k < 3; ++k) box.add(corner(order_[i], k));
            nodes_[node] = {box.low, box.high, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)};
            return;
        }
        const std::size_t middle = (begin + end) / 2;
        const auto left = static_cast<std::uint32_t>(nodes_.size());
        nodes_.resize(nodes_.size() + 2);
        build(left, begin, middle);
        build(left + 1, middle, end);
        for (const std::uint32_t child : {left, left + 1}) {
            box.add(nodes_[child].low);
            box.add(nodes_[child].high);
        }
        nodes_[node] = {box.low, box.high, left, 0};
    }

    // 21 bits per axis of the point's place in the box, interleaved.
    static std::uint64_t morton_code(const Vec &p, const Box &box)
    {
        std::uint64_t code = 0;
        for (int c = 0; c < 3; ++c) {
            const double extent = box.high[c] - box.low[c];
            const double unit = extent > 0 ? (p[c] - box.low[c]) / extent : 0.0;
            auto bits = static_cast<std::uint64_t>(std::clamp(unit, 0.0, 1.0) * 2097151.0);
            bits = (bits | bits << 32) & 0x1f00000000ffffULL;
            bits = (bits | bits << 16) & 0x1f0000ff0000ffULL;
            bits = (bits | bits << 8) & 0x100f00f00f00f00fULL;
            bits = (bits | bits << 4) & 0x10c30c30c30c30c3ULL;
            bits = (bits | bits << 2) & 0x1249249249249249ULL;
            code |= bits << c;
        }
        return code;
    }

    const TriangleMesh &mesh_;
    std::vector<std::uint32_t> order_;
    std::vector<Node> nodes_;
};

struct Sample {
    Vec point;
    double weight;
};

// Vertices carry a sixth of the area of their triangles, centroids half of theirs.
std::vector<Sample> surface_samples(const TriangleMesh &m)
{
    const std::size_t vertices = m.positions.size() / 3, triangles = m.indices.size() / 3;
    std::vector<Sample> samples(vertices + triangles);
    for (std::size_t v = 0; v < vertices; ++v) samples[v] = {vertex(m, static_cast<std::uint32_t>(v)), 0.0};
    for (std::size_t t = 0; t < triangles; ++t) {
        const Vec a = vertex(m, m.indices[3 * t]), b = vertex(m, m.indices[3 * t + 1]), c = vertex(m, m.indices[3 * t + 2]);
        const Vec n = cross(b - a, c - a);
        const double area = 0.5 * std::sqrt(dot(n, n));
        samples[vertices + t] = {(1.0 / 3) * (a + b + c), area / 2};
        for (int k = 0; k < 3; ++k) samples[m.indices[3 * t + k]].weight += area / 6;
    }
    return samples;
}

struct OneSided {
    double largest = 0.0, mean_square = 0.0;
};

OneSided one_sided(const TriangleMesh &from, const TriangleMesh &to)
{
    const std::vector<Sample> samples = surface_samples(from);
    const TriangleTree tree(to);
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<OneSided> parts(threads);
    std::vector<double> weights(threads, 0.0);
    std::vector<std::thread> workers;
    for (unsigned k = 0; k < threads; ++k)
        // Each thread takes one run of consecutive samples: they lie close together on the
        // surface, which is what the search's starting triangle relies on.
        workers.emplace_back([&, k] {
            std::uint32_t nearest = 0;
            const std::size_t end = samples.size() * (k + 1) / threads;
            for (std::size_t i = samples.size() * k / threads; i < end; ++i) {
                const double d2 = tree.squared_distance(samples[i].point, nearest);
                parts[k].largest = std::max(parts[k].largest, std::sqrt(d2));
                parts[k].mean_square += samples[i].weight * d2;
                weights[k] += samples[i].weight;
            }
        });
    for (std::thread &w : workers) w.join();
    OneSided all;
    double weight = 0.0;
    for (unsigned k = 0; k < threads; ++k) {
        all.largest = std::max(all.largest, parts[k].largest);
        all.mean_square += parts[k].mean_square;
        weight += weights[k];
    }
    all.mean_square = weight > 0 ? all.mean_square / weight : 0.0;
    return all;
}

double box_diagonal(const TriangleMesh &m)
{
    Box box;
    for (std::size_t v = 0; v < m.positions.size() / 3; ++v) box.add(vertex(m, static_cast<std::uint32_t>(v)));
    const Vec d = box.high - box.low;
    return m.positions.empty() ? 0.0 : std::sqrt(dot(d, d));
}

}  // namespace

ReconstructionError reconstruction_error(const TriangleMesh &input, const TriangleMesh &reconstruction)
{
    const OneSided there = one_sided(input, reconstruction), back = one_sided(reconstruction, input);
    ReconstructionError e;
    e.diagonal = box_diagonal(input);
    const double scale = e.diagonal > 0 ? 1.0 / e.diagonal : 1.0;
    e.hausdorff = scale * std::max(there.largest, back.largest);
    e.rms = scale * std::sqrt(std::max(there.mean_square, back.mean_square));
    e.psnr = e.rms > 0 ? 20.0 * std::log10(1.0 / e.rms) : std::numeric_limits<double>::infinity();
    return e;
}

TriangleMesh grid_mesh(const std::vector<std::vector<float>> &position_images, int width, int height)
{
    TriangleMesh m;
    for (const std::vector<float> &image : position_images) {
        const auto base = static_cast<std::uint32_t>(m.positions.size() / 3);
        m.positions.insert(m.positions.end(), image.begin(), image.end());
        auto at = [&](int x, int y) { return base + static_cast<std::uint32_t>(y * width + x); };
        for (int y = 0; y + 1 < height; ++y)
            for (int x = 0; x + 1 < width; ++x)
                m.indices.insert(m.indices.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y), at(x + 1, y + 1), at(x, y + 1)});
    }
    return m;
}
