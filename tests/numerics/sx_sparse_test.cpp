/*
 * Checks how a sparse matrix is assembled row by row, turned into compressed rows and multiplied
 * by a vector. Elements enter through set, which overwrites, or add, which accumulates; the tests
 * then read the rows and compressed arrays directly, so they pin down the layout as well as the
 * values. Running out of memory is simulated by heap_fail_after, whose argument is the number of
 * allocations that still succeed, and heap_fail_reset must follow before a later step may allocate
 * again.
 */
#include "sx_sparse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/grid_systems.h"
#include "support/pool_fixture.h"
#include "sx_memory.h"

namespace {

using SparseAssembly = PoolFixture;
using CompressedForm = PoolFixture;

// The stored (column, value) pairs of a row.
std::vector<std::pair<uint32_t, double>> row_entries(const SparseMatrix &matrix, uint32_t r)
{
    // The entries are copied in stored order and not sorted, so comparing the result with a list
    // also checks that the row is ascending by column.
    std::vector<std::pair<uint32_t, double>> entries;
    for (uint32_t k = 0; k < matrix.rows[r].count; ++k)
        entries.emplace_back(matrix.rows[r].entries[k].column, matrix.rows[r].entries[k].value);
    return entries;
}

using Entries = std::vector<std::pair<uint32_t, double>>;

} // namespace

TEST_F(SparseAssembly, AddCreatesAbsentElementThenAccumulates)
{
    SparseMatrix m;
    ASSERT_TRUE(sparse_matrix_init(&m, 3, false));
    EXPECT_TRUE(sparse_matrix_add(&m, 1, 2, 1.5));
    EXPECT_EQ(row_entries(m, 1), (Entries{{2, 1.5}}));
    EXPECT_TRUE(sparse_matrix_add(&m, 1, 2, 2.0));
    EXPECT_TRUE(sparse_matrix_add(&m, 1, 0, -1.0));
    // Column 2 holds 1.5 + 2.0 = 3.5, and column 0 comes first although it was added last.
    EXPECT_EQ(row_entries(m, 1), (Entries{{0, -1.0}, {2, 3.5}}));
    // Non-symmetric storage keeps (2, 1) apart from (1, 2).
    EXPECT_TRUE(sparse_matrix_set(&m, 2, 1, 4.0));
    EXPECT_EQ(row_entries(m, 2), (Entries{{1, 4.0}}));
    EXPECT_EQ(m.rows[0].count, 0u);
    sparse_matrix_destroy(&m);
    EXPECT_EQ(m.rows, nullptr);
    EXPECT_EQ(m.size, 0u);
}

TEST_F(SparseAssembly, SymmetricMirrorsShareOneLowerElement)
{
    SparseMatrix m;
    ASSERT_TRUE(sparse_matrix_init(&m, 4, true));
    EXPECT_TRUE(sparse_matrix_set(&m, 1, 3, 2.0));
    // In symmetric storage (1, 3) and (3, 1) are the same element, kept in row 3. This set
    // therefore replaces the 2.0 with 5.0, and row 1 stays empty.
    EXPECT_TRUE(sparse_matrix_set(&m, 3, 1, 5.0));
    EXPECT_EQ(row_entries(m, 3), (Entries{{1, 5.0}}));
    EXPECT_EQ(m.rows[1].count, 0u);

    EXPECT_TRUE(sparse_matrix_add(&m, 0, 2, 1.0));
    EXPECT_TRUE(sparse_matrix_add(&m, 2, 0, 2.5));
    // The adds through both mirrored positions accumulate in one element: 1.0 + 2.5 = 3.5.
    EXPECT_EQ(row_entries(m, 2), (Entries{{0, 3.5}}));
    EXPECT_EQ(m.rows[0].count, 0u);
    sparse_matrix_destroy(&m);
}

