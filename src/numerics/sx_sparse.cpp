#include "sx_sparse.h"

#include <cstring>

#include "sx_memory.h"

namespace {

constexpr size_t kNumericAlignment = 8;
constexpr uint32_t kFirstRowCapacity = 4;

// Orders (i, j) so that a symmetric matrix addresses its lower triangle; false for a bad index.
bool place(const SparseMatrix *matrix, uint32_t *i, uint32_t *j)
{
    if (*i >= matrix->size || *j >= matrix->size)
        return false;
    if (matrix->symmetric && *i < *j) {
        uint32_t t = *i;
        *i = *j;
        *j = t;
    }
    return true;
}

// The row's first entry whose column is >= column, or null.
SparseEntry *find_from_start(SparseRow *row, uint32_t column)
{
    for (uint32_t k = 0; k < row->count; ++k)
        if (row->entries[k].column >= column)
            return &row->entries[k];
    return nullptr;
}

bool in_reserved_block(const SparseMatrix *matrix, const SparseRow *row)
{
    return matrix->reserved && row->entries >= matrix->reserved &&
           row->entries < matrix->reserved + static_cast<size_t>(matrix->size) * matrix->reserved_per_row;
}

// Inserts (column, value) keeping the columns ascending; grows the entries 0 -> 4 -> 8 -> 16 ...
// (from a reserved start, to twice it), out of the reserved block into one of the row's own.
bool insert(const SparseMatrix *matrix, SparseRow *row, uint32_t column, double value)
{
    if (row->count == row->capacity) {
        if (row->capacity > UINT32_MAX / 2)
            return false;
        uint32_t capacity = row->capacity ? 2 * row->capacity : kFirstRowCapacity;
        size_t bytes;
        if (!checked_mul(capacity, sizeof(SparseEntry), &bytes))
            return false;
        SparseEntry *grown;
        if (in_reserved_block(matrix, row)) {
            grown = static_cast<SparseEntry *>(heap_malloc(bytes));
            if (grown)
                std::memcpy(grown, row->entries, row->count * sizeof(SparseEntry));
        } else {
            grown = static_cast<SparseEntry *>(heap_realloc(row->entries, bytes));
        }
        if (!grown)
            return false;
        row->entries = grown;
        row->capacity = capacity;
    }
    uint32_t k = row->count;
    while (k > 0 && row->entries[k - 1].column > column) {
        row->entries[k] = row->entries[k - 1];
        --k;
    }
    row->entries[k] = SparseEntry{column, value};
    ++row->count;
    return true;
}

// Places value at (i, j): add accumulates into an existing element, set overwrites it.
bool store(SparseMatrix *matrix, uint32_t i, uint32_t j, double value, bool accumulate)
{
    if (!place(matrix, &i, &j))
        return false;
    SparseRow *row = &matrix->rows[i];
    if (accumulate || matrix->symmetric) {
        SparseEntry *entry = find_from_start(row, j);
        if (entry && entry->column == j) {
            entry->value = accumulate ? entry->value + value : value;
            return true;
        }
    }
    return insert(matrix, row, j, value);
}

// How many stored elements ahead the product fetches the x it will need.
constexpr uint32_t kGatherAhead = 64;

// How far from its row (in rows) a column counts as far: beyond what the caches keep of the
// values read for the rows just before.
constexpr uint32_t kFarColumn = 8192;

template <class T> T *numeric_array(size_t count)
{
    size_t bytes;
    if (!checked_mul(count, sizeof(T), &bytes))
        return nullptr;
    return static_cast<T *>(aligned_buffer_alloc(bytes, kNumericAlignment));
}

// Where a paired product reads the two x values of a column: from their own vectors, or from
// one array holding them interleaved, so that a scattered column costs one cache line.
struct ApartPair {
    const double *x1, *x2;
    void fetch(uint32_t c) const
    {
        __builtin_prefetch(&x1[c]);
        __builtin_prefetch(&x2[c]);
    }
    double first(uint32_t c) const { return x1[c]; }
    double second(uint32_t c) const { return x2[c]; }
};

struct InterleavedPair {
    const double *x;
    void fetch(uint32_t c) const { __builtin_prefetch(&x[2 * size_t{c}]); }
    double first(uint32_t c) const { return x[2 * size_t{c}]; }
    double second(uint32_t c) const { return x[2 * size_t{c} + 1]; }
};

// The two products' sums of a row are two chains in flight, each summed in storage order.
template <class Pair>
void multiply_rows_pair(const CompressedMatrix *compressed, Pair x, double *y1, double *y2)
{
    const double *values = compressed->values;
    const uint32_t *columns = compressed->columns;
    const uint32_t *row_start = compressed->row_start;
    const uint32_t prefetch_end = compressed->nonzeros > kGatherAhead ? compressed->nonzeros - kGatherAhead : 0;
    uint32_t k = 0;
    for (uint32_t r = 0; r < compressed->size; ++r) {
        double sum1 = 0.0, sum2 = 0.0;
        for (const uint32_t end = row_start[r + 1]; k < end; ++k) {
            if (k < prefetch_end)
                x.fetch(columns[k + kGatherAhead]);
            const double a = values[k];
            const uint32_t c = columns[k];
            sum1 += a * x.first(c);
            sum2 += a * x.second(c);
        }
        y1[r] = sum1;
        y2[r] = sum2;
    }
}

} // namespace

