/*
 * Checks small dense linear algebra kernels with BLAS calling conventions: vector operations, the
 * matrix-vector product dgemv and the packed triangular solve dtpsv. Tables of hand-computed cases
 * cover increments, quick returns and rejected arguments. Other tests run the unit-increment and
 * strided forms on the same integer data and demand exactly equal results. NaN is planted in
 * elements that a kernel must not use, since it spreads through arithmetic and so reveals a stray
 * read.
 */
#include "sx_blas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using Vector = std::vector<double>;

// One call of a level-1 kernel on x and y, with the expected arrays afterwards and the returned value.
struct VectorCase {
    const char *name;
    Vector x, y;
    // Kernels without a return value are wrapped to return 0.0, so that one loop can check every
    // case alike.
    std::function<double(double *x, double *y)> call;
    Vector x_after, y_after;
    double result;
};

// Compares exactly, without a tolerance. NaN is unequal even to itself, so an expected NaN is
// tested with isnan; this lets a case demand that a planted NaN survives.
void expect_same(const Vector &actual, const Vector &expected, const char *name, const char *which)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(actual[i])) << name << " " << which << "[" << i << "]";
        else
            EXPECT_EQ(actual[i], expected[i]) << name << " " << which << "[" << i << "]";
    }
}

} // namespace

TEST(DenseKernels, VectorKernelsFollowIncrementsAndQuickReturns)
{
    // With a negative increment, the first logical element is the one stored farthest away. For n
    // = 3 and increment -2, x is read as 5, 3, 1, so ddot with {1, 10, 100} gives 5 + 30 + 100 =
    // 135. With both increments at -1 the pairs are 3 * 100, 2 * 10 and 1 * 1, giving 321. In the
    // two unscaled dnrm2 cases the squares leave the range of double: 1e200 squared becomes
    // infinity and 1e-200 squared becomes 0.
    const Vector five{1, 2, 3, 4, 5};
    const VectorCase cases[] = {
        {"dscal stride 2", five, {}, [](double *x, double *) { dscal(3, 2.0, x, 2); return 0.0; }, {2, 2, 6, 4, 10}, {}, 0},
        {"dscal negative increment does nothing", five, {}, [](double *x, double *) { dscal(3, 2.0, x, -1); return 0.0; }, five, {}, 0},
        {"dscal n = 0", five, {}, [](double *x, double *) { dscal(0, 2.0, x, 1); return 0.0; }, five, {}, 0},
        {"dcopy walks negative x from its far end", five, {0, 0, 0},
         [](double *x, double *y) { dcopy(3, x, -2, y, 1); return 0.0; }, five, {5, 3, 1}, 0},
        {"dcopy writes negative y from its far end", five, {0, 0, 0},
         [](double *x, double *y) { dcopy(3, x, 1, y, -1); return 0.0; }, five, {3, 2, 1}, 0},
        {"dcopy n = 0", five, {7, 7}, [](double *x, double *y) { dcopy(0, x, 1, y, 1); return 0.0; }, five, {7, 7}, 0},
        {"daxpy negative x", five, {1, 1, 1},
         [](double *x, double *y) { daxpy(3, 2.0, x, -2, y, 1); return 0.0; }, five, {11, 7, 3}, 0},
        {"daxpy alpha = 0 ignores NaN in x", {kNaN, kNaN}, {1, 2},
         [](double *x, double *y) { daxpy(2, 0.0, x, 1, y, 1); return 0.0; }, {kNaN, kNaN}, {1, 2}, 0},
        {"daxpy n < 0", five, {1, 2}, [](double *x, double *y) { daxpy(-1, 1.0, x, 1, y, 1); return 0.0; }, five, {1, 2}, 0},
        {"ddot negative x", five, {1, 10, 100}, [](double *x, double *y) { return ddot(3, x, -2, y, 1); }, five,
         {1, 10, 100}, 135},
        {"ddot both negative", five, {1, 10, 100}, [](double *x, double *y) { return ddot(3, x, -1, y, -1); }, five,
         {1, 10, 100}, 321},
        {"ddot n = 0", five, {1}, [](double *x, double *y) { return ddot(0, x, 1, y, 1); }, five, {1}, 0},
        {"dnrm2 unit", {3, 4}, {}, [](double *x, double *) { return dnrm2(2, x, 1); }, {3, 4}, {}, 5},
        {"dnrm2 stride 2", {3, 99, 4}, {}, [](double *x, double *) { return dnrm2(2, x, 2); }, {3, 99, 4}, {}, 5},
        {"dnrm2 negative increment", {3, 4}, {}, [](double *x, double *) { return dnrm2(2, x, -1); }, {3, 4}, {}, 5},
        {"dnrm2 n = 0", {3}, {}, [](double *x, double *) { return dnrm2(0, x, 1); }, {3}, {}, 0},
        {"dnrm2 does not scale against overflow", {1e200}, {}, [](double *x, double *) { return dnrm2(1, x, 1); },
         {1e200}, {}, kInf},
        {"dnrm2 does not scale against underflow", {1e-200, 1e-200}, {},
         [](double *x, double *) { return dnrm2(2, x, 1); }, {1e-200, 1e-200}, {}, 0},
    };
    for (const VectorCase &c : cases) {
        // The kernels write in place, so they work on copies. Both arrays are compared afterwards,
        // which also catches a write to an operand that should only be read.
        Vector x = c.x, y = c.y;
        const double result = c.call(x.data(), y.data());
        EXPECT_EQ(result, c.result) << c.name;
        expect_same(x, c.x_after, c.name, "x");
        expect_same(y, c.y_after, c.name, "y");
    }
}