TEST_F(SparseAssembly, RowGrowsFromFourToEightToSixteen)
{
    SparseMatrix m;
    ASSERT_TRUE(sparse_matrix_init(&m, 20, false));
    // Indexed by the column just stored: the fifth element (k = 4) finds 4 entries full and
    // doubles them to 8, the ninth (k = 8) doubles 8 to 16.
    const uint32_t expected_capacity[] = {4, 4, 4, 4, 8, 8, 8, 8, 16, 16};
    for (uint32_t k = 0; k < 10; ++k) {
        ASSERT_TRUE(sparse_matrix_set(&m, 0, k, k));
        EXPECT_EQ(m.rows[0].capacity, expected_capacity[k]) << "after element " << k + 1;
        EXPECT_EQ(m.rows[0].count, k + 1);
    }
    sparse_matrix_destroy(&m);
}

TEST_F(SparseAssembly, ElementsInsertedInAnyOrderComeOutAscending)
{
    SparseMatrix m;
    ASSERT_TRUE(sparse_matrix_init(&m, 10, false));
    // Runs from 9 down to 0; the test before the decrement ends the loop although the unsigned
    // counter can't go negative. Each element is inserted in front of all earlier ones.
    for (uint32_t c = 10; c-- > 0;)
        ASSERT_TRUE(sparse_matrix_set(&m, 4, c, c + 0.5));
    for (uint32_t c : {7u, 2u, 9u, 0u, 5u})
        ASSERT_TRUE(sparse_matrix_add(&m, 6, c, 1.0));
    Entries descending, shuffled;
    for (uint32_t c = 0; c < 10; ++c)
        descending.emplace_back(c, c + 0.5);
    for (uint32_t c : {0u, 2u, 5u, 7u, 9u})
        shuffled.emplace_back(c, 1.0);
    EXPECT_EQ(row_entries(m, 4), descending);
    EXPECT_EQ(row_entries(m, 6), shuffled);
    sparse_matrix_destroy(&m);
}

TEST_F(SparseAssembly, OutOfRangeIndexIsRejectedWithoutChange)
{
    SparseMatrix m;
    ASSERT_TRUE(sparse_matrix_init(&m, 3, true));
    EXPECT_FALSE(sparse_matrix_add(&m, 3, 0, 1.0));
    // Row 0 exists, but symmetric storage would put (0, 3) into row 3, past the end, so the column
    // has to be held against the size too.
    EXPECT_FALSE(sparse_matrix_set(&m, 0, 3, 1.0));
    EXPECT_FALSE(sparse_matrix_set(&m, 7, 9, 1.0));
    for (uint32_t r = 0; r < 3; ++r)
        EXPECT_EQ(m.rows[r].count, 0u);
    sparse_matrix_destroy(&m);
}

TEST_F(SparseAssembly, FailedAllocationIsReportedAndLeavesTheRowIntact)
{
    SparseMatrix m;
    heap_fail_after(0);
    EXPECT_FALSE(sparse_matrix_init(&m, 5, false));
    // The null rows show that a failed init leaves no storage behind, and the same record is
    // initialized again below.
    EXPECT_EQ(m.rows, nullptr);
    heap_fail_reset();

    ASSERT_TRUE(sparse_matrix_init(&m, 5, false));
    // Fills the row to its first capacity of 4, so that the next new column can't be stored
    // without an allocation.
    for (uint32_t c = 0; c < 4; ++c)
        ASSERT_TRUE(sparse_matrix_set(&m, 2, c, c));
    heap_fail_after(0);
    EXPECT_FALSE(sparse_matrix_set(&m, 2, 4, 9.0));  // needs the growth to 8
    EXPECT_FALSE(sparse_matrix_add(&m, 3, 0, 9.0));  // needs the first 4 entries
    EXPECT_TRUE(sparse_matrix_add(&m, 2, 1, 10.0));  // existing element: no allocation
    heap_fail_reset();
    EXPECT_EQ(row_entries(m, 2), (Entries{{0, 0.0}, {1, 11.0}, {2, 2.0}, {3, 3.0}}));
    EXPECT_EQ(m.rows[2].capacity, 4u);
    EXPECT_EQ(m.rows[3].count, 0u);
    // The set that failed before succeeds once memory is back, so a failed growth does not block
    // the row for good.
    EXPECT_TRUE(sparse_matrix_set(&m, 2, 4, 9.0));
    EXPECT_EQ(m.rows[2].count, 5u);
    sparse_matrix_destroy(&m);
}

