#include "sx_solvers.h"

#include <cmath>
#include <cstddef>

#include "sx_blas.h"
#include "sx_memory.h"

namespace {

constexpr size_t kNumericAlignment = 8;

// A solver's work vectors, carved from one aligned buffer that is freed on every return.
class WorkVectors {
public:
    explicit WorkVectors(size_t count)
    {
        size_t bytes;
        if (checked_mul(count, sizeof(double), &bytes))
            base_ = static_cast<double *>(aligned_buffer_alloc(bytes, kNumericAlignment));
        next_ = base_;
    }
    ~WorkVectors() { aligned_buffer_free(base_); }
    WorkVectors(const WorkVectors &) = delete;
    WorkVectors &operator=(const WorkVectors &) = delete;

    bool valid() const { return base_ != nullptr; }
    double *take(size_t count)
    {
        double *vector = next_;
        next_ += count;
        return vector;
    }

private:
    double *base_ = nullptr;
    double *next_ = nullptr;
};

// Ends a solve: records the verdict and returns the count, saturated to 32 bits.
uint32_t finish(bool *converged, bool met, uint64_t count)
{
    if (converged)
        *converged = met;
    return count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
}

// The kernels count in 32-bit signed integers.
bool fits_kernels(const CompressedMatrix *matrix) { return matrix->size <= static_cast<uint32_t>(INT32_MAX); }

// r := A*x - b, the sign all three solvers keep their residual in.
void residual(const CompressedMatrix *matrix, MatrixFunction multiply, const double *x, const double *b,
              double *r, int32_t n)
{
    multiply(matrix, x, r);
    daxpy(n, -1.0, b, 1, r, 1);
}

// The pair (a, b) := (c*a - s*b, s*a + c*b).
inline void rotate(double *a, double *b, double c, double s)
{
    const double first = *a, second = *b;
    *a = c * first - s * second;
    *b = s * first + c * second;
}

} // namespace

uint32_t solve_cg(const CompressedMatrix *matrix, const double *b, double *x, MatrixFunction multiply,
                  MatrixFunction precondition, double tolerance, uint32_t iterations, bool *converged)
{
    if (!fits_kernels(matrix))
        return finish(converged, false, 0);
    const int32_t n = static_cast<int32_t>(matrix->size);
    WorkVectors work(3 * static_cast<size_t>(n));
    if (!work.valid())
        return finish(converged, false, 0);
    double *r = work.take(n), *d = work.take(n), *q = work.take(n);

    const double theta = tolerance * tolerance * ddot(n, b, 1, b, 1);
    residual(matrix, multiply, x, b, r, n);
    if (ddot(n, r, 1, r, 1) == 0.0)
        return finish(converged, true, 0);
    // The preconditioned residual lives in q between the product and the next one.
    const double *z = r;
    if (precondition) {
        precondition(matrix, r, q);
        z = q;
    }
    dcopy(n, z, 1, d, 1);
    double rho = ddot(n, r, 1, z, 1);

    uint64_t i = 1;
    for (; i <= iterations; ++i) {
        multiply(matrix, d, q);
        const double alpha = rho / ddot(n, q, 1, d, 1);
        daxpy(n, -alpha, d, 1, x, 1);
        daxpy(n, -alpha, q, 1, r, 1);
        double rho_next;
        if (precondition) {
            if (ddot(n, r, 1, r, 1) <= theta)
                break;
            precondition(matrix, r, q);
            rho_next = ddot(n, r, 1, q, 1);
        } else {
            rho_next = ddot(n, r, 1, r, 1);
            if (rho_next <= theta)
                break;
        }
        dscal(n, rho_next / rho, d, 1);
        daxpy(n, 1.0, z, 1, d, 1);
        rho = rho_next;
    }
    return finish(converged, i <= iterations, i);
}

