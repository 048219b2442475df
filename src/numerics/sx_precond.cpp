#include "sx_precond.h"

#include <cmath>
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

} // namespace

bool compressed_matrix_factorize(CompressedMatrix *matrix)
{
    if (!has_all_diagonals(matrix))
        return false;
    if (!matrix->factor || matrix->factor_count != matrix->nonzeros) {
        aligned_buffer_free(matrix->factor);
        matrix->factor = nullptr;
        matrix->factor_count = 0;
        size_t bytes;
        if (!checked_mul(matrix->nonzeros, sizeof(double), &bytes))
            return false;
        matrix->factor = static_cast<double *>(aligned_buffer_alloc(bytes, kNumericAlignment));
        if (!matrix->factor)
            return false;
        matrix->factor_count = matrix->nonzeros;
    }
    if (matrix->symmetric)
        factorize_cholesky(matrix, matrix->factor);
    else
        factorize_crout(matrix, matrix->factor);
    return true;
}

// The substitutions are bound by the latency of each row waiting for its neighbour's result: the
// value just computed for the adjacent row is taken from a register instead of a reload, which
// changes neither the operations nor their order (that row is always the last term of the sum).
void compressed_matrix_precondition(const CompressedMatrix *matrix, const double *in, double *out)
{
    const uint32_t n = matrix->size;
    const double *f = matrix->factor;
    if (!f) {
        std::memcpy(out, in, static_cast<size_t>(n) * sizeof(double));
        return;
    }
    const uint32_t *columns = matrix->columns;
    const uint32_t *row_start = matrix->row_start;

    // L, both kinds: forward by rows, the sum over the columns below r in storage order.
    double previous = 0.0;
    for (uint32_t r = 0; r < n; ++r) {
        uint32_t p = row_start[r];
        double sum = 0.0;
        for (; columns[p] + 1 < r; ++p)
            sum += f[p] * out[columns[p]];
        if (columns[p] + 1 == r)
            sum += f[p++] * previous;
        previous = (in[r] - sum) * f[p];
        out[r] = previous;
    }

    if (matrix->symmetric) {
        // L': backward by columns, walking the factor from its last position. Row r's first update
        // goes to out[r-1], which row r-1 reads next.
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
        return;
    }
    // U: backward by rows with its unit diagonal implied, each row walked from its last position.
    for (uint32_t r = n; r-- > 0;) {
        uint32_t p = row_start[r + 1];
        double sum = 0.0;
        while (columns[--p] > r + 1)
            sum += f[p] * out[columns[p]];
        if (columns[p] == r + 1)
            sum += f[p] * previous;
        previous = out[r] - sum;
        out[r] = previous;
    }
}