// The unrolled unit-increment loops must agree with the plain strided loops for every length
// (integer data, so every sum is exact) and never touch an element past n.
TEST(DenseKernels, UnrolledPathsMatchStridedPathsForEveryRemainder)
{
    // Starting at 0 covers the empty call, and running to 21 covers many combinations of whole
    // unrolled groups and leftover elements. The odd slots of x2 and y2 stay NaN, so a strided
    // loop that used the wrong step would spoil its result.
    for (int32_t n = 0; n <= 21; ++n) {
        Vector x(n + 1), y(n + 1), x2(2 * n + 2, kNaN), y2(2 * n + 2, kNaN);
        for (int32_t i = 0; i < n; ++i) {
            x[i] = x2[2 * i] = (i % 7) - 3;
            y[i] = y2[2 * i] = (i % 5) + 1;
        }
        // The spare element lies just past n. If ddot or dnrm2 read it, the result would be NaN
        // and the comparison would fail.
        x[n] = y[n] = kNaN;

        EXPECT_EQ(ddot(n, x.data(), 1, y.data(), 1), ddot(n, x2.data(), 2, y2.data(), 2)) << n;
        EXPECT_EQ(dnrm2(n, x.data(), 1), dnrm2(n, x2.data(), 2)) << n;

        // These calls overwrite y, so they come after the dot product and the norm. For i = 0, x
        // is -3 and y is 1: daxpy gives 1 - 9 = -8 and dscal turns that into 16.
        daxpy(n, 3.0, x.data(), 1, y.data(), 1);
        daxpy(n, 3.0, x2.data(), 2, y2.data(), 2);
        dscal(n, -2.0, y.data(), 1);
        dscal(n, -2.0, y2.data(), 2);
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(y[i], y2[2 * i]) << "n " << n << " i " << i;
        EXPECT_TRUE(std::isnan(y[n])) << n;

        Vector copy(n + 1, kNaN);
        dcopy(n, y.data(), 1, copy.data(), 1);
        for (int32_t i = 0; i < n; ++i)
            EXPECT_EQ(copy[i], y[i]);
        EXPECT_TRUE(std::isnan(copy[n])) << n;
    }
}

namespace {

// A = [1 4; 2 5; 3 6] stored with leading dimension 4; the padding row holds NaN.
const Vector kA{1, 2, 3, kNaN, 4, 5, 6, kNaN};

// Arguments of one dgemv call on kA, with y as it must be afterwards. The expected array spans all
// of y, including gaps between strided elements, so a write into a gap is noticed.
struct GemvCase {
    const char *name;
    char trans;
    int32_t m, n, lda;
    double alpha;
    Vector x;
    int32_t incx;
    double beta;
    Vector y;
    int32_t incy;
    Vector expected;
};

} // namespace

