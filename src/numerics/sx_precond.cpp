#include "sx_precond.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "sx_memory.h"

namespace {

constexpr size_t kNumericAlignment = 8;

// Position of row r's diagonal: the first position whose column is >= r. The end of the row when
// every column is below r.
inline uint32_t diagonal_position(const uint32_t *columns, uint32_t begin, uint32_t end, uint32_t r)
{
    uint32_t p = begin;
    while (p < end && columns[p] < r)
        ++p;
    return p;
}

// Every row stores its diagonal, as the last element of a symmetric row.
bool has_all_diagonals(const CompressedMatrix *matrix)
{
    const uint32_t *columns = matrix->columns;
    const uint32_t *row_start = matrix->row_start;
    for (uint32_t r = 0; r < matrix->size; ++r) {
        const uint32_t begin = row_start[r], end = row_start[r + 1];
        if (matrix->symmetric) {
            if (begin == end || columns[end - 1] != r)
                return false;
        } else {
            uint32_t p = diagonal_position(columns, begin, end, r);
            if (p == end || columns[p] != r)
                return false;
        }
    }
    return true;
}

void factorize_cholesky(const CompressedMatrix *matrix, double *f)
{
    const double *a = matrix->values;
    const uint32_t *columns = matrix->columns;
    const uint32_t *row_start = matrix->row_start;
    for (uint32_t r = 0; r < matrix->size; ++r) {
        const uint32_t begin = row_start[r], diagonal = row_start[r + 1] - 1;
        double squares = 0.0;
        for (uint32_t p = begin; p < diagonal; ++p) {
            const uint32_t c = columns[p];
            // Both rows ascend: walk row c up to its diagonal in step with row r before p.
            const uint32_t c_diagonal = row_start[c + 1] - 1;
            double sum = 0.0;
            for (uint32_t q = begin, t = row_start[c]; q < p && t < c_diagonal;) {
                if (columns[q] == columns[t])
                    sum += f[q++] * f[t++];
                else if (columns[q] < columns[t])
                    ++q;
                else
                    ++t;
            }
            f[p] = (a[p] - sum) * f[c_diagonal];
            squares += f[p] * f[p];
        }
        f[diagonal] = 1.0 / std::sqrt(a[diagonal] - squares);
    }
}

// Sum of L_rk * U_kb over the positions q in [begin, limit) of row r (column k), for the rows k
// that store column b; each row k is searched from its start.
double crout_sum(const CompressedMatrix *matrix, const double *f, uint32_t begin, uint32_t limit, uint32_t b)
{
    const uint32_t *columns = matrix->columns;
    const uint32_t *row_start = matrix->row_start;
    double sum = 0.0;
    for (uint32_t q = begin; q < limit; ++q) {
        const uint32_t k = columns[q];
        for (uint32_t t = row_start[k], end = row_start[k + 1]; t < end && columns[t] <= b; ++t)
            if (columns[t] == b) {
                sum += f[q] * f[t];
                break;
            }
    }
    return sum;
}

void factorize_crout(const CompressedMatrix *matrix, double *f)
{
    const double *a = matrix->values;
    const uint32_t *columns = matrix->columns;
    const uint32_t *row_start = matrix->row_start;
    for (uint32_t r = 0; r < matrix->size; ++r) {
        const uint32_t begin = row_start[r], end = row_start[r + 1];
        const uint32_t diagonal = diagonal_position(columns, begin, end, r);
        for (uint32_t p = begin; p < end; ++p) {
            const uint32_t b = columns[p];
            if (b < r) {
                f[p] = a[p] - crout_sum(matrix, f, begin, p, b);
            } else if (b == r) {
                f[p] = 1.0 / (a[p] - crout_sum(matrix, f, begin, diagonal, b));
            } else {
                f[p] = (a[p] - crout_sum(matrix, f, begin, diagonal, b)) * f[diagonal];
            }
        }
    }
}

// How many walk slots ahead a substitution over a scattered numbering fetches the value it will
// need. The walk ends in that many spare slots, so the fetch needs no bound.
constexpr uint32_t kGatherAhead = 64;

// The group sizes the substitutions are compiled for. A factor takes the smallest that holds
// four fifths of its rows in one group, so that the branch on a row's group count mostly goes one
// way; the largest holds the rest in several.
constexpr uint32_t kGroupSizes[] = {2, 3, 4};

// Row r's stored elements: the diagonal's position, and the positions of its other lower and
// upper elements, those next to the diagonal (columns r-1 and r+1) left out.
struct RowSplit {
    uint32_t lower_begin, lower_end;  // ascending
    bool has_previous;                // column r-1 at lower_end
    uint32_t diagonal;
    bool has_next;  // column r+1 at diagonal + 1
    uint32_t upper_begin, upper_end;
};

RowSplit split_row(const CompressedMatrix *matrix, uint32_t r)
{
    const uint32_t *columns = matrix->columns;
    const uint32_t begin = matrix->row_start[r], end = matrix->row_start[r + 1];
    RowSplit row;
    row.diagonal = diagonal_position(columns, begin, end, r);
    row.has_previous = row.diagonal > begin && columns[row.diagonal - 1] + 1 == r;
    row.has_next = row.diagonal + 1 < end && columns[row.diagonal + 1] == r + 1;
    row.lower_begin = begin;
    row.lower_end = row.diagonal - row.has_previous;
    row.upper_begin = row.diagonal + 1 + row.has_next;
    row.upper_end = end;
    return row;
}

uint32_t group_count(uint32_t elements, uint32_t group) { return elements == 0 ? 1 : (elements + group - 1) / group; }

// How an unsymmetric matrix's pattern is walked: the group size and the number of walk slots.
// A scattered numbering waits on its gathers more than on its branches, and takes the smallest
// group, which reads the fewest slots.
struct WalkShape {
    uint32_t group;
    uint64_t count;
};

WalkShape walk_shape(const CompressedMatrix *matrix)
{
    constexpr size_t kSizes = std::size(kGroupSizes);
    // Per group size: rows (each pass counted apart) held in one group, and the walk's slots.
    uint64_t rows_in_one[kSizes] = {}, slots[kSizes] = {};
    for (uint32_t r = 0; r < matrix->size; ++r) {
        const RowSplit row = split_row(matrix, r);
        for (size_t s = 0; s < kSizes; ++s) {
            slots[s] += 3;
            for (uint32_t others : {row.lower_end - row.lower_begin, row.upper_end - row.upper_begin}) {
                const uint32_t groups = group_count(others, kGroupSizes[s]);
                rows_in_one[s] += groups == 1;
                slots[s] += uint64_t{kGroupSizes[s]} * groups;
            }
        }
    }
    size_t chosen = 0;
    while (chosen + 1 < kSizes && !matrix->scattered && 5 * rows_in_one[chosen] < 4 * 2 * uint64_t{matrix->size})
        ++chosen;
    return WalkShape{kGroupSizes[chosen], slots[chosen] + kGatherAhead};
}

// Appends one row to the walk: its head, its other elements from the factor at the positions
// first, first + step, ... (count of them), and zero values padding the last group. A padding
// slot adds 0 * out[pad_column], which leaves the sum as it was (a sum that starts at +0 never
// becomes -0) as long as that value is finite, so the column must be computed by the time the
// row is: one of the row's own columns if it has any. Only a solve that has already broken down
// can have a non-finite value there, which then spreads to the padded row as well.
void put_walk_row(const double *f, const uint32_t *columns, uint32_t first, int step, uint32_t count, double next_to_diagonal,
                  uint32_t pad_column, uint32_t group, uint32_t *&column, double *&value)
{
    const uint32_t groups = group_count(count, group);
    *column++ = groups;
    *value++ = next_to_diagonal;
    if (count > 0)
        pad_column = columns[first];
    for (uint32_t k = 0; k < groups * group; ++k) {
        const bool element = k < count;
        const uint32_t p = step > 0 ? first + k : first - k;
        *column++ = element ? columns[p] : pad_column;
        *value++ = element ? f[p] : 0.0;
    }
}

// Copies an unsymmetric factor into its walk buffers (see CompressedMatrix).
void fill_walk(CompressedMatrix *matrix)
{
    const double *f = matrix->factor;
    const uint32_t *columns = matrix->columns;
    const uint32_t group = matrix->walk_group;
    uint32_t *column = matrix->walk_columns;
    double *value = matrix->walk_values;
    // Forward row 0 skips its padding; every later row may read out[0].
    for (uint32_t r = 0; r < matrix->size; ++r) {
        const RowSplit row = split_row(matrix, r);
        put_walk_row(f, columns, row.lower_begin, 1, row.lower_end - row.lower_begin,
                     row.has_previous ? f[row.lower_end] : 0.0, 0, group, column, value);
        *column++ = 0;
        *value++ = f[row.diagonal];
    }
    // Backward, every out[c] is computed already; the row's own is at hand.
    for (uint32_t r = matrix->size; r-- > 0;) {
        const RowSplit row = split_row(matrix, r);
        put_walk_row(f, columns, row.upper_end - 1, -1, row.upper_end - row.upper_begin,
                     row.has_next ? f[row.diagonal + 1] : 0.0, r, group, column, value);
    }
    for (uint32_t k = 0; k < kGatherAhead; ++k) {
        *column++ = 0;
        *value++ = 0.0;
    }
}

void release_factor(CompressedMatrix *matrix)
{
    aligned_buffer_free(matrix->factor);
    aligned_buffer_free(matrix->walk_values);
    aligned_buffer_free(matrix->walk_columns);
    matrix->factor = nullptr;
    matrix->factor_count = 0;
    matrix->walk_values = nullptr;
    matrix->walk_columns = nullptr;
    matrix->walk_count = 0;
    matrix->walk_group = 0;
}

template <class T> T *numeric_array(uint64_t count)
{
    size_t bytes;
    if (count > SIZE_MAX || !checked_mul(static_cast<size_t>(count), sizeof(T), &bytes))
        return nullptr;
    return static_cast<T *>(aligned_buffer_alloc(bytes, kNumericAlignment));
}

// Buffers of the right size for the factor (and for an unsymmetric one its walk), reusing those
// that fit. False, with none left, when memory ran out.
bool reserve_factor(CompressedMatrix *matrix)
{
    if (!matrix->factor || matrix->factor_count != matrix->nonzeros) {
        aligned_buffer_free(matrix->factor);
        matrix->factor = numeric_array<double>(matrix->nonzeros);
        matrix->factor_count = matrix->factor ? matrix->nonzeros : 0;
        if (!matrix->factor) {
            release_factor(matrix);
            return false;
        }
    }
    const WalkShape shape = matrix->symmetric ? WalkShape{0, 0} : walk_shape(matrix);
    matrix->walk_group = shape.group;
    if (matrix->walk_count != shape.count) {
        aligned_buffer_free(matrix->walk_values);
        aligned_buffer_free(matrix->walk_columns);
        matrix->walk_values = nullptr;
        matrix->walk_columns = nullptr;
        matrix->walk_count = 0;
        if (shape.count == 0)
            return true;
        matrix->walk_values = numeric_array<double>(shape.count);
        matrix->walk_columns = numeric_array<uint32_t>(shape.count);
        if (!matrix->walk_values || !matrix->walk_columns) {
            release_factor(matrix);
            return false;
        }
        matrix->walk_count = shape.count;
    }
    return true;
}

// Where the substitutions keep the K vectors they compute: in the outputs, or (two of them)
// interleaved in scratch while they run, so that a gathered column brings both values in one
// cache line; the last pass then also writes each value to its output.
template <int K> struct ApartValues {
    static constexpr int kVectors = K;
    static constexpr int kLines = K;  // lines one column's values take
    double *const *out;
    double &at(int k, uint32_t c) const { return out[k][c]; }
    void finish(int k, uint32_t r, double value) const { out[k][r] = value; }
};

struct InterleavedValues {
    static constexpr int kVectors = 2;
    static constexpr int kLines = 1;
    double *values;
    double *const *out;
    double &at(int k, uint32_t c) const { return values[2 * size_t{c} + k]; }
    void finish(int k, uint32_t r, double value) const
    {
        at(k, r) = value;
        out[k][r] = value;
    }
};

// Adds the products of one walk row's groups to its sums, in walk order, and steps past them.
template <bool kFetchAhead, uint32_t G, class Values>
[[gnu::always_inline]] inline void add_groups(uint32_t groups, const uint32_t *&column, const double *&value,
                                              const Values &out, double sum[Values::kVectors])
{
    for (uint32_t g = 0; g < groups; ++g, column += G, value += G)
        for (uint32_t i = 0; i < G; ++i) {
            if (kFetchAhead)
                for (int k = 0; k < Values::kLines; ++k)
                    __builtin_prefetch(&out.at(k, column[i + kGatherAhead]));
            for (int k = 0; k < Values::kVectors; ++k)
                sum[k] += value[i] * out.at(k, column[i]);
        }
}

// Forward substitution with L by rows and then backward with the unit upper U from the last row,
// for K vectors at once. Each row waits on the one before through the element next to its
// diagonal, which takes the value just computed from a register; with no such element it adds
// 0 times that value, which changes nothing, and so no row branches on its shape. K vectors keep
// K chains of rows in flight.
template <bool kFetchAhead, uint32_t G, class Values>
void walk_substitutions(const CompressedMatrix *matrix, const double *const in[], const Values &out)
{
    constexpr int K = Values::kVectors;
    const uint32_t n = matrix->size;
    const uint32_t *column = matrix->walk_columns;
    const double *value = matrix->walk_values;
    double previous[K] = {};
    for (uint32_t r = 0; r < n; ++r) {
        const uint32_t groups = column[0];
        const double next_to_diagonal = value[0];
        ++column;
        ++value;
        double sum[K] = {};
        if (r > 0) {
            add_groups<kFetchAhead, G>(groups, column, value, out, sum);
        } else {
            column += G * groups;
            value += G * groups;
        }
        for (int k = 0; k < K; ++k) {
            sum[k] += next_to_diagonal * previous[k];
            previous[k] = (in[k][r] - sum[k]) * *value;
            out.at(k, r) = previous[k];
        }
        ++column;
        ++value;
    }
    for (uint32_t r = n; r-- > 0;) {
        const uint32_t groups = column[0];
        const double next_to_diagonal = value[0];
        ++column;
        ++value;
        double sum[K] = {};
        add_groups<kFetchAhead, G>(groups, column, value, out, sum);
        for (int k = 0; k < K; ++k) {
            sum[k] += next_to_diagonal * previous[k];
            previous[k] = out.at(k, r) - sum[k];
            out.finish(k, r, previous[k]);
        }
    }
}

template <bool kFetchAhead, class Values>
void walk_substitutions_of_group(const CompressedMatrix *matrix, const double *const in[], const Values &out)
{
    static_assert(std::size(kGroupSizes) == 3);
    switch (matrix->walk_group) {
    case kGroupSizes[0]: walk_substitutions<kFetchAhead, kGroupSizes[0]>(matrix, in, out); break;
    case kGroupSizes[1]: walk_substitutions<kFetchAhead, kGroupSizes[1]>(matrix, in, out); break;
    default: walk_substitutions<kFetchAhead, kGroupSizes[2]>(matrix, in, out); break;
    }
}

// Both substitutions of an unsymmetric factor, for the vectors `out` holds.
template <class Values>
void unsymmetric_substitutions(const CompressedMatrix *matrix, const double *const in[], const Values &out)
{
    if (matrix->scattered)
        walk_substitutions_of_group<true>(matrix, in, out);
    else
        walk_substitutions_of_group<false>(matrix, in, out);
}

// Forward substitution with a symmetric factor's L by its rows as stored: each row's lower
// columns and then its diagonal. The value just computed for the adjacent row is taken from a
// register instead of a reload (that row is always the last term).
void symmetric_forward_substitution(const CompressedMatrix *matrix, const double *f, const double *in, double *out)
{
    const uint32_t *column = matrix->columns;
    const double *value = f;
    double previous = 0.0;
    for (uint32_t r = 0; r < matrix->size; ++r) {
        double sum = 0.0;
        for (; *column + 1 < r; ++column, ++value)
            sum += *value * out[*column];
        if (*column + 1 == r) {
            sum += *value * previous;
            ++value;
            ++column;
        }
        previous = (in[r] - sum) * *value;
        out[r] = previous;
        ++value;
        ++column;
    }
}

// The factor a preconditioning uses; null, and the copy stands in, without one or for an
// unsymmetric factor without its walk.
const double *usable_factor(const CompressedMatrix *matrix)
{
    if (!matrix->symmetric && !matrix->walk_values)
        return nullptr;
    return matrix->factor;
}

} // namespace

