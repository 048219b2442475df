/*
 * Tests the conjugate gradient, BiCGSTAB and restarted GMRES solvers, and the paired BiCGSTAB that
 * advances two right-hand sides together. A Problem keeps a grid system as separate elements next
 * to its compressed matrix, so that residuals can be computed without the compressed product. Many
 * tests run over the shared configuration table; the kernel_steps functions and solves done alone
 * supply the results that must be matched bit for bit. The remaining tests pin down the meaning of
 * the returned count and the converged flag at the limits, on failure and with NaN. The product
 * counter is shared state, so a test resets it before reading it in a loop.
 */
#include "sx_solvers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "support/grid_systems.h"
#include "support/pool_fixture.h"
#include "sx_blas.h"
#include "sx_memory.h"
#include "sx_precond.h"

namespace {

// Relative to the right-hand side. The reference steps square it, because they compare squared
// norms.
constexpr double kTolerance = 1e-6;
// An iteration limit of 0 in a table where 0 means the parameterizer's limit.
constexpr uint32_t kNoIterations = UINT32_MAX;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The counter is static because the solvers take the product as a plain function pointer, which
// has no room for a pointer to the fixture. It is public so that the free function
// counting_multiply can reach it.
class SolverFixture : public PoolFixture {
protected:
    void SetUp() override
    {
        // This override hides the base version, so the pool set-up runs only because it is called
        // here.
        PoolFixture::SetUp();
        multiply_calls = 0;
    }

public:
    static std::atomic<int> multiply_calls;
};
std::atomic<int> SolverFixture::multiply_calls{0};

using Solvers = SolverFixture;

// The product, counting its calls: GMRES makes one per step and one per restart cycle.
void counting_multiply(const CompressedMatrix *matrix, const double *in, double *out)
{
    ++SolverFixture::multiply_calls;
    compressed_matrix_multiply(matrix, in, out);
}

// The iteration limits the parameterizer gives: 13 sqrt(n), or 3 sqrt(n) cycles of 25 for GMRES.
uint32_t driver_iterations(SolverFunction solver, uint32_t n)
{
    // For n = 600 the root is 24.49, which gives 318 iterations, or 73 cycles of 25 steps for
    // GMRES. The GMRES limit packs cycles and restart length into one number, so it must not be
    // read as a plain iteration count.
    const double root = std::sqrt(static_cast<double>(n));
    return solver == solve_gmres ? gmres_iterations(static_cast<uint32_t>(3 * root), 25)
                                 : static_cast<uint32_t>(13 * root);
}

// One row of the table that most tests run over. The symmetric flag selects the storage of the
// matrix, not only a property of the operator: one BiCGSTAB row stores the symmetric Laplacian in
// full.
struct Configuration {
    const char *name;
    SolverFunction solver;
    GridOperator kind;
    bool symmetric;
    bool preconditioned;
};

// Some tests pick rows by index (4, 5 and 6), so a new row belongs at the end. CG appears only
// with the Laplacian in symmetric storage, because the method needs a symmetric matrix.
const Configuration kConfigurations[] = {
    {"CG", solve_cg, GridOperator::laplacian, true, false},
    {"IC(0) CG", solve_cg, GridOperator::laplacian, true, true},
    {"BiCGSTAB, Laplacian", solve_bicgstab, GridOperator::laplacian, false, false},
    {"BiCGSTAB", solve_bicgstab, GridOperator::mean_value_like, false, false},
    {"ILU(0) BiCGSTAB", solve_bicgstab, GridOperator::mean_value_like, false, true},
    {"GMRES(25)", solve_gmres, GridOperator::mean_value_like, false, false},
    {"ILU(0) GMRES(25)", solve_gmres, GridOperator::mean_value_like, false, true},
    {"IC(0) GMRES(25), symmetric storage", solve_gmres, GridOperator::laplacian, true, true},
};

// The system with its unknowns numbered in a random order, as a mesh in random vertex order
// numbers its vertices: the neighbours of a row lie anywhere in the matrix.
GridSystem shuffled(GridSystem system)
{
    // order[i] is the new number of unknown i. With order = {2, 0, 1}, element (0,1) moves to
    // (2,0) and b[0] moves to position 2.
    std::vector<uint32_t> order(system.size);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), std::mt19937(20261221));
    // Rows and columns go through the same permutation, so diagonal elements stay on the diagonal
    // and a symmetric matrix stays symmetric.
    for (std::vector<uint32_t> *indices : {&system.rows, &system.columns})
        for (uint32_t &i : *indices)
            i = order[i];
    // The right-hand sides have to follow their rows, or the result would be a different system
    // and not a renumbered one. The move goes through a second vector because writing in place
    // would overwrite values not yet moved.
    for (std::vector<double> *b : {&system.b_u, &system.b_v}) {
        std::vector<double> moved(system.size);
        for (uint32_t i = 0; i < system.size; ++i)
            moved[order[i]] = (*b)[i];
        *b = moved;
    }
    return system;
}