TEST(DenseKernels, GemvCasesTable)
{
    // In the first case A * (1, 2) is (9, 12, 15), and 2 * 9 + 3 * 1 = 21 is the first result.
    // With beta 0, y must be overwritten and not multiplied, because 0 * NaN is still NaN. The
    // cases filled with 5 have an empty dimension or a rejected argument: y must keep its values
    // even though beta is 0, so the checks have to come before any scaling of y.
    const GemvCase cases[] = {
        {"N", 'N', 3, 2, 4, 2.0, {1, 2}, 1, 3.0, {1, 1, 1}, 1, {21, 27, 33}},
        {"N, x walked from its far end", 'N', 3, 2, 4, 2.0, {2, 1}, -1, 3.0, {1, 1, 1}, 1, {21, 27, 33}},
        {"N, y walked from its far end", 'N', 3, 2, 4, 2.0, {1, 2}, 1, 3.0, {1, 1, 1}, -1, {33, 27, 21}},
        {"N, strided y", 'N', 3, 2, 4, 1.0, {1, 2}, 1, 1.0, {0, -1, 0, -1, 0}, 2, {9, -1, 12, -1, 15}},
        {"T, beta 0 overwrites NaN", 'T', 3, 2, 4, 1.0, {1, 1, 1}, 1, 0.0, {kNaN, kNaN}, 1, {6, 15}},
        {"C is T", 'C', 3, 2, 4, -1.0, {1, 0, 2}, 1, 1.0, {1, 1}, 1, {-6, -15}},
        {"T, strided x", 'T', 3, 2, 4, 1.0, {1, 0, 1, 0, 1}, 2, 0.5, {2, 2}, 1, {7, 16}},
        {"alpha 0 and beta 0 clear y", 'N', 3, 2, 4, 0.0, {1, 2}, 1, 0.0, {kNaN, 5, 5}, 1, {0, 0, 0}},
        {"alpha 0 scales y only", 'T', 3, 2, 4, 0.0, {kNaN, 1, 1}, 1, 2.0, {1, 2}, 1, {2, 4}},
        {"alpha 0 and beta 1 return at once", 'N', 3, 2, 4, 0.0, {1, 2}, 1, 1.0, {kNaN, 5, 5}, 1, {kNaN, 5, 5}},
        {"m = 0", 'N', 0, 2, 4, 1.0, {1, 2}, 1, 0.0, {5, 5, 5}, 1, {5, 5, 5}},
        {"n = 0", 'T', 3, 0, 4, 1.0, {1, 2, 3}, 1, 0.0, {5, 5}, 1, {5, 5}},
        {"lda < m", 'N', 3, 2, 2, 1.0, {1, 2}, 1, 0.0, {5, 5, 5}, 1, {5, 5, 5}},
        {"incx = 0", 'N', 3, 2, 4, 1.0, {1, 2}, 0, 0.0, {5, 5, 5}, 1, {5, 5, 5}},
        {"incy = 0", 'N', 3, 2, 4, 1.0, {1, 2}, 1, 0.0, {5, 5, 5}, 0, {5, 5, 5}},
        {"lower-case trans", 'n', 3, 2, 4, 1.0, {1, 2}, 1, 0.0, {5, 5, 5}, 1, {5, 5, 5}},
        {"unknown trans", 'X', 3, 2, 4, 1.0, {1, 2}, 1, 0.0, {5, 5, 5}, 1, {5, 5, 5}},
    };
    for (const GemvCase &c : cases) {
        Vector x = c.x, y = c.y;
        dgemv(c.trans, c.m, c.n, c.alpha, kA.data(), c.lda, x.data(), c.incx, c.beta, y.data(), c.incy);
        expect_same(y, c.expected, c.name, "y");
    }
    // 'N' never reads column j when x_j is exactly 0 (here those columns hold NaN), on the unit
    // path (inside its column groups) and on the strided one.
    Vector wide(3 * 6, 1.0), x{1, 0, 2, 0, 0, 3};
    // Columns 1, 3 and 4 match the zeros of x. Multiplying them by 0 would still give NaN, so they
    // have to be skipped. The remaining columns hold ones, and each row sums to 1 + 2 + 3 = 6.
    for (int i = 0; i < 3; ++i)
        wide[3 * 1 + i] = wide[3 * 3 + i] = wide[3 * 4 + i] = kNaN;
    // Reversed storage with increment -1 presents the same logical x, so the strided loop must
    // give the same answer.
    Vector y(3, 0.0), reversed_x(x.rbegin(), x.rend());
    dgemv('N', 3, 6, 1.0, wide.data(), 3, x.data(), 1, 0.0, y.data(), 1);
    expect_same(y, {6, 6, 6}, "N skips zero x, unit path", "y");
    y.assign(3, 0.0);
    dgemv('N', 3, 6, 1.0, wide.data(), 3, reversed_x.data(), -1, 0.0, y.data(), 1);
    expect_same(y, {6, 6, 6}, "N skips zero x, strided path", "y");
}

