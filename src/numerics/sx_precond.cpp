#include "sx_precond.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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

// How many walk positions ahead a substitution over a scattered numbering fetches the value it
// will need, and how far from its row (in rows) a column counts as far: beyond what the caches
// keep of the rows just computed.
constexpr uint32_t kGatherAhead = 64;
constexpr uint32_t kFarColumn = 8192;

// Copies an unsymmetric factor into its walk buffers (see CompressedMatrix) and tells whether a
// quarter or more of its elements lie far from their rows.
void fill_walk(CompressedMatrix *matrix)
{
    const double *f = matrix->factor;
    const uint32_t *columns = matrix->columns;
    const uint32_t *row_start = matrix->row_start;
    uint32_t *column = matrix->walk_columns;
    double *value = matrix->walk_values;
    for (uint32_t r = 0; r < matrix->size; ++r)
        for (uint32_t p = row_start[r], end = row_start[r + 1]; p < end && columns[p] <= r; ++p) {
            *column++ = columns[p];
            *value++ = f[p];
        }
    for (uint32_t r = matrix->size; r-- > 0;) {
        for (uint32_t p = row_start[r + 1]; columns[--p] > r;) {
            *column++ = columns[p];
            *value++ = f[p];
        }
        *column++ = r;
    }
    uint64_t far = 0;
    for (uint32_t r = 0; r < matrix->size; ++r)
        for (uint32_t p = row_start[r]; p < row_start[r + 1]; ++p)
            far += (columns[p] > r ? columns[p] - r : r - columns[p]) >= kFarColumn;
    matrix->walk_scattered = 4 * far >= matrix->nonzeros;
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
    matrix->walk_scattered = false;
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
    const uint64_t walk_count = matrix->symmetric ? 0 : uint64_t{matrix->nonzeros} + matrix->size;
    if (matrix->walk_count != walk_count) {
        aligned_buffer_free(matrix->walk_values);
        aligned_buffer_free(matrix->walk_columns);
        matrix->walk_values = nullptr;
        matrix->walk_columns = nullptr;
        matrix->walk_count = 0;
        if (walk_count == 0)
            return true;
        matrix->walk_values = numeric_array<double>(walk_count);
        matrix->walk_columns = numeric_array<uint32_t>(walk_count);
        if (!matrix->walk_values || !matrix->walk_columns) {
            release_factor(matrix);
            return false;
        }
        matrix->walk_count = walk_count;
    }
    return true;
}

// A pass over a walk: where its next row begins, and the values computed for the row before,
// one per vector substituted.
template <int K> struct Walk {
    const uint32_t *column;
    const double *value;
    double previous[K];
};

// Fetches the values at the column kGatherAhead positions on, while that is inside the walk
// (walk_end - kGatherAhead); costs more than it saves where neighbours are numbered close.
template <bool kFetchAhead, int K>
inline void fetch_ahead(const uint32_t *column, const uint32_t *fetch_end, double *const out[K])
{
    if (kFetchAhead && column < fetch_end)
        for (int k = 0; k < K; ++k)
            __builtin_prefetch(&out[k][column[kGatherAhead]]);
}

// Forward substitution with L by rows, the sum over the columns below r in storage order, on
// rows that each hold their strictly lower columns and then their own index (the diagonal),
// one after the other, for K vectors at once. Each row waits on the one before, so that latency
// is the pass's own, and K vectors keep K such chains in flight. The value just computed for
// the adjacent row is taken from a register instead of a reload, which changes neither the
// operations nor their order (that row is always the last term). Returns the walk past the last
// row.
template <bool kFetchAhead, int K>
Walk<K> forward_substitution(uint32_t n, Walk<K> walk, const uint32_t *fetch_end, const double *const in[K],
                             double *const out[K])
{
    const uint32_t *column = walk.column;
    const double *value = walk.value;
    double previous[K] = {};
    for (uint32_t r = 0; r < n; ++r) {
        double sum[K] = {};
        for (; *column + 1 < r; ++column, ++value) {
            fetch_ahead<kFetchAhead, K>(column, fetch_end, out);
            for (int k = 0; k < K; ++k)
                sum[k] += *value * out[k][*column];
        }
        if (*column + 1 == r) {
            for (int k = 0; k < K; ++k)
                sum[k] += *value * previous[k];
            ++value;
            ++column;
        }
        for (int k = 0; k < K; ++k) {
            previous[k] = (in[k][r] - sum[k]) * *value;
            out[k][r] = previous[k];
        }
        ++value;
        ++column;
    }
    Walk<K> rest{column, value, {}};
    for (int k = 0; k < K; ++k)
        rest.previous[k] = previous[k];
    return rest;
}

// Backward substitution with the unit upper U by rows from the last, on the walk's second half:
// each row's upper columns descending, then the row's end mark.
template <bool kFetchAhead, int K>
void backward_substitution(uint32_t n, Walk<K> walk, const uint32_t *fetch_end, double *const out[K])
{
    const uint32_t *column = walk.column;
    const double *value = walk.value;
    double previous[K];
    for (int k = 0; k < K; ++k)
        previous[k] = walk.previous[k];
    for (uint32_t r = n; r-- > 0;) {
        double sum[K] = {};
        for (; *column > r + 1; ++column, ++value) {
            fetch_ahead<kFetchAhead, K>(column, fetch_end, out);
            for (int k = 0; k < K; ++k)
                sum[k] += *value * out[k][*column];
        }
        if (*column == r + 1) {
            for (int k = 0; k < K; ++k)
                sum[k] += *value * previous[k];
            ++value;
            ++column;
        }
        ++column;
        for (int k = 0; k < K; ++k) {
            previous[k] = out[k][r] - sum[k];
            out[k][r] = previous[k];
        }
    }
}

template <bool kFetchAhead, int K>
void walk_substitutions(const CompressedMatrix *matrix, const double *const in[K], double *const out[K])
{
    const uint32_t n = matrix->size;
    const uint32_t *fetch_end =
        matrix->walk_columns + (matrix->walk_count > kGatherAhead ? matrix->walk_count - kGatherAhead : 0);
    const Walk<K> lower = {matrix->walk_columns, matrix->walk_values, {}};
    backward_substitution<kFetchAhead, K>(n, forward_substitution<kFetchAhead, K>(n, lower, fetch_end, in, out),
                                          fetch_end, out);
}

// Both substitutions of an unsymmetric factor, for K vectors at once.
template <int K>
void unsymmetric_substitutions(const CompressedMatrix *matrix, const double *const in[K], double *const out[K])
{
    if (matrix->walk_scattered)
        walk_substitutions<true, K>(matrix, in, out);
    else
        walk_substitutions<false, K>(matrix, in, out);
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
        unsymmetric_substitutions<1>(matrix, &in, &out);
        return;
    }
    // A symmetric row is its lower columns and then its diagonal, as the forward pass reads it.
    forward_substitution<false, 1>(n, {matrix->columns, f, {}}, nullptr, &in, &out);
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
                                         double *out1, double *out2)
{
    if (matrix->symmetric || !usable_factor(matrix)) {
        compressed_matrix_precondition(matrix, in1, out1);
        compressed_matrix_precondition(matrix, in2, out2);
        return;
    }
    const double *const in[2] = {in1, in2};
    double *const out[2] = {out1, out2};
    unsymmetric_substitutions<2>(matrix, in, out);
}