// A grid system with its compressed matrix (factorized when preconditioned).
struct Problem {
    GridSystem system;
    CompressedMatrix matrix{};
    // Null means no preconditioner, both for the solvers and for the helpers below.
    MatrixFunction precondition = nullptr;

    Problem(const Configuration &c, uint32_t nx, uint32_t ny, bool shuffle = false)
        : system(shuffle ? shuffled(make_grid_system(c.kind, nx, ny)) : make_grid_system(c.kind, nx, ny))
    {
        EXPECT_TRUE(grid_compressed_matrix(system, c.symmetric, &matrix));
        if (c.preconditioned) {
            // The factor is stored inside the matrix, so the preconditioner needs nothing but the
            // matrix pointer at solve time.
            EXPECT_TRUE(compressed_matrix_factorize(&matrix));
            precondition = compressed_matrix_precondition;
        }
    }
    ~Problem() { compressed_matrix_destroy(&matrix); }
    // The destructor releases the arrays of the matrix, so a copy would release them a second
    // time.
    Problem(const Problem &) = delete;
    Problem &operator=(const Problem &) = delete;

    // x holds the initial guess on entry and the result on return. converged may be null when the
    // caller needs only the count.
    uint32_t solve(SolverFunction solver, const std::vector<double> &b, std::vector<double> &x, uint32_t iterations,
                   bool *converged) const
    {
        return solver(&matrix, b.data(), x.data(), compressed_matrix_multiply, precondition, kTolerance, iterations,
                      converged);
    }
};

// ||M^-1 (b - A x)|| / ||M^-1 b||, the quantity GMRES's tolerance bounds.
double preconditioned_residual(const Problem &p, const std::vector<double> &b, const std::vector<double> &x)
{
    const uint32_t n = p.system.size;
    std::vector<double> ax(n), r(n), mr(n), mb(n);
    // The product is formed from the separate elements of the system, so a mistake in the
    // compressed matrix would show up as a large residual.
    for (size_t k = 0; k < p.system.values.size(); ++k)
        ax[p.system.rows[k]] += p.system.values[k] * x[p.system.columns[k]];
    for (uint32_t i = 0; i < n; ++i)
        r[i] = b[i] - ax[i];
    // Without a preconditioner M is the identity and this is the ordinary relative residual. b
    // must not be zero, since its norm is the divisor.
    if (p.precondition) {
        p.precondition(&p.matrix, r.data(), mr.data());
        p.precondition(&p.matrix, b.data(), mb.data());
    } else {
        mr = r;
        mb = b;
    }
    double rr = 0.0, bb = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        rr += mr[i] * mr[i];
        bb += mb[i] * mb[i];
    }
    return std::sqrt(rr / bb);
}

// A diagonal system with the given eigenvalues: GMRES without restarts solves it exactly in as
// many steps as there are distinct eigenvalues.
CompressedMatrix diagonal_matrix(const std::vector<double> &diagonal)
{
    // The caller owns the result and has to destroy it.
    SparseMatrix sparse;
    EXPECT_TRUE(sparse_matrix_init(&sparse, static_cast<uint32_t>(diagonal.size()), false));
    for (uint32_t i = 0; i < diagonal.size(); ++i)
        sparse_matrix_set(&sparse, i, i, diagonal[i]);
    CompressedMatrix matrix;
    EXPECT_TRUE(compressed_matrix_from_sparse(&matrix, &sparse));
    sparse_matrix_destroy(&sparse);
    return matrix;
}

