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
};

// Builds the system of the method for the patch. unsymmetric forces full storage for the two
// symmetric weightings; keep_boundary_weights builds boundary_matrix. False when memory ran out
// (the record is then empty).
bool linear_system_assemble(LinearSystem *system, const ParamRun *run, Patch *patch, SXenum method,
                            bool unsymmetric, bool keep_boundary_weights);
// Solves both systems (u on a worker thread when multithreading is on). False, after reporting
// SX_NUMERICAL_ERROR, when a solve did not converge.
bool linear_system_solve(LinearSystem *system);
// Takes the solutions of a solved system on from where they are to a tighter tolerance, with the
// solver, preconditioner (the factor linear_system_solve made) and iteration limit of the solve.
// A solution that does not get there keeps what it had; false then. Reports nothing.
bool linear_system_refine(LinearSystem *system, double tolerance);
// Copies the solution into the interior parameter vertices.
void linear_system_store(LinearSystem *system);
// Frees everything and zeroes the record.
void linear_system_destroy(LinearSystem *system);

// Assembles, solves, stores and destroys the method's system for the patch; false when the
// system could not be built (memory, reported) or a solve failed (reported).
bool linear_parameterize(const ParamRun *run, Patch *patch, SXenum method);

// Reports that memory ran out during a parameterization step.
void report_out_of_memory(const ParamRun *run);
