// Incomplete factorization with zero fill-in of a CompressedMatrix: Cholesky L*L' for a
// symmetric matrix, Crout L*U (unit upper U) for an unsymmetric one. The factor shares the
// matrix's sparsity: at a strictly lower position L_rc, at the diagonal 1/L_rr, at a strictly
// upper position U_rc.
#pragma once

#include "sx_sparse.h"

// Computes the factor into matrix->factor (reusing its buffer when the element count is unchanged).
// False, factor left as it was, when a row lacks its diagonal; false with no factor when memory
// ran out. No pivot is tested: a bad pivot gives infinities or NaNs in the factor.
bool compressed_matrix_factorize(CompressedMatrix *matrix);
// out := (L*L')^-1 in or (L*U)^-1 in; in and out must not overlap. Only reads the matrix, so two
// threads may apply it at once. Without a factor it copies in to out.
void compressed_matrix_precondition(const CompressedMatrix *matrix, const double *in, double *out);
// out1 := M^-1 in1 and out2 := M^-1 in2, each exactly as compressed_matrix_precondition computes
// it; an unsymmetric factor is walked once for both, so that the two substitutions' chains of
// rows overlap. No output may overlap an input or the other output. scratch, if not null, has
// room for 2*size doubles and overlaps nothing: over a scattered factor the substitutions keep
// the two vectors interleaved there, so that one gathered cache line holds both values of a row.
void compressed_matrix_precondition_pair(const CompressedMatrix *matrix, const double *in1, const double *in2,
                                         double *out1, double *out2, double *scratch);