// The unit-increment dgemv processes columns in groups; every group size and remainder must agree
// with the strided loops (integer data: exact).
TEST(DenseKernels, GemvUnitPathMatchesStridedPath)
{
    // An odd number of rows also leaves a remainder for loops that take rows in pairs or larger
    // even groups.
    const int32_t m = 13;
    for (int32_t n = 1; n <= 10; ++n) {
        Vector A(static_cast<size_t>(m) * n);
        for (size_t k = 0; k < A.size(); ++k)
            A[k] = static_cast<double>((k * 7) % 11) - 5;
        for (char trans : {'N', 'T'}) {
            // For 'N', x has one element per column and y one per row; for 'T' the two lengths
            // swap.
            const int32_t lenx = trans == 'N' ? n : m, leny = trans == 'N' ? m : n;
            // The zeros written to x at i = 1, 5, 9 put skipped columns inside the groups. With
            // integer data and alpha -1.5, every product is a multiple of 0.5 and is represented
            // exactly, so the order of summation cannot change the result.
            Vector x(lenx), x2(2 * lenx), y(leny), y2(2 * leny);
            for (int32_t i = 0; i < lenx; ++i)
                x[i] = x2[2 * i] = (i % 4 == 1) ? 0.0 : i - 2.0;
            for (int32_t i = 0; i < leny; ++i)
                y[i] = y2[2 * i] = i;
            dgemv(trans, m, n, -1.5, A.data(), m, x.data(), 1, 2.0, y.data(), 1);
            dgemv(trans, m, n, -1.5, A.data(), m, x2.data(), 2, 2.0, y2.data(), 2);
            for (int32_t i = 0; i < leny; ++i)
                EXPECT_EQ(y[i], y2[2 * i]) << trans << " n " << n << " i " << i;
        }
    }
}

namespace {

constexpr int32_t kTriangle = 4;

// Packs the dense upper or lower triangle of T (row-major 4x4) in the packed column-major layout.
Vector pack(const double T[kTriangle][kTriangle], char uplo)
{
    // A triangle of order 4 has 4 * 5 / 2 = 10 stored elements.
    Vector packed(kTriangle * (kTriangle + 1) / 2);
    for (int j = 0; j < kTriangle; ++j)
        for (int i = 0; i < kTriangle; ++i) {
            // Column j of the upper triangle follows the j * (j + 1) / 2 elements of the shorter
            // columns before it. T[1][2] goes to 1 + 3 = 4.
            if (uplo == 'U' && i <= j)
                packed[i + j * (j + 1) / 2] = T[i][j];
            // Lower columns shrink from left to right, and the offset allows for i starting at j.
            // T[3][1] goes to 3 + 1 * 6 / 2 = 6, the last slot of column 1.
            if (uplo == 'L' && i >= j)
                packed[i + j * (2 * kTriangle - j - 1) / 2] = T[i][j];
        }
    return packed;
}

} // namespace