// The steps of CG and BiCGSTAB written out with the dense kernels, one call per operation in
// the order the solvers' description gives them: the solvers, which fuse these passes, must
// produce the same iterates to the last bit.
uint32_t kernel_steps_cg(const Problem &p, const double *b, double *x, uint32_t iterations)
{
    const int32_t n = static_cast<int32_t>(p.system.size);
    std::vector<double> r(n), d(n), q(n);
    // The bound is squared, so that the test on r'r needs no square root.
    const double theta = kTolerance * kTolerance * ddot(n, b, 1, b, 1);
    compressed_matrix_multiply(&p.matrix, x, r.data());
    // The residual is A*x - b, the negative of the usual one. That is why the updates below
    // subtract alpha times the direction from x as well as from r.
    daxpy(n, -1.0, b, 1, r.data(), 1);
    // z is the preconditioned residual. Without a preconditioner it is r itself, and with one it
    // lives in q, which also receives A*d.
    const double *z = r.data();
    if (p.precondition) {
        p.precondition(&p.matrix, r.data(), q.data());
        z = q.data();
    }
    dcopy(n, z, 1, d.data(), 1);
    double rho = ddot(n, r.data(), 1, z, 1);
    uint32_t i = 1;
    for (; i <= iterations; ++i) {
        // This overwrites z when z lives in q. By now z has been folded into d and rho, so it is
        // no longer needed until it is computed again below.
        compressed_matrix_multiply(&p.matrix, d.data(), q.data());
        const double alpha = rho / ddot(n, q.data(), 1, d.data(), 1);
        daxpy(n, -alpha, d.data(), 1, x, 1);
        daxpy(n, -alpha, q.data(), 1, r.data(), 1);
        double rho_next;
        // With a preconditioner the test comes before its application, which saves one application
        // in the last step. Without one, r'r is the next rho anyway, so a single dot product
        // serves both purposes.
        if (p.precondition) {
            if (ddot(n, r.data(), 1, r.data(), 1) <= theta)
                break;
            p.precondition(&p.matrix, r.data(), q.data());
            rho_next = ddot(n, r.data(), 1, q.data(), 1);
        } else {
            rho_next = ddot(n, r.data(), 1, r.data(), 1);
            if (rho_next <= theta)
                break;
        }
        // d becomes z + (rho_next / rho) * d, by scaling first and adding afterwards. Each
        // operation rounds, so regrouping them could change the last bits.
        dscal(n, rho_next / rho, d.data(), 1);
        daxpy(n, 1.0, z, 1, d.data(), 1);
        rho = rho_next;
    }
    // A break leaves i at the iteration that converged, while running out leaves it at iterations
    // + 1. A limit of 3 without convergence therefore returns 4.
    return i;
}

uint32_t kernel_steps_bicgstab(const Problem &p, const double *b, double *x, uint32_t iterations)
{
    const int32_t n = static_cast<int32_t>(p.system.size);
    std::vector<double> r(n), r_hat(n), pv(n), v(n), t(n), v_hat_storage(n), z_storage(n);
    // Without a preconditioner the two names are aliases of v and r, so the formulas below work
    // for both cases. Writes through one name are then visible through the other.
    double *v_hat = p.precondition ? v_hat_storage.data() : v.data();
    double *z = p.precondition ? z_storage.data() : r.data();
    const double theta = kTolerance * kTolerance * ddot(n, b, 1, b, 1);
    compressed_matrix_multiply(&p.matrix, x, r.data());
    daxpy(n, -1.0, b, 1, r.data(), 1);
    if (p.precondition)
        p.precondition(&p.matrix, r.data(), z);
    dcopy(n, z, 1, pv.data(), 1);
    // The shadow vector r_hat stays fixed from here on; only z and pv change.
    dcopy(n, z, 1, r_hat.data(), 1);
    double rho = ddot(n, z, 1, r_hat.data(), 1);
    // Half a step: moves x and r, tests r, and then keeps z equal to the preconditioned r by
    // subtracting the preconditioned image, with no further application. x has to move first,
    // because direction may be z, which without a preconditioner is the r changed on the next
    // line.
    auto converged_after = [&](double step, const double *direction, const double *image, const double *image_hat) {
        daxpy(n, -step, direction, 1, x, 1);
        daxpy(n, -step, image, 1, r.data(), 1);
        if (ddot(n, r.data(), 1, r.data(), 1) <= theta)
            return true;
        // Without a preconditioner z is r and has been updated already, so a second subtraction
        // would be wrong.
        if (p.precondition)
            daxpy(n, -step, image_hat, 1, z, 1);
        return false;
    };
    uint32_t i = 1;
    for (; i <= iterations; ++i) {
        compressed_matrix_multiply(&p.matrix, pv.data(), v.data());
        if (p.precondition)
            p.precondition(&p.matrix, v.data(), v_hat);
        // The step uses the preconditioned image v_hat, in line with rho, which is formed from the
        // preconditioned z.
        const double alpha = rho / ddot(n, v_hat, 1, r_hat.data(), 1);
        if (converged_after(alpha, pv.data(), v.data(), v_hat))
            break;
        compressed_matrix_multiply(&p.matrix, z, t.data());
        const double *t_hat = t.data();
        if (p.precondition) {
            // v is free to hold the preconditioned t, because its content lives on in v_hat.
            // Without a preconditioner v_hat is v itself and is still needed for the new
            // direction, so v is not written in that case.
            p.precondition(&p.matrix, t.data(), v.data());
            t_hat = v.data();
        }
        // omega makes z - omega * t_hat as short as possible, so it minimizes the preconditioned
        // residual along t_hat.
        const double omega = ddot(n, z, 1, t_hat, 1) / ddot(n, t_hat, 1, t_hat, 1);
        if (converged_after(omega, z, t.data(), t_hat))
            break;
        const double rho_next = ddot(n, z, 1, r_hat.data(), 1);
        // The expression is evaluated from left to right, and that order is part of what the
        // solver has to reproduce.
        const double beta = alpha / (omega * rho) * rho_next;
        // The new direction is z + beta * (pv - omega * v_hat), built in three passes.
        daxpy(n, -omega, v_hat, 1, pv.data(), 1);
        dscal(n, beta, pv.data(), 1);
        daxpy(n, 1.0, z, 1, pv.data(), 1);
        rho = rho_next;
    }
    return i;
}

} // namespace

