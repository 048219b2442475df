/*
 * Checks the incomplete Cholesky and Crout factorizations and their application as a
 * preconditioner. A typical test builds a compressed matrix, factorizes it, applies the factor and
 * destroys the matrix; without a factor the application only copies its input. The factor shares
 * the row_start and columns arrays of its matrix and keeps the diagonal of L as reciprocals, and
 * the helpers read it in that form. factor_product rebuilds the dense M that the factor stands
 * for, so that expect_application_inverts can test M*out == in within a tolerance, while
 * reference_application repeats the substitutions plainly for exact comparison.
 */
#include "sx_precond.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/grid_systems.h"
#include "support/pool_fixture.h"
#include "sx_memory.h"

namespace {

using IncompleteFactor = PoolFixture;

using Dense = std::vector<std::vector<double>>;

// Stores the nonzero elements of a dense matrix (the lower triangle only when symmetric).
CompressedMatrix from_dense(const Dense &a, bool symmetric)
{
    // An element equal to 0.0 is not stored, so a zero in the dense table is a hole in the
    // pattern, even on the diagonal. The caller owns the returned matrix and has to release it
    // with compressed_matrix_destroy. The checks are EXPECT_TRUE because ASSERT_TRUE needs a
    // function that returns void.
    const uint32_t n = static_cast<uint32_t>(a.size());
    SparseMatrix sparse;
    EXPECT_TRUE(sparse_matrix_init(&sparse, n, symmetric));
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < (symmetric ? i + 1 : n); ++j)
            if (a[i][j] != 0.0) {
                EXPECT_TRUE(sparse_matrix_set(&sparse, i, j, a[i][j]));
            }
    CompressedMatrix compressed;
    EXPECT_TRUE(compressed_matrix_from_sparse(&compressed, &sparse));
    sparse_matrix_destroy(&sparse);
    return compressed;
}

// The dense product of the factors the factor array stands for: L*L' or L*U.
Dense factor_product(const CompressedMatrix &m)
{
    const uint32_t n = m.size;
    Dense L(n, std::vector<double>(n, 0.0)), U(n, std::vector<double>(n, 0.0));
    for (uint32_t r = 0; r < n; ++r) {
        // The stored diagonal belongs to L alone. U has an implied unit diagonal that appears
        // nowhere in the factor array, so it is put in by hand.
        U[r][r] = 1.0;
        for (uint32_t p = m.row_start[r]; p < m.row_start[r + 1]; ++p) {
            const uint32_t c = m.columns[p];
            // The column decides which factor an element belongs to: left of the diagonal it is L,
            // right of it U. On the diagonal the array holds 1/L(r,r), so a stored 0.5 stands for
            // 2.
            if (c < r)
                L[r][c] = m.factor[p];
            else if (c == r)
                L[r][r] = 1.0 / m.factor[p];
            else
                U[r][c] = m.factor[p];
        }
    }
    // A symmetric matrix stores only rows of L, so the upper factor is its transpose. This
    // replaces the whole of U, including the unit diagonal set above, which would be wrong for
    // L*L'.
    if (m.symmetric)
        for (uint32_t r = 0; r < n; ++r)
            for (uint32_t c = 0; c < n; ++c)
                U[r][c] = L[c][r];
    Dense M(n, std::vector<double>(n, 0.0));
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t j = 0; j < n; ++j)
                M[i][j] += L[i][k] * U[k][j];
    return M;
}

// Applies the preconditioner to a fixed vector and checks M*out == in with the dense M.
void expect_application_inverts(const CompressedMatrix &m, const Dense &M, const char *name)
{
    const uint32_t n = m.size;
    std::vector<double> in(n), out(n);
    // The entries lie between 1 and 3, so none is zero and every row of the system takes part in
    // the check.
    for (uint32_t i = 0; i < n; ++i)
        in[i] = std::cos(0.7 * i) + 2.0;
    // The copy shows whether the application wrote to its input, which callers go on using.
    const std::vector<double> in_before = in;
    compressed_matrix_precondition(&m, in.data(), out.data());
    EXPECT_EQ(in, in_before) << name;
    for (uint32_t i = 0; i < n; ++i) {
        // Multiplying back by M needs no solver of its own, so an error in the substitutions
        // cannot cancel out here. The bound is absolute, which suits right-hand sides of size 1 to
        // 3.
        double sum = 0.0;
        for (uint32_t j = 0; j < n; ++j)
            sum += M[i][j] * out[j];
        EXPECT_NEAR(sum, in[i], 1e-11) << name << " row " << i;
    }
}

