// The memory traffic of one solver iteration, against what the machine can stream: the bytes an
// iteration reads and writes at the least (every array of the matrix, the factor and the
// vectors once per pass, as the solvers fuse their vector updates; writes counted once), and
// the bandwidth of a large copy and of a large read in the same process.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

// ILU(0) BiCGSTAB on full storage, nnz stored elements: two products (values and columns,
// row starts, x read, y written), two preconditioner applications (the factor in the order of
// its substitutions with its columns and one end mark per row, once over both substitutions,
// in read, out written, read and written again), and the vector passes: the dot v_hat.r_hat
// (2 read), both steps with their norms and z (6 read, 3 written each), z.t_hat with
// t_hat.t_hat (2 read), the new direction (3 read, 1 written).
inline double bicgstab_bytes_per_iteration(uint64_t n, uint64_t nnz)
{
    const double product = 12.0 * nnz + 4.0 * n + 16.0 * n;
    const double precondition = 12.0 * nnz + 4.0 * n + 8.0 * n + 8.0 * n + 16.0 * n;
    const double vectors = (2 + 9 + 2 + 9 + 4) * 8.0 * n;
    return 2 * product + 2 * precondition + vectors;
}

// Two ILU(0) BiCGSTAB solves of one matrix in step, one iteration of each: as above, but each
// product and preconditioner application reads the matrix or the factor once for both.
inline double bicgstab_pair_bytes_per_iteration(uint64_t n, uint64_t nnz)
{
    const double product = 12.0 * nnz + 4.0 * n + 2 * 16.0 * n;
    const double precondition = 12.0 * nnz + 4.0 * n + 2 * (8.0 * n + 8.0 * n + 16.0 * n);
    const double vectors = 2 * (2 + 9 + 2 + 9 + 4) * 8.0 * n;
    return 2 * product + 2 * precondition + vectors;
}

// IC(0) CG on lower-triangle storage, nnz stored elements: one product (the lower triangle, row
// starts, x read, y read and written), one preconditioner application (the factor twice, row
// starts for the backward pass, in read, out written, read and written), and the vector passes:
// q.d (2 read), the step with its norm (4 read, 2 written), r.z (2 read), the new direction (2
// read, 1 written).
inline double cg_bytes_per_iteration(uint64_t n, uint64_t nnz)
{
    const double product = 12.0 * nnz + 4.0 * n + 8.0 * n + 16.0 * n;
    const double precondition = 24.0 * nnz + 4.0 * n + 8.0 * n + 8.0 * n + 16.0 * n;
    const double vectors = (2 + 6 + 2 + 3) * 8.0 * n;
    return product + precondition + vectors;
}

// Bytes per second of copying a buffer far larger than the caches (read and written), the best
// of a few runs; measured once per process.
inline double stream_bandwidth()
{
    static const double bandwidth = [] {
        const size_t bytes = size_t{256} << 20;
        std::vector<char> from(bytes, 1), to(bytes, 0);
        double best = 0.0;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            std::memcpy(to.data(), from.data(), bytes);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::max(best, 2.0 * static_cast<double>(bytes) / seconds);
            from[static_cast<size_t>(run) * 4096] = to[bytes - 1 - static_cast<size_t>(run)];
        }
        return best;
    }();
    return bandwidth;
}

// Bytes per second of reading four buffers at once, together far larger than the caches, the
// best of a few runs; measured once per process. One core reads at about this rate however many
// streams it adds, and a copy overlaps its writes with its reads: an iteration that mostly reads
// cannot come nearer to stream_bandwidth() than this rate allows.
inline double read_bandwidth()
{
    static const double bandwidth = [] {
        constexpr int kStreams = 4;
        const size_t count = (size_t{256} << 20) / sizeof(double) / kStreams;
        std::vector<std::vector<double>> arrays(kStreams, std::vector<double>(count, 1.0));
        double best = 0.0;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            double sums[kStreams] = {};
            for (size_t i = 0; i < count; ++i)
                for (int k = 0; k < kStreams; ++k)
                    sums[k] += arrays[k][i];
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            best = std::max(best, static_cast<double>(kStreams * count * sizeof(double)) / seconds);
            arrays[run % kStreams][static_cast<size_t>(run)] = sums[0] + sums[1] + sums[2] + sums[3];
        }
        return best;
    }();
    return bandwidth;
}

} // namespace bench