TEST_F(Solvers, FusedPassesGiveTheIteratesOfTheKernelSteps)
{
    for (const Configuration &c : kConfigurations) {
        // Reference steps exist only for CG and BiCGSTAB.
        if (c.solver == solve_gmres)
            continue;
        Problem p(c, 37, 23);
        const uint32_t n = p.system.size;
        // Cut short, converged, and from a guess that is not zero.
        for (uint32_t iterations : {3u, 7u, driver_iterations(c.solver, n)}) {
            std::vector<double> fused(n), stepped(n);
            // The guess takes values from 0 to 0.06, so the first residual is not simply -b and
            // the initial product has an effect.
            for (uint32_t i = 0; i < n; ++i)
                fused[i] = stepped[i] = 0.01 * static_cast<double>(i % 7);
            const uint32_t count = p.solve(c.solver, p.system.b_v, fused, iterations, nullptr);
            const uint32_t expected = c.solver == solve_cg
                                          ? kernel_steps_cg(p, p.system.b_v.data(), stepped.data(), iterations)
                                          : kernel_steps_bicgstab(p, p.system.b_v.data(), stepped.data(), iterations);
            EXPECT_EQ(count, expected) << c.name << ", " << iterations;
            // Comparing bytes is stricter than comparing values: it also tells 0.0 from -0.0.
            EXPECT_EQ(std::memcmp(fused.data(), stepped.data(), n * sizeof(double)), 0) << c.name << ", " << iterations;
        }
    }
}

TEST_F(Solvers, GridSystemsConvergeToTheTrueSolution)
{
    for (const Configuration &c : kConfigurations) {
        Problem p(c, 30, 20);
        const uint32_t n = p.system.size;
        const uint32_t iterations = driver_iterations(c.solver, n);
        for (const std::vector<double> *b : {&p.system.b_u, &p.system.b_v}) {
            std::vector<double> x(n, 0.0);
            bool converged = false;
            const uint32_t count = p.solve(c.solver, *b, x, iterations, &converged);
            EXPECT_TRUE(converged) << c.name;
            EXPECT_GT(count, 1u) << c.name;
            // GMRES stops on the preconditioned residual and the other two on the plain one, so
            // each is checked with the measure it promises. The extra one percent covers the gap
            // between the residual a solver tracks and the one computed afresh from x.
            if (c.solver == solve_gmres) {
                // The bits above the lowest eight hold the number of cycles. For 600 unknowns that
                // is at most 73 * 25 = 1825 steps.
                EXPECT_LE(count, (iterations >> 8) * 25) << c.name;
                EXPECT_LE(preconditioned_residual(p, *b, x), 1.01 * kTolerance) << c.name;
            } else {
                EXPECT_LE(count, iterations) << c.name;
                EXPECT_LE(grid_relative_residual(p.system, b->data(), x.data()), 1.01 * kTolerance) << c.name;
            }
            // The Laplacian's exact solution is the linear boundary data itself: u = x, v = y.
            if (c.kind == GridOperator::laplacian && b == &p.system.b_u) {
                // With 30 unknowns in a grid row, the values run from 1/31 at i = 0 to 30/31 at i
                // = 29 and start again at i = 30.
                for (uint32_t i = 0; i < n; ++i)
                    EXPECT_NEAR(x[i], (i % 30 + 1) / 31.0, 1e-4) << c.name << " unknown " << i;
            }
        }
    }
}

TEST_F(Solvers, ZeroInitialResidualReturnsAtOnceWithTheGuessUntouched)
{
    for (const Configuration &c : kConfigurations) {
        Problem p(c, 4, 3);
        const uint32_t n = p.system.size;
        // With the Laplacian's integer weights b = A*x0 is exact for a guess x0 of small integers;
        // with irregular weights only b = x0 = 0 has an exactly zero residual.
        std::vector<double> exact(n, 0.0), b(n, 0.0);
        // Sums and products of small integers are exact in a double, so the solver's own product
        // gives back exactly b.
        if (c.kind == GridOperator::laplacian) {
            for (uint32_t i = 0; i < n; ++i)
                exact[i] = static_cast<double>(i % 3);
            for (size_t k = 0; k < p.system.values.size(); ++k)
                b[p.system.rows[k]] += p.system.values[k] * exact[p.system.columns[k]];
        }
        std::vector<double> x = exact;
        bool converged = false;
        SolverFixture::multiply_calls = 0;
        // A count of 0 has two meanings that only the flag separates: with converged true the
        // guess was already exact, with false the solver could not start.
        EXPECT_EQ(c.solver(&p.matrix, b.data(), x.data(), counting_multiply, p.precondition, kTolerance,
                           driver_iterations(c.solver, n), &converged),
                  0u)
            << c.name;
        EXPECT_TRUE(converged) << c.name;
        // The single product is the one for the initial residual.
        EXPECT_EQ(SolverFixture::multiply_calls, 1) << c.name;
        EXPECT_EQ(std::memcmp(x.data(), exact.data(), n * sizeof(double)), 0) << c.name;
    }
}

