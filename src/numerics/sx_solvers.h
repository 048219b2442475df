// Preconditioned Krylov solvers for A*x = b. They see the matrix only through the product and
// the preconditioner they are given (and read its size), take no lock and keep no state, so two
// solves of one matrix with different b and x may run at the same time.
#pragma once

#include <cstdint>

#include "sx_sparse.h"

// out := A*in or out := M^-1*in; in and out do not overlap, all of out is written.
using MatrixFunction = void (*)(const CompressedMatrix *matrix, const double *in, double *out);

// Solves with relative tolerance `tolerance` from the guess in x; precondition may be null.
// Returns the iteration count and sets *converged (if converged is not null) to whether the
// tolerance was met. A zero initial residual returns 0 at once with x unchanged. When the work
// vectors cannot be allocated the solver returns 0 with *converged false and x unchanged.
using SolverFunction = uint32_t (*)(const CompressedMatrix *matrix, const double *b, double *x,
                                    MatrixFunction multiply, MatrixFunction precondition, double tolerance,
                                    uint32_t iterations, bool *converged);

// Conjugate gradients for symmetric matrices. Returns the iteration in which the tolerance was
// met, or iterations + 1 when it never was.
uint32_t solve_cg(const CompressedMatrix *matrix, const double *b, double *x, MatrixFunction multiply,
                  MatrixFunction precondition, double tolerance, uint32_t iterations, bool *converged);
// BiCGSTAB; counts as solve_cg (an iteration that meets the tolerance halfway counts as done).
uint32_t solve_bicgstab(const CompressedMatrix *matrix, const double *b, double *x, MatrixFunction multiply,
                        MatrixFunction precondition, double tolerance, uint32_t iterations, bool *converged);

// out1 := f(in1) and out2 := f(in2) for a MatrixFunction f, in one pass over the matrix with the
// operations f does on each; no output overlaps an input or the other output. scratch has room
// for 2*size doubles that the pass may use as it likes.
using MatrixPairFunction = void (*)(const CompressedMatrix *matrix, const double *in1, const double *in2,
                                    double *out1, double *out2, double *scratch);

// The product and the preconditioner (null for none), each alone and for two vectors at once.
struct SolvePairKernels {
    MatrixFunction multiply;
    MatrixPairFunction multiply_pair;
    MatrixFunction precondition;
    MatrixPairFunction precondition_pair;
};

// Two BiCGSTAB solves of one matrix, b[k] from x[k], on the calling thread: each takes exactly
// the steps of solve_bicgstab and ends with its result, count and verdict (counts[k],
// converged[k]), while their products and preconditionings share passes over the matrix for as
// long as both run.
void solve_bicgstab_pair(const CompressedMatrix *matrix, const SolvePairKernels &kernels, const double *const b[2],
                         double *const x[2], double tolerance, uint32_t iterations, uint32_t counts[2],
                         bool converged[2]);

// Restarted, left-preconditioned GMRES. iterations packs the restart length m (low 8 bits) and
// the maximum number of restart cycles (upper 24 bits; 0 or 1 both run one cycle). Returns
// (cycles - 1)*m + the steps of the last cycle, whether or not it converged; *converged tells.
uint32_t solve_gmres(const CompressedMatrix *matrix, const double *b, double *x, MatrixFunction multiply,
                     MatrixFunction precondition, double tolerance, uint32_t iterations, bool *converged);

// The iterations argument of solve_gmres.
constexpr uint32_t gmres_iterations(uint32_t max_cycles, uint32_t restart)
{
    return (max_cycles << 8) | (restart & 0xFF);
}
