// Sparse square matrices: a row-list form for assembly and the compressed-row form the
// product, the preconditioner and the solvers work on. A symmetric matrix stores only its
// lower triangle, diagonal included: element (i, j) with i < j is stored as (j, i).
#pragma once

#include <cstdint>

struct SparseEntry {
    uint32_t column;
    double value;
};

// Entries 0..count-1 in ascending column order.
struct SparseRow {
    uint32_t count;
    uint32_t capacity;
    SparseEntry *entries;
};

struct SparseMatrix {
    uint32_t size;
    bool symmetric;
    SparseRow *rows;
    SparseEntry *reserved;       // every row's first entries in one block, or null
    uint32_t reserved_per_row;
};

// Row r occupies positions row_start[r] .. row_start[r+1]-1 with ascending columns. The solvers
// and the preconditioner need every row to store its diagonal (the last element of a symmetric row).
struct CompressedMatrix {
    uint32_t size;
    bool symmetric;
    double *factor;         // incomplete factorization, one value per stored element; null until computed
    uint32_t factor_count;  // number of values the factor buffer was made for
    // An unsymmetric factor once more in the order its substitutions read it, so that each pass
    // streams through its own half only, in rows of one shape: rows whose lengths vary from one to
    // the next would cost the substitutions a mispredicted branch or two per row. Each row is a
    // head slot, whose column holds the row's number of groups and whose value is the element next
    // to the diagonal (column r-1 forward, r+1 backward; zero when absent), and then its other
    // elements in groups of walk_group slots, the last group padded with zero values. First rows
    // ascending, each with its lower elements ascending and then its diagonal's reciprocal (a
    // value only); then rows descending, each with its upper elements descending. Null for a
    // symmetric factor, whose substitutions both walk its rows as stored.
    double *walk_values;
    uint32_t *walk_columns;
    uint64_t walk_count;  // slots each walk buffer was made for, the rows' and some spare at the end
    uint32_t walk_group;
    // A quarter or more of the elements lie far from their rows, as when the numbering scatters
    // neighbours: the substitutions fetch ahead, and the paired passes interleave their vectors.
    bool scattered;
    uint32_t nonzeros;
    double *values;
    uint32_t *columns;
    uint32_t *row_start;
};

// Sets size and symmetry and allocates n empty rows into an empty record. False (record zeroed)
// if memory ran out.
bool sparse_matrix_init(SparseMatrix *matrix, uint32_t n, bool symmetric);
// Gives every row of a matrix without elements room for entries_per_row of them in one block,
// so that assembling rows of up to that many allocates nothing per row; a row that needs more
// moves to a block of its own. False, matrix unchanged, when memory ran out or the matrix
// already has elements or a block.
bool sparse_matrix_reserve(SparseMatrix *matrix, uint32_t entries_per_row);
// Frees all rows and zeroes the record.
void sparse_matrix_destroy(SparseMatrix *matrix);
// Adds value to element (i, j), creating it if absent. False, matrix unchanged, if an index is
// out of range or the row could not grow.
bool sparse_matrix_add(SparseMatrix *matrix, uint32_t i, uint32_t j, double value);
// Stores value as element (i, j). In a non-symmetric matrix the caller guarantees that (i, j) is
// not stored yet; a symmetric one replaces an element already set through (j, i). Fails as add.
bool sparse_matrix_set(SparseMatrix *matrix, uint32_t i, uint32_t j, double value);

// Fills an empty compressed record from sparse, which stays intact. False (record zeroed) if
// memory ran out.
bool compressed_matrix_from_sparse(CompressedMatrix *compressed, const SparseMatrix *sparse);
// Frees the arrays and the factor and zeroes the record.
void compressed_matrix_destroy(CompressedMatrix *compressed);
// y := A*x; x and y must not overlap. y need not be cleared beforehand.
void compressed_matrix_multiply(const CompressedMatrix *compressed, const double *x, double *y);
// y1 := A*x1 and y2 := A*x2 in one pass over an unsymmetric matrix (one after the other for a
// symmetric one), each with exactly the operations of compressed_matrix_multiply. No output may
// overlap an input or the other output. scratch, if not null, has room for 2*size doubles and
// overlaps nothing: over a scattered matrix the pass interleaves x1 and x2 there first, so that
// one gathered cache line holds both values of a column.
void compressed_matrix_multiply_pair(const CompressedMatrix *compressed, const double *x1, const double *x2,
                                     double *y1, double *y2, double *scratch);