// By the reference steps, r = -7, d = -7 and q = -21, so alpha = 49 / 147 = 1/3. Then x = 0 + 7/3
// and the residual vanishes up to rounding, which ends the run in iteration 1.
TEST_F(Solvers, OneByOneSystemIsExactAfterTheFirstConjugateGradientStep)
{
    CompressedMatrix a = diagonal_matrix({3.0});
    const double b = 7.0;
    double x = 0.0;
    bool converged = false;
    EXPECT_EQ(solve_cg(&a, &b, &x, compressed_matrix_multiply, nullptr, kTolerance, 10, &converged), 1u);
    EXPECT_TRUE(converged);
    EXPECT_DOUBLE_EQ(x, 7.0 / 3.0);
    compressed_matrix_destroy(&a);
}

// The loop never starts, so the count is the limit plus one, here 1. That equals the count of a
// solve converging in its first iteration, and only the flag tells them apart. GMRES is left out
// because it runs one cycle even for a limit of 0.
TEST_F(Solvers, ZeroIterationLimitLeavesTheGuessAndReportsNoConvergence)
{
    for (const Configuration &c : kConfigurations) {
        if (c.solver == solve_gmres)
            continue;
        Problem p(c, 5, 4);
        std::vector<double> x(p.system.size, 0.25);
        // The flag starts with the opposite of the expected value, so a solver that forgets to
        // write it fails the check.
        bool converged = true;
        EXPECT_EQ(p.solve(c.solver, p.system.b_u, x, 0, &converged), 1u) << c.name;
        EXPECT_FALSE(converged) << c.name;
        EXPECT_EQ(x, std::vector<double>(p.system.size, 0.25)) << c.name;
    }
}

// The test comes after the update, so a guess already within the tolerance is still updated once.
TEST_F(Solvers, GuessWithinToleranceStillGetsOneUpdate)
{
    for (const Configuration &c : kConfigurations) {
        if (c.solver == solve_gmres)
            continue;
        Problem p(c, 8, 6);
        std::vector<double> x(p.system.size, 0.0);
        bool converged = false;
        // The first solve uses a much tighter tolerance than kTolerance, so that its result serves
        // as a guess well inside the tolerance of the second solve.
        c.solver(&p.matrix, p.system.b_u.data(), x.data(), compressed_matrix_multiply, p.precondition, 1e-10, 1000,
                 &converged);
        ASSERT_TRUE(converged) << c.name;
        // The nudge is far too small to leave the tolerance. It matters because a residual of
        // exactly zero would return at once with count 0 and no update.
        x[3] += 1e-12;
        const std::vector<double> guess = x;
        EXPECT_EQ(p.solve(c.solver, p.system.b_u, x, 1000, &converged), 1u) << c.name;
        EXPECT_TRUE(converged) << c.name;
        EXPECT_NE(x, guess) << c.name;
    }
}

// A 1x1 system is solved by BiCGSTAB's first half step: it stops before the second product.
TEST_F(Solvers, BiCGSTABStoppingHalfwayCountsTheIteration)
{
    // Here r = -2 and A*p = -8, so alpha = 4 / 16 = 0.25 and x = 0.25 * 2 = 0.5. All these numbers
    // are exact in binary, which is why x can be compared with EXPECT_EQ.
    CompressedMatrix a = diagonal_matrix({4.0});
    const double b = 2.0;
    double x = 0.0;
    bool converged = false;
    EXPECT_EQ(solve_bicgstab(&a, &b, &x, counting_multiply, nullptr, kTolerance, 10, &converged), 1u);
    EXPECT_TRUE(converged);
    EXPECT_EQ(multiply_calls, 2);  // the initial residual and A*p
    EXPECT_EQ(x, 0.5);
    compressed_matrix_destroy(&a);
}

// The count is (cycles - 1)*m plus the steps of the last cycle: with one product per step and one
// per cycle, the products made tell the cycles apart.
TEST_F(Solvers, GmresCountsFullCyclesPlusTheStepsOfTheLastOne)
{
    // Row 6 is GMRES with the ILU(0) preconditioner. The product counter does not see the
    // applications of the preconditioner.
    Problem p(kConfigurations[6], 12, 10);
    for (uint32_t m : {4u, 7u, 25u}) {
        std::vector<double> x(p.system.size, 0.0);
        bool converged = false;
        multiply_calls = 0;
        const uint32_t count = solve_gmres(&p.matrix, p.system.b_u.data(), x.data(), counting_multiply,
                                           p.precondition, kTolerance, gmres_iterations(1000, m), &converged);
        ASSERT_TRUE(converged) << m;
        // Rounds up, so a partly used last cycle counts as one. A count of 10 with m = 4 means 3
        // cycles and 13 products.
        const uint32_t cycles = (count + m - 1) / m;
        EXPECT_EQ(static_cast<uint32_t>(multiply_calls), count + cycles) << m;
        // The shortest restart length has to need several cycles, or the formula would never be
        // tested across a restart.
        if (m == 4) {
            EXPECT_GT(cycles, 2u);
        }
    }
}