// The application written out on the factor as stored, position by position: forward with L
// by rows, then backward with L' by columns or with the unit upper U by rows.
std::vector<double> reference_application(const CompressedMatrix &m, const std::vector<double> &in)
{
    const uint32_t n = m.size;
    const double *f = m.factor;
    // Finds the position of the diagonal by walking the row's ascending columns. It needs a row
    // that has a diagonal element, because nothing else stops the walk; a successful factorization
    // guarantees that.
    auto diagonal = [&m](uint32_t r) {
        uint32_t p = m.row_start[r];
        while (m.columns[p] < r)
            ++p;
        return p;
    };
    std::vector<double> out(n);
    // Forward substitution: row r needs only outputs with smaller column numbers, which are final
    // by then. The inner loop leaves p on the diagonal, whose reciprocal turns the division into a
    // multiplication. With the row {1, 0.5}, in[r] = 4 and out[0] = 2 this gives (4 - 2) * 0.5 =
    // 1.
    for (uint32_t r = 0; r < n; ++r) {
        double sum = 0.0;
        uint32_t p = m.row_start[r];
        for (; m.columns[p] < r; ++p)
            sum += f[p] * out[m.columns[p]];
        out[r] = (in[r] - sum) * f[p];
    }
    if (m.symmetric) {
        // Row r of L is column r of L', so once out[r] is final its share is taken out of the
        // earlier unknowns. The loop runs from n - 1 down to 1.
        for (uint32_t r = n; r-- > 1;) {
            // A symmetric row ends with its diagonal, so the last position of the row is the
            // diagonal one and everything before it lies to the left.
            const uint32_t d = m.row_start[r + 1] - 1;
            out[r] *= f[d];
            for (uint32_t p = d; p-- > m.row_start[r];)
                out[m.columns[p]] -= f[p] * out[r];
        }
        // Row 0 holds nothing but its diagonal, so only the scaling remains to be done.
        out[0] *= f[m.row_start[1] - 1];
        return out;
    }
    // The first r is n - 2: the last row has no elements right of its diagonal and U's diagonal is
    // 1, so out[n - 1] is already final. For the same reason no row is scaled here.
    for (uint32_t r = n - 1; r-- > 0;) {
        double sum = 0.0;
        // The sum runs from the end of the row back towards the diagonal. Floating-point addition
        // depends on its order, so turning this loop round could change the last bits and break
        // the exact comparisons.
        for (uint32_t p = m.row_start[r + 1] - 1; p > diagonal(r); --p)
            sum += f[p] * out[m.columns[p]];
        out[r] -= sum;
    }
    return out;
}

// A diagonally dominant matrix with a pseudo-random pattern: rows without lower or without
// upper elements, rows with only their diagonal, and neighbours far away in the numbering.
Dense irregular_matrix(uint32_t n, uint32_t seed)
{
    Dense a(n, std::vector<double>(n, 0.0));
    uint32_t state = seed;
    auto next = [&state] {
        // Unsigned arithmetic wraps, so the sequence is well defined and the same seed gives the
        // same matrix in every run. The low eight bits are dropped because they repeat after short
        // periods in a generator of this kind.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (uint32_t i = 0; i < n; ++i) {
        // The diagonal ranges from 16 to 19.96, against off-diagonal elements between -0.69 and
        // -0.2.
        a[i][i] = 16.0 + (next() % 100) / 25.0;
        // Rows 3, 10, 17 and so on draw no elements of their own. They can still receive a
        // mirrored -0.3 from another row.
        if (i % 7 == 3)
            continue;
        for (uint32_t j = 0; j < n; ++j)
            if (j != i && next() % 5 == 0) {
                a[i][j] = -0.2 - (next() % 50) / 100.0;
                // About half of the drawn elements get a partner across the diagonal, and the
                // others leave the pattern unsymmetric. An element already present is kept, while
                // a mirrored one in a later row may still be overwritten when that row is drawn.
                if (next() % 2 == 0 && a[j][i] == 0.0)
                    a[j][i] = -0.3;
            }
    }
    return a;
}

} // namespace