// Rows assembled in a reserved block take no allocation up to its width; a wider row moves to
// a block of its own with its elements, and a failed move leaves it as it was.
TEST_F(SparseAssembly, ReservedRowsGrowOutOfTheBlockWithTheirElements)
{
    SparseMatrix m;
    ASSERT_TRUE(sparse_matrix_init(&m, 6, false));
    ASSERT_TRUE(sparse_matrix_reserve(&m, 3));
    // A second reservation is refused even though no row holds an element yet.
    EXPECT_FALSE(sparse_matrix_reserve(&m, 3));
    // From here every allocation fails, so the 18 adds below succeed only if they stay inside the
    // reserved block.
    heap_fail_after(0);
    // Row r receives columns r + 2, r + 1 and r, wrapped at 6, in that order. Row 4 gets column 0
    // with 7.0, column 5 with 6.0 and column 4 with 5.0, which is stored as 0, 4, 5.
    for (uint32_t r = 0; r < 6; ++r)
        for (uint32_t c = 3; c-- > 0;)
            ASSERT_TRUE(sparse_matrix_add(&m, r, (r + c) % 6, 1.0 + r + c)) << r << " " << c;
    EXPECT_FALSE(sparse_matrix_set(&m, 4, 3, 7.0));
    heap_fail_reset();
    EXPECT_EQ(row_entries(m, 4), (Entries{{0, 7.0}, {4, 5.0}, {5, 6.0}}));
    EXPECT_EQ(m.rows[4].capacity, 3u);

    ASSERT_TRUE(sparse_matrix_set(&m, 4, 3, 7.5));
    ASSERT_TRUE(sparse_matrix_add(&m, 4, 0, 1.0));
    EXPECT_EQ(row_entries(m, 4), (Entries{{0, 8.0}, {3, 7.5}, {4, 5.0}, {5, 6.0}}));
    // Growth doubles the reserved width of 3, so the capacities here are 3 and 6 instead of the 4,
    // 8, 16 of unreserved rows.
    EXPECT_EQ(m.rows[4].capacity, 6u);
    // The neighbouring rows keep their places in the block.
    EXPECT_EQ(row_entries(m, 3), (Entries{{3, 4.0}, {4, 5.0}, {5, 6.0}}));
    EXPECT_EQ(row_entries(m, 5), (Entries{{0, 7.0}, {1, 8.0}, {5, 6.0}}));
    for (uint32_t c = 1; c < 3; ++c)
        ASSERT_TRUE(sparse_matrix_add(&m, 4, c, -1.0));
    EXPECT_EQ(m.rows[4].count, 6u);
    ASSERT_TRUE(sparse_matrix_add(&m, 2, 0, 1.0));
    EXPECT_EQ(m.rows[2].capacity, 6u);
    // At this point rows 2 and 4 have blocks of their own while the others still lie in the
    // reserved one, so destroy has to handle both kinds.
    sparse_matrix_destroy(&m);
    EXPECT_EQ(m.reserved, nullptr);
}

TEST_F(SparseAssembly, ReserveRefusesARowThatHasElementsAndKeepsTheMatrixWithoutMemory)
{
    SparseMatrix m;
    ASSERT_TRUE(sparse_matrix_init(&m, 4, true));
    heap_fail_after(0);
    EXPECT_FALSE(sparse_matrix_reserve(&m, 4));
    heap_fail_reset();
    EXPECT_EQ(m.reserved, nullptr);
    ASSERT_TRUE(sparse_matrix_set(&m, 2, 1, 3.0));
    // Memory is available this time; the single element in row 2 is what makes the reservation
    // fail.
    EXPECT_FALSE(sparse_matrix_reserve(&m, 4));
    EXPECT_EQ(m.reserved, nullptr);
    EXPECT_EQ(row_entries(m, 2), (Entries{{1, 3.0}}));
    sparse_matrix_destroy(&m);
}

