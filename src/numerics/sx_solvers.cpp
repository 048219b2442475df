#include "sx_solvers.h"

#include <cmath>
#include <cstddef>

#include "sx_blas.h"
#include "sx_memory.h"

namespace {

// Work vectors start on a cache line, so that two values interleaved in one never straddle two.
constexpr size_t kNumericAlignment = 64;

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

// Fused vector updates. Each does in one pass over memory what the solvers' sequence of
// daxpy, dscal and ddot calls does in several, with the same operations on every element and
// the dot products summed as ddot sums them (groups of four in index order, each group added to
// the total), so the iterates are the same to the last bit. Like daxpy, a step of 0 leaves its
// vectors untouched.

// Sums terms(i) over 0..n-1 the way ddot_unit sums its products.
template <class Term> double grouped_sum(int32_t n, Term term)
{
    double total = 0.0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        total += term(i) + term(i + 1) + term(i + 2) + term(i + 3);
    for (; i < n; ++i)
        total += term(i);
    return total;
}

// x += step*d and r += step*q, then z += step*q_hat when z is given; returns r'r of the new r.
double step_and_norm(int32_t n, double step, const double *d, double *x, const double *q, double *r,
                     const double *q_hat, double *z)
{
    if (step == 0.0)
        return grouped_sum(n, [r](int32_t i) { return r[i] * r[i]; });
    if (z)
        return grouped_sum(n, [=](int32_t i) {
            x[i] += step * d[i];
            r[i] += step * q[i];
            z[i] += step * q_hat[i];
            return r[i] * r[i];
        });
    return grouped_sum(n, [=](int32_t i) {
        x[i] += step * d[i];
        r[i] += step * q[i];
        return r[i] * r[i];
    });
}

// As step_and_norm with z, and also z'w of the new z in *z_dot.
double step_norm_and_dot(int32_t n, double step, const double *d, double *x, const double *q, double *r,
                         const double *q_hat, double *z, const double *w, double *z_dot)
{
    double dot = 0.0;
    double norm;
    if (step == 0.0) {
        norm = grouped_sum(n, [r](int32_t i) { return r[i] * r[i]; });
    } else {
        norm = 0.0;
        int32_t i = 0;
        auto update = [=](int32_t k) {
            x[k] += step * d[k];
            r[k] += step * q[k];
            z[k] += step * q_hat[k];
        };
        for (; i + 4 <= n; i += 4) {
            update(i);
            update(i + 1);
            update(i + 2);
            update(i + 3);
            norm += r[i] * r[i] + r[i + 1] * r[i + 1] + r[i + 2] * r[i + 2] + r[i + 3] * r[i + 3];
            dot += z[i] * w[i] + z[i + 1] * w[i + 1] + z[i + 2] * w[i + 2] + z[i + 3] * w[i + 3];
        }
        for (; i < n; ++i) {
            update(i);
            norm += r[i] * r[i];
            dot += z[i] * w[i];
        }
        *z_dot = dot;
        return norm;
    }
    *z_dot = grouped_sum(n, [z, w](int32_t i) { return z[i] * w[i]; });
    return norm;
}

// a'b and b'b in one pass.
void dot_and_norm(int32_t n, const double *a, const double *b, double *a_dot_b, double *b_dot_b)
{
    double dot = 0.0, norm = 0.0;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        dot += a[i] * b[i] + a[i + 1] * b[i + 1] + a[i + 2] * b[i + 2] + a[i + 3] * b[i + 3];
        norm += b[i] * b[i] + b[i + 1] * b[i + 1] + b[i + 2] * b[i + 2] + b[i + 3] * b[i + 3];
    }
    for (; i < n; ++i) {
        dot += a[i] * b[i];
        norm += b[i] * b[i];
    }
    *a_dot_b = dot;
    *b_dot_b = norm;
}

// p := scale*(p + step*q) + z: daxpy, dscal and daxpy with alpha 1 in one pass.
void scaled_direction(int32_t n, double step, const double *q, double scale, const double *z, double *p)
{
    if (step == 0.0) {
        for (int32_t i = 0; i < n; ++i)
            p[i] = p[i] * scale + 1.0 * z[i];
        return;
    }
    for (int32_t i = 0; i < n; ++i)
        p[i] = (p[i] + step * q[i]) * scale + 1.0 * z[i];
}

// The pair (a, b) := (c*a - s*b, s*a + c*b).
inline void rotate(double *a, double *b, double c, double s)
{
    const double first = *a, second = *b;
    *a = c * first - s * second;
    *b = s * first + c * second;
}

