// Linear fixed-boundary parameterizations: every interior parameter vertex of a patch becomes a
// weighted average of its neighbours, the boundary having been mapped onto the square.
#pragma once

#include "sarnix.h"
#include "sx_parameterizer.h"

struct Patch;
struct CompressedMatrix;
struct SparseMatrix;

inline bool is_linear_method(SXenum method) { return method >= SX_TUTTE_BARYCENTRIC && method <= SX_INTRINSIC; }

// The two systems A x_u = b_u, A x_v = b_v of one patch. Unknown i is the interior parameter
// vertex with id i (ids below n = param_count - boundary_count).
// The tolerance of every linear solve, relative to the right-hand side.
constexpr double kLinearSolveTolerance = 1e-6;

struct LinearSystem {
    const ParamRun *run;
    Patch *patch;
    CompressedMatrix *matrix;
    // Row i: the weights of the boundary neighbours of unknown i, in the columns of their
    // parameter-vertex ids (all >= n); null unless asked for.
    SparseMatrix *boundary_matrix;
    double *b_u;
    double *b_v;
    double *x_u;  // zero at first; each solve starts from the previous solution
    double *x_v;
    bool singular;  // a row whose weights sum to zero or to no number: its unknown is free
};

// Builds the system of the method for the patch. unsymmetric forces full storage for the two
// symmetric weightings; keep_boundary_weights builds boundary_matrix. False when memory ran out
// (the record is then empty).
bool linear_system_assemble(LinearSystem *system, const ParamRun *run, Patch *patch, SXenum method,
                            bool unsymmetric, bool keep_boundary_weights);
// Solves both systems (u on a worker thread when multithreading is on). False, after reporting
// SX_NUMERICAL_ERROR, when the system is singular or a solve did not converge, or after
// reporting SX_INVALID_OPERATION, when a solver had no memory for its work vectors.
bool linear_system_solve(LinearSystem *system);
// Takes the solutions of a solved system on from where they are to a tighter tolerance, with the
// solver, preconditioner (the factor linear_system_solve made) and iteration limit of the solve.
// A solution that does not get there keeps what it had; false then. Reports nothing.
bool linear_system_refine(LinearSystem *system, double tolerance);
// The methods whose weights are all positive, so that their exact solution cannot fold a
// triangle on the convex square.
inline bool is_fold_free_method(SXenum method)
{
    return method == SX_TUTTE_BARYCENTRIC || method == SX_MEAN_VALUE || method == SX_SHAPE_PRESERVING;
}
// Solves and stores a system of positive weights. When the stored map folds or collapses a
// triangle in double precision, solves on from that solution at tighter tolerances until none
// does, or until a tighter solve does no better (that solve is taken back); a map without such
// triangles after the first solve is not touched again. False as linear_system_solve.
bool linear_system_solve_fold_free(LinearSystem *system);
// The continuation of linear_system_solve_fold_free for a stored solution of positive weights
// solved to the tolerance reached: nothing when its map has no such triangles.
void linear_system_mend_folds(LinearSystem *system, double reached);
// Copies the solution into the interior parameter vertices; a vertex whose solution is not a
// number (a failed solve) keeps its coordinates.
void linear_system_store(LinearSystem *system);
// Frees everything and zeroes the record.
void linear_system_destroy(LinearSystem *system);

// Assembles, solves, stores and destroys the method's system for the patch; false when the
// system could not be built (memory, reported) or a solve failed (reported).
bool linear_parameterize(const ParamRun *run, Patch *patch, SXenum method);

// Reports that memory ran out during a parameterization step.
void report_out_of_memory(const ParamRun *run);