TEST_F(Solvers, GmresWithAtMostOneCycleRunsExactlyOne)
{
    Problem p(kConfigurations[5], 12, 10);
    // A limit of 0 cycles is treated as 1. Either way there are 5 steps and 6 products, the extra
    // one being for the initial residual.
    for (uint32_t max_cycles : {0u, 1u}) {
        std::vector<double> x(p.system.size, 0.0);
        bool converged = true;
        multiply_calls = 0;
        EXPECT_EQ(solve_gmres(&p.matrix, p.system.b_u.data(), x.data(), counting_multiply, nullptr, kTolerance,
                              gmres_iterations(max_cycles, 5), &converged),
                  5u);
        EXPECT_FALSE(converged);
        EXPECT_EQ(multiply_calls, 6);
    }
}

// Both runs end after m steps of their only cycle; only the first met its tolerance.
TEST_F(Solvers, GmresTellsConvergenceInTheLastStepFromRunningOutOfCycles)
{
    // The first diagonal has three distinct values, so three steps solve the system exactly. The
    // second has four, so three steps are not enough and the count alone cannot tell the two
    // apart.
    struct {
        std::vector<double> diagonal;
        bool converges;
    } cases[] = {{{1, 2, 3, 1, 2, 3, 3}, true}, {{1, 2, 3, 4, 1, 2, 3}, false}};
    for (const auto &c : cases) {
        CompressedMatrix a = diagonal_matrix(c.diagonal);
        std::vector<double> b(c.diagonal.size(), 1.0), x(c.diagonal.size(), 0.0);
        bool converged = !c.converges;
        EXPECT_EQ(solve_gmres(&a, b.data(), x.data(), compressed_matrix_multiply, nullptr, kTolerance,
                              gmres_iterations(1, 3), &converged),
                  3u);
        EXPECT_EQ(converged, c.converges);
        if (c.converges) {
            // b is all ones, so the solution is the reciprocal of each diagonal element.
            for (size_t i = 0; i < x.size(); ++i)
                EXPECT_NEAR(x[i], 1.0 / c.diagonal[i], 1e-9);
        }
        compressed_matrix_destroy(&a);
    }
}

// A NaN in the system makes every residual estimate NaN: no solver may call that convergence.
TEST_F(Solvers, NaNResidualIsNeverConvergence)
{
    for (const Configuration &c : kConfigurations) {
        Problem p(c, 5, 4);
        // The NaN goes in after the Problem has been built, so a factor does not contain it. The
        // solver gets no preconditioner here, and the NaN reaches it through the product alone.
        p.matrix.values[0] = kNaN;
        std::vector<double> x(p.system.size, 0.0);
        bool converged = true;
        multiply_calls = 0;
        const uint32_t limit = c.solver == solve_gmres ? gmres_iterations(10, 4) : 6;
        const uint32_t count = c.solver(&p.matrix, p.system.b_u.data(), x.data(), counting_multiply, nullptr,
                                        kTolerance, limit, &converged);
        EXPECT_FALSE(converged) << c.name;
        if (c.solver == solve_gmres) {
            EXPECT_EQ(count, 4u) << c.name;  // one cycle: a NaN estimate ends the run
            EXPECT_EQ(multiply_calls, 5) << c.name;
        } else {
            // A comparison with NaN is false, so a test of the form r'r <= bound never succeeds.
            // CG and BiCGSTAB then run through all 6 iterations and return 7.
            EXPECT_EQ(count, limit + 1) << c.name;
        }
    }
}

// Every allocation fails from the start. The solvers have to get their work vectors before they
// write to x, and they report count 0 with converged false.
TEST_F(Solvers, AllocationFailureIsReportedWithTheGuessUntouched)
{
    for (const Configuration &c : kConfigurations) {
        Problem p(c, 5, 4);
        std::vector<double> x(p.system.size, 0.5);
        bool converged = true;
        heap_fail_after(0);
        EXPECT_EQ(p.solve(c.solver, p.system.b_u, x, driver_iterations(c.solver, p.system.size), &converged), 0u)
            << c.name;
        heap_fail_reset();
        EXPECT_FALSE(converged) << c.name;
        EXPECT_EQ(x, std::vector<double>(p.system.size, 0.5)) << c.name;
    }
}

