/*
 * Splits one polygon into triangles, appended to the caller's list as vertex ids. Up to three
 * corners, or more than 256, go straight to a fan from the first corner. The others are projected
 * to a plane and lose one convex, empty corner at a time until three remain or none can be cut,
 * and a fan closes what is left.
 */
#include "polygon.h"

#include <cmath>

namespace {

// Larger polygons are split as a fan: ear clipping takes cubic time at worst.
constexpr std::size_t max_ear_clipped_corners = 256;

struct Point2 {
    double u, v;
};

// Twice the signed area of abc: positive when it turns counter-clockwise, zero when the corners
// are collinear. For (0,0), (1,0), (0,1) it is 1.
double orientation(const Point2 &a, const Point2 &b, const Point2 &c)
{
    return (b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v);
}

// Holds only for a counter-clockwise abc. Points on an edge count as inside, so a corner touching
// a candidate ear blocks it.
bool inside_or_on(const Point2 &p, const Point2 &a, const Point2 &b, const Point2 &c)
{
    return orientation(a, b, p) >= 0 && orientation(b, c, p) >= 0 && orientation(c, a, p) >= 0;
}

void remove_consecutive_repeats(std::vector<std::uint32_t> &polygon)
{
    std::vector<std::uint32_t> kept;
    for (std::uint32_t v : polygon)
        if (kept.empty() || kept.back() != v) kept.push_back(v);
    while (kept.size() > 1 && kept.back() == kept.front()) kept.pop_back();
    // With fewer than three left, at most two distinct ids occur, so the first three original
    // corners must repeat one: 5 5 7 7 gives 5 5 7.
    if (kept.size() >= 3) polygon = std::move(kept);
    else polygon.resize(3);
}

void fan(const std::vector<std::uint32_t> &polygon, std::vector<std::uint32_t> &triangles)
{
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i)
        triangles.insert(triangles.end(), {polygon[0], polygon[i], polygon[i + 1]});
}

// The corners projected onto the coordinate plane most nearly parallel to the polygon, turned
// so that the polygon winds counter-clockwise there.
std::vector<Point2> project(const std::vector<std::uint32_t> &polygon, const std::vector<float> &positions)
{
    // Newell's sum over the edges gives a normal that concave corners don't upset. The unit square
    // in xy, counter-clockwise, gives (0, 0, 2), twice its area.
    double normal[3] = {0, 0, 0};
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const float *a = &positions[3 * polygon[i]], *b = &positions[3 * polygon[(i + 1) % n]];
        normal[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
        normal[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
        normal[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
    }
    int axis = 0;
    for (int c = 1; c < 3; ++c)
        if (std::fabs(normal[c]) > std::fabs(normal[axis])) axis = c;
    const int first = (axis + 1) % 3, second = (axis + 2) % 3;
    // A negative component means the polygon winds clockwise in this plane; mirroring the second
    // coordinate makes convex corners test positive.
    const double turn = normal[axis] < 0 ? -1.0 : 1.0;
    std::vector<Point2> points;
    points.reserve(n);
    for (std::uint32_t v : polygon) points.push_back({positions[3 * v + first], turn * positions[3 * v + second]});
    return points;
}

}  // namespace

void triangulate_polygon(std::vector<std::uint32_t> polygon, const std::vector<float> &positions,
                         std::vector<std::uint32_t> &triangles)
{
    if (polygon.size() > 3) remove_consecutive_repeats(polygon);
    if (polygon.size() <= 3 || polygon.size() > max_ear_clipped_corners) {
        fan(polygon, triangles);
        return;
    }
    const std::vector<Point2> points = project(polygon, positions);
    // Holds places in polygon and points, not vertex ids, so both stay valid as corners are
    // erased.
    std::vector<std::size_t> left(polygon.size());
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = i;
    while (left.size() > 3) {
        const std::size_t m = left.size();
        bool clipped = false;
        for (std::size_t j = 0; j < m && !clipped; ++j) {
            const std::size_t a = left[(j + m - 1) % m], b = left[j], c = left[(j + 1) % m];
            // Reflex and collinear corners are no ears, though a later cut may turn them into one.
            if (orientation(points[a], points[b], points[c]) <= 0) continue;
            bool empty = true;
            for (std::size_t k = 0; k < m && empty; ++k) {
                const std::size_t p = left[k];
                if (p != a && p != b && p != c) empty = !inside_or_on(points[p], points[a], points[b], points[c]);
            }
            if (!empty) continue;
            triangles.insert(triangles.end(), {polygon[a], polygon[b], polygon[c]});
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(j));
            clipped = true;
        }
        if (!clipped) break;  // self-intersecting or flat: the rest becomes a fan
    }
    std::vector<std::uint32_t> rest;
    for (std::size_t i : left) rest.push_back(polygon[i]);
    fan(rest, triangles);
}
