/*
 * Runs the parameterization from its settings to the exported coordinates. A test usually loads a
 * mesh, cuts it, chooses a method and runs it, then judges the result by the error, the mesh
 * queries and a validity check of the corner coordinates; with SX_FROM_ATTRIB the run makes the
 * cut itself. Settings and callbacks stay in force from one run to the next within a test, and a
 * mesh keeps its mapped boundary between runs, so tests that compare methods load a fresh mesh.
 * The derived fixtures add recorded callbacks and a mesh with two patches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "api/context_fixture.h"
#include "sarnix.h"
#include "support/test_meshes.h"
#include "support/error_checks.h"
#include "support/map_checks.h"

namespace {

constexpr SXuint kParamSlot = 14;

struct Parameterize : ContextTest {
    // Both arrays are members because attribute slots hold plain pointers into the host's memory;
    // a local array in load would be gone while a slot still pointed at it.
    std::vector<float> positions;
    std::vector<float> source_uv;  // optional generic attribute in slot 1

    // Builds a new bound mesh from the test mesh.
    void load(const TestMesh &m)
    {
        // Takes a new id on each call, so no cut, boundary or coordinates of an earlier mesh carry
        // over.
        sxBindMesh(sxGenMesh());
        if (!source_uv.empty()) {
            // The slot has to be enabled before the build for the mesh to store it. It is disabled
            // again afterwards, since an enabled slot would also take part in later exports.
            sxAttribPointer(1, 2, SX_FALSE, 0, source_uv.data());
            sxEnableAttribArray(1);
        }
        build_bound_mesh(m, true, &positions);
        sxDisableAttribArray(1);
        // A failed ASSERT in a helper returns from the helper alone; the test that called it goes
        // on.
        ASSERT_SX_ERROR(SX_NO_ERROR);
    }
    void load_cut(const TestMesh &m)
    {
        load(m);
        sxCut();
        ASSERT_SX_ERROR(SX_NO_ERROR);
    }
    void parameterize(SXenum method)
    {
        // The method stays selected, so a later bare sxParameterize repeats it. The error is left
        // for the caller to check, as some tests expect one.
        sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(method));
        sxParameterize();
    }
};

// ---- settings ----

TEST_F(Parameterize, SettingsRejectValuesOutsideTheirRanges)
{
    const float nan = std::nanf("");
    // Several limits are tested from both sides: resolution 1 and 2, stretch weight 1 and 1.01.
    // The entries built with + 1 rely on the order of the constants and take the number just after
    // the last valid one. SX_FROM_ATTRIB is accepted although SX_TESSEL + 1 is not, so it lies
    // outside the run of methods.
    const struct {
        std::function<void()> call;
        SXenum error;
        const char *what;
    } cases[] = {
        {[] { sxParameterizerParameteri(SX_PARAM_RESOLUTION, 1); }, SX_INVALID_VALUE, "resolution 1"},
        {[] { sxParameterizerParameteri(SX_PARAM_RESOLUTION, 2); }, SX_NO_ERROR, "resolution 2"},
        {[] { sxParameterizerParameterf(SX_STRETCH_WEIGHT, 1.0f); }, SX_NO_ERROR, "stretch weight 1"},
        {[] { sxParameterizerParameterf(SX_STRETCH_WEIGHT, 1.01f); }, SX_INVALID_VALUE, "stretch weight 1.01"},
        {[] { sxParameterizerParameterf(SX_CONFORMAL_WEIGHT, -0.5f); }, SX_INVALID_VALUE, "negative weight"},
        {[nan] { sxParameterizerParameterf(SX_AREA_WEIGHT, nan); }, SX_INVALID_VALUE, "NaN weight"},
        {[] { sxParameterizerParameterf(SX_AUTHALIC_WEIGHT, HUGE_VALF); }, SX_INVALID_VALUE, "infinite weight"},
        {[] { sxParameterizerParameterf(SX_AUTHALIC_WEIGHT, 0.0f); }, SX_NO_ERROR, "zero weight"},
        {[] { sxParameterizerParameterf(SX_PARAM_RESOLUTION, 5.0f); }, SX_INVALID_ENUM, "integer name as float"},
        {[] { sxParameterizerParameteri(SX_CONFORMAL_WEIGHT, 1); }, SX_INVALID_ENUM, "float name as integer"},
        {[] { sxParameterizerParameteri(SX_INITIAL_PARAMETERIZATION, SX_TUTTE_BARYCENTRIC); }, SX_INVALID_ENUM,
         "Tutte as initial"},
        {[] { sxParameterizerParameteri(SX_INITIAL_PARAMETERIZATION, SX_INTRINSIC); }, SX_INVALID_ENUM,
         "intrinsic as initial"},
        {[] { sxParameterizerParameteri(SX_INITIAL_PARAMETERIZATION, SX_DISCRETE_AUTHALIC); }, SX_NO_ERROR,
         "authalic as initial"},
        {[] { sxParameterizerParameteri(SX_PARAMETERIZER, SX_TESSEL + 1); }, SX_INVALID_ENUM, "past the methods"},
        {[] { sxParameterizerParameteri(SX_PARAMETERIZER, SX_FROM_ATTRIB); }, SX_NO_ERROR, "from attribute"},
        {[] { sxParameterizerParameteri(SX_STRETCH_METRIC, SX_COMBINED_STRETCH + 1); }, SX_INVALID_ENUM,
         "past the metrics"},
        {[] { sxParameterizerParameteri(SX_UNSYMMETRIC_SOLVER, SX_SOLVER_GMRES + 1); }, SX_INVALID_ENUM,
         "unknown solver"},
        {[] { sxParameterizerParameteri(SX_PARAM_SOURCE_ATTRIB, 16); }, SX_INVALID_VALUE, "slot 16"},
        {[] { sxParameterizerParameteri(SX_PARAM_SOURCE_ATTRIB, -1); }, SX_INVALID_VALUE, "slot -1"},
        {[] { sxParameterizerParameterb(SX_PARAMETERIZER, SX_TRUE); }, SX_INVALID_ENUM, "no boolean parameters"},
        {[] { sxParameterizerCallback(SX_PARAM_FINISHED + 1, nullptr, nullptr); }, SX_INVALID_ENUM,
         "unknown event"},
    };
    for (const auto &c : cases) {
        c.call();
        // Reading the error clears it, so each case starts clean and a wrong answer is reported
        // under its own name.
        EXPECT_EQ(sxGetError(), c.error) << c.what;
    }
}

TEST_F(Parameterize, RejectedResolutionKeepsThePreviousOne)
{
    load_cut(make_icosphere(1));
    // 17 is accepted and 0 is not. The mesh reports the resolution it was really mapped with, so
    // 17 after the run shows that the refused value left the setting alone.
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, 17);
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, 0);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
    parameterize(SX_MEAN_VALUE);
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 17);
}

// ---- dispatch and errors ----

struct Events {
    // One letter per callback, in the order of the calls, so that a whole run can be compared as a
    // short string such as SCF.
    std::string log;
    // The answers the callbacks give to the library; setting one to false plays a host that
    // refuses.
    bool started = true, changed = true;
};
SXboolean on_started(void *data)
{
    auto *e = static_cast<Events *>(data);
    e->log += 'S';
    return e->started ? SX_TRUE : SX_FALSE;
}
SXboolean on_changed(void *data)
{
    auto *e = static_cast<Events *>(data);
    e->log += 'C';
    return e->changed ? SX_TRUE : SX_FALSE;
}
// The result is false on purpose of no effect: a run that ends with this callback still keeps its
// coordinates, as the test of the linear method shows.
SXboolean on_finished(void *data)
{
    static_cast<Events *>(data)->log += 'F';
    return SX_FALSE;
}

struct ParameterizeEvents : Parameterize {
    Events events;
    void SetUp() override
    {
        // The base set-up comes first because the callbacks are registered with the context. They
        // receive the address of the member, so a test may assign a new Events to it between runs,
        // but must not put another object in its place.
        Parameterize::SetUp();
        sxParameterizerCallback(SX_PARAM_STARTED, on_started, &events);
        sxParameterizerCallback(SX_PARAM_CHANGED, on_changed, &events);
        sxParameterizerCallback(SX_PARAM_FINISHED, on_finished, &events);
    }
};

TEST_F(ParameterizeEvents, WithoutMeshOrCutNothingRuns)
{
    sxParameterize();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    load(make_icosphere(1));
    sxParameterize();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    // A missing mesh or cut is found before the start is announced, so not even S is logged. An
    // unusable source slot, tested at the end, is found later and logs SF.
    EXPECT_EQ(events.log, "");
}

TEST_F(ParameterizeEvents, LinearMethodCallsEachEventOnce)
{
    load_cut(make_icosphere(1));
    parameterize(SX_DISCRETE_HARMONIC);
    EXPECT_EQ(events.log, "SCF");
    EXPECT_TRUE(mesh_boolean(SX_HAS_PARAMS));
}

TEST_F(ParameterizeEvents, StoppedAtTheStartNothingChanges)
{
    load_cut(make_icosphere(1));
    events.started = false;
    parameterize(SX_MEAN_VALUE);
    EXPECT_EQ(events.log, "S");
    EXPECT_FALSE(mesh_boolean(SX_HAS_PARAMS));
    // Stopping at the start also comes before the boundary is mapped, hence the resolution of 0.
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 0);
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

TEST_F(ParameterizeEvents, RejectedPatchesLoseTheirCoordinates)
{
    // Besides a linear method, two that go on improving their map are tried. Refusing the first
    // result ends those too, so there is a single C and no further rounds.
    for (SXenum method : {SX_TUTTE_BARYCENTRIC, SX_STRETCH_MINIMIZING, SX_TESSEL}) {
        load_cut(make_icosphere(1));
        events = Events{};
        events.changed = false;
        parameterize(method);
        EXPECT_EQ(events.log, "SCF") << std::hex << method;
        EXPECT_FALSE(mesh_boolean(SX_HAS_PARAMS));
        EXPECT_EQ(mesh_integer(SX_PARAM_COUNT), 0);
    }
}

TEST_F(ParameterizeEvents, StretchMinimizationShowsEveryImprovement)
{
    load_cut(make_icosphere(3));
    parameterize(SX_STRETCH_MINIMIZING);
    // The initial solve, at least one improvement, and the finished patch.
    EXPECT_GE(events.log.size(), 5u);
    EXPECT_EQ(events.log.front(), 'S');
    EXPECT_EQ(events.log.back(), 'F');
    // Everything between the first and the last letter must be C. For SCCCF the search from
    // position 1 stops at 4, the place of the F, which is the size less one.
    EXPECT_EQ(events.log.find_first_not_of('C', 1), events.log.size() - 1);
}

// A host that reads the mesh's stretch from its callback during the stretch minimization
// must not freeze the figure: after the run the mesh reports its final stretch.
SXboolean query_mesh_stretch(void *data)
{
    // Asks for the stretch in the middle of a run. If the mesh kept this figure and did not drop
    // it when the coordinates change, later queries would repeat an old value.
    SXfloat rms = 0.0f;
    sxGetMeshfv(SX_RMS_GEOMETRIC_STRETCH, &rms);
    static_cast<std::vector<float> *>(data)->push_back(rms);
    return SX_TRUE;
}

TEST_F(Parameterize, CallbackQueriesDoNotFreezeTheMeshStretch)
{
    load_cut(make_icosphere(3));
    std::vector<float> seen;
    sxParameterizerCallback(SX_PARAM_CHANGED, query_mesh_stretch, &seen);
    parameterize(SX_STRETCH_MINIMIZING);
    // The callback holds the address of a local vector, so it is taken off before that vector goes
    // out of scope.
    sxParameterizerCallback(SX_PARAM_CHANGED, nullptr, nullptr);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_LT(seen.back(), seen.front());  // each callback saw the figure of its own coordinates
    SXfloat mesh_rms = 0.0f, patch_rms = 0.0f;
    sxGetMeshfv(SX_RMS_GEOMETRIC_STRETCH, &mesh_rms);
    sxMeshActivePatch(0);
    sxGetMeshfv(SX_RMS_GEOMETRIC_STRETCH, &patch_rms);
    // The mesh has one patch, so the figure for the whole mesh and the one for patch 0 are the
    // same quantity. An old figure kept for the mesh would differ from the patch's.
    EXPECT_EQ(mesh_rms, patch_rms);
    EXPECT_EQ(mesh_rms, seen.back());
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

// The mesh being parameterized stays the running call's until it returns: a callback that
// tries to change or delete it is refused and changes nothing, and the run ends with a valid
// map. Once the call has returned, the same request is served.
TEST_F(Parameterize, CallbackCannotChangeOrDeleteTheMeshBeingParameterized)
{
    const TestMesh sphere = make_icosphere(3);
    const SXuint other = sxGenMesh();
    // The requests act on whatever mesh is bound, which during the callback is the one being
    // parameterized. Deleting takes an id, so that request looks up the binding first.
    const struct {
        const char *name;
        std::function<void()> request;
    } requests[] = {
        {"rebuild", [&] { sxIndexedMesh(0, sphere.vertex_count() - 1, sphere.index_count(), sphere.indices.data()); }},
        {"rebuild without indices", [] { sxNonIndexedMesh(0, 3); }},
        {"cut", [] { sxCut(); }},
        {"parameterize", [] { sxParameterize(); }},
        {"copy onto it", [&] { sxCopyMesh(other); }},
        {"stretch", [] { sxComputeParamStretch(SX_MAX_GEOMETRIC_STRETCH); }},
        {"delete", [] {
             SXint bound = 0;
             sxGetIntegerv(SX_MESH_BINDING, &bound);
             sxDeleteMesh(static_cast<SXuint>(bound));
         }},
    };
    for (const auto &r : requests) {
        SCOPED_TRACE(r.name);
        // A new mesh for each request, because the request is served at the end of the round and
        // may then have rebuilt, emptied or deleted the mesh.
        load_cut(sphere);
        SXint mesh = 0;
        sxGetIntegerv(SX_MESH_BINDING, &mesh);
        struct Seen {
            const std::function<void()> *request;
            std::vector<SXenum> errors;
        } seen{&r.request, {}};
        // The library takes a plain function pointer, so the lambda may not capture anything; the
        // request and the list of errors reach it through the data pointer.
        sxParameterizerCallback(
            SX_PARAM_CHANGED,
            [](void *data) -> SXboolean {
                Seen *s = static_cast<Seen *>(data);
                (*s->request)();
                // Reading the error here also clears it. Otherwise the refusal would still be
                // pending after the run and would be taken for an error of the run itself.
                s->errors.push_back(sxGetError());
                return SX_TRUE;
            },
            &seen);
        parameterize(SX_STRETCH_MINIMIZING);
        sxParameterizerCallback(SX_PARAM_CHANGED, nullptr, nullptr);
        EXPECT_SX_ERROR(SX_NO_ERROR);
        // Without a single callback the loop over the errors would pass without having checked
        // anything.
        ASSERT_FALSE(seen.errors.empty());
        for (SXenum error : seen.errors)
            EXPECT_EQ(error, static_cast<SXenum>(SX_INVALID_OPERATION));
        SXint bound = 0;
        sxGetIntegerv(SX_MESH_BINDING, &bound);
        ASSERT_EQ(bound, mesh);
        EXPECT_EQ(mesh_integer(SX_FACE_COUNT), static_cast<SXint>(sphere.index_count() / 3));
        ASSERT_TRUE(mesh_boolean(SX_HAS_PARAMS));
        expect_valid(corner_params(), true);
        // The same request made after the run must succeed, which shows that the refusal was tied
        // to the running call and did not outlast it.
        r.request();
        EXPECT_SX_ERROR(SX_NO_ERROR);
    }
}

TEST_F(Parameterize, HighGenusPatchNeedsAHigherResolution)
{
    load_cut(make_holed_slab(40));
    // A square with 33 points a side has 4 * 32 = 128 steps around it, and this cut needs more
    // than that. The resolution of 129 set below offers 4 * 128 = 512.
    ASSERT_GT(mesh_integer(SX_TOPOLOGICAL_SIDEBAND_LENGTH), 4 * 32);
    parameterize(SX_MEAN_VALUE);
    EXPECT_SX_ERROR(SX_INVALID_VALUE);
    EXPECT_FALSE(mesh_boolean(SX_HAS_PARAMS));
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, 129);
    // The mean value method is still selected from the refused run, so only the resolution changes
    // between the two attempts.
    sxParameterize();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    // Chord vertices whose neighbours all lie on one square side collapse onto it: validity only.
    expect_valid(corner_params(), false);
}

// ---- results on real meshes ----

struct MeshCase {
    const char *name;
    // A function and not a mesh, so that the static table costs nothing until a test asks for a
    // mesh, and each request gets a fresh copy.
    std::function<TestMesh()> make;
};

const MeshCase kMeshes[] = {
    {"grid", [] { return make_grid(12, 9); }},
    {"sphere", [] { return make_icosphere(3); }},
    {"torus", [] { return make_torus(32, 12); }},
    {"genus 2", [] { return make_holed_slab(2); }},
    {"genus 3", [] { return make_holed_slab(3); }},
};

TEST_F(Parameterize, EveryMethodMapsRealMeshesOntoTheSquare)
{
    // The flag goes to the validity check. Methods whose weights can turn negative may flip a
    // triangle on a real mesh, so for them that part is not demanded.
    const struct {
        SXenum method;
        bool convex;  // positive weights throughout: no triangle may flip
    } methods[] = {
        {SX_TUTTE_BARYCENTRIC, true}, {SX_SHAPE_PRESERVING, true},   {SX_DISCRETE_HARMONIC, false},
        {SX_MEAN_VALUE, true},        {SX_DISCRETE_AUTHALIC, false}, {SX_INTRINSIC, false},
        {SX_STRETCH_MINIMIZING, true}, {SX_TESSEL, true},
    };
    for (const MeshCase &m : kMeshes) {
        for (const auto &method : methods) {
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(method.method));
            // Loaded anew for each method, since a second run at the same resolution would keep
            // the boundary the first one mapped.
            load_cut(m.make());
            parameterize(method.method);
            EXPECT_SX_ERROR(SX_NO_ERROR);
            ASSERT_TRUE(mesh_boolean(SX_HAS_PARAMS));
            // No resolution was set, so 33 is the default.
            EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 33);
            expect_valid(corner_params(), method.convex);
        }
    }
}

// The default pipeline (build, sxCut, sxParameterize with every setting at its default) on every
// connected manifold surface the tests generate, closed or bounded, of genus 0 to 3.
TEST_F(Parameterize, DefaultPipelineMapsEveryGeneratedSurface)
{
    const MeshCase surfaces[] = {
        {"single triangle", make_single_triangle},
        {"two triangles", make_two_triangles},
        {"grid", [] { return make_grid(12, 9); }},
        {"perforated grid", make_perforated_grid},
        {"open cylinder", [] { return make_open_cylinder(16, 6); }},
        {"cube", make_cube},
        {"sphere", [] { return make_icosphere(3); }},
        {"torus", [] { return make_torus(32, 12); }},
        {"genus 2", [] { return make_holed_slab(2); }},
        {"genus 3", [] { return make_holed_slab(3); }},
    };
    for (const MeshCase &m : surfaces) {
        SCOPED_TRACE(m.name);
        load_cut(m.make());
        sxParameterize();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        ASSERT_TRUE(mesh_boolean(SX_HAS_PARAMS));
        expect_valid(corner_params(), true);
    }
}

TEST_F(Parameterize, FlatSquareGridMappedOntoItselfHasUnitStretch)
{
    load_cut(make_grid(10, 10));
    parameterize(SX_MEAN_VALUE);
    // The grid already is the unit square, so the map leaves lengths as they are and both the
    // largest and the mean figure are 1. The combined measure reads 2 for the same map, so its
    // values do not compare with the others.
    EXPECT_NEAR(mesh_real(SX_MAX_GEOMETRIC_STRETCH), 1.0f, 1e-4f);
    EXPECT_NEAR(mesh_real(SX_RMS_GEOMETRIC_STRETCH), 1.0f, 1e-5f);
    EXPECT_NEAR(mesh_real(SX_COMBINED_STRETCH), 2.0f, 1e-4f);
    // Per-vertex stretch appears only on request for a linear method.
    mesh_real(SX_MIN_PARAM_STRETCH);
    // The query just made is refused because no stretch per vertex is stored yet. The check also
    // clears that error before the stretch is computed on request.
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    sxComputeParamStretch(SX_RMS_GEOMETRIC_STRETCH);
    EXPECT_NEAR(mesh_real(SX_MIN_PARAM_STRETCH), 1.0f, 1e-4f);
    EXPECT_NEAR(mesh_real(SX_MAX_PARAM_STRETCH), 1.0f, 1e-4f);
}

TEST_F(Parameterize, StretchMinimizationLowersTheStretchOfTheInitialMap)
{
    load_cut(make_icosphere(3));
    parameterize(SX_MEAN_VALUE);
    float initial = mesh_real(SX_RMS_GEOMETRIC_STRETCH);
    parameterize(SX_STRETCH_MINIMIZING);
    EXPECT_LT(mesh_real(SX_RMS_GEOMETRIC_STRETCH), initial);
    // Unlike a linear method, the minimization leaves the stretch per vertex behind and records
    // its metric, so the two queries below work without sxComputeParamStretch.
    EXPECT_EQ(mesh_integer(SX_PARAM_STRETCH_METRIC), static_cast<SXint>(SX_RMS_GEOMETRIC_STRETCH));
    float low = mesh_real(SX_MIN_PARAM_STRETCH), high = mesh_real(SX_MAX_PARAM_STRETCH);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_GT(low, 0.0f);
    EXPECT_LT(low, high);
    parameterize(SX_TESSEL);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_LT(mesh_real(SX_RMS_GEOMETRIC_STRETCH), initial);
}

TEST_F(Parameterize, ThreadedAndSingleThreadedResultsAreIdentical)
{
    for (SXenum method : {SX_DISCRETE_HARMONIC, SX_STRETCH_MINIMIZING, SX_TESSEL}) {
        sxEnable(SX_MULTITHREADING);
        load_cut(make_icosphere(3));
        parameterize(method);
        std::vector<float> threaded = corner_params();
        sxDisable(SX_MULTITHREADING);
        load_cut(make_icosphere(3));
        parameterize(method);
        // Exact equality is intended: sums taken in an order that depends on the threads would
        // already differ in the last bits. Both runs load their own mesh, so neither starts from
        // the other's boundary.
        EXPECT_EQ(corner_params(), threaded) << std::hex << method;
    }
}

TEST_F(Parameterize, GmresSolvesTheUnsymmetricSystems)
{
    load_cut(make_torus(32, 12));
    parameterize(SX_MEAN_VALUE);
    std::vector<float> bicgstab = corner_params();
    sxParameterizerParameteri(SX_UNSYMMETRIC_SOLVER, SX_SOLVER_GMRES);
    parameterize(SX_MEAN_VALUE);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    std::vector<float> gmres = corner_params();
    // Both runs use one mesh and one resolution, so the corners match one to one. The two solvers
    // approach the solution by different steps, hence a tolerance and no exact comparison.
    ASSERT_EQ(gmres.size(), bicgstab.size());
    for (size_t k = 0; k < gmres.size(); ++k)
        EXPECT_NEAR(gmres[k], bicgstab[k], 1e-4f);
}

TEST_F(Parameterize, SameResolutionKeepsTheBoundaryAndItsRefinement)
{
    load_cut(make_icosphere(2));
    parameterize(SX_MEAN_VALUE);
    SXint vertices = mesh_integer(SX_VERTEX_COUNT);
    std::vector<float> first = corner_params();
    parameterize(SX_DISCRETE_HARMONIC);
    EXPECT_EQ(mesh_integer(SX_VERTEX_COUNT), vertices);
    std::vector<float> second = corner_params();
    ASSERT_EQ(second.size(), first.size());
    // Boundary corners (on the perimeter) did not move.
    int moved = 0, boundary = 0;
    for (size_t k = 0; k < first.size(); k += 2) {
        // Compares with 0 and 1 exactly, as boundary points are placed right on the sides of the
        // square. The step of 2 walks over pairs, u at k and v at k + 1.
        bool on_perimeter = first[k] == 0.0f || first[k] == 1.0f || first[k + 1] == 0.0f || first[k + 1] == 1.0f;
        boundary += on_perimeter;
        moved += on_perimeter && (first[k] != second[k] || first[k + 1] != second[k + 1]);
    }
    // Guards the next check, which would hold trivially if no corner had been found on the
    // perimeter.
    EXPECT_GT(boundary, 0);
    EXPECT_EQ(moved, 0);
    // Another resolution maps the boundary anew, from the cut's own vertices.
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, 9);
    parameterize(SX_MEAN_VALUE);
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 9);
    EXPECT_EQ(mesh_integer(SX_VERTEX_COUNT), vertices);
    expect_valid(corner_params(), true);
}

// ---- coordinates from an attribute, several patches ----

struct TwoPatches : Parameterize {
    void SetUp() override
    {
        Parameterize::SetUp();
        TestMesh m;
        // Fills source_uv before the load, because load stores slot 1 only when that array has
        // content. There is no sxCut here: the run from the attribute cuts the mesh where the
        // coordinates disagree, which leaves two patches.
        make_two_halves(&m, &source_uv);
        load(m);
        sxParameterizerParameteri(SX_PARAM_SOURCE_ATTRIB, 1);
        parameterize(SX_FROM_ATTRIB);
        ASSERT_SX_ERROR(SX_NO_ERROR);
        ASSERT_EQ(mesh_integer(SX_PATCH_COUNT), 2);
    }
};

TEST_F(TwoPatches, AttributeSeamsCutTheMeshAndGiveCoordinates)
{
    EXPECT_TRUE(mesh_boolean(SX_HAS_PARAMS));
    // A resolution of -1 marks coordinates taken from an attribute, in contrast to 0 for no common
    // mapped boundary and a positive number for a boundary mapped at that resolution.
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), -1);
    sxMeshActivePatch(1);
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), -1);
    expect_valid(corner_params(), true);
}

TEST_F(TwoPatches, ActivePatchAloneIsParameterized)
{
    sxMeshActivePatch(1);
    parameterize(SX_MEAN_VALUE);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 33);
    sxMeshActivePatch(0);
    // Patch 0 was not active during the run and still has its coordinates from the attribute. The
    // two patches now disagree, which is why the whole mesh reports 0 next.
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), -1);
    sxMeshActivePatch(-1);
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 0);  // the next full run maps every boundary anew
    parameterize(SX_MEAN_VALUE);
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 33);
    sxMeshActivePatch(0);
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 33);
}

TEST_F(TwoPatches, CutAugmentationNeedsASinglePatch)
{
    parameterize(SX_TESSEL);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    // The refused run also takes away the coordinates the mesh had from the attribute, so the
    // request for the stretch that follows is refused as well.
    EXPECT_FALSE(mesh_boolean(SX_HAS_PARAMS));
    sxComputeParamStretch(SX_RMS_GEOMETRIC_STRETCH);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
}

// A patch that fails leaves no coordinates that are not numbers: the mesh's other patch still
// exports, and so do the failed patch's corners.
TEST_F(TwoPatches, FailedPatchExportsNoNonFiniteCoordinates)
{
    // With both factors at 0 the intrinsic method has no weights to solve with, a dependable way
    // to make the active patch fail while the other one is left alone.
    sxParameterizerParameterf(SX_CONFORMAL_WEIGHT, 0.0f);
    sxParameterizerParameterf(SX_AUTHALIC_WEIGHT, 0.0f);
    sxMeshActivePatch(1);
    parameterize(SX_INTRINSIC);
    EXPECT_SX_ERROR(SX_NUMERICAL_ERROR);
    EXPECT_FALSE(mesh_boolean(SX_HAS_PARAMS));
    sxMeshActivePatch(0);
    ASSERT_TRUE(mesh_boolean(SX_HAS_PARAMS));
    expect_valid(corner_params(), true);
    // Back to the whole mesh, so the failed patch is exported too. Comparisons with NaN are false,
    // so the range check catches NaN as well as infinities.
    sxMeshActivePatch(-1);
    for (float x : corner_params())
        EXPECT_TRUE(x >= 0.0f && x <= 1.0f) << x;
}

// With both factors of the intrinsic weights 0 no vertex has a weight: nothing to solve, not a
// map with every interior vertex on one point. Either factor alone gives a valid map.
TEST_F(Parameterize, IntrinsicWeightsOfNothingAreRefused)
{
    const struct {
        float conformal, authalic;
        SXenum error;
    } cases[] = {{0.0f, 0.0f, SX_NUMERICAL_ERROR}, {1.0f, 0.0f, SX_NO_ERROR}, {0.0f, 1.0f, SX_NO_ERROR}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.conformal) + " " + std::to_string(c.authalic));
        load_cut(make_grid(6, 6));
        sxParameterizerParameterf(SX_CONFORMAL_WEIGHT, c.conformal);
        sxParameterizerParameterf(SX_AUTHALIC_WEIGHT, c.authalic);
        parameterize(SX_INTRINSIC);
        EXPECT_SX_ERROR(c.error);
        // Coordinates must be present exactly when the run reported no error, so a refusal that
        // left a map behind would fail as well.
        EXPECT_EQ(mesh_boolean(SX_HAS_PARAMS), c.error == SX_NO_ERROR);
        if (c.error == SX_NO_ERROR)
            expect_valid(corner_params(), true);
    }
}

TEST_F(Parameterize, PositionsCanServeAsCoordinates)
{
    load(make_grid(4, 4));
    // No source slot was set, and the coordinates come out equal to x and y of the positions, so
    // the positions are the default source. The grid lies in the unit square, which makes them
    // usable as they are.
    parameterize(SX_FROM_ATTRIB);
    EXPECT_SX_ERROR(SX_NO_ERROR);
    EXPECT_EQ(mesh_integer(SX_PATCH_COUNT), 1);
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), -1);
    std::vector<float> uv = corner_params();
    // From two floats a corner to three: 192 coordinates belong to 96 corners and need 288 floats.
    std::vector<float> xyz(uv.size() / 2 * 3);
    sxAttribPointer(0, 3, SX_FALSE, 0, xyz.data());
    SXint count = 0;
    sxGetNonIndexedMesh(&count);
    ASSERT_EQ(3 * static_cast<size_t>(count), xyz.size());
    for (size_t c = 0; c < static_cast<size_t>(count); ++c) {
        // Both exports list the corners in the same order, so entry c of one belongs to entry c of
        // the other. The values were copied, not solved for, and may be compared exactly.
        EXPECT_EQ(uv[2 * c], xyz[3 * c]);
        EXPECT_EQ(uv[2 * c + 1], xyz[3 * c + 1]);
    }
    // Re-parameterizing with a method maps the boundary for the resolution.
    parameterize(SX_MEAN_VALUE);
    EXPECT_EQ(mesh_integer(SX_PARAM_RESOLUTION), 33);
}

TEST_F(ParameterizeEvents, AttributeCutRejectedByTheHostIsUndone)
{
    load(make_grid(4, 4));
    events.changed = false;
    parameterize(SX_FROM_ATTRIB);
    EXPECT_EQ(events.log, "SCF");
    // The cut was made by the run itself and not by sxCut, so when the host refuses the result it
    // is taken back together with the coordinates.
    EXPECT_FALSE(mesh_boolean(SX_HAS_CUT));
}

TEST_F(ParameterizeEvents, UnusableSourceSlotIsRefused)
{
    load(make_grid(4, 4));
    sxParameterizerParameteri(SX_PARAM_SOURCE_ATTRIB, 3);  // nothing stored there
    parameterize(SX_FROM_ATTRIB);
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    // The start is announced before the slot is examined, so the finish is announced too, with no
    // C between them because no result was ever shown.
    EXPECT_EQ(events.log, "SF");
    // The slot of the parameter coordinates cannot be their source either. After both refusals the
    // mesh is still uncut.
    sxParameterizerParameteri(SX_PARAM_SOURCE_ATTRIB, static_cast<SXint>(kParamSlot));
    sxParameterize();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    EXPECT_FALSE(mesh_boolean(SX_HAS_CUT));
}

} // namespace