// The application must give exactly what the substitutions on the stored factor give, on
// patterns where rows lack lower or upper elements: a pass that reads the factor in another
// layout may neither skip nor run past a row.
TEST_F(IncompleteFactor, ApplicationIsTheSubstitutionsOnTheStoredFactorToTheLastBit)
{
    const uint32_t n = 9;
    // The lower matrix has no element right of the diagonal, the upper one none to the left, so
    // one of the two substitution passes meets only empty rows.
    Dense lower(n, std::vector<double>(n, 0.0)), upper = lower;
    for (uint32_t i = 0; i < n; ++i) {
        lower[i][i] = upper[i][i] = 3.0 + 0.25 * i;
        if (i > 0)
            lower[i][i - 1] = -1.0 - 0.1 * i;
        if (i + 1 < n)
            upper[i][i + 1] = -0.5 - 0.1 * i;
        if (i >= 4)
            lower[i][i - 4] = 0.7;
    }
    // Three elements a row on either side apart from the diagonal's neighbours.
    Dense banded(30, std::vector<double>(30, 0.0));
    // An inner row reaches four elements on each side: row 10 has columns 3, 5, 7 and 9, then 11,
    // 13, 15 and 17. The first and last rows lose some of them, so row lengths vary at both ends.
    for (uint32_t i = 0; i < banded.size(); ++i) {
        banded[i][i] = 6.0 + 0.1 * i;
        for (uint32_t offset : {1u, 3u, 5u, 7u}) {
            if (i >= offset)
                banded[i][i - offset] = -0.3 - 0.01 * offset;
            if (i + offset < banded.size())
                banded[i][i + offset] = -0.2 - 0.02 * offset;
        }
    }
    // The unsymmetric walk's group size, which sets how a row is padded.
    struct {
        const char *name;
        Dense a;
        uint32_t group;
    } cases[] = {{"lower triangular", lower, 2},
                 {"upper triangular", upper, 2},
                 {"banded", banded, 3},
                 {"irregular", irregular_matrix(40, 7), 4},
                 {"irregular, denser", irregular_matrix(23, 99), 4}};
    for (const auto &c : cases)
        for (bool symmetric : {false, true}) {
            // For the symmetric run the lower triangle is mirrored upwards. The "upper triangular"
            // case then keeps only its diagonal, which makes it a test of rows with no neighbours
            // at all.
            Dense a = c.a;
            if (symmetric)
                for (uint32_t i = 0; i < a.size(); ++i)
                    for (uint32_t j = 0; j < i; ++j)
                        a[j][i] = a[i][j];
            CompressedMatrix m = from_dense(a, symmetric);
            ASSERT_TRUE(compressed_matrix_factorize(&m)) << c.name;
            // The group is a property of the unsymmetric walk, so it is not compared for symmetric
            // storage. The table covers groups of 2, 3 and 4.
            if (!symmetric) {
                EXPECT_EQ(m.walk_group, c.group) << c.name;
            }
            // Outputs start as NaN: a substitution that reads an element it has not computed yet shows.
            const double unset = std::numeric_limits<double>::quiet_NaN();
            std::vector<double> in(m.size), out(m.size, unset);
            for (uint32_t i = 0; i < m.size; ++i)
                in[i] = std::sin(1.3 * i) + 0.5;
            // These small matrices have to take the path for ordinary numberings; the scattered
            // path has its own test below.
            EXPECT_FALSE(m.scattered) << c.name;
            compressed_matrix_precondition(&m, in.data(), out.data());
            const std::vector<double> expected = reference_application(m, in);
            // EXPECT_EQ compares doubles with no rounding slack. An output never written is still
            // NaN, which equals nothing, and so fails too.
            for (uint32_t i = 0; i < m.size; ++i)
                EXPECT_EQ(out[i], expected[i]) << c.name << (symmetric ? ", symmetric" : "") << " row " << i;
            // Two vectors at once: each exactly as alone.
            std::vector<double> second_in(m.size), first_out(m.size, unset), second_out(m.size, unset);
            for (uint32_t i = 0; i < m.size; ++i)
                second_in[i] = std::cos(0.7 * i) - 0.25;
            // The scratch has room for both vectors, two values for each row.
            std::vector<double> scratch(2 * m.size, unset);
            compressed_matrix_precondition_pair(&m, in.data(), second_in.data(), first_out.data(), second_out.data(),
                                                scratch.data());
            EXPECT_EQ(first_out, expected) << c.name << (symmetric ? ", symmetric" : "") << ", paired";
            EXPECT_EQ(second_out, reference_application(m, second_in))
                << c.name << (symmetric ? ", symmetric" : "") << ", paired";
            // The reference shares its reading of the factor with the code under test, so the
            // result is also checked against the product M.
            expect_application_inverts(m, factor_product(m), c.name);
            compressed_matrix_destroy(&m);
        }
}