TEST_F(Solvers, UnusableArgumentsAreReportedWithoutTouchingAnything)
{
    // Too large for the 32-bit kernels: rejected before any array is read.
    CompressedMatrix huge{};
    // 0x80000000 is 2147483648, one more than the largest int32_t. The array pointers are null, so
    // reading any element before the size check would crash.
    huge.size = 0x80000000u;
    // A GMRES restart length of 0 could never make progress.
    CompressedMatrix a = diagonal_matrix({2.0, 3.0});
    std::vector<double> b{1, 1}, x{0, 0};
    for (SolverFunction solver : {solve_cg, solve_bicgstab, solve_gmres}) {
        bool converged = true;
        EXPECT_EQ(solver(&huge, nullptr, nullptr, compressed_matrix_multiply, nullptr, kTolerance,
                         gmres_iterations(5, 5), &converged),
                  0u);
        EXPECT_FALSE(converged);
    }
    // With a restart length of 0 the matrix and vectors are valid, so the rejection can only come
    // from the limit argument.
    bool converged = true;
    EXPECT_EQ(solve_gmres(&a, b.data(), x.data(), compressed_matrix_multiply, nullptr, kTolerance,
                          gmres_iterations(5, 0), &converged),
              0u);
    EXPECT_FALSE(converged);
    EXPECT_EQ(x, (std::vector<double>{0, 0}));
    compressed_matrix_destroy(&a);
}

// The u and v solves of one matrix (and one factor) on two threads give exactly the results of
// solving them one after the other.
TEST_F(Solvers, TwoSolvesOfOneSystemRunConcurrently)
{
    for (const Configuration &c : kConfigurations) {
        if (!c.preconditioned)
            continue;
        Problem p(c, 40, 30);
        const uint32_t n = p.system.size;
        const uint32_t iterations = driver_iterations(c.solver, n);
        // Each solve has its own x and its own flag. The threads share only the matrix with its
        // factor and the right-hand sides, so this requires that solving and preconditioning write
        // nothing into the matrix.
        std::vector<double> u_alone(n, 0.0), v_alone(n, 0.0), u(n, 0.0), v(n, 0.0);
        bool converged_u = false, converged_v = false;
        const uint32_t count_u_alone = p.solve(c.solver, p.system.b_u, u_alone, iterations, &converged_u);
        const uint32_t count_v_alone = p.solve(c.solver, p.system.b_v, v_alone, iterations, &converged_v);

        uint32_t count_u = 0;
        std::thread worker([&] { count_u = p.solve(c.solver, p.system.b_u, u, iterations, &converged_u); });
        const uint32_t count_v = p.solve(c.solver, p.system.b_v, v, iterations, &converged_v);
        // count_u and u are written by the worker and may be read only after the join.
        worker.join();
        EXPECT_TRUE(converged_u && converged_v) << c.name;
        EXPECT_EQ(count_u, count_u_alone) << c.name;
        EXPECT_EQ(count_v, count_v_alone) << c.name;
        EXPECT_EQ(std::memcmp(u.data(), u_alone.data(), n * sizeof(double)), 0) << c.name;
        EXPECT_EQ(std::memcmp(v.data(), v_alone.data(), n * sizeof(double)), 0) << c.name;
    }
}

