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