// Neighbours numbered far apart, as in a mesh given in random vertex order: every row couples
// to rows about a third and two thirds of the matrix away, and to its own neighbour.
TEST_F(IncompleteFactor, ApplicationOnAScatteredNumberingIsTheSubstitutionsToTheLastBit)
{
    // The offsets are n / 3 = 10003, then 20007 to 20011 depending on i % 5, and 1. Row 0
    // therefore couples to columns 10003, 20007 and 1, and the modulo wraps the last rows round to
    // the beginning.
    const uint32_t n = 30011;
    for (bool symmetric : {false, true}) {
        SparseMatrix sparse;
        ASSERT_TRUE(sparse_matrix_init(&sparse, n, symmetric));
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t j : {(i + n / 3) % n, (i + 2 * n / 3 + i % 5) % n, (i + 1) % n})
                if (j != i) {
                    ASSERT_TRUE(sparse_matrix_add(&sparse, i, j, -0.5 - 0.01 * (j % 7)));
                }
            // The off-diagonal values lie between -0.56 and -0.5, three for each i, so a diagonal
            // of at least 9 outweighs them and the factorization meets no small pivot.
            ASSERT_TRUE(sparse_matrix_add(&sparse, i, i, 9.0 + 0.001 * (i % 11)));
        }
        CompressedMatrix m;
        ASSERT_TRUE(compressed_matrix_from_sparse(&m, &sparse));
        sparse_matrix_destroy(&sparse);
        ASSERT_TRUE(compressed_matrix_factorize(&m));
        // The rest of the test is about the scattered path, so the matrix has to be recognized as
        // such.
        EXPECT_TRUE(m.scattered);
        if (!symmetric) {
            EXPECT_EQ(m.walk_group, 2u) << "a scattered numbering reads the fewest slots";
        }
        const double unset = std::numeric_limits<double>::quiet_NaN();
        std::vector<double> in(n), second_in(n);
        for (uint32_t i = 0; i < n; ++i) {
            in[i] = std::cos(0.01 * i) - 0.25;
            second_in[i] = std::sin(0.003 * i) + 0.5;
        }
        const std::vector<double> expected = reference_application(m, in);
        const std::vector<double> second_expected = reference_application(m, second_in);
        std::vector<double> out(n, unset);
        compressed_matrix_precondition(&m, in.data(), out.data());
        // Differences are counted so that a failure prints one line, not up to 30011. A leftover
        // NaN counts as well, since NaN != x is true for every x.
        uint32_t differing = 0;
        for (uint32_t i = 0; i < n; ++i)
            differing += out[i] != expected[i];
        EXPECT_EQ(differing, 0u) << (symmetric ? "symmetric" : "unsymmetric");
        // Paired, the two vectors either apart or interleaved in the scratch.
        for (bool with_scratch : {false, true}) {
            std::vector<double> first_out(n, unset), second_out(n, unset), scratch(2 * n, unset);
            // The scratch is optional: passing null has to give the same bits as passing 2 * n
            // values.
            compressed_matrix_precondition_pair(&m, in.data(), second_in.data(), first_out.data(), second_out.data(),
                                                with_scratch ? scratch.data() : nullptr);
            uint32_t differing_paired = 0;
            for (uint32_t i = 0; i < n; ++i)
                differing_paired += (first_out[i] != expected[i]) + (second_out[i] != second_expected[i]);
            EXPECT_EQ(differing_paired, 0u) << (symmetric ? "symmetric" : "unsymmetric") << ", paired"
                                            << (with_scratch ? " through the scratch" : "");
        }

        // The product reads x as scattered; each row is still its own sum in storage order, also
        // when two products share the pass.
        if (!symmetric) {
            std::vector<double> product(n);
            compressed_matrix_multiply(&m, in.data(), product.data());
            differing = 0;
            // The sums start at zero and add the terms in storage order. The matrix is already
            // factorized here, so this also relies on the factorization leaving values untouched.
            std::vector<double> sums(n), second_sums(n);
            for (uint32_t r = 0; r < n; ++r) {
                for (uint32_t p = m.row_start[r]; p < m.row_start[r + 1]; ++p) {
                    sums[r] += m.values[p] * in[m.columns[p]];
                    second_sums[r] += m.values[p] * second_in[m.columns[p]];
                }
                differing += product[r] != sums[r];
            }
            EXPECT_EQ(differing, 0u) << "product";
            for (bool with_scratch : {false, true}) {
                std::vector<double> first_product(n, unset), second_product(n, unset), scratch(2 * n, unset);
                compressed_matrix_multiply_pair(&m, in.data(), second_in.data(), first_product.data(),
                                                second_product.data(), with_scratch ? scratch.data() : nullptr);
                uint32_t differing_paired = 0;
                for (uint32_t r = 0; r < n; ++r)
                    differing_paired += (first_product[r] != sums[r]) + (second_product[r] != second_sums[r]);
                EXPECT_EQ(differing_paired, 0u) << "paired products" << (with_scratch ? " through the scratch" : "");
            }
        }
        compressed_matrix_destroy(&m);
    }
}