bool sparse_matrix_init(SparseMatrix *matrix, uint32_t n, bool symmetric)
{
    *matrix = SparseMatrix{};
    auto *rows = static_cast<SparseRow *>(heap_calloc(n, sizeof(SparseRow)));
    if (!rows)
        return false;
    matrix->size = n;
    matrix->symmetric = symmetric;
    matrix->rows = rows;
    return true;
}

bool sparse_matrix_reserve(SparseMatrix *matrix, uint32_t entries_per_row)
{
    if (matrix->reserved || entries_per_row == 0)
        return false;
    for (uint32_t r = 0; r < matrix->size; ++r)
        if (matrix->rows[r].capacity)
            return false;
    size_t count, bytes;
    if (!checked_mul(matrix->size, entries_per_row, &count) || !checked_mul(count, sizeof(SparseEntry), &bytes))
        return false;
    auto *block = static_cast<SparseEntry *>(heap_malloc(bytes ? bytes : 1));
    if (!block)
        return false;
    matrix->reserved = block;
    matrix->reserved_per_row = entries_per_row;
    for (uint32_t r = 0; r < matrix->size; ++r) {
        matrix->rows[r].entries = block + static_cast<size_t>(r) * entries_per_row;
        matrix->rows[r].capacity = entries_per_row;
    }
    return true;
}

void sparse_matrix_destroy(SparseMatrix *matrix)
{
    if (matrix->rows)
        for (uint32_t r = 0; r < matrix->size; ++r)
            if (!in_reserved_block(matrix, &matrix->rows[r]))
                heap_free(matrix->rows[r].entries);
    heap_free(matrix->reserved);
    heap_free(matrix->rows);
    *matrix = SparseMatrix{};
}

bool sparse_matrix_add(SparseMatrix *matrix, uint32_t i, uint32_t j, double value)
{
    return store(matrix, i, j, value, true);
}

bool sparse_matrix_set(SparseMatrix *matrix, uint32_t i, uint32_t j, double value)
{
    return store(matrix, i, j, value, false);
}

bool compressed_matrix_from_sparse(CompressedMatrix *compressed, const SparseMatrix *sparse)
{
    *compressed = CompressedMatrix{};
    const uint32_t n = sparse->size;
    uint64_t nonzeros = 0;
    for (uint32_t r = 0; r < n; ++r)
        nonzeros += sparse->rows[r].count;
    if (nonzeros > UINT32_MAX)
        return false;

    double *values = numeric_array<double>(nonzeros);
    uint32_t *columns = numeric_array<uint32_t>(nonzeros);
    uint32_t *row_start = numeric_array<uint32_t>(static_cast<size_t>(n) + 1);
    if (!values || !columns || !row_start) {
        aligned_buffer_free(values);
        aligned_buffer_free(columns);
        aligned_buffer_free(row_start);
        return false;
    }

    uint32_t position = 0;
    uint64_t far = 0;
    for (uint32_t r = 0; r < n; ++r) {
        const SparseRow *row = &sparse->rows[r];
        row_start[r] = position;
        for (uint32_t k = 0; k < row->count; ++k, ++position) {
            const uint32_t c = row->entries[k].column;
            values[position] = row->entries[k].value;
            columns[position] = c;
            far += (c > r ? c - r : r - c) >= kFarColumn;
        }
    }
    row_start[n] = position;

    compressed->size = n;
    compressed->symmetric = sparse->symmetric;
    compressed->scattered = 4 * far >= position && position > 0;
    compressed->nonzeros = position;
    compressed->values = values;
    compressed->columns = columns;
    compressed->row_start = row_start;
    return true;
}