// One BiCGSTAB solve taken a phase at a time, so that two solves of one matrix can share the
// passes of their products and preconditionings over it. Each iteration is: the product of p
// into v (preconditioned into v_hat), first_half, the product of z into t (preconditioned into
// v, then t_hat), second_half.
struct Bicgstab {
    const CompressedMatrix *matrix;
    const double *b;
    double *x;
    int32_t n;
    bool preconditioned;
    double *r, *r_hat, *p, *v, *t, *v_hat, *z;
    double tolerance_squared, theta, rho, alpha;
    uint64_t i;
    uint32_t iterations;
    bool running, met;
};

// Ends the solve: the tolerance is met.
void bicgstab_converged(Bicgstab *s)
{
    s->running = false;
    s->met = true;
}

// Vectors a solve takes from its work buffer.
size_t bicgstab_vectors(bool preconditioned, int32_t n) { return (preconditioned ? 7 : 5) * static_cast<size_t>(n); }

// Takes the solve's vectors from work, computes the first residual (and its preconditioned
// image) and the first direction. A zero residual ends the solve at once, converged.
void bicgstab_start(Bicgstab *s, WorkVectors *work, MatrixFunction multiply, MatrixFunction precondition)
{
    const int32_t n = s->n;
    s->r = work->take(n);
    s->r_hat = work->take(n);
    s->p = work->take(n);
    s->v = work->take(n);
    s->t = work->take(n);
    // Without a preconditioner z is r itself and v_hat is v.
    s->v_hat = s->preconditioned ? work->take(n) : s->v;
    s->z = s->preconditioned ? work->take(n) : s->r;
    s->i = 1;
    s->theta = s->tolerance_squared * ddot(n, s->b, 1, s->b, 1);
    residual(s->matrix, multiply, s->x, s->b, s->r, n);
    if (ddot(n, s->r, 1, s->r, 1) == 0.0) {
        s->i = 0;
        bicgstab_converged(s);
        return;
    }
    if (precondition)
        precondition(s->matrix, s->r, s->z);
    dcopy(n, s->z, 1, s->p, 1);
    dcopy(n, s->z, 1, s->r_hat, 1);
    s->rho = ddot(n, s->z, 1, s->r_hat, 1);
    s->running = s->i <= s->iterations;
    s->met = false;
}

// x -= alpha*p and r -= alpha*v, and z follows r by the preconditioned image (after convergence
// z is no longer read). Without a preconditioner z is r itself. Ends the solve when r meets
// the tolerance.
void bicgstab_first_half(Bicgstab *s)
{
    s->alpha = s->rho / ddot(s->n, s->v_hat, 1, s->r_hat, 1);
    if (step_and_norm(s->n, -s->alpha, s->p, s->x, s->v, s->r, s->v_hat, s->preconditioned ? s->z : nullptr) <=
        s->theta)
        bicgstab_converged(s);
}

// The second step, then the next direction; ends the solve when r meets the tolerance or the
// iterations run out.
void bicgstab_second_half(Bicgstab *s)
{
    const int32_t n = s->n;
    const double *t_hat = s->preconditioned ? s->v : s->t;
    double z_dot_t, t_dot_t;
    dot_and_norm(n, s->z, t_hat, &z_dot_t, &t_dot_t);
    const double omega = z_dot_t / t_dot_t;
    double rho_next;
    if (s->preconditioned) {
        if (step_norm_and_dot(n, -omega, s->z, s->x, s->t, s->r, t_hat, s->z, s->r_hat, &rho_next) <= s->theta)
            return bicgstab_converged(s);
    } else {
        if (step_and_norm(n, -omega, s->z, s->x, s->t, s->r, nullptr, nullptr) <= s->theta)
            return bicgstab_converged(s);
        rho_next = ddot(n, s->z, 1, s->r_hat, 1);
    }
    const double beta = s->alpha / (omega * s->rho) * rho_next;
    scaled_direction(n, -omega, s->v_hat, beta, s->z, s->p);
    s->rho = rho_next;
    s->running = ++s->i <= s->iterations;
}

// A solve of matrix*x = b from the guess in x, its vectors not yet taken.
Bicgstab bicgstab_of(const CompressedMatrix *matrix, const double *b, double *x, bool preconditioned,
                     double tolerance, uint32_t iterations)
{
    Bicgstab s{};
    s.matrix = matrix;
    s.b = b;
    s.x = x;
    s.n = static_cast<int32_t>(matrix->size);
    s.preconditioned = preconditioned;
    s.tolerance_squared = tolerance * tolerance;
    s.iterations = iterations;
    return s;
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
        const double norm = step_and_norm(n, -alpha, d, x, q, r, nullptr, nullptr);
        double rho_next;
        if (precondition) {
            if (norm <= theta)
                break;
            precondition(matrix, r, q);
            rho_next = ddot(n, r, 1, q, 1);
        } else {
            rho_next = norm;
            if (rho_next <= theta)
                break;
        }
        scaled_direction(n, 0.0, nullptr, rho_next / rho, z, d);
        rho = rho_next;
    }
    return finish(converged, i <= iterations, i);
}