// The expected factors are listed in storage order with reciprocal diagonals. In the first Crout
// case L(0,0) = 2 is stored as 0.5 and U(0,1) = 1/2; then L(1,1) = 5 - 4 * 0.5 = 3 is stored as
// 1/3, and U(1,2) = (3 - 4 * 0.5) / 3 = 1/3. In the case that drops fill, (1,2) and (2,1) have no
// slot, so L(2,2) = 7 - 3 * 3 = -2 is stored as -0.5.
TEST_F(IncompleteFactor, MatchesHandComputedFactors)
{
    struct {
        const char *name;
        bool symmetric;
        Dense a;
        std::vector<double> factor;
    } cases[] = {
        {"Cholesky, no fill to drop", true, {{4, 2, 2}, {2, 5, 3}, {2, 3, 6}}, {0.5, 1, 0.5, 1, 1, 0.5}},
        {"Cholesky drops the fill at (2,1)", true, {{4, 2, 2}, {2, 5, 0}, {2, 0, 6}},
         {0.5, 1, 0.5, 1, 1 / std::sqrt(5.0)}},
        {"Crout, no fill to drop", false, {{2, 1, 1}, {4, 5, 3}, {2, 7, 9}},
         {0.5, 0.5, 0.5, 4, 1.0 / 3, 1.0 / 3, 2, 6, 1.0 / 6}},
        {"Crout drops the fill at (1,2) and (2,1)", false, {{2, 4, 6}, {1, 5, 0}, {3, 0, 7}},
         {0.5, 2, 3, 1, 1.0 / 3, 3, -0.5}},
    };
    for (const auto &c : cases) {
        CompressedMatrix m = from_dense(c.a, c.symmetric);
        ASSERT_TRUE(compressed_matrix_factorize(&m)) << c.name;
        // The size has to match before the loop may index both arrays. The Cholesky case with a
        // hole at (2,1) has five elements, not six.
        ASSERT_EQ(m.factor_count, c.factor.size()) << c.name;
        for (size_t p = 0; p < c.factor.size(); ++p)
            EXPECT_DOUBLE_EQ(m.factor[p], c.factor[p]) << c.name << " position " << p;
        expect_application_inverts(m, factor_product(m), c.name);
        compressed_matrix_destroy(&m);
    }
}

// Zero fill-in reproduces the matrix exactly on its own pattern, for both kinds, on the grid
// operators the parameterizer produces.
TEST_F(IncompleteFactor, FactorProductEqualsTheMatrixOnItsPattern)
{
    for (const GridMatrixCase &c : kGridMatrixCases) {
        GridSystem system = make_grid_system(c.kind, 6, 5);
        CompressedMatrix m;
        ASSERT_TRUE(grid_compressed_matrix(system, c.symmetric, &m));
        // The values are copied before factorizing, to show that the factorization writes only to
        // its own array and the matrix can still be multiplied with.
        const std::vector<double> values(m.values, m.values + m.nonzeros);
        ASSERT_TRUE(compressed_matrix_factorize(&m));
        EXPECT_EQ(std::vector<double>(m.values, m.values + m.nonzeros), values);
        const Dense M = factor_product(m);
        // Only positions of the matrix itself are compared. Elsewhere M may hold the fill that was
        // dropped, which differs from the matrix's zero. M is full in the symmetric case too, so
        // elements of either triangle can be looked up directly.
        for (size_t k = 0; k < system.values.size(); ++k)
            EXPECT_NEAR(M[system.rows[k]][system.columns[k]], system.values[k], 1e-12)
                << "symmetric " << c.symmetric << " element " << system.rows[k] << "," << system.columns[k];
        expect_application_inverts(m, M, c.symmetric ? "grid, Cholesky" : "grid, Crout");
        compressed_matrix_destroy(&m);
    }
}

