// Small geometric helpers on 2- and 3-component vectors.
#pragma once

#include <cmath>

inline double distance3d(const double a[3], const double b[3])
{
    double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

inline double distance2d_squared(const double a[2], const double b[2])
{
    double dx = b[0] - a[0], dy = b[1] - a[1];
    return dx * dx + dy * dy;
}

inline void normalize3d(double v[3])
{
    double r = 1.0 / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] *= r;
    v[1] *= r;
    v[2] *= r;
}

inline void normalize3f(float v[3])
{
    double x = v[0], y = v[1], z = v[2];
    float r = static_cast<float>(1.0 / std::sqrt(x * x + y * y + z * z));
    v[0] *= r;
    v[1] *= r;
    v[2] *= r;
}

inline void normalize2f(float v[2])
{
    double x = v[0], y = v[1];
    float r = static_cast<float>(1.0 / std::sqrt(x * x + y * y));
    v[0] *= r;
    v[1] *= r;
}

// The sign of the expanded determinant, summed without rounding. Out of line: inlined next to
// float conversions of its arguments, g++ 12's -O3 vectorizer drops the conversions.
int orientation2d_exact(double ax, double ay, double bx, double by, double cx, double cy);

// Sign of the doubled signed area of the plane triangle (a, b, c), exactly: 1 when it turns
// counter-clockwise, -1 when clockwise, 0 when its corners are collinear. Coordinates that
// collide, or nearly so, are judged as they are, not as the rounded determinant sees them.
inline int orientation2d(double ax, double ay, double bx, double by, double cx, double cy)
{
    const double left = (ax - cx) * (by - cy);
    const double right = (ay - cy) * (bx - cx);
    const double det = left - right;
    double magnitude;
    if (left > 0.0) {
        if (right <= 0.0)
            return det > 0.0 ? 1 : det < 0.0 ? -1 : 0;
        magnitude = left + right;
    } else if (left < 0.0) {
        if (right >= 0.0)
            return det > 0.0 ? 1 : det < 0.0 ? -1 : 0;
        magnitude = -left - right;
    } else {
        return det > 0.0 ? 1 : det < 0.0 ? -1 : 0;
    }
    // Error bound of the rounded determinant (Shewchuk's first filter).
    constexpr double epsilon = 0x1p-53;
    if (std::fabs(det) >= (3.0 + 16.0 * epsilon) * epsilon * magnitude)
        return det > 0.0 ? 1 : -1;

    return orientation2d_exact(ax, ay, bx, by, cx, cy);
}
