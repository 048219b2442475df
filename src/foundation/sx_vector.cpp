#include "sx_vector.h"

int orientation2d_exact(double ax, double ay, double bx, double by, double cx, double cy)
{
    // The six products of the expanded determinant, each as a rounded value and its
    // error, summed into a non-overlapping expansion whose largest component has the sign.
    const double products[6][2] = {{ax, by}, {-ax, cy}, {-cx, by}, {-ay, bx}, {ay, cx}, {cy, bx}};
    double expansion[12];
    int length = 0;
    auto grow = [&](double b) {
        double q = b;
        for (int i = 0; i < length; ++i) {
            const double sum = q + expansion[i];
            const double virtual_b = sum - q;
            const double error = (q - (sum - virtual_b)) + (expansion[i] - virtual_b);
            expansion[i] = error;
            q = sum;
        }
        expansion[length++] = q;
    };
    for (const auto &p : products) {
        const double product = p[0] * p[1];
        grow(std::fma(p[0], p[1], -product));
        grow(product);
    }
    for (int i = length - 1; i >= 0; --i)
        if (expansion[i] != 0.0)
            return expansion[i] > 0.0 ? 1 : -1;
    return 0;
}