uint32_t solve_bicgstab(const CompressedMatrix *matrix, const double *b, double *x, MatrixFunction multiply,
                        MatrixFunction precondition, double tolerance, uint32_t iterations, bool *converged)
{
    if (!fits_kernels(matrix))
        return finish(converged, false, 0);
    Bicgstab s = bicgstab_of(matrix, b, x, precondition != nullptr, tolerance, iterations);
    WorkVectors work(bicgstab_vectors(s.preconditioned, s.n));
    if (!work.valid())
        return finish(converged, false, 0);
    bicgstab_start(&s, &work, multiply, precondition);
    while (s.running) {
        multiply(matrix, s.p, s.v);
        if (precondition)
            precondition(matrix, s.v, s.v_hat);
        bicgstab_first_half(&s);
        if (!s.running)
            break;
        multiply(matrix, s.z, s.t);
        if (precondition)
            precondition(matrix, s.t, s.v);
        bicgstab_second_half(&s);
    }
    return finish(converged, s.met, s.i);
}

namespace {

// The vector `out` of each solve of the pair that still runs := f(its vector `in`), in one
// shared pass while both run.
using SolveVector = double *Bicgstab::*;
void pair_pass(const CompressedMatrix *matrix, Bicgstab *const s[2], SolveVector in, SolveVector out,
               MatrixFunction single, MatrixPairFunction pair, double *scratch)
{
    if (s[0]->running && s[1]->running) {
        pair(matrix, s[0]->*in, s[1]->*in, s[0]->*out, s[1]->*out, scratch);
        return;
    }
    for (int k = 0; k < 2; ++k)
        if (s[k]->running)
            single(matrix, s[k]->*in, s[k]->*out);
}

// Half an iteration of each solve of the pair that still runs: the product of `in` into `image`,
// preconditioned into `image_hat`, then `step`.
void pair_half(const CompressedMatrix *matrix, Bicgstab *const s[2], const SolvePairKernels &kernels, SolveVector in,
               SolveVector image, SolveVector image_hat, void (*step)(Bicgstab *), double *scratch)
{
    pair_pass(matrix, s, in, image, kernels.multiply, kernels.multiply_pair, scratch);
    if (kernels.precondition)
        pair_pass(matrix, s, image, image_hat, kernels.precondition, kernels.precondition_pair, scratch);
    for (int k = 0; k < 2; ++k)
        if (s[k]->running)
            step(s[k]);
}

} // namespace

void solve_bicgstab_pair(const CompressedMatrix *matrix, const SolvePairKernels &kernels, const double *const b[2],
                         double *const x[2], double tolerance, uint32_t iterations, uint32_t counts[2],
                         bool converged[2])
{
    if (!fits_kernels(matrix)) {
        for (int k = 0; k < 2; ++k)
            counts[k] = finish(&converged[k], false, 0);
        return;
    }
    const bool preconditioned = kernels.precondition != nullptr;
    Bicgstab first = bicgstab_of(matrix, b[0], x[0], preconditioned, tolerance, iterations);
    Bicgstab second = bicgstab_of(matrix, b[1], x[1], preconditioned, tolerance, iterations);
    Bicgstab *const s[2] = {&first, &second};
    // Each solve's vectors, and the scratch of the shared passes.
    size_t count;
    WorkVectors work(checked_mul(bicgstab_vectors(preconditioned, first.n) + first.n, 2, &count) ? count : SIZE_MAX);
    if (!work.valid()) {
        // The two solves one after the other need half the memory.
        for (int k = 0; k < 2; ++k)
            counts[k] = solve_bicgstab(matrix, b[k], x[k], kernels.multiply, kernels.precondition, tolerance,
                                       iterations, &converged[k]);
        return;
    }
    double *scratch = work.take(2 * static_cast<size_t>(first.n));
    for (Bicgstab *solve : s)
        bicgstab_start(solve, &work, kernels.multiply, kernels.precondition);
    while (first.running || second.running) {
        pair_half(matrix, s, kernels, &Bicgstab::p, &Bicgstab::v, &Bicgstab::v_hat, bicgstab_first_half, scratch);
        pair_half(matrix, s, kernels, &Bicgstab::z, &Bicgstab::t, &Bicgstab::v, bicgstab_second_half, scratch);
    }
    for (int k = 0; k < 2; ++k)
        counts[k] = finish(&converged[k], s[k]->met, s[k]->i);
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