TEST_F(CompressedForm, ConversionCopiesRowsInOrderAndKeepsTheSource)
{
    SparseMatrix m;
    ASSERT_TRUE(sparse_matrix_init(&m, 3, false));
    sparse_matrix_set(&m, 0, 2, 3.0);
    sparse_matrix_set(&m, 0, 0, 1.0);
    sparse_matrix_set(&m, 2, 1, 5.0);
    sparse_matrix_set(&m, 2, 2, 6.0);
    CompressedMatrix c;
    ASSERT_TRUE(compressed_matrix_from_sparse(&c, &m));
    EXPECT_EQ(c.size, 3u);
    EXPECT_FALSE(c.symmetric);
    EXPECT_EQ(c.factor, nullptr);
    ASSERT_EQ(c.nonzeros, 4u);
    EXPECT_EQ(std::vector<double>(c.values, c.values + 4), (std::vector<double>{1, 3, 5, 6}));
    EXPECT_EQ(std::vector<uint32_t>(c.columns, c.columns + 4), (std::vector<uint32_t>{0, 2, 1, 2}));
    // Row r occupies the positions from row_start[r] up to row_start[r + 1], so there is one more
    // start than rows. The empty row 1 shows as the repeated 2, and the last start equals the
    // element count 4.
    EXPECT_EQ(std::vector<uint32_t>(c.row_start, c.row_start + 4), (std::vector<uint32_t>{0, 2, 2, 4}));
    EXPECT_EQ(m.rows[0].count, 2u);
    EXPECT_EQ(m.rows[2].count, 2u);
    compressed_matrix_destroy(&c);
    EXPECT_EQ(c.values, nullptr);
    EXPECT_EQ(c.nonzeros, 0u);
    sparse_matrix_destroy(&m);
}

TEST_F(CompressedForm, MatrixWithOnlyEmptyRowsConvertsToNoElements)
{
    SparseMatrix m;
    ASSERT_TRUE(sparse_matrix_init(&m, 4, true));
    CompressedMatrix c;
    ASSERT_TRUE(compressed_matrix_from_sparse(&c, &m));
    EXPECT_EQ(c.nonzeros, 0u);
    EXPECT_TRUE(c.symmetric);
    EXPECT_EQ(std::vector<uint32_t>(c.row_start, c.row_start + 5), (std::vector<uint32_t>(5, 0)));
    compressed_matrix_destroy(&c);
    sparse_matrix_destroy(&m);
}

TEST_F(CompressedForm, ConversionFailureAtEachAllocationLeavesAZeroRecord)
{
    GridSystem system = make_grid_system(GridOperator::laplacian, 4, 3);
    SparseMatrix m;
    ASSERT_TRUE(sparse_matrix_init(&m, system.size, false));
    for (size_t k = 0; k < system.values.size(); ++k)
        ASSERT_TRUE(sparse_matrix_set(&m, system.rows[k], system.columns[k], system.values[k]));
    // Allowing 0, 1 or 2 allocations makes the first, second or third one fail. The record is
    // declared without values, so the nulls checked below must have been written by the failing
    // conversion itself.
    for (long successes = 0; successes < 3; ++successes) {
        CompressedMatrix c;
        heap_fail_after(successes);
        EXPECT_FALSE(compressed_matrix_from_sparse(&c, &m)) << successes;
        heap_fail_reset();
        EXPECT_EQ(c.values, nullptr);
        EXPECT_EQ(c.columns, nullptr);
        EXPECT_EQ(c.row_start, nullptr);
        EXPECT_EQ(c.nonzeros, 0u);
    }
    CompressedMatrix c;
    EXPECT_TRUE(compressed_matrix_from_sparse(&c, &m));
    EXPECT_EQ(c.nonzeros, system.values.size());
    compressed_matrix_destroy(&c);
    sparse_matrix_destroy(&m);
}

