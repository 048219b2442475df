// Model linear systems of the kind the parameterizer solves: one unknown per interior node of a
// regular grid, every row a weighted average of the node's neighbours, the boundary nodes fixed
// to the square's outline (u = x, v = y) and moved to the right-hand sides.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "sx_sparse.h"

enum class GridOperator {
    laplacian,        // 5-point stencil, unit weights: symmetric positive definite
    mean_value_like,  // 7-point stencil of a triangulated grid, irregular positive weights: unsymmetric
};

// The storage forms worth covering for a grid: the Laplacian in symmetric and in full storage,
// the unsymmetric operator in full storage.
struct GridMatrixCase {
    GridOperator kind;
    bool symmetric;
};
inline constexpr GridMatrixCase kGridMatrixCases[] = {
    {GridOperator::laplacian, true}, {GridOperator::laplacian, false}, {GridOperator::mean_value_like, false}};

// The full matrix as triplets (each element once) and the two right-hand sides.
struct GridSystem {
    uint32_t size = 0;
    std::vector<uint32_t> rows, columns;
    std::vector<double> values;
    std::vector<double> b_u, b_v;
};

// Weight in [1, 1.9) of the directed edge between two grid nodes, different in the two directions.
inline double grid_weight(uint32_t from, uint32_t to)
{
    uint64_t h = (static_cast<uint64_t>(from) << 32 | to) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return 1.0 + 0.9 * static_cast<double>(h >> 11) / 9007199254740992.0;
}

// nx * ny unknowns, numbered row by row.
inline GridSystem make_grid_system(GridOperator kind, uint32_t nx, uint32_t ny)
{
    static const int laplacian_steps[][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    static const int triangulated_steps[][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {1, 1}, {-1, -1}};
    const bool laplacian = kind == GridOperator::laplacian;
    const int(*steps)[2] = laplacian ? laplacian_steps : triangulated_steps;
    const int step_count = laplacian ? 4 : 6;

    GridSystem system;
    system.size = nx * ny;
    system.b_u.assign(system.size, 0.0);
    system.b_v.assign(system.size, 0.0);
    const size_t reserve = static_cast<size_t>(system.size) * (step_count + 1);
    system.rows.reserve(reserve);
    system.columns.reserve(reserve);
    system.values.reserve(reserve);
    // Grid nodes including the boundary ring: (x, y) with 0 <= x <= nx + 1, 0 <= y <= ny + 1.
    auto node = [&](uint32_t x, uint32_t y) { return y * (nx + 2) + x; };
    for (uint32_t y = 1; y <= ny; ++y)
        for (uint32_t x = 1; x <= nx; ++x) {
            const uint32_t row = (y - 1) * nx + (x - 1);
            double diagonal = 0.0;
            for (int k = 0; k < step_count; ++k) {
                const uint32_t X = x + steps[k][0], Y = y + steps[k][1];
                const double w = laplacian ? 1.0 : grid_weight(node(x, y), node(X, Y));
                diagonal += w;
                if (X >= 1 && X <= nx && Y >= 1 && Y <= ny) {
                    system.rows.push_back(row);
                    system.columns.push_back((Y - 1) * nx + (X - 1));
                    system.values.push_back(-w);
                } else {
                    system.b_u[row] += w * X / (nx + 1.0);
                    system.b_v[row] += w * Y / (ny + 1.0);
                }
            }
            system.rows.push_back(row);
            system.columns.push_back(row);
            system.values.push_back(diagonal);
        }
    return system;
}

// Builds the compressed matrix; a symmetric one keeps only the lower triangle.
inline bool grid_compressed_matrix(const GridSystem &system, bool symmetric, CompressedMatrix *matrix)
{
    SparseMatrix sparse;
    if (!sparse_matrix_init(&sparse, system.size, symmetric))
        return false;
    bool ok = true;
    for (size_t k = 0; k < system.values.size() && ok; ++k)
        if (!symmetric || system.columns[k] <= system.rows[k])
            ok = sparse_matrix_set(&sparse, system.rows[k], system.columns[k], system.values[k]);
    ok = ok && compressed_matrix_from_sparse(matrix, &sparse);
    sparse_matrix_destroy(&sparse);
    return ok;
}

// ||b - A x|| / ||b|| from the triplets, independent of the library's product.
inline double grid_relative_residual(const GridSystem &system, const double *b, const double *x)
{
    std::vector<double> r(b, b + system.size);
    for (size_t k = 0; k < system.values.size(); ++k)
        r[system.rows[k]] -= system.values[k] * x[system.columns[k]];
    double rr = 0.0, bb = 0.0;
    for (uint32_t i = 0; i < system.size; ++i) {
        rr += r[i] * r[i];
        bb += b[i] * b[i];
    }
    return std::sqrt(rr / bb);
}