TEST_F(IncompleteFactor, DiagonalAndOneByOneMatricesDivideByTheDiagonal)
{
    struct {
        Dense a;
        std::vector<double> in, out;
    } cases[] = {{{{4, 0, 0}, {0, 9, 0}, {0, 0, 2}}, {8, 27, 1}, {2, 3, 0.5}}, {{{4}}, {3}, {0.75}}};
    for (const auto &c : cases)
        for (bool symmetric : {true, false}) {
            CompressedMatrix m = from_dense(c.a, symmetric);
            ASSERT_TRUE(compressed_matrix_factorize(&m));
            // Each row has a single element, so position r in the factor is the diagonal of row r.
            // Cholesky applies its reciprocal root twice: for d = 9, 27 becomes 9 and then 3.
            // Crout multiplies once by 1/9 and also gets 3.
            for (uint32_t r = 0; r < m.size; ++r) {
                const double d = c.a[r][r];
                EXPECT_DOUBLE_EQ(m.factor[r], symmetric ? 1 / std::sqrt(d) : 1 / d);
            }
            std::vector<double> out(m.size);
            compressed_matrix_precondition(&m, c.in.data(), out.data());
            for (uint32_t r = 0; r < m.size; ++r)
                EXPECT_DOUBLE_EQ(out[r], c.out[r]) << "symmetric " << symmetric << " row " << r;
            compressed_matrix_destroy(&m);
        }
}

// Eliminating a tridiagonal matrix creates no element outside its three diagonals, so nothing is
// dropped and the incomplete factor is the complete one.
TEST_F(IncompleteFactor, TridiagonalFactorIsExactSoOneApplicationSolves)
{
    const uint32_t n = 9;
    for (bool symmetric : {true, false}) {
        Dense a(n, std::vector<double>(n, 0.0));
        for (uint32_t i = 0; i < n; ++i) {
            a[i][i] = 3.0 + 0.1 * i;
            if (i > 0)
                a[i][i - 1] = -1.0 - 0.05 * i;
            // The symmetric value has to equal its mirror: a[2][3] and a[3][2] are both -1.15. The
            // unsymmetric run uses a constant -0.5 above the diagonal.
            if (i + 1 < n)
                a[i][i + 1] = symmetric ? -1.0 - 0.05 * (i + 1) : -0.5;
        }
        CompressedMatrix m = from_dense(a, symmetric);
        ASSERT_TRUE(compressed_matrix_factorize(&m));
        std::vector<double> b(n), x(n), ax(n);
        for (uint32_t i = 0; i < n; ++i)
            b[i] = i + 1.0;
        compressed_matrix_precondition(&m, b.data(), x.data());
        compressed_matrix_multiply(&m, x.data(), ax.data());
        for (uint32_t i = 0; i < n; ++i)
            EXPECT_NEAR(ax[i], b[i], 1e-12) << "symmetric " << symmetric << " row " << i;
        compressed_matrix_destroy(&m);
    }
}