// Both storage forms multiply like the full matrix; the symmetric product writes every y[r]
// before adding to it, so whatever y held before does not matter.
TEST_F(CompressedForm, ProductMatchesTheFullMatrixWhateverTheOutputHeld)
{
    for (const GridMatrixCase &c : kGridMatrixCases) {
        GridSystem system = make_grid_system(c.kind, 7, 5);
        CompressedMatrix a;
        ASSERT_TRUE(grid_compressed_matrix(system, c.symmetric, &a));
        std::vector<double> x(system.size), expected(system.size, 0.0);
        for (uint32_t i = 0; i < system.size; ++i)
            x[i] = std::sin(1.0 + i);
        for (size_t k = 0; k < system.values.size(); ++k)
            expected[system.rows[k]] += system.values[k] * x[system.columns[k]];

        // NaN survives any addition and 1e300 swallows small terms, so an output element that is
        // added to before being written can't match the zeroed run.
        std::vector<double> zeroed(system.size, 0.0), garbage(system.size);
        for (uint32_t i = 0; i < system.size; ++i)
            garbage[i] = i % 2 ? std::numeric_limits<double>::quiet_NaN() : 1e300;
        compressed_matrix_multiply(&a, x.data(), zeroed.data());
        compressed_matrix_multiply(&a, x.data(), garbage.data());
        for (uint32_t i = 0; i < system.size; ++i) {
            EXPECT_NEAR(zeroed[i], expected[i], 1e-12) << "symmetric " << c.symmetric << " row " << i;
            // Both runs do the same arithmetic, so they must agree exactly; the reference above
            // sums in another order and needs a tolerance.
            EXPECT_EQ(garbage[i], zeroed[i]) << "symmetric " << c.symmetric << " row " << i;
        }
        compressed_matrix_destroy(&a);
    }
}

// The unsymmetric product sums each row alone in storage order, to the last bit, whatever the
// row count (odd or even) and however unequal the rows, empty ones included.
TEST_F(CompressedForm, UnsymmetricProductSumsEachRowInStorageOrder)
{
    for (uint32_t n : {1u, 2u, 5u, 8u, 13u}) {
        SparseMatrix m;
        ASSERT_TRUE(sparse_matrix_init(&m, n, false));
        // Makes rows of very different lengths. Row 0 keeps the even columns and row 9, present
        // for n = 13, keeps all of them. Rows 3 and 8 are excluded by the second condition, and
        // rows 1 and 5 are empty because 3 divides neither 7 + 3j nor 35 + 3j.
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j)
                if ((i * 7 + j * 3) % (i % 4 + 2) == 0 && i % 5 != 3) {
                    ASSERT_TRUE(sparse_matrix_set(&m, i, j, 1.0 / (1.0 + i + 2.0 * j) - 0.1 * j));
                }
        CompressedMatrix a;
        ASSERT_TRUE(compressed_matrix_from_sparse(&a, &m));
        // Starting from NaN shows that empty rows are written as well: they must come out as 0,
        // and NaN compares unequal to everything.
        std::vector<double> x(n), y(n, std::numeric_limits<double>::quiet_NaN());
        for (uint32_t i = 0; i < n; ++i)
            x[i] = std::sin(0.3 + 1.7 * i) * 1e3;
        compressed_matrix_multiply(&a, x.data(), y.data());
        for (uint32_t r = 0; r < n; ++r) {
            double sum = 0.0;
            for (uint32_t k = a.row_start[r]; k < a.row_start[r + 1]; ++k)
                sum += a.values[k] * x[a.columns[k]];
            // The comparison is exact on purpose, since adding a row's terms in another order
            // could change the last bits.
            EXPECT_EQ(y[r], sum) << "n " << n << " row " << r;
        }
        compressed_matrix_destroy(&a);
        sparse_matrix_destroy(&m);
    }
}
