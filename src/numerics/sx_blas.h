// Double-precision dense kernels (BLAS level 1 and 2) in the BLAS argument order.
// They work on caller-owned arrays, allocate nothing, keep no state and report nothing:
// invalid arguments simply make a call do nothing. Option letters are upper case only.
#pragma once

#include <cstdint>

// x := alpha*x; nothing when n <= 0 or incx <= 0.
void dscal(int32_t n, double alpha, double *x, int32_t incx);
// y := x.
void dcopy(int32_t n, const double *x, int32_t incx, double *y, int32_t incy);
// y := alpha*x + y; nothing when alpha is 0.
void daxpy(int32_t n, double alpha, const double *x, int32_t incx, double *y, int32_t incy);
// x'y; 0 when n <= 0.
double ddot(int32_t n, const double *x, int32_t incx, const double *y, int32_t incy);
// Euclidean norm as the square root of the plain sum of squares (no scaling against overflow).
double dnrm2(int32_t n, const double *x, int32_t incx);
// y := alpha*op(A)*x + beta*y with A column-major m x n, op = 'N' (A) or 'T'/'C' (A').
void dgemv(char trans, int32_t m, int32_t n, double alpha, const double *A, int32_t lda, const double *x,
           int32_t incx, double beta, double *y, int32_t incy);
// x := op(A)^-1 x for triangular A in packed column-major storage; uplo 'U'/'L', trans 'N'/'T'/'C',
// diag 'U' (unit, never read) or 'N'.
void dtpsv(char uplo, char trans, char diag, int32_t n, const double *AP, double *x, int32_t incx);
