/*
 * Dense vector and matrix-vector kernels that work in place on the caller's arrays. The routines
 * first turn away arguments they cannot use. The vector routines and dgemv then split on the
 * increments: contiguous data goes through grouped loops or the unit helpers in the anonymous
 * namespace, other strides through one-element loops. The unit dot products add in groups, so the
 * two paths can round a sum differently. dgemv scales y before it accumulates into it, and dtpsv
 * overwrites the right-hand side with the solution in an order set by the triangle and the
 * transposition.
 */
#include "sx_blas.h"

#include <cmath>
#include <cstddef>

namespace {

// Index of a vector's first element: a negative increment walks the vector from its far end.
ptrdiff_t first_index(int32_t n, int32_t inc)
{
    // With n = 4 and inc = -2 this gives (1 - 4) * -2 = 6, so the walk visits 6, 4, 2, 0 and stays
    // inside the array. The cast makes the product ptrdiff_t arithmetic rather than int32_t.
    return inc < 0 ? static_cast<ptrdiff_t>(1 - static_cast<ptrdiff_t>(n)) * inc : 0;
}

// Sum of four consecutive products in index order; the unit-increment dot products add these groups.
inline double product_group(const double *x, const double *y, ptrdiff_t i)
{
    return x[i] * y[i] + x[i + 1] * y[i + 1] + x[i + 2] * y[i + 2] + x[i + 3] * y[i + 3];
}

// For n = 10 this adds the groups at 0 and 4, then elements 8 and 9 singly. ddot4_unit must keep
// the same split, or a column's result in gemv_t_unit would depend on whether it fell in a block
// of four or in the remainder.
double ddot_unit(ptrdiff_t n, const double *x, const double *y)
{
    double total = 0.0;
    ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4)
        total += product_group(x, y, i);
    for (; i < n; ++i)
        total += x[i] * y[i];
    return total;
}

// Four dot products against one x in a single pass, each summed exactly as ddot_unit sums it.
void ddot4_unit(ptrdiff_t n, const double *a0, const double *a1, const double *a2, const double *a3,
                const double *x, double dots[4])
{
    double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
    ptrdiff_t i = 0;
    for (; i + 4 <= n; i += 4) {
        t0 += product_group(a0, x, i);
        t1 += product_group(a1, x, i);
        t2 += product_group(a2, x, i);
        t3 += product_group(a3, x, i);
    }
    for (; i < n; ++i) {
        t0 += a0[i] * x[i];
        t1 += a1[i] * x[i];
        t2 += a2[i] * x[i];
        t3 += a3[i] * x[i];
    }
    dots[0] = t0;
    dots[1] = t1;
    dots[2] = t2;
    dots[3] = t3;
}

// y += t[0]*a[0] + ... + t[Count-1]*a[Count-1], column by column for every element, so the
// rounding is that of adding the columns one after the other.
template <int Count>
void axpy_columns(ptrdiff_t m, const double *const a[4], const double t[4], double *y)
{
    for (ptrdiff_t i = 0; i < m; ++i) {
        // The running value starts from y[i] and takes the columns in index order; summing the
        // columns first and adding y[i] last would round differently.
        double v = y[i];
        for (int c = 0; c < Count; ++c)
            v += t[c] * a[c][i];
        y[i] = v;
    }
}

void axpy_columns_unit(ptrdiff_t m, int count, const double *const a[4], const double t[4], double *y)
{
    switch (count) {
    case 4: axpy_columns<4>(m, a, t, y); break;
    case 3: axpy_columns<3>(m, a, t, y); break;
    case 2: axpy_columns<2>(m, a, t, y); break;
    case 1: axpy_columns<1>(m, a, t, y); break;
    // A count of 0 arrives here from the final flush in gemv_n_unit when no columns are pending.
    default: break;
    }
}