// Two BiCGSTAB solves in step give exactly the results, counts and verdicts of solving them one
// after the other: when both converge (at different iterations), when one starts converged,
// when the limit stops both, with no iterations at all, and without a preconditioner; also on a
// numbering that scatters neighbours, where the shared passes interleave the two vectors.
TEST_F(Solvers, PairedSolvesTakeTheStepsOfSolvesAlone)
{
    struct {
        const char *name;
        bool second_starts_solved;
        uint32_t iterations;  // 0: the parameterizer's limit
    } cases[] = {
        {"both converge", false, 0},
        {"the second starts solved", true, 0},
        {"the limit stops both", false, 3},
        {"no iterations", false, kNoIterations},
    };
    for (const Configuration &c : kConfigurations)
        for (bool scattered : {false, true}) {
            if (c.solver != solve_bicgstab)
                continue;
            Problem p(c, scattered ? 210 : 37, scattered ? 190 : 23, scattered);
            // Confirms that the shuffled grid really takes the scattered path and the small
            // regular one does not.
            EXPECT_EQ(p.matrix.scattered, scattered) << c.name;
            const uint32_t n = p.system.size;
            // The paired preconditioner is given exactly when the single one is, so both kernels
            // describe the same method.
            const SolvePairKernels kernels = {compressed_matrix_multiply, compressed_matrix_multiply_pair,
                                              p.precondition,
                                              p.precondition ? compressed_matrix_precondition_pair : nullptr};
            for (const auto &k : cases) {
                // 0 selects the usual limit, the marker kNoIterations stands for a real limit of
                // 0, and other values are used as they are, such as 3.
                const uint32_t iterations = k.iterations == 0               ? driver_iterations(c.solver, n)
                                            : k.iterations == kNoIterations ? 0
                                                                            : k.iterations;
                const std::vector<double> zero(n, 0.0);
                // A zero right-hand side with a zero guess has a residual of exactly zero, so the
                // second solve ends before its first iteration while the first one goes on.
                const std::vector<double> *rhs[2] = {&p.system.b_u, k.second_starts_solved ? &zero : &p.system.b_v};
                std::vector<double> alone[2] = {std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
                // The copies are made before the solves alone change their vectors, so both ways
                // start from the same zero guess.
                std::vector<double> paired[2] = {alone[0], alone[1]};
                uint32_t alone_counts[2];
                bool alone_converged[2];
                for (int s = 0; s < 2; ++s)
                    alone_counts[s] = p.solve(c.solver, *rhs[s], alone[s], iterations, &alone_converged[s]);
                const double *const b[2] = {rhs[0]->data(), rhs[1]->data()};
                double *const x[2] = {paired[0].data(), paired[1].data()};
                // The outputs start with values that must not survive, an unlikely count and the
                // opposite verdict, so the pair has to write both entries itself.
                uint32_t counts[2] = {99, 99};
                bool converged[2] = {!alone_converged[0], !alone_converged[1]};
                solve_bicgstab_pair(&p.matrix, kernels, b, x, kTolerance, iterations, counts, converged);
                for (int s = 0; s < 2; ++s) {
                    EXPECT_EQ(counts[s], alone_counts[s]) << c.name << ", " << k.name << ", solve " << s;
                    EXPECT_EQ(converged[s], alone_converged[s]) << c.name << ", " << k.name << ", solve " << s;
                    EXPECT_EQ(std::memcmp(paired[s].data(), alone[s].data(), n * sizeof(double)), 0)
                        << c.name << ", " << k.name << ", solve " << s;
                }
                if (k.iterations == 0 && !k.second_starts_solved) {
                    EXPECT_TRUE(converged[0] && converged[1]) << c.name;
                    // Equal counts would mean that neither solve ever continues without the other,
                    // and that path would go untested.
                    EXPECT_NE(alone_counts[0], alone_counts[1]) << c.name << ": the two should part before the end";
                }
            }
        }
}

// Without memory for both solves' work vectors at once, the pair solves one after the other.
TEST_F(Solvers, PairedSolvesWithoutMemoryForBothRunOneAfterTheOther)
{
    const Configuration &c = kConfigurations[4];
    // The row is chosen by index, so these checks catch a reordered table before it quietly
    // changes what is tested.
    ASSERT_EQ(c.solver, solve_bicgstab);
    ASSERT_TRUE(c.preconditioned);
    Problem p(c, 12, 9);
    const uint32_t n = p.system.size;
    const uint32_t iterations = driver_iterations(c.solver, n);
    std::vector<double> u_alone(n, 0.0), v_alone(n, 0.0);
    bool u_converged, v_converged;
    // The solves alone run before any allocation is made to fail, and give the results that the
    // fallback has to match.
    const uint32_t u_count = p.solve(c.solver, p.system.b_u, u_alone, iterations, &u_converged);
    const uint32_t v_count = p.solve(c.solver, p.system.b_v, v_alone, iterations, &v_converged);
    std::vector<double> u(n, 0.0), v(n, 0.0);
    const double *const b[2] = {p.system.b_u.data(), p.system.b_v.data()};
    double *const x[2] = {u.data(), v.data()};
    uint32_t counts[2];
    bool converged[2];
    const SolvePairKernels kernels = {compressed_matrix_multiply, compressed_matrix_multiply_pair,
                                      compressed_matrix_precondition, compressed_matrix_precondition_pair};
    // Every allocation fails: neither solve starts, and both say so.
    heap_fail_after(0);
    solve_bicgstab_pair(&p.matrix, kernels, b, x, kTolerance, iterations, counts, converged);
    heap_fail_reset();
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(counts[1], 0u);
    EXPECT_FALSE(converged[0] || converged[1]);
    // The vectors must still be zero for another reason too: the next call uses them as its
    // initial guess, and the solves alone started from zero.
    EXPECT_EQ(u, std::vector<double>(n, 0.0));
    EXPECT_EQ(v, std::vector<double>(n, 0.0));

    // Only the joint allocation fails: the solves run alone, with their own results.
    heap_fail_burst(0, 1);
    solve_bicgstab_pair(&p.matrix, kernels, b, x, kTolerance, iterations, counts, converged);
    heap_fail_reset();
    // Counts and vectors are compared exactly, because running one after the other must not change
    // a single result.
    EXPECT_EQ(counts[0], u_count);
    EXPECT_EQ(counts[1], v_count);
    EXPECT_TRUE(converged[0] && converged[1]);
    EXPECT_EQ(u, u_alone);
    EXPECT_EQ(v, v_alone);
}
