// Our incomplete-factorization Krylov solvers against Eigen's on the same matrices, right-hand
// sides, starting guess (zero) and relative tolerance. Each run times the factorization and the
// solve together; the counters split the two and report the iterations and the true residual,
// and for ours the bytes an iteration moves at the least against a streaming copy's bandwidth
// (BM_StreamCopy gives that bandwidth on its own).
#include <benchmark/benchmark.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCore>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "solver_traffic.h"
#include "support/grid_systems.h"
#include "sx_precond.h"
#include "sx_solvers.h"

namespace {

constexpr double kTolerance = 1e-6;

using EigenMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One model system in every storage the solvers need; built once and shared by all runs.
struct Problem {
    // Filled first, in the initializer list, because the constructor body builds the three matrix
    // forms from it. It also holds the right-hand side b_u that both solver families read.
    GridSystem system;
    // Stays zero-initialized unless the operator is the laplacian, so it must not be handed to a
    // solver for the other operator. The initializer matters, because the destructor passes this
    // matrix to compressed_matrix_destroy whether or not it was built.
    CompressedMatrix symmetric{};
    CompressedMatrix unsymmetric{};
    EigenMatrix eigen;

    Problem(GridOperator kind, uint32_t side) : system(make_grid_system(kind, side, side))
    {
        if (kind == GridOperator::laplacian)
            grid_compressed_matrix(system, true, &symmetric);
        grid_compressed_matrix(system, false, &unsymmetric);
        std::vector<Eigen::Triplet<double, int>> triplets;
        triplets.reserve(system.values.size());
        for (size_t k = 0; k < system.values.size(); ++k)
            triplets.emplace_back(system.rows[k], system.columns[k], system.values[k]);
        // setFromTriplets takes the dimensions from the matrix and does not derive them from the
        // triplets, so the size has to be set first.
        eigen.resize(system.size, system.size);
        eigen.setFromTriplets(triplets.begin(), triplets.end());
        eigen.makeCompressed();
    }
    ~Problem()
    {
        compressed_matrix_destroy(&symmetric);
        compressed_matrix_destroy(&unsymmetric);
    }
    // A copy would make two destructors destroy the same pair of compressed matrices.
    Problem(const Problem &) = delete;
    Problem &operator=(const Problem &) = delete;
};

// Returns the cached system, building it on the first request for a kind and side. The unique_ptr
// keeps the address fixed while the map grows, so references held by callers stay valid. The
// benchmarks call this before their timing loop, which keeps construction out of the figures. Each
// system stays in memory until the program exits.
Problem &problem(GridOperator kind, uint32_t side)
{
    static std::map<std::pair<int, uint32_t>, std::unique_ptr<Problem>> cache;
    auto &entry = cache[{static_cast<int>(kind), side}];
    if (!entry)
        entry = std::make_unique<Problem>(kind, side);
    return *entry;
}

// The iteration limits the parameterizer uses: 13 sqrt(n), or 3 sqrt(n) cycles of 25 for GMRES.
uint32_t iteration_limit(uint32_t n, bool gmres)
{
    // The casts round down: side 316 gives n = 99856 and a root of 316, hence 4108 iterations, or
    // 948 GMRES cycles that gmres_iterations turns into an iteration count.
    const double root = std::sqrt(static_cast<double>(n));
    return gmres ? gmres_iterations(static_cast<uint32_t>(3 * root), 25) : static_cast<uint32_t>(13 * root);
}

// The times and the iteration count are sums over the runs, which report divides by the number of
// runs. The flag is overwritten each time and so describes the last run only.
struct Outcome {
    double setup_seconds = 0, solve_seconds = 0;
    double iterations = 0;
    bool converged = false;
};

// Needs at least one finished run, since it divides by runs. The residual is computed here,
// outside the timed loop, from the solution of the last run.
void report(benchmark::State &state, const Problem &p, const std::vector<double> &x, const Outcome &total,
            int64_t runs)
{
    using benchmark::Counter;
    state.counters["n"] = p.system.size;
    state.counters["iterations"] = total.iterations / runs;
    state.counters["setup_ms"] = 1e3 * total.setup_seconds / runs;
    state.counters["solve_ms"] = 1e3 * total.solve_seconds / runs;
    state.counters["true_residual"] = grid_relative_residual(p.system, p.system.b_u.data(), x.data());
    state.counters["converged"] = total.converged;
}

// The flag picks the storage and has to suit the solver: solve_cg is registered with the symmetric
// form, the other two with the full one. The matrix belongs to the shared Problem and is
// factorized again in each run, so that every run pays for its own setup.
void bench_ours(benchmark::State &state, GridOperator kind, uint32_t side, SolverFunction solver, bool symmetric)
{
    Problem &p = problem(kind, side);
    CompressedMatrix *matrix = symmetric ? &p.symmetric : &p.unsymmetric;
    const uint32_t n = p.system.size;
    const uint32_t limit = iteration_limit(n, solver == solve_gmres);
    std::vector<double> x(n);
    Outcome total;
    int64_t runs = 0;
    for (auto _ : state) {
        // x still holds the previous run's solution, and starting from that would make later runs
        // converge almost at once. The reset comes before the clock is read, so it counts in the
        // benchmark's own time but not in setup_ms.
        std::fill(x.begin(), x.end(), 0.0);
        const Clock::time_point start = Clock::now();
        if (!compressed_matrix_factorize(matrix)) {
            state.SkipWithError("factorization failed");
            return;
        }
        const Clock::time_point solve_start = Clock::now();
        bool converged = false;
        const uint32_t count = solver(matrix, p.system.b_u.data(), x.data(), compressed_matrix_multiply,
                                      compressed_matrix_precondition, kTolerance, limit, &converged);
        total.solve_seconds += seconds_since(solve_start);
        total.setup_seconds += std::chrono::duration<double>(solve_start - start).count();
        total.iterations += count;
        total.converged = converged;
        ++runs;
        benchmark::DoNotOptimize(x.data());
    }
    report(state, p, x, total, runs);
    // GMRES is left out because the basis it orthogonalizes against grows within a cycle, so no
    // single byte count fits each iteration. The second test avoids dividing by zero when a solver
    // returns without iterating.
    if (solver != solve_gmres && total.iterations > 0) {
        const double bytes = symmetric ? bench::cg_bytes_per_iteration(n, matrix->nonzeros)
                                       : bench::bicgstab_bytes_per_iteration(n, matrix->nonzeros);
        // Only solve time counts here. As an example, 80 MB per iteration at 10 GB/s would take 8
        // ms, so a measured 12 ms gives a ratio of 1.5.
        const double seconds_per_iteration = total.solve_seconds / total.iterations;
        state.counters["MB_per_iteration"] = bytes / 1e6;
        state.counters["ms_per_iteration"] = 1e3 * seconds_per_iteration;
        // 1 would be an iteration at the streaming copy's bandwidth.
        state.counters["iteration_over_stream"] = seconds_per_iteration / (bytes / bench::stream_bandwidth());
        state.counters["iteration_over_read"] = seconds_per_iteration / (bytes / bench::read_bandwidth());
    }
}

void BM_StreamCopy(benchmark::State &state)
{
    const size_t bytes = size_t{256} << 20;
    // Constructing the vectors writes both buffers, so the first-touch page faults happen before
    // the timed loop.
    std::vector<char> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    // Each copy counts twice, once for the bytes read and once for the bytes written: 512 MiB per
    // iteration for a 256 MiB buffer.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(2 * bytes));
    state.counters["GB_per_s_best_of_5"] = bench::stream_bandwidth() / 1e9;
    state.counters["read_GB_per_s_best_of_5"] = bench::read_bandwidth() / 1e9;
}

template <class Solver>
void bench_eigen(benchmark::State &state, GridOperator kind, uint32_t side)
{
    Problem &p = problem(kind, side);
    const uint32_t n = p.system.size;
    const Eigen::Map<const Eigen::VectorXd> b(p.system.b_u.data(), n);
    const Eigen::VectorXd guess = Eigen::VectorXd::Zero(n);
    Eigen::VectorXd x(n);
    Outcome total;
    int64_t runs = 0;
    for (auto _ : state) {
        // A fresh solver per run carries no preconditioner over from the run before, matching the
        // repeated factorization in bench_ours.
        Solver solver;
        solver.setTolerance(kTolerance);
        solver.setMaxIterations(iteration_limit(n, false));
        const Clock::time_point start = Clock::now();
        solver.compute(p.eigen);
        // After compute, info tells whether the preconditioner could be built; after the solve
        // below, the same call tells whether the iteration converged.
        if (solver.info() != Eigen::Success) {
            state.SkipWithError("factorization failed");
            return;
        }
        const Clock::time_point solve_start = Clock::now();
        // solveWithGuess returns an expression that is evaluated by the assignment to x, so the
        // work happens on this line. The iteration count and info are meaningful only after it.
        x = solver.solveWithGuess(b, guess);
        total.solve_seconds += seconds_since(solve_start);
        total.setup_seconds += std::chrono::duration<double>(solve_start - start).count();
        total.iterations += static_cast<double>(solver.iterations());
        total.converged = solver.info() == Eigen::Success;
        ++runs;
        benchmark::DoNotOptimize(x.data());
    }
    report(state, p, std::vector<double>(x.data(), x.data() + n), total, runs);
}

using EigenCgIc = Eigen::ConjugateGradient<EigenMatrix, Eigen::Lower | Eigen::Upper, Eigen::IncompleteCholesky<double>>;
using EigenCgIcNatural =
    Eigen::ConjugateGradient<EigenMatrix, Eigen::Lower | Eigen::Upper,
                             Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::NaturalOrdering<int>>>;
using EigenBicgstabIlut = Eigen::BiCGSTAB<EigenMatrix, Eigen::IncompleteLUT<double>>;

// Lists the solver runs per operator and size under names such as laplacian5/n=10000/ours_IC0_CG,
// which a benchmark filter can select by any part.
void register_all()
{
    struct Size {
        uint32_t side;
        int64_t iterations;  // 0: let the library choose
    };
    const Size sizes[] = {{100, 0}, {316, 3}, {1000, 1}};  // 10^4, ~10^5, 10^6 unknowns
    struct Operator {
        GridOperator kind;
        const char *name;
    };
    const Operator operators[] = {{GridOperator::laplacian, "laplacian5"}, {GridOperator::mean_value_like, "meanvalue7"}};

    for (const Operator &op : operators)
        for (const Size &size : sizes) {
            const std::string prefix = std::string(op.name) + "/n=" + std::to_string(size.side * size.side) + "/";
            std::vector<benchmark::internal::Benchmark *> added;
            // The lambdas run after this function has returned, so they capture plain values by
            // copy.
            const GridOperator kind = op.kind;
            const uint32_t side = size.side;
            // Conjugate gradients require a symmetric matrix, and Problem builds the symmetric
            // storage for this operator only.
            if (kind == GridOperator::laplacian) {
                added.push_back(benchmark::RegisterBenchmark((prefix + "ours_IC0_CG").c_str(), [=](benchmark::State &s) {
                    bench_ours(s, kind, side, solve_cg, true);
                }));
                added.push_back(benchmark::RegisterBenchmark((prefix + "eigen_CG_IC").c_str(), [=](benchmark::State &s) {
                    bench_eigen<EigenCgIc>(s, kind, side);
                }));
                // Eigen's default incomplete Cholesky first reorders the unknowns to reduce fill;
                // this variant keeps the grid's own order, so the pair shows what the reordering
                // costs and gains.
                added.push_back(benchmark::RegisterBenchmark(
                    (prefix + "eigen_CG_IC_natural").c_str(),
                    [=](benchmark::State &s) { bench_eigen<EigenCgIcNatural>(s, kind, side); }));
            }
            // Registered for both operators, so on the laplacian the general solvers can be
            // compared with CG on the same system.
            added.push_back(benchmark::RegisterBenchmark((prefix + "ours_ILU0_BiCGSTAB").c_str(), [=](benchmark::State &s) {
                bench_ours(s, kind, side, solve_bicgstab, false);
            }));
            added.push_back(benchmark::RegisterBenchmark((prefix + "eigen_BiCGSTAB_ILUT").c_str(), [=](benchmark::State &s) {
                bench_eigen<EigenBicgstabIlut>(s, kind, side);
            }));
            added.push_back(benchmark::RegisterBenchmark((prefix + "ours_ILU0_GMRES25").c_str(), [=](benchmark::State &s) {
                bench_ours(s, kind, side, solve_gmres, false);
            }));
            for (benchmark::internal::Benchmark *b : added) {
                b->Unit(benchmark::kMillisecond);
                // A fixed count replaces the library's search for a long enough run: the counters
                // average three runs at side 316 and come from a single run at side 1000.
                if (size.iterations)
                    b->Iterations(size.iterations);
            }
        }
}

// Registered before main runs, so the benchmarks join any binary this file is linked into.
const bool registered = (register_all(), benchmark::RegisterBenchmark("BM_StreamCopy", BM_StreamCopy)->Unit(benchmark::kMillisecond), true);

} // namespace