bool compressed_matrix_factorize(CompressedMatrix *matrix)
{
    if (!has_all_diagonals(matrix))
        return false;
    if (!reserve_factor(matrix))
        return false;
    if (matrix->symmetric) {
        factorize_cholesky(matrix, matrix->factor);
    } else {
        factorize_crout(matrix, matrix->factor);
        fill_walk(matrix);
    }
    return true;
}

void compressed_matrix_precondition(const CompressedMatrix *matrix, const double *in, double *out)
{
    const uint32_t n = matrix->size;
    const double *f = usable_factor(matrix);
    if (!f) {
        std::memcpy(out, in, static_cast<size_t>(n) * sizeof(double));
        return;
    }

    if (!matrix->symmetric) {
        unsymmetric_substitutions(matrix, &in, ApartValues<1>{&out});
        return;
    }
    // A symmetric row is its lower columns and then its diagonal, as the forward pass reads it.
    symmetric_forward_substitution(matrix, f, in, out);
    // L': backward by columns, walking the factor from its last position. Row r's first update
    // goes to out[r-1], which row r-1 reads next.
    const uint32_t *columns = matrix->columns;
    const uint32_t *row_start = matrix->row_start;
    double carried = 0.0;
    bool is_carried = false;
    for (uint32_t r = n; r-- > 0;) {
        const uint32_t begin = row_start[r];
        uint32_t p = row_start[r + 1] - 1;
        const double xr = (is_carried ? carried : out[r]) * f[p];
        out[r] = xr;
        is_carried = p > begin && columns[p - 1] + 1 == r;
        if (is_carried) {
            --p;
            carried = out[r - 1] - f[p] * xr;
        }
        while (p-- > begin)
            out[columns[p]] -= f[p] * xr;
    }
}

void compressed_matrix_precondition_pair(const CompressedMatrix *matrix, const double *in1, const double *in2,
                                         double *out1, double *out2, double *scratch)
{
    if (matrix->symmetric || !usable_factor(matrix)) {
        compressed_matrix_precondition(matrix, in1, out1);
        compressed_matrix_precondition(matrix, in2, out2);
        return;
    }
    const double *const in[2] = {in1, in2};
    double *const out[2] = {out1, out2};
    if (matrix->scattered && scratch)
        unsymmetric_substitutions(matrix, in, InterleavedValues{scratch, out});
    else
        unsymmetric_substitutions(matrix, in, ApartValues<2>{out});
}