TEST(DenseKernels, PackedTriangularSolveInvertsEveryForm)
{
    // The diagonal has no zero, so the solve is defined for the stored diagonal too. The lower
    // matrix is the transpose of this one.
    const double upper[kTriangle][kTriangle] = {{2, 1, -1, 3}, {0, 4, 2, 1}, {0, 0, -3, 2}, {0, 0, 0, 5}};
    double lower[kTriangle][kTriangle];
    for (int i = 0; i < kTriangle; ++i)
        for (int j = 0; j < kTriangle; ++j)
            lower[i][j] = upper[j][i];
    const Vector b{1, -2, 3, 4};

    // Runs all 12 combinations. The matrix is real, so 'C' must behave like 'T'.
    for (char uplo : {'U', 'L'})
        for (char trans : {'N', 'T', 'C'})
            for (char diag : {'N', 'U'}) {
                const auto &T = uplo == 'U' ? upper : lower;
                Vector packed = pack(T, uplo);
                // dtpsv replaces the right-hand side with the solution, so b itself is kept for
                // the check.
                Vector x = b;
                dtpsv(uplo, trans, diag, kTriangle, packed.data(), x.data(), 1);
                // op(T)*x must give b back, with a unit diagonal for diag 'U'.
                for (int i = 0; i < kTriangle; ++i) {
                    // Multiplying back needs no precomputed solution for each form. Swapping the
                    // indices of T applies the transpose, and rounding in the solve calls for a
                    // tolerance here.
                    double sum = 0.0;
                    for (int j = 0; j < kTriangle; ++j) {
                        double t = trans == 'N' ? T[i][j] : T[j][i];
                        if (i == j && diag == 'U')
                            t = 1.0;
                        sum += t * x[j];
                    }
                    EXPECT_NEAR(sum, b[i], 1e-12) << uplo << trans << diag << " row " << i;
                }
                if (diag == 'U') {
                    // The unit form never reads the stored diagonal.
                    Vector poisoned = packed;
                    for (int j = 0; j < kTriangle; ++j)
                        poisoned[uplo == 'U' ? j + j * (j + 1) / 2 : j + j * (2 * kTriangle - j - 1) / 2] = kNaN;
                    // Exact equality is expected because only elements that must not be read
                    // differ from the first solve.
                    Vector y = b;
                    dtpsv(uplo, trans, diag, kTriangle, poisoned.data(), y.data(), 1);
                    expect_same(y, x, "unit diagonal ignores the stored one", "x");
                }
                // A negative increment walks x from its far end.
                Vector reversed(b.rbegin(), b.rend());
                // The storage is reversed and so is the direction of travel, so the logical
                // right-hand side is still b. The result is turned round again before it is
                // compared.
                dtpsv(uplo, trans, diag, kTriangle, packed.data(), reversed.data(), -1);
                expect_same(Vector(reversed.rbegin(), reversed.rend()), x, "negative increment", "x");
            }
}

// Each case changes one argument of the valid call 'U', 'N', 'N', n = 2, increment 1. That call
// would turn {3, 5} into {0.875, 1.25}, so an unchanged x shows that a bad argument was not acted
// on. Lower-case letters are rejected as well.
TEST(DenseKernels, PackedTriangularSolveIgnoresInvalidArguments)
{
    const Vector packed{2, 1, 4};
    struct {
        char uplo, trans, diag;
        int32_t n, incx;
    } cases[] = {{'u', 'N', 'N', 2, 1}, {'U', 'n', 'N', 2, 1}, {'U', 'N', 'n', 2, 1}, {'X', 'N', 'N', 2, 1},
                 {'U', 'X', 'N', 2, 1}, {'U', 'N', 'X', 2, 1}, {'U', 'N', 'N', 0, 1}, {'U', 'N', 'N', 2, 0}};
    for (const auto &c : cases) {
        Vector x{3, 5};
        dtpsv(c.uplo, c.trans, c.diag, c.n, packed.data(), x.data(), c.incx);
        EXPECT_EQ(x, (Vector{3, 5})) << c.uplo << c.trans << c.diag << " n " << c.n << " inc " << c.incx;
    }
}
