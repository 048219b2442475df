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