TEST_F(IncompleteFactor, RefactorizingReusesTheBufferWhileTheElementCountHolds)
{
    GridSystem system = make_grid_system(GridOperator::mean_value_like, 5, 4);
    CompressedMatrix m;
    ASSERT_TRUE(grid_compressed_matrix(system, false, &m));
    ASSERT_TRUE(compressed_matrix_factorize(&m));
    double *buffer = m.factor;
    // The second factorization writes into the same buffer, so its first contents have to be
    // copied out for comparison.
    const std::vector<double> first(m.factor, m.factor + m.nonzeros);
    ASSERT_TRUE(compressed_matrix_factorize(&m));
    EXPECT_EQ(m.factor, buffer);
    EXPECT_EQ(std::vector<double>(m.factor, m.factor + m.nonzeros), first);

    // No allocation is needed for the reuse, so it succeeds even with the heap failing.
    heap_fail_after(0);
    EXPECT_TRUE(compressed_matrix_factorize(&m));
    heap_fail_reset();

    // A matrix with another element count replaces a stale buffer by one of its own size.
    GridSystem larger = make_grid_system(GridOperator::mean_value_like, 5, 5);
    CompressedMatrix other, fresh;
    ASSERT_TRUE(grid_compressed_matrix(larger, false, &other));
    ASSERT_TRUE(grid_compressed_matrix(larger, false, &fresh));
    ASSERT_NE(other.nonzeros, m.nonzeros);
    // The buffer moves together with its count, and m lets go of both. Otherwise two matrices
    // would own one buffer and it would be released twice.
    other.factor = m.factor;
    other.factor_count = m.factor_count;
    m.factor = nullptr;
    m.factor_count = 0;
    ASSERT_TRUE(compressed_matrix_factorize(&other));
    ASSERT_TRUE(compressed_matrix_factorize(&fresh));
    EXPECT_EQ(other.factor_count, other.nonzeros);
    EXPECT_EQ(std::vector<double>(other.factor, other.factor + other.nonzeros),
              std::vector<double>(fresh.factor, fresh.factor + fresh.nonzeros));
    compressed_matrix_destroy(&fresh);
    compressed_matrix_destroy(&other);
    compressed_matrix_destroy(&m);
}

// from_dense stores no zeros, so the zeros on these diagonals become missing elements. A row can
// lack its diagonal by ending before it or by jumping over it: row 1 of the second case has
// columns 0 and 2 only.
TEST_F(IncompleteFactor, MatrixWithoutADiagonalIsRejected)
{
    struct {
        const char *name;
        bool symmetric;
        Dense a;
    } cases[] = {{"symmetric row ends below its diagonal", true, {{1, 0}, {2, 0}}},
                 {"unsymmetric row skips its diagonal", false, {{1, 2, 0}, {3, 0, 4}, {0, 0, 1}}},
                 {"unsymmetric last row has only lower elements", false, {{1, 0}, {2, 0}}}};
    for (const auto &c : cases) {
        CompressedMatrix m = from_dense(c.a, c.symmetric);
        EXPECT_FALSE(compressed_matrix_factorize(&m)) << c.name;
        // A rejected matrix keeps no half-built factor, and it can still be destroyed.
        EXPECT_EQ(m.factor, nullptr) << c.name;
        compressed_matrix_destroy(&m);
    }
}

// An unsymmetric factor takes more than one allocation; whichever fails, none is kept.
TEST_F(IncompleteFactor, AllocationFailureLeavesNoFactorAndApplicationCopies)
{
    // The second field is the number of allocations that succeed before one fails. The unsymmetric
    // rows let the first, second and third allocation fail in turn, so each cleanup path is
    // reached.
    struct {
        bool symmetric;
        long successes;
    } cases[] = {{true, 0}, {false, 0}, {false, 1}, {false, 2}};
    for (const auto &c : cases) {
        CompressedMatrix m = from_dense({{4, 1}, {1, 3}}, c.symmetric);
        heap_fail_after(c.successes);
        EXPECT_FALSE(compressed_matrix_factorize(&m)) << c.symmetric << ", " << c.successes;
        heap_fail_reset();
        EXPECT_EQ(m.factor, nullptr);
        EXPECT_EQ(m.factor_count, 0u);
        const double in[2] = {5, -7};
        double out[2] = {0, 0};
        // With no factor the preconditioner acts as the identity, so a failed factorization costs
        // convergence speed and not correctness.
        compressed_matrix_precondition(&m, in, out);
        EXPECT_EQ(out[0], 5);
        EXPECT_EQ(out[1], -7);
        // The same matrix can be factorized after the failure. A full 2x2 matrix drops no fill, so
        // one application solves the system: the answer is (2, -3), since 4 * 2 - 3 = 5 and 2 - 3
        // * 3 = -7.
        EXPECT_TRUE(compressed_matrix_factorize(&m));
        compressed_matrix_precondition(&m, in, out);
        EXPECT_DOUBLE_EQ(4 * out[0] + out[1], 5);
        EXPECT_DOUBLE_EQ(out[0] + 3 * out[1], -7);
        compressed_matrix_destroy(&m);
    }
}