void compressed_matrix_destroy(CompressedMatrix *compressed)
{
    aligned_buffer_free(compressed->values);
    aligned_buffer_free(compressed->columns);
    aligned_buffer_free(compressed->row_start);
    aligned_buffer_free(compressed->factor);
    aligned_buffer_free(compressed->walk_values);
    aligned_buffer_free(compressed->walk_columns);
    *compressed = CompressedMatrix{};
}

void compressed_matrix_multiply(const CompressedMatrix *compressed, const double *x, double *y)
{
    const uint32_t n = compressed->size;
    const double *values = compressed->values;
    const uint32_t *columns = compressed->columns;
    const uint32_t *row_start = compressed->row_start;

    if (!compressed->symmetric) {
        // Each row's sum is one chain of additions; the rows of the two halves go in step so
        // that two chains are in flight. Every row is still summed alone, in storage order.
        // x is read where the columns say, far apart when the numbering scatters neighbours:
        // the element needed kGatherAhead positions later is fetched ahead.
        const uint32_t prefetch_end = compressed->nonzeros > kGatherAhead ? compressed->nonzeros - kGatherAhead : 0;
        auto add = [values, columns, x, prefetch_end](double sum, uint32_t k) {
            if (k < prefetch_end)
                __builtin_prefetch(&x[columns[k + kGatherAhead]]);
            return sum + values[k] * x[columns[k]];
        };
        const uint32_t half = n / 2;
        uint32_t k = 0, m = row_start[half];
        for (uint32_t r = 0; r < half; ++r) {
            const uint32_t end = row_start[r + 1], other_end = row_start[half + r + 1];
            double sum = 0.0, other = 0.0;
            for (; k < end && m < other_end; ++k, ++m) {
                sum = add(sum, k);
                other = add(other, m);
            }
            for (; k < end; ++k)
                sum = add(sum, k);
            for (; m < other_end; ++m)
                other = add(other, m);
            y[r] = sum;
            y[half + r] = other;
        }
        if (n % 2) {
            double sum = 0.0;
            for (; m < row_start[n]; ++m)
                sum = add(sum, m);
            y[n - 1] = sum;
        }
        return;
    }
    // Row r first assigns y[r]; only later rows add their mirrored elements to it.
    for (uint32_t r = 0; r < n; ++r) {
        const uint32_t begin = row_start[r], end = row_start[r + 1];
        if (begin == end) {
            y[r] = 0.0;
            continue;
        }
        const double xr = x[r];
        double sum = 0.0;
        for (uint32_t k = begin; k + 1 < end; ++k) {
            const uint32_t c = columns[k];
            y[c] += values[k] * xr;
            sum += values[k] * x[c];
        }
        y[r] = sum + values[end - 1] * x[columns[end - 1]];
    }
}

void compressed_matrix_multiply_pair(const CompressedMatrix *compressed, const double *x1, const double *x2,
                                     double *y1, double *y2, double *scratch)
{
    if (compressed->symmetric) {
        compressed_matrix_multiply(compressed, x1, y1);
        compressed_matrix_multiply(compressed, x2, y2);
        return;
    }
    if (!compressed->scattered || !scratch) {
        multiply_rows_pair(compressed, ApartPair{x1, x2}, y1, y2);
        return;
    }
    for (uint32_t i = 0; i < compressed->size; ++i) {
        scratch[2 * size_t{i}] = x1[i];
        scratch[2 * size_t{i} + 1] = x2[i];
    }
    multiply_rows_pair(compressed, InterleavedPair{scratch}, y1, y2);
}