// y += alpha*A*x, unit increments, columns with x_j = 0 skipped (never read).
void gemv_n_unit(int32_t m, int32_t n, double alpha, const double *A, ptrdiff_t lda, const double *x, double *y)
{
    const double *columns[4];
    double scales[4];
    int count = 0;
    for (int32_t j = 0; j < n; ++j) {
        // The columns gathered for one pass need not be adjacent: with x = {1, 0, 2, 3, 4, 5},
        // columns 0, 2, 3 and 4 go together and column 5 waits for the final flush. A NaN in x
        // compares unequal to 0 and so still reaches y.
        if (x[j] == 0.0)
            continue;
        columns[count] = A + j * lda;
        scales[count] = alpha * x[j];
        if (++count == 4) {
            axpy_columns_unit(m, count, columns, scales, y);
            count = 0;
        }
    }
    // Flushes the zero to three columns left over since the last full group.
    axpy_columns_unit(m, count, columns, scales, y);
}

// y += alpha*A'*x, unit increments: four columns per pass over x.
void gemv_t_unit(int32_t m, int32_t n, double alpha, const double *A, ptrdiff_t lda, const double *x, double *y)
{
    int32_t j = 0;
    // y is updated while later columns still have to read x, so y must not overlap x or A.
    for (; j + 4 <= n; j += 4) {
        const double *a = A + j * lda;
        double dots[4];
        ddot4_unit(m, a, a + lda, a + 2 * lda, a + 3 * lda, x, dots);
        for (int c = 0; c < 4; ++c)
            y[j + c] += alpha * dots[c];
    }
    for (; j < n; ++j)
        y[j] += alpha * ddot_unit(m, A + j * lda, x);
}

} // namespace

void dscal(int32_t n, double alpha, double *x, int32_t incx)
{
    if (n <= 0 || incx <= 0)
        return;
    if (incx == 1) {
        int32_t i = 0;
        // For n = 19 this runs two blocks of eight and leaves three elements to the loop below.
        // Elements are independent, so the grouping does not affect the result.
        for (; i + 8 <= n; i += 8) {
            x[i] *= alpha;
            x[i + 1] *= alpha;
            x[i + 2] *= alpha;
            x[i + 3] *= alpha;
            x[i + 4] *= alpha;
            x[i + 5] *= alpha;
            x[i + 6] *= alpha;
            x[i + 7] *= alpha;
        }
        for (; i < n; ++i)
            x[i] *= alpha;
        return;
    }
    for (ptrdiff_t i = 0, ix = 0; i < n; ++i, ix += incx)
        x[ix] *= alpha;
}

void dcopy(int32_t n, const double *x, int32_t incx, double *y, int32_t incy)
{
    if (n <= 0)
        return;
    if (incx == 1 && incy == 1) {
        int32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            y[i] = x[i];
            y[i + 1] = x[i + 1];
            y[i + 2] = x[i + 2];
            y[i + 3] = x[i + 3];
            y[i + 4] = x[i + 4];
            y[i + 5] = x[i + 5];
            y[i + 6] = x[i + 6];
            y[i + 7] = x[i + 7];
        }
        for (; i < n; ++i)
            y[i] = x[i];
        return;
    }
    // Each vector gets its own start, so opposite signs reverse the copy: n = 3, incx = 1, incy =
    // -1 puts x[0] in y[2]. With incx = 0 the index never moves and x[0] fills y.
    ptrdiff_t ix = first_index(n, incx), iy = first_index(n, incy);
    for (int32_t i = 0; i < n; ++i, ix += incx, iy += incy)
        y[iy] = x[ix];
}

void daxpy(int32_t n, double alpha, const double *x, int32_t incx, double *y, int32_t incy)
{
    // With alpha = 0 the return comes before x is read, so a NaN or infinity in x leaves y
    // unchanged.
    if (n <= 0 || alpha == 0.0)
        return;
    if (incx == 1 && incy == 1) {
        int32_t i = 0;
        for (; i + 4 <= n; i += 4) {
            y[i] += alpha * x[i];
            y[i + 1] += alpha * x[i + 1];
            y[i + 2] += alpha * x[i + 2];
            y[i + 3] += alpha * x[i + 3];
        }
        for (; i < n; ++i)
            y[i] += alpha * x[i];
        return;
    }
    ptrdiff_t ix = first_index(n, incx), iy = first_index(n, incy);
    for (int32_t i = 0; i < n; ++i, ix += incx, iy += incy)
        y[iy] += alpha * x[ix];
}