uint32_t solve_bicgstab(const CompressedMatrix *matrix, const double *b, double *x, MatrixFunction multiply,
                        MatrixFunction precondition, double tolerance, uint32_t iterations, bool *converged)
{
    if (!fits_kernels(matrix))
        return finish(converged, false, 0);
    const int32_t n = static_cast<int32_t>(matrix->size);
    WorkVectors work((precondition ? 7 : 5) * static_cast<size_t>(n));
    if (!work.valid())
        return finish(converged, false, 0);
    double *r = work.take(n), *r_hat = work.take(n), *p = work.take(n), *v = work.take(n), *t = work.take(n);
    // Without a preconditioner z is r itself and v_hat is v.
    double *v_hat = precondition ? work.take(n) : v;
    double *z = precondition ? work.take(n) : r;

    const double theta = tolerance * tolerance * ddot(n, b, 1, b, 1);
    residual(matrix, multiply, x, b, r, n);
    if (ddot(n, r, 1, r, 1) == 0.0)
        return finish(converged, true, 0);
    if (precondition)
        precondition(matrix, r, z);
    dcopy(n, z, 1, p, 1);
    dcopy(n, z, 1, r_hat, 1);
    double rho = ddot(n, z, 1, r_hat, 1);

    // x -= step * direction and r -= step * image; true once r has converged, else z follows r
    // by the preconditioned image.
    auto converged_after = [&](double step, const double *direction, const double *image, const double *image_hat) {
        daxpy(n, -step, direction, 1, x, 1);
        daxpy(n, -step, image, 1, r, 1);
        if (ddot(n, r, 1, r, 1) <= theta)
            return true;
        if (precondition)
            daxpy(n, -step, image_hat, 1, z, 1);
        return false;
    };

    uint64_t i = 1;
    for (; i <= iterations; ++i) {
        multiply(matrix, p, v);
        if (precondition)
            precondition(matrix, v, v_hat);
        const double alpha = rho / ddot(n, v_hat, 1, r_hat, 1);
        if (converged_after(alpha, p, v, v_hat))
            break;

        multiply(matrix, z, t);
        // The preconditioned t goes into v, which is no longer needed in this iteration.
        const double *t_hat = t;
        if (precondition) {
            precondition(matrix, t, v);
            t_hat = v;
        }
        const double omega = ddot(n, z, 1, t_hat, 1) / ddot(n, t_hat, 1, t_hat, 1);
        if (converged_after(omega, z, t, t_hat))
            break;

        const double rho_next = ddot(n, z, 1, r_hat, 1);
        const double beta = alpha / (omega * rho) * rho_next;
        daxpy(n, -omega, v_hat, 1, p, 1);
        dscal(n, beta, p, 1);
        daxpy(n, 1.0, z, 1, p, 1);
        rho = rho_next;
    }
    return finish(converged, i <= iterations, i);
}

uint32_t solve_gmres(const CompressedMatrix *matrix, const double *b, double *x, MatrixFunction multiply,
                     MatrixFunction precondition, double tolerance, uint32_t iterations, bool *converged)
{
    const uint32_t m = iterations & 0xFF;
    const uint32_t max_cycles = iterations >> 8;
    if (!fits_kernels(matrix) || m == 0)
        return finish(converged, false, 0);
    const int32_t n = static_cast<int32_t>(matrix->size);
    const size_t length = static_cast<size_t>(n);
    size_t basis;
    if (!checked_mul(length, m + 1, &basis))
        return finish(converged, false, 0);
    const size_t packed = static_cast<size_t>(m) * (m + 1) / 2;
    WorkVectors work(basis + packed + length + 2 * m + (m + 1) + (precondition ? length : 0));
    if (!work.valid())
        return finish(converged, false, 0);
    double *V = work.take(basis), *H = work.take(packed), *w = work.take(length);
    double *c = work.take(m), *s = work.take(m), *g = work.take(m + 1);
    double *z = precondition ? work.take(length) : nullptr;

    const double *b_hat = b;
    if (precondition) {
        precondition(matrix, b, z);
        b_hat = z;
    }
    const double theta = tolerance * tolerance * ddot(n, b_hat, 1, b_hat, 1);

    uint64_t cycles = 0;
    uint32_t steps = 0;
    bool met = false;
    for (;;) {
        residual(matrix, multiply, x, b, w, n);
        const double *start = w;
        if (precondition) {
            precondition(matrix, w, z);
            start = z;
        }
        const double beta = dnrm2(n, start, 1);
        if (beta == 0.0) {
            // x is exact; normalizing would divide zero by zero.
            met = true;
            break;
        }
        g[0] = beta;
        dcopy(n, start, 1, V, 1);
        dscal(n, 1.0 / beta, V, 1);

        steps = 0;
        for (uint32_t j = 0; j < m; ++j) {
            double *column = H + static_cast<size_t>(j) * (j + 1) / 2;
            const double *v_j = V + j * length;
            double *v_next = V + (j + 1) * length;
            if (precondition) {
                multiply(matrix, v_j, z);
                precondition(matrix, z, v_next);
            } else {
                multiply(matrix, v_j, v_next);
            }
            const int32_t basis_count = static_cast<int32_t>(j + 1);
            dgemv('T', n, basis_count, 1.0, V, n, v_next, 1, 0.0, column, 1);
            dgemv('N', n, basis_count, -1.0, V, n, column, 1, 1.0, v_next, 1);
            const double h = dnrm2(n, v_next, 1);

            for (uint32_t l = 0; l < j; ++l)
                rotate(&column[l], &column[l + 1], c[l], s[l]);
            const double a = column[j];
            const double delta = std::sqrt(a * a + h * h);
            c[j] = a / delta;
            s[j] = -h / delta;
            column[j] = delta;
            g[j + 1] = s[j] * g[j];
            g[j] = c[j] * g[j];

            steps = j + 1;
            if (g[j + 1] * g[j + 1] <= theta)
                break;
            dscal(n, 1.0 / h, v_next, 1);
        }

        dtpsv('U', 'N', 'N', static_cast<int32_t>(steps), H, g, 1);
        dgemv('N', n, static_cast<int32_t>(steps), -1.0, V, n, g, 1, 1.0, x, 1);
        ++cycles;
        // g[steps] is past the solved triangle and still holds the residual estimate.
        const double estimate = g[steps];
        met = estimate * estimate <= theta;
        if (met || !std::isfinite(estimate) || cycles >= max_cycles)
            break;
    }
    return finish(converged, met, cycles == 0 ? 0 : (cycles - 1) * m + steps);
}
