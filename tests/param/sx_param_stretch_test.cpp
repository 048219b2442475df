/*
 * Runs the stretch minimization on cut test meshes and checks the coordinates, per-vertex stretch
 * and RMS figure it leaves in the patch. Each test loads a cut mesh, maps the patch's boundary and
 * then calls minimize_stretch, in that order. Where the course of the iterations matters, a
 * callback logs the figure and the fault count at every report, and the test compares neighbouring
 * entries. Other tests solve the initial mean-value system themselves first, which gives a
 * baseline for the first figure or for how far the coordinates may move.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/param_test_support.h"
#include "support/shape_meshes.h"
#include "sx_boundary.h"
#include "sx_map_check.h"
#include "sx_param_linear.h"
#include "sx_param_stretch.h"
#include "sx_stretch.h"

namespace {

constexpr int kRms = 1;  // index of SX_RMS_GEOMETRIC_STRETCH

// What the host's SX_PARAM_CHANGED callback saw.
struct Observer {
    // Read on every callback. watch() takes it from patch(), so a test calls watch() after
    // load_cut.
    const Patch *patch;
    // One entry per callback in call order. faults grows in step with it, so the same index in
    // both describes the same state of the map.
    std::vector<double> figures;
    int stop_after = -1;  // return false at this call (0-based), -1 = never
    std::vector<uint32_t> faults;
};

// Logs before it decides, so the call that answers SX_FALSE is recorded too: stop_after = 1 leaves
// two entries.
SXboolean observe(void *data)
{
    auto *observer = static_cast<Observer *>(data);
    observer->figures.push_back(observer->patch->geometric_stretch[kRms]);
    observer->faults.push_back(patch_map_faults(observer->patch).faulty);
    // The push above has already happened, so size() - 1 is the 0-based index of this call. It is
    // at least 0 and can't equal a stop_after of -1.
    return static_cast<int>(observer->figures.size()) - 1 == observer->stop_after ? SX_FALSE : SX_TRUE;
}

struct StretchMin : ParamTest {
    Observer observer{};
    void watch(int stop_after = -1)
    {
        // Replacing the whole observer empties both logs, which lets a test call watch() again for
        // its next mesh.
        observer = Observer{patch(), {}, stop_after, {}};
        sxParameterizerCallback(SX_PARAM_CHANGED, observe, &observer);
    }
    // The initial mean-value coordinates, solved as the minimization solves, and their stretch.
    double initial_figure(std::vector<double> *uv = nullptr)
    {
        Patch *p = patch();
        LinearSystem system;
        EXPECT_TRUE(linear_system_assemble(&system, param_run(), p, SX_MEAN_VALUE, true, false));
        EXPECT_TRUE(linear_system_solve(&system));
        // The first reported figure is compared with this one almost bit for bit, so the solve has
        // to be refined to the same tolerance.
        EXPECT_TRUE(linear_system_refine(&system, kStretchSolveTolerance));
        // Stored before the system is destroyed, and before patch_stretch measures the coordinates
        // held by the parameter vertices.
        linear_system_store(&system);
        linear_system_destroy(&system);
        patch_stretch(p, SX_RMS_GEOMETRIC_STRETCH, true, true, state()->area_weight);
        if (uv) {
            // Two doubles per parameter vertex, placed by id: vertex 5 has u at 10 and v at 11.
            // The ids have to lie below param_count.
            uv->assign(2 * p->param_count, 0.0);
            ring_for_each(p->params, [&](ParamVertex *q) {
                (*uv)[2 * q->id] = q->u;
                (*uv)[2 * q->id + 1] = q->v;
            });
        }
        return p->geometric_stretch[kRms];
    }
    // The largest change in a single coordinate, not a distance. Entries are matched by id, so uv
    // has to come from the same patch.
    double largest_move(const std::vector<double> &uv)
    {
        double worst = 0.0;
        ring_for_each(patch()->params, [&](ParamVertex *q) {
            worst = std::fmax(worst, std::fabs(q->u - uv[2 * q->id]));
            worst = std::fmax(worst, std::fabs(q->v - uv[2 * q->id + 1]));
        });
        return worst;
    }
};

TEST_F(StretchMin, CollapsedStartUnfoldsAndNoIterationAddsFaults)
{
    // Tubes five to ten body radii long collapse under the two-edge cut below double precision.
    load_cut(make_tubed_sphere(4, {17, 23, 30, 33}, 1, Irregularity{2}));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    watch();
    ASSERT_TRUE(minimize_stretch(param_run(), p));
    // Fatal, because front() and back() below need entries, and a single one would leave no
    // iteration to compare.
    ASSERT_GE(observer.faults.size(), 2u);
    EXPECT_GT(observer.faults.front(), 0u);
    // The collapsed start has no finite figure, so progress out of it first shows in the fault
    // count.
    EXPECT_EQ(observer.figures.front(), HUGE_VAL);
    for (size_t k = 1; k < observer.faults.size(); ++k) {
        // Fault count ranks first and the figure second: the figure may rise when faults
        // disappear, but at an equal count it has to fall.
        EXPECT_LE(observer.faults[k], observer.faults[k - 1]) << k;
        if (observer.faults[k] == observer.faults[k - 1]) {
            EXPECT_LT(observer.figures[k], observer.figures[k - 1]) << k;
        }
    }
    EXPECT_EQ(observer.faults.back(), 0u);
    EXPECT_EQ(patch_map_faults(p).faulty, 0u);
    EXPECT_TRUE(std::isfinite(p->geometric_stretch[kRms]));
    expect_square_parameterization(p);
}

TEST_F(StretchMin, EveryIterationTheHostSeesLowersTheStretch)
{
    load_cut(make_icosphere(3));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    // Measured before watch() and before the minimization replaces the coordinates.
    double initial = initial_figure();
    watch();
    ASSERT_TRUE(minimize_stretch(param_run(), p));
    // One call after the initial solve, one after each improving iteration.
    ASSERT_GE(observer.figures.size(), 2u);
    EXPECT_DOUBLE_EQ(observer.figures[0], initial);
    for (size_t k = 1; k < observer.figures.size(); ++k)
        EXPECT_LT(observer.figures[k], observer.figures[k - 1]) << k;
    // Compared exactly: a last iteration that brought no improvement must not leave its own figure
    // in the patch.
    EXPECT_EQ(p->geometric_stretch[kRms], observer.figures.back());
    expect_square_parameterization(p);
    EXPECT_EQ(flipped_triangles(p), 0);
}

// A cut sphere is one large patch with a boundary of four vertices. Its figure after the
// minimization is that of the shape, whatever the resolution: solved only to the standard
// tolerance, the finer patch's reweighted systems stop lowering it early.
TEST_F(StretchMin, FigureOfAShapeDoesNotGrowWithItsResolution)
{
    std::vector<double> figures;
    // Coarse before fine: the comparison after the loop relies on figures[0] belonging to
    // frequency 12.
    for (int frequency : {12, 30}) {
        load_cut(make_subdivided(make_icosphere(0), frequency, true));
        Patch *p = patch();
        ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
        ASSERT_TRUE(minimize_stretch(param_run(), p));
        EXPECT_EQ(flipped_triangles(p), 0);
        figures.push_back(p->geometric_stretch[kRms]);
    }
    // Allows a growth of under 5 percent: a coarse figure of 1.20 admits a fine one below 1.26. A
    // lower fine figure passes as well.
    EXPECT_LT(figures[1], 1.05 * figures[0]);
}

TEST_F(StretchMin, PositiveWeightsStayPositiveAndNothingFlips)
{
    for (const TestMesh &m : {make_icosphere(3), make_torus(30, 10), make_holed_slab(2), make_holed_slab(3)}) {
        load_cut(m);
        Patch *p = patch();
        ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
        ASSERT_TRUE(minimize_stretch(param_run(), p));
        expect_square_parameterization(p);
        EXPECT_EQ(flipped_triangles(p), 0);
    }
}

TEST_F(StretchMin, RestoredResultMatchesItsStretchValues)
{
    load_cut(make_torus(24, 8));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    ASSERT_TRUE(minimize_stretch(param_run(), p));
    // Copied out because the second patch_stretch call writes the same fields.
    std::vector<double> kept(p->param_count);
    ring_for_each(p->params, [&](ParamVertex *q) { kept[q->id] = q->stretch; });
    double figure = p->geometric_stretch[kRms];
    double minimum = p->min_param_stretch, maximum = p->max_param_stretch;
    EXPECT_EQ(p->param_stretch_metric, static_cast<SXenum>(SX_RMS_GEOMETRIC_STRETCH));
    EXPECT_EQ(mesh->min_param_stretch, minimum);
    EXPECT_EQ(mesh->max_param_stretch, maximum);
    // Measuring the kept coordinates again gives the same figures.
    patch_stretch(p, SX_RMS_GEOMETRIC_STRETCH, true, true, state()->area_weight);
    // The margin covers rounding only. Stretch values left over from a discarded iteration, beside
    // restored coordinates, would show here.
    EXPECT_NEAR(p->geometric_stretch[kRms], figure, 1e-12);
    EXPECT_NEAR(p->min_param_stretch, minimum, 1e-12);
    EXPECT_NEAR(p->max_param_stretch, maximum, 1e-12);
    ring_for_each(p->params, [&](ParamVertex *q) { EXPECT_NEAR(q->stretch, kept[q->id], 1e-12); });
}

TEST_F(StretchMin, ZeroStretchWeightKeepsTheInitialSystem)
{
    load_cut(make_icosphere(2));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    std::vector<double> uv;
    double initial = initial_figure(&uv);
    sxParameterizerParameterf(SX_STRETCH_WEIGHT, 0.0f);
    ASSERT_TRUE(minimize_stretch(param_run(), p));
    // The solves may differ from the baseline by their remaining error, so coordinates get some
    // room while the figure may not rise at all.
    EXPECT_LT(largest_move(uv), 1e-5);
    EXPECT_LE(p->geometric_stretch[kRms], initial);
}

TEST_F(StretchMin, OptimalStartEndsWhereItBegan)
{
    // A flat grid mapped onto its own outline already has the least stretch.
    load_cut(make_grid(8, 8));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    std::vector<double> uv;
    initial_figure(&uv);
    ASSERT_TRUE(minimize_stretch(param_run(), p));
    EXPECT_LT(largest_move(uv), 1e-5);
    // Triangles that keep their shape and relative size have an RMS stretch of 1, which is the
    // lower bound.
    EXPECT_NEAR(p->geometric_stretch[kRms], 1.0, 1e-6);
}

TEST_F(StretchMin, HostCanStopAfterAnyIteration)
{
    // 0 stops at the report of the initial solve, 1 at that of the first improving iteration, so
    // the log holds one and two entries.
    for (int stop : {0, 1}) {
        load_cut(make_icosphere(2));
        Patch *p = patch();
        ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
        watch(stop);
        EXPECT_FALSE(minimize_stretch(param_run(), p)) << stop;
        EXPECT_EQ(observer.figures.size(), static_cast<size_t>(stop + 1));
        // The coordinates the host last saw stay.
        EXPECT_EQ(p->geometric_stretch[kRms], observer.figures.back());
    }
}

TEST_F(StretchMin, MemoryShortageStopsWithoutDamage)
{
    load_cut(make_icosphere(1));
    Patch *p = patch();
    ASSERT_EQ(map_boundary(state(), p), BoundaryMapping::mapped);
    // How many allocations succeed before one fails. Each count has to be below what a full run
    // needs, or that run would finish and return true.
    for (long successes : {0L, 2L, 5L}) {
        heap_fail_after(successes);
        bool done = minimize_stretch(param_run(), p);
        heap_fail_reset();
        EXPECT_FALSE(done) << successes;
    }
    // The boundary isn't mapped again, so this run succeeds only if the three failed ones left the
    // patch usable.
    EXPECT_TRUE(minimize_stretch(param_run(), p));
}

} // namespace
