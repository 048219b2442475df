/*
 * Checks how the interior of a cut patch gets its coordinates from a sparse linear system once its
 * boundary lies on the square. Each test loads and cuts a mesh, calls map_boundary, and then
 * either runs linear_parameterize as a whole or takes the system through assemble, solve, refine,
 * store and destroy by itself. The boundary must be mapped first, because its coordinates form the
 * right-hand sides. Expected values come from geometry with a known answer, from a second solve
 * with other settings, or from counting folded triangles. Solver choice, corner subset and
 * threading are settings outside the patch, so a test makes them before the step that reads them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "support/param_test_support.h"
#include "sx_boundary.h"
#include "support/shape_meshes.h"
#include "sx_map_check.h"
#include "sx_param_linear.h"
#include "sx_sparse.h"
#include "support/error_checks.h"

namespace {

// Pairs a weighting with the value given to SX_UNSYMMETRIC_SOLVER. The tests that use it set the
// solver before they assemble the system.
struct MethodAndSolver {
    SXenum method;
    SXenum solver;
};

using LinearParam = ParamTest;

// Corners at four of the six ring vertices of a fan, so that the mapping splits no edge.
const SXint kFanCorners[4] = {1, 2, 4, 5};

// The indices refer to make_fan's numbering, where the centre is 0 and the ring starts at 1, so
// this fits rings of six points. Callers set the subset before load_cut.
void use_fan_corners()
{
    sxVertexSubset(SX_PARAM_CORNER_SUBSET, 4, SX_FALSE, kFanCorners);
    sxEnable(SX_PARAM_CORNER_SUBSET);
}

// For tests whose claim covers any weighting. Tests that need positive weights or linear precision
// name their own subset instead.
constexpr SXenum kMethods[] = {SX_TUTTE_BARYCENTRIC, SX_SHAPE_PRESERVING, SX_DISCRETE_HARMONIC,
                               SX_MEAN_VALUE,        SX_DISCRETE_AUTHALIC, SX_INTRINSIC};

// A centre vertex surrounded by a closed ring of boundary vertices, in the plane z = 0.
TestMesh make_fan(const std::vector<std::pair<float, float>> &ring, float cx = 0.0f, float cy = 0.0f)
{
    // The centre is vertex 0 and ring point i is vertex 1 + i. A ring listed counter-clockwise
    // gives triangles that face +z.
    TestMesh m;
    m.positions = {cx, cy, 0.0f};
    for (auto [x, y] : ring)
        m.positions.insert(m.positions.end(), {x, y, 0.0f});
    unsigned k = static_cast<unsigned>(ring.size());
    // The modulus closes the ring: with six points the last triangle is 0, 6, 1.
    for (unsigned i = 0; i < k; ++i)
        m.indices.insert(m.indices.end(), {0u, 1 + i, 1 + (i + 1) % k});
    return m;
}

// A flat n x n grid over [0,1]^2 whose quads alternate their diagonals (n even), so that every
// grid corner lies on a diagonal and no triangle has all its corners on the boundary: every
// interior one-ring is symmetric about its centre.
TestMesh make_union_jack(int n)
{
    TestMesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            m.positions.insert(m.positions.end(), {static_cast<float>(i) / n, static_cast<float>(j) / n, 0.0f});
    auto at = [n](int i, int j) { return static_cast<unsigned>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Both splits join grid points whose i + j is even: a and c in an even quad, b and d
            // in an odd one. With n even the four grid corners are such points too. Both branches
            // wind counter-clockwise.
            unsigned a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            if ((i + j) % 2 == 0)
                m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
            else
                m.indices.insert(m.indices.end(), {a, b, d, b, c, d});
        }
    return m;
}

// Counter-clockwise and without symmetry about the centre (0.1, 0.05) used with it, so a plain
// average of the neighbours does not give the centre back.
const std::vector<std::pair<float, float>> kIrregularRing = {{1.0f, 0.1f},  {0.4f, 0.9f},  {-0.6f, 1.1f},
                                                             {-1.2f, 0.0f}, {-0.5f, -0.8f}, {0.7f, -1.0f}};

// Relies on the ids being exactly 0 to param_count - 1; a gap would leave a null entry. Matrix
// columns use the same ids, so the result also turns a column back into its vertex.
std::vector<ParamVertex *> params_by_id(const Patch *p)
{
    std::vector<ParamVertex *> by_id(p->param_count);
    ring_for_each(p->params, [&](ParamVertex *q) { by_id[q->id] = q; });
    return by_id;
}

TEST_F(LinearParam, AllWeightingsReproduceAFlatGridMappedOntoItsOwnOutline)
{
    // Six quads a side give 7 x 7 = 49 vertices. The count below confirms one parameter vertex for
    // each, so no vertex was doubled by a cut.
    load_cut(make_union_jack(6));
    Patch *p = patch();
    ASSERT_EQ(p->param_count, 49u);
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    // The grid's outline lands on the square up to a rotation or reflection: the affine map
    // fixed by three corners.
    const double *o = p->corners[0]->vertex->position;
    const double *x1 = p->corners[1]->vertex->position;
    const double *x3 = p->corners[3]->vertex->position;
    // Projects onto the side from corner 0 to corner 1 for u, and to corner 3 for v. The sides
    // have length 1, so the dot product needs no division. With corners 0, 1 and 3 at (1,0), (1,1)
    // and (0,0), the point (1, 0.5) gives u = 0.5 and v = 0.
    auto expected = [&](const double *q, int axis) {
        const double *e = axis == 0 ? x1 : x3;
        return (q[0] - o[0]) * (e[0] - o[0]) + (q[1] - o[1]) * (e[1] - o[1]);
    };
    // The symmetric one-rings let even the weightings without linear precision put each interior
    // vertex back in its place.
    for (SXenum method : kMethods) {
        ASSERT_TRUE(linear_parameterize(param_run(), p, method)) << std::hex << method;
        double worst = 0.0;
        ring_for_each(p->params, [&](ParamVertex *q) {
            worst = std::fmax(worst, std::fabs(q->u - expected(q->vertex->position, 0)));
            worst = std::fmax(worst, std::fabs(q->v - expected(q->vertex->position, 1)));
        });
        // The bound leaves room for float positions and for a solver that stops at a tolerance.
        EXPECT_LT(worst, 1e-5) << std::hex << method;
    }
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(LinearParam, OnlyBoundaryNeighboursGiveADiagonalSystem)
{
    use_fan_corners();
    load_cut(make_fan(kIrregularRing, 0.1f, 0.05f));
    Patch *p = patch();
    // The single unknown is the centre, so the matrix is 1 x 1 and the six neighbours appear only
    // in the right-hand sides.
    ASSERT_EQ(p->param_count - p->boundary_count, 1u);
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    LinearSystem system;
    ASSERT_TRUE(linear_system_assemble(&system, param_run(), p, SX_TUTTE_BARYCENTRIC, false, false));
    ASSERT_EQ(system.matrix->size, 1u);
    ASSERT_EQ(system.matrix->nonzeros, 1u);
    // Each neighbour has weight 1 and the diagonal holds their sum.
    EXPECT_EQ(system.matrix->values[0], 6.0);
    double u = 0.0, v = 0.0;
    // With equal weights the centre must land on the mean of the six boundary coordinates, which
    // are already final here.
    ring_for_each(p->params, [&](ParamVertex *q) {
        if (q->boundary) {
            u += q->u / 6;
            v += q->v / 6;
        }
    });
    ASSERT_TRUE(linear_system_solve(&system));
    // The solution stays in the system's own vectors until it is stored, so the store has to come
    // before the destroy.
    linear_system_store(&system);
    linear_system_destroy(&system);
    const ParamVertex *centre = params_by_id(p)[0];
    EXPECT_NEAR(centre->u, u, 1e-12);
    EXPECT_NEAR(centre->v, v, 1e-12);
}

// Planar one-rings are reproduced exactly by the weightings with linear precision.
TEST_F(LinearParam, PlanarWeightsReproduceTheCentreOfAnIrregularFan)
{
    use_fan_corners();
    load_cut(make_fan(kIrregularRing, 0.1f, 0.05f));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    std::vector<ParamVertex *> by_id = params_by_id(p);
    for (SXenum method : {SX_SHAPE_PRESERVING, SX_DISCRETE_HARMONIC, SX_MEAN_VALUE}) {
        LinearSystem system;
        // The last argument asks for the weights towards boundary vertices to be kept in
        // boundary_matrix, which is null otherwise. The centre has only such neighbours, so row 0
        // holds all of its weights.
        ASSERT_TRUE(linear_system_assemble(&system, param_run(), p, method, true, true));
        const SparseRow &row = system.boundary_matrix->rows[0];
        ASSERT_EQ(row.count, 6u);
        double sum = 0.0, x = 0.0, y = 0.0;
        for (uint32_t k = 0; k < row.count; ++k) {
            const double *q = by_id[row.entries[k].column]->vertex->position;
            sum += row.entries[k].value;
            x += row.entries[k].value * q[0];
            y += row.entries[k].value * q[1];
        }
        // The diagonal is the sum of the weights, so dividing by it turns the row into an average.
        // That average of the neighbours' positions must be the centre, (0.1, 0.05).
        EXPECT_DOUBLE_EQ(system.matrix->values[0], sum) << std::hex << method;
        EXPECT_NEAR(x / sum, 0.1, 1e-6) << std::hex << method;
        EXPECT_NEAR(y / sum, 0.05, 1e-6) << std::hex << method;
        linear_system_destroy(&system);
    }
}

TEST_F(LinearParam, ObtuseAnglesGiveNegativeHarmonicWeightsAsComputed)
{
    // A flat ring: the angles opposite the spokes to its far ends exceed 90 degrees.
    use_fan_corners();
    load_cut(make_fan({{3.0f, 0.0f}, {1.0f, 0.3f}, {-1.0f, 0.3f}, {-3.0f, 0.0f}, {-1.0f, -0.3f}, {1.0f, -0.3f}}));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    LinearSystem system;
    ASSERT_TRUE(linear_system_assemble(&system, param_run(), p, SX_DISCRETE_HARMONIC, true, true));
    const SparseRow &row = system.boundary_matrix->rows[0];
    int negative = 0;
    for (uint32_t k = 0; k < row.count; ++k)
        negative += row.entries[k].value < 0.0;
    // A harmonic weight adds the cotangents of the two angles opposite the spoke. For the spoke to
    // (3, 0), the angle at (1, 0.3) lies between (-1, -0.3) and (2, -0.3), whose dot product is
    // -1.91, so it is obtuse and its cotangent negative. The same holds at (-3, 0), while the
    // other four spokes keep positive sums.
    EXPECT_EQ(negative, 2);
    linear_system_destroy(&system);
}

TEST_F(LinearParam, SymmetricWeightingsAreStoredSymmetricUnlessForced)
{
    load_cut(make_icosphere(1));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    for (SXenum method : kMethods) {
        for (bool unsymmetric : {false, true}) {
            LinearSystem system;
            ASSERT_TRUE(linear_system_assemble(&system, param_run(), p, method, unsymmetric, false));
            // Tutte and harmonic weights are the same seen from either end of an edge, which is
            // what allows symmetric storage. The unsymmetric flag overrides it.
            bool symmetric = !unsymmetric && (method == SX_TUTTE_BARYCENTRIC || method == SX_DISCRETE_HARMONIC);
            EXPECT_EQ(system.matrix->symmetric, symmetric) << std::hex << method;
            EXPECT_EQ(system.boundary_matrix, nullptr);
            linear_system_destroy(&system);
        }
    }
}

// Coordinates of every parameter vertex, by id.
std::vector<double> coordinates(const Patch *p)
{
    // Interleaved as u, v at 2 * id and 2 * id + 1, so two maps of the same patch can be compared
    // as whole vectors.
    std::vector<double> uv(2 * p->param_count);
    ring_for_each(p->params, [&](ParamVertex *q) {
        uv[2 * q->id] = q->u;
        uv[2 * q->id + 1] = q->v;
    });
    return uv;
}

TEST_F(LinearParam, ThreadedSolveGivesIdenticalResults)
{
    load_cut(make_icosphere(3));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    // One weighting with a symmetric matrix and one without, so both storage forms are solved. The
    // comparison is exact: floating-point sums depend on their order, so threading must not change
    // how they are grouped.
    for (SXenum method : {SX_DISCRETE_HARMONIC, SX_MEAN_VALUE}) {
        context->multithreading = true;
        ASSERT_TRUE(linear_parameterize(param_run(), p, method));
        std::vector<double> threaded = coordinates(p);
        context->multithreading = false;
        ASSERT_TRUE(linear_parameterize(param_run(), p, method));
        EXPECT_EQ(coordinates(p), threaded) << std::hex << method;
    }
}

TEST_F(LinearParam, GmresAndBicgstabAgree)
{
    load_cut(make_torus(24, 12));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    // No solver is chosen before this solve, so it uses the setting the fixture starts with.
    ASSERT_TRUE(linear_parameterize(param_run(), p, SX_MEAN_VALUE));
    std::vector<double> bicgstab = coordinates(p);
    sxParameterizerParameteri(SX_UNSYMMETRIC_SOLVER, SX_SOLVER_GMRES);
    ASSERT_TRUE(linear_parameterize(param_run(), p, SX_MEAN_VALUE));
    std::vector<double> gmres = coordinates(p);
    // Two iterative solvers stop at different approximations, hence a tolerance and not equality.
    for (size_t k = 0; k < gmres.size(); ++k)
        EXPECT_NEAR(gmres[k], bicgstab[k], 1e-4);
}

// Refining a solved system takes its residual down to the new tolerance for every solver; a
// tolerance it cannot reach within the limit leaves the solution as it was.
TEST_F(LinearParam, RefinementReachesItsToleranceOrKeepsTheSolution)
{
    load_cut(make_shuffled(make_random_disk(1500, 21), 22));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    // Computes |Ax - b| / |b| afresh from the matrix, independent of any residual the solver
    // tracks itself. The right-hand side must not be zero.
    auto relative_residual = [](const LinearSystem &system, const double *b, const double *x) {
        const uint32_t n = system.matrix->size;
        std::vector<double> ax(n);
        compressed_matrix_multiply(system.matrix, x, ax.data());
        double rr = 0.0, bb = 0.0;
        for (uint32_t i = 0; i < n; ++i) {
            rr += (ax[i] - b[i]) * (ax[i] - b[i]);
            bb += b[i] * b[i];
        }
        return std::sqrt(rr / bb);
    };
    const MethodAndSolver cases[] = {
        {SX_DISCRETE_HARMONIC, SX_SOLVER_BICGSTAB}, {SX_MEAN_VALUE, SX_SOLVER_BICGSTAB}, {SX_MEAN_VALUE, SX_SOLVER_GMRES}};
    for (MethodAndSolver c : cases) {
        sxParameterizerParameteri(SX_UNSYMMETRIC_SOLVER, static_cast<SXint>(c.solver));
        LinearSystem system;
        ASSERT_TRUE(linear_system_assemble(&system, param_run(), p, c.method, false, false));
        ASSERT_TRUE(linear_system_solve(&system));
        const uint32_t n = system.matrix->size;
        // Makes sure the first solve stopped short of the new tolerance, so that the refinement
        // has work to do.
        EXPECT_GT(relative_residual(system, system.b_u, system.x_u), 1e-10);
        EXPECT_TRUE(linear_system_refine(&system, 1e-10)) << std::hex << c.method;
        // GMRES bounds the preconditioned residual; the true one is within the factor's reach.
        const double bound = c.solver == SX_SOLVER_GMRES ? 1e-8 : 1e-10;
        EXPECT_LE(relative_residual(system, system.b_u, system.x_u), bound) << std::hex << c.method;
        EXPECT_LE(relative_residual(system, system.b_v, system.x_v), bound) << std::hex << c.method;
        // A copy, because refinement works on the system's x_u. A tolerance of 0 cannot be met,
        // and the failed attempt must leave the values bit for bit the same.
        std::vector<double> refined(system.x_u, system.x_u + n);
        EXPECT_FALSE(linear_system_refine(&system, 0.0));
        EXPECT_EQ(std::vector<double>(system.x_u, system.x_u + n), refined);
        linear_system_destroy(&system);
    }
}

TEST_F(LinearParam, UnconvergedSolveReportsNumericalError)
{
    load_cut(make_icosphere(2));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    const MethodAndSolver cases[] = {
        {SX_TUTTE_BARYCENTRIC, SX_SOLVER_BICGSTAB}, {SX_MEAN_VALUE, SX_SOLVER_BICGSTAB}, {SX_MEAN_VALUE, SX_SOLVER_GMRES}};
    for (MethodAndSolver c : cases) {
        sxParameterizerParameteri(SX_UNSYMMETRIC_SOLVER, static_cast<SXint>(c.solver));
        LinearSystem system;
        ASSERT_TRUE(linear_system_assemble(&system, param_run(), p, c.method, false, false));
        // Overwrites the last stored entry of row 0. NaN spreads through the products and fails
        // every comparison with a tolerance, so no solver can claim convergence.
        system.matrix->values[system.matrix->row_start[1] - 1] = std::numeric_limits<double>::quiet_NaN();
        EXPECT_FALSE(linear_system_solve(&system)) << std::hex << c.method << " " << c.solver;
        EXPECT_SX_ERROR(SX_NUMERICAL_ERROR);
        linear_system_destroy(&system);
    }
}

TEST_F(LinearParam, MemoryShortageFailsTheAssembly)
{
    load_cut(make_icosphere(1));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    // Each count runs out before the run has all its memory, so every round must fail.
    for (long successes : {0L, 3L, 6L, 9L}) {
        heap_fail_after(successes);
        bool built = linear_parameterize(param_run(), p, SX_SHAPE_PRESERVING);
        // Allocation is restored before the checks, since reporting a failure may itself need
        // memory.
        heap_fail_reset();
        EXPECT_FALSE(built) << successes;
        EXPECT_SX_ERROR(SX_INVALID_OPERATION) << successes;
    }
    // The failed rounds must leave the patch usable, so the same call succeeds once memory is
    // available.
    EXPECT_TRUE(linear_parameterize(param_run(), p, SX_SHAPE_PRESERVING));
}

// One allocation fails at a time, anywhere from the assembly through the solvers' work vectors
// (the last ones a run makes): a run either succeeds or says that memory ran out, never that a
// solve did not converge.
TEST_F(LinearParam, MemoryShortageAnywhereIsReportedAsSuch)
{
    load_cut(make_icosphere(1));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    int failed_runs = 0;
    // Moves the one failing allocation along the run. Once the position lies past the last
    // allocation, the run succeeds and must report no error.
    for (long successes = 0; successes < 40; ++successes) {
        heap_fail_burst(successes, 1);
        bool built = linear_parameterize(param_run(), p, SX_SHAPE_PRESERVING);
        heap_fail_reset();
        failed_runs += !built;
        EXPECT_SX_ERROR(built ? SX_NO_ERROR : SX_INVALID_OPERATION) << successes;
    }
    // Guards against a loop in which hardly any failure took effect and the checks above showed
    // nothing.
    EXPECT_GT(failed_runs, 2);
}

// Holds a function and not a mesh, so each mesh is built only when its case runs.
struct FlipCase {
    const char *name;
    std::function<TestMesh()> make;
};

TEST_F(LinearParam, ConvexCombinationsNeverFlipATriangle)
{
    const FlipCase cases[] = {
        {"grid", [] { return make_grid(9, 7); }},
        {"sphere", [] { return make_icosphere(3); }},
        {"torus", [] { return make_torus(30, 10); }},
        {"genus 2", [] { return make_holed_slab(2); }},
        {"genus 3", [] { return make_holed_slab(3); }},
    };
    for (const FlipCase &c : cases) {
        SCOPED_TRACE(c.name);
        load_cut(c.make());
        Patch *p = patch();
        ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
        // These weights are positive, so every interior vertex is a convex combination of its
        // neighbours, and with a convex outline no triangle can flip. Harmonic weights are left
        // out because they can be negative, as the flat fan shows.
        for (SXenum method : {SX_TUTTE_BARYCENTRIC, SX_SHAPE_PRESERVING, SX_MEAN_VALUE}) {
            ASSERT_TRUE(linear_parameterize(param_run(), p, method)) << std::hex << method;
            expect_square_parameterization(p);
            EXPECT_EQ(flipped_triangles(p), 0) << std::hex << method;
        }
    }
}


// The coordinates the method's system gives when it is solved once at the standard tolerance.
std::vector<double> solved_once(const ParamRun *run, Patch *p, SXenum method)
{
    // Overwrites the patch's coordinates as well as returning them. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    LinearSystem system;
    EXPECT_TRUE(linear_system_assemble(&system, run, p, method, false, false));
    EXPECT_TRUE(linear_system_solve(&system));
    linear_system_store(&system);
    linear_system_destroy(&system);
    return coordinates(p);
}

// Degenerate triangles count too, so a collapsed one is not taken for a sound one.
uint32_t folds_in_double(const Patch *p)
{
    MapFaults f = patch_map_faults(p);
    return f.folded + f.degenerate;
}

TEST_F(LinearParam, FoldedSolutionIsSolvedOnUntilNothingFolds)
{
    // Four tubes twelve radii long on a closed body: the two-edge cut leaves their far ends
    // compressed far below the standard tolerance, where its solution folds.
    load_cut(make_tubed_sphere(4, {12, 12, 12, 12}, 1, Irregularity{1}));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    for (SXenum method : {SX_TUTTE_BARYCENTRIC, SX_SHAPE_PRESERVING, SX_MEAN_VALUE}) {
        // Called for the coordinates it leaves in the patch. They must show folds, or the full run
        // below would have nothing to remove.
        solved_once(param_run(), p, method);
        ASSERT_GT(folds_in_double(p), 0u) << std::hex << method;
        ASSERT_TRUE(linear_parameterize(param_run(), p, method)) << std::hex << method;
        EXPECT_EQ(folds_in_double(p), 0u) << std::hex << method;
        expect_square_parameterization(p);
        EXPECT_SX_ERROR(SX_NO_ERROR);
    }
}

TEST_F(LinearParam, MapWithoutFoldsIsTheOnceSolvedMap)
{
    const FlipCase cases[] = {
        {"tubes", [] { return make_tubed_sphere(4, {5, 5, 5, 5}, 2, Irregularity{1}); }},
        {"genus 3", [] { return make_holed_slab(3); }},
    };
    for (const FlipCase &c : cases) {
        SCOPED_TRACE(c.name);
        load_cut(c.make());
        Patch *p = patch();
        ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
        for (SXenum method : {SX_TUTTE_BARYCENTRIC, SX_SHAPE_PRESERVING, SX_MEAN_VALUE}) {
            std::vector<double> once = solved_once(param_run(), p, method);
            ASSERT_EQ(folds_in_double(p), 0u) << std::hex << method;
            ASSERT_TRUE(linear_parameterize(param_run(), p, method));
            // Exact equality: where the first solution has no folds, linear_parameterize must not
            // iterate further or alter any coordinate.
            EXPECT_EQ(coordinates(p), once) << std::hex << method;
        }
    }
}

} // namespace