double ddot(int32_t n, const double *x, int32_t incx, const double *y, int32_t incy)
{
    if (n <= 0)
        return 0.0;
    if (incx == 1 && incy == 1)
        return ddot_unit(n, x, y);
    // Products are added one at a time here, not in fours, so the last bits may differ from those
    // of the unit path on the same values.
    double total = 0.0;
    ptrdiff_t ix = first_index(n, incx), iy = first_index(n, incy);
    for (int32_t i = 0; i < n; ++i, ix += incx, iy += incy)
        total += x[ix] * y[iy];
    return total;
}

double dnrm2(int32_t n, const double *x, int32_t incx)
{
    if (n <= 0)
        return 0.0;
    double total = 0.0;
    if (incx == 1) {
        int32_t i = 0;
        // Eight squares are summed before they join the total, so this too can round differently
        // from the strided loop.
        for (; i + 8 <= n; i += 8)
            total += x[i] * x[i] + x[i + 1] * x[i + 1] + x[i + 2] * x[i + 2] + x[i + 3] * x[i + 3] +
                     x[i + 4] * x[i + 4] + x[i + 5] * x[i + 5] + x[i + 6] * x[i + 6] + x[i + 7] * x[i + 7];
        for (; i < n; ++i)
            total += x[i] * x[i];
    } else {
        ptrdiff_t ix = first_index(n, incx);
        for (int32_t i = 0; i < n; ++i, ix += incx)
            total += x[ix] * x[ix];
    }
    return std::sqrt(total);
}

void dgemv(char trans, int32_t m, int32_t n, double alpha, const double *A, int32_t lda, const double *x,
           int32_t incx, double beta, double *y, int32_t incy)
{
    const bool no_trans = trans == 'N';
    if (!no_trans && trans != 'T' && trans != 'C')
        return;
    // An empty matrix returns before the beta step, so y keeps its values even where it has
    // elements, as with m = 0, n = 5 and 'T'.
    if (m <= 0 || n <= 0 || lda < m || incx == 0 || incy == 0 || (alpha == 0.0 && beta == 1.0))
        return;
    // op(A) decides which dimension each vector has: a 2 x 5 matrix reads 5 elements of x and
    // updates 2 of y for 'N', and the reverse for 'T'.
    const int32_t lenx = no_trans ? n : m;
    const int32_t leny = no_trans ? m : n;
    const ptrdiff_t kx = first_index(lenx, incx);
    const ptrdiff_t ky = first_index(leny, incy);

    // Scaling comes first because the code below only adds to y. For beta = 0 zeros are stored
    // without reading y, so old contents such as NaN cannot survive a multiplication by 0.
    if (beta != 1.0) {
        ptrdiff_t iy = ky;
        for (int32_t i = 0; i < leny; ++i, iy += incy)
            y[iy] = beta == 0.0 ? 0.0 : beta * y[iy];
    }
    if (alpha == 0.0)
        return;

    if (incx == 1 && incy == 1) {
        if (no_trans)
            gemv_n_unit(m, n, alpha, A, lda, x, y);
        else
            gemv_t_unit(m, n, alpha, A, lda, x, y);
        return;
    }
    if (no_trans) {
        ptrdiff_t jx = kx;
        for (int32_t j = 0; j < n; ++j, jx += incx) {
            if (x[jx] == 0.0)
                continue;
            const double t = alpha * x[jx];
            // lda is int32_t here, so the cast is what keeps the column offset from being computed
            // in 32 bits.
            const double *column = A + static_cast<ptrdiff_t>(j) * lda;
            ptrdiff_t iy = ky;
            for (int32_t i = 0; i < m; ++i, iy += incy)
                y[iy] += t * column[i];
        }
    } else {
        ptrdiff_t jy = ky;
        for (int32_t j = 0; j < n; ++j, jy += incy) {
            const double *column = A + static_cast<ptrdiff_t>(j) * lda;
            double t = 0.0;
            ptrdiff_t ix = kx;
            for (int32_t i = 0; i < m; ++i, ix += incx)
                t += column[i] * x[ix];
            y[jy] += alpha * t;
        }
    }
}

void dtpsv(char uplo, char trans, char diag, int32_t n, const double *AP, double *x, int32_t incx)
{
    if (n <= 0 || incx == 0)
        return;
    if ((uplo != 'U' && uplo != 'L') || (trans != 'N' && trans != 'T' && trans != 'C') ||
        (diag != 'U' && diag != 'N'))
        return;
    const bool nounit = diag == 'N';
    const ptrdiff_t kx = first_index(n, incx);
    const ptrdiff_t size = n;
    // X takes logical indices whatever the stride: with n = 3 and incx = -1, kx is 2 and X(0) is
    // x[2].
    auto X = [&](ptrdiff_t i) -> double & { return x[kx + i * incx]; };
    // Column j follows the 1 + 2 + ... + j elements of the columns before it, so U(1, 2) is AP[1 +
    // 3] = AP[4]. Valid only for i <= j.
    auto U = [&](ptrdiff_t i, ptrdiff_t j) { return AP[i + j * (j + 1) / 2]; };
    // Columns shrink by one element each; for n = 3, L(2, 1) is AP[2 + 1 * 4 / 2] = AP[4]. The
    // product is always even, so the division is exact provided the multiplication is done first.
    // Valid only for i >= j.
    auto L = [&](ptrdiff_t i, ptrdiff_t j) { return AP[i + j * (2 * size - j - 1) / 2]; };

    if (trans == 'N') {
        if (uplo == 'U') {
            // Back substitution by columns: once x_j is final, its multiple of column j is taken
            // out of the rows above. With AP = {2, 1, 4} and x = {4, 8}, x_1 = 8 / 4 = 2, then x_0
            // = (4 - 2 * 1) / 2 = 1.
            for (ptrdiff_t j = size - 1; j >= 0; --j) {
                // A zero unknown changes no other row, and its diagonal is not divided by.
                if (X(j) == 0.0)
                    continue;
                if (nounit)
                    X(j) /= U(j, j);
                const double t = X(j);
                for (ptrdiff_t i = j - 1; i >= 0; --i)
                    X(i) -= t * U(i, j);
            }
        } else {
            for (ptrdiff_t j = 0; j < size; ++j) {
                if (X(j) == 0.0)
                    continue;
                if (nounit)
                    X(j) /= L(j, j);
                // Must be read after the division, since the rows below need the solved value.
                const double t = X(j);
                for (ptrdiff_t i = j + 1; i < size; ++i)
                    X(i) -= t * L(i, j);
            }
        }
    } else if (uplo == 'U') {
        // The transpose of U is lower triangular, so the solve runs forward. Row j of U' is the
        // stored column j of U, which makes each step a dot product with the unknowns already
        // solved.
        for (ptrdiff_t j = 0; j < size; ++j) {
            double t = X(j);
            for (ptrdiff_t i = 0; i < j; ++i)
                t -= U(i, j) * X(i);
            if (nounit)
                t /= U(j, j);
            X(j) = t;
        }
    } else {
        // L' is upper triangular, so the solve starts at the last unknown; the entries with i > j
        // already hold solutions when row j reads them.
        for (ptrdiff_t j = size - 1; j >= 0; --j) {
            double t = X(j);
            for (ptrdiff_t i = size - 1; i > j; --i)
                t -= L(i, j) * X(i);
            if (nounit)
                t /= L(j, j);
            X(j) = t;
        }
    }
}
