// The road of a mesh through the library: construction, then any sequence of cuts (both
// cutters), parameterizations (every method, weights, solvers, resolutions), patch selections,
// copies and stretch computations, on the mesh or on copies of it. After every step the errors
// must be documented ones, success must leave what it promises, and the exports must agree
// with themselves and stay inside the unit square.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "fuzz_host.h"
#include "fuzz_input.h"
#include "pipeline_input.h"
#include "support/test_meshes.h"

namespace {

// Positions always go to slot 0. No semantic is bound in this target, so the slots are used with
// the library's initial bindings.
constexpr SXuint kAttribSlot = 1;
constexpr SXuint kParamSlot = 14;
constexpr uint32_t kMaxSubdividedFaces = 1500;

// The plan's sizes are adapted so that one pair of small numbers suits every family; the two added
// for the torus and the cylinder turn a size of 1 into a ring of 3. Raw plans fall through the
// switch and use their own positions and triangles.
TestMesh family_mesh(const PipelinePlan &plan)
{
    uint32_t a = plan.size_a, b = plan.size_b;
    switch (plan.family) {
    case MeshFamily::grid: return make_grid(static_cast<int>(a), static_cast<int>(b));
    case MeshFamily::icosphere: return make_icosphere(static_cast<int>(a % 2));
    case MeshFamily::torus: return make_torus(static_cast<int>(a + 2), static_cast<int>(b + 2));
    case MeshFamily::open_cylinder: return make_open_cylinder(static_cast<int>(a + 2), static_cast<int>(b));
    case MeshFamily::holed_slab: return make_holed_slab(static_cast<int>(1 + a % 3));
    case MeshFamily::perforated_grid: return make_perforated_grid();
    case MeshFamily::cube: return make_cube();
    case MeshFamily::single_triangle: return make_single_triangle();
    case MeshFamily::two_triangles: return make_two_triangles();
    default: break;
    }
    TestMesh mesh;
    // Style 2 brings ordinary coordinates near the end of the float range, where products of two
    // of them overflow.
    float factor = plan.coordinate_style == 2 ? 1e36f : 1.0f;
    for (float x : plan.positions)
        mesh.positions.push_back(x * factor);
    // The modulo maps any 16-bit corner to an existing vertex, so a raw plan with triangles needs
    // at least one vertex. Repeated corners within a triangle stay possible.
    for (uint16_t corner : plan.triangles)
        mesh.indices.push_back(corner % mesh.vertex_count());
    return mesh;
}

// Vertices renumbered, triangles reordered and their corners rotated, all by the seed.
void shuffle(TestMesh &mesh, uint32_t seed)
{
    if (!seed)
        return;
    // A generator seeded from the plan makes a run repeatable from its input alone.
    std::mt19937 random(seed);
    // order[v] is the new number of old vertex v. Positions and corners must both go through it,
    // or the triangles would join other points than before.
    std::vector<unsigned> order(mesh.vertex_count());
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), random);
    std::vector<float> positions(mesh.positions.size());
    for (unsigned v = 0; v < order.size(); ++v)
        std::copy_n(&mesh.positions[3 * v], 3, &positions[3 * order[v]]);
    mesh.positions = positions;
    std::vector<unsigned> triangles(mesh.indices.size() / 3);
    std::iota(triangles.begin(), triangles.end(), 0u);
    std::shuffle(triangles.begin(), triangles.end(), random);
    std::vector<unsigned> indices;
    for (unsigned t : triangles) {
        // Rotation keeps the orientation of the triangle: a turn of 1 makes (a, b, c) into (b, c,
        // a).
        unsigned turn = random() % 3;
        for (unsigned k = 0; k < 3; ++k)
            indices.push_back(order[mesh.indices[3 * t + (k + turn) % 3]]);
    }
    mesh.indices = indices;
}

// Host arrays of one construction, alive until the input is done.
struct HostMesh {
    TestMesh mesh;
    std::vector<float> attrib;
    // These stay empty when the plan gives no parameter coordinates, as the mesh is then built
    // from shared vertices.
    std::vector<float> corner_positions, corner_attrib, corner_params;
    std::vector<SXint> subsets[2];
};

// The error of the construction call itself is left pending for the caller, which accepts more
// outcomes than the setup calls checked here.
void build(const PipelinePlan &plan, HostMesh &host)
{
    TestMesh &mesh = host.mesh;
    mesh = family_mesh(plan);
    // This has to come before the attributes and subsets are made, since both refer to the final
    // vertex numbers.
    shuffle(mesh, plan.shuffle);
    auto scale = static_cast<float>(kScales[plan.scale]);
    // Raw positions are left out because they have a coordinate style of their own.
    if (plan.family != MeshFamily::raw)
        for (float &x : mesh.positions)
            x *= scale;
    const unsigned vertices = mesh.vertex_count();
    for (unsigned v = 0; v < vertices; ++v)
        for (uint8_t c = 0; c < plan.attrib_size; ++c)
            host.attrib.push_back(std::sin(mesh.positions[3 * v + c % 3] * static_cast<float>(c + 1)) - 0.5f);
    for (int k = 0; k < 2; ++k) {
        // The modulo keeps every index on an existing vertex but may produce duplicates, and the
        // order is arbitrary, so the subset is passed as not sorted.
        for (uint16_t v : plan.subsets[k])
            host.subsets[k].push_back(static_cast<SXint>(v % vertices));
        // An empty subset is neither enabled nor sent.
        if (host.subsets[k].empty())
            continue;
        sxEnable(k == 0 ? SX_EXACT_MAPPING_SUBSET : SX_PARAM_CORNER_SUBSET);
        sxVertexSubset(k == 0 ? SX_EXACT_MAPPING_SUBSET : SX_PARAM_CORNER_SUBSET,
                       static_cast<SXint>(host.subsets[k].size()), SX_FALSE, host.subsets[k].data());
        expect_error_among("subset", {SX_NO_ERROR});
    }
    const bool with_attrib = plan.attrib_size > 0;
    // Shared vertices suffice without parameter coordinates. With them every corner becomes its
    // own element, as one vertex may need different coordinates in different triangles.
    if (plan.param_source == 0) {
        sxAttribPointer(0, 3, SX_FALSE, 0, mesh.positions.data());
        sxEnableAttribArray(0);
        if (with_attrib) {
            sxAttribPointer(kAttribSlot, plan.attrib_size, plan.attrib_normalized, 0, host.attrib.data());
            sxEnableAttribArray(kAttribSlot);
        }
        expect_error_among("slots", {SX_NO_ERROR});
        sxIndexedMesh(0, vertices - 1, mesh.index_count(), mesh.indices.data());
        return;
    }
    // Corner parameter coordinates: planar from x and y, or from the input, so seams appear.
    float low[2] = {INFINITY, INFINITY}, high[2] = {-INFINITY, -INFINITY};
    // The bounds cover all vertices, including any that no triangle uses.
    for (unsigned v = 0; v < vertices; ++v)
        for (int k = 0; k < 2; ++k) {
            low[k] = std::min(low[k], mesh.positions[3 * v + k]);
            high[k] = std::max(high[k], mesh.positions[3 * v + k]);
        }
    for (size_t c = 0; c < mesh.indices.size(); ++c) {
        unsigned v = mesh.indices[c];
        host.corner_positions.insert(host.corner_positions.end(), &mesh.positions[3 * v], &mesh.positions[3 * v + 3]);
        for (uint8_t k = 0; k < plan.attrib_size; ++k)
            host.corner_attrib.push_back(host.attrib[plan.attrib_size * v + k]);
        for (int k = 0; k < 2; ++k) {
            // Source 1 scales x and y to the bounding box, so 1 in a range from 0 to 4 becomes
            // 0.25. Otherwise the bytes are used in turn and start over at their end: with 3
            // bytes, corner 1 takes bytes 2 and 0. A byte of 51 gives 0.2, and an empty list gives
            // 0.
            float uv = plan.param_source == 1 ? (mesh.positions[3 * v + k] - low[k]) / (high[k] - low[k])
                       : plan.param_bytes.empty()
                           ? 0.0f
                           : static_cast<float>(plan.param_bytes[(2 * c + k) % plan.param_bytes.size()]) / 255.0f;
            host.corner_params.push_back(uv);
        }
    }
    // The pointers are taken only now that the loop is done, because appending to a vector may
    // move its storage.
    sxAttribPointer(0, 3, SX_FALSE, 0, host.corner_positions.data());
    sxEnableAttribArray(0);
    sxAttribPointer(kParamSlot, 2, SX_FALSE, 0, host.corner_params.data());
    sxEnableAttribArray(kParamSlot);
    if (with_attrib) {
        sxAttribPointer(kAttribSlot, plan.attrib_size, plan.attrib_normalized, 0, host.corner_attrib.data());
        sxEnableAttribArray(kAttribSlot);
    }
    expect_error_among("slots", {SX_NO_ERROR});
    sxNonIndexedMesh(0, mesh.index_count());
}

// The answer concerns the bound mesh, or its active patch if one is selected. An error raised by
// the query stays pending and shows up at the next error check.
SXint mesh_integer(SXenum pname)
{
    SXint value = 0;
    sxGetMeshiv(pname, &value);
    return value;
}

bool mesh_boolean(SXenum pname)
{
    SXboolean value = SX_FALSE;
    sxGetMeshbv(pname, &value);
    return value == SX_TRUE;
}

// Every patch (or the active one) has coordinates after a parameterization that reported none.
void check_all_parameterized(SXint active)
{
    // With a patch active only that patch was parameterized, so the others prove nothing.
    if (active >= 0) {
        FUZZ_CHECK(mesh_boolean(SX_HAS_PARAMS), "patch %d has no coordinates after success", active);
        return;
    }
    SXint patches = mesh_integer(SX_PATCH_COUNT);
    for (SXint k = 0; k < patches; ++k) {
        // Selecting a patch makes the query answer for it alone. This loop is reached only when no
        // patch was active, so -1 afterwards restores the state found.
        sxMeshActivePatch(k);
        FUZZ_CHECK(mesh_boolean(SX_HAS_PARAMS), "patch %d of %d has no coordinates after success", k, patches);
    }
    if (patches > 0)
        sxMeshActivePatch(-1);
    expect_error_among("patch selection", {SX_NO_ERROR});
}

void check_cut(SXenum error)
{
    // A failed cut must also have dropped the cut of an earlier step, not just made no new one.
    if (error != SX_NO_ERROR) {
        FUZZ_CHECK(!mesh_boolean(SX_HAS_CUT), "a failed cut left a cut");
        return;
    }
    FUZZ_CHECK(mesh_boolean(SX_HAS_CUT), "a successful cut left no cut");
    // The face count is read before any patch is selected and so serves as the total. The patches
    // must share the faces out exactly: two patches of 7 and 5 need a mesh of 12.
    SXint patches = mesh_integer(SX_PATCH_COUNT), faces = mesh_integer(SX_FACE_COUNT), sum = 0;
    FUZZ_CHECK(patches >= 1, "a cut of %d patches", patches);
    for (SXint k = 0; k < patches; ++k) {
        sxMeshActivePatch(k);
        sum += mesh_integer(SX_FACE_COUNT);
    }
    // Without this the last patch would stay active and later steps would see only part of the
    // mesh.
    if (patches > 0)
        sxMeshActivePatch(-1);
    FUZZ_CHECK(sum == faces, "the patches hold %d of %d faces", sum, faces);
}

void cut(const Step &step, SXint faces)
{
    sxCutterParameteri(SX_CUTTER, step.cutter ? SX_CATMULL_CLARK_SUBDIVISION : SX_INITIAL_TESSEL);
    // A triangle becomes three faces at the first level and each of them four at every further
    // one. For 20 faces and 4 iterations, 60 << 6 = 3840 exceeds 1500, while 3 iterations give 60
    // << 4 = 960 and are kept. A single iteration always remains, however large the mesh.
    SXint iterations = step.iterations;
    // Each level quadruples the faces; keep an input's run short.
    while (iterations > 1 && static_cast<uint64_t>(faces) * 3 << (2 * (iterations - 1)) > kMaxSubdividedFaces)
        --iterations;
    sxCutterParameteri(SX_SUBDIVISION_ITERATIONS, iterations);
    expect_error_among("cutter settings", {SX_NO_ERROR});
    sxCut();
    // The error is fetched directly because check_cut needs it. An invalid operation is accepted
    // only for a mesh without faces.
    SXenum error = sxGetError();
    FUZZ_CHECK(error == SX_NO_ERROR || error == SX_INVALID_CUT || (error == SX_INVALID_OPERATION && faces == 0),
               "cut reported %s", sxErrorString(error));
    check_cut(error);
}

// The plan holds positions in the tables, not library constants. Every setting is sent anew each
// time, so a step does not depend on what an earlier one chose.
void parameterize(const ParameterizeStep &p)
{
    sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(kMethods[p.method]));
    sxParameterizerParameteri(SX_INITIAL_PARAMETERIZATION, static_cast<SXint>(kInitialMethods[p.initial]));
    sxParameterizerParameteri(SX_STRETCH_METRIC, static_cast<SXint>(kMetrics[p.metric]));
    sxParameterizerParameteri(SX_UNSYMMETRIC_SOLVER, p.solver ? SX_SOLVER_GMRES : SX_SOLVER_BICGSTAB);
    sxParameterizerParameteri(SX_PARAM_SOURCE_ATTRIB, p.source_slot);
    expect_error_among("parameterizer settings", {SX_NO_ERROR});
    // Resolutions below 2 must be refused, which is why this setting is checked apart from those
    // above.
    sxParameterizerParameteri(SX_PARAM_RESOLUTION, p.resolution);
    expect_error_among("resolution", {static_cast<SXenum>(p.resolution >= 2 ? SX_NO_ERROR : SX_INVALID_VALUE)});
    const SXenum weights[] = {SX_CONFORMAL_WEIGHT, SX_AUTHALIC_WEIGHT, SX_STRETCH_WEIGHT, SX_AREA_WEIGHT};
    for (int k = 0; k < 4; ++k) {
        sxParameterizerParameterf(weights[k], p.weights[k]);
        // Only the stretch weight has an upper limit, at 1. The comparison is false for NaN, so a
        // NaN stretch weight is expected to be refused as well.
        bool valid = weights[k] != SX_STRETCH_WEIGHT || p.weights[k] <= 1.0f;
        expect_error_among("weight", {static_cast<SXenum>(valid ? SX_NO_ERROR : SX_INVALID_VALUE)});
    }
    if (p.multithreading)
        sxEnable(SX_MULTITHREADING);
    else
        sxDisable(SX_MULTITHREADING);
    // Read before the call, this tells the check afterwards whether one patch or the whole mesh
    // was to be parameterized.
    SXint active = mesh_integer(SX_ACTIVE_PATCH);
    sxParameterize();
    SXenum error = sxGetError();
    FUZZ_CHECK(error == SX_NO_ERROR || error == SX_INVALID_OPERATION || error == SX_INVALID_VALUE ||
                   error == SX_NUMERICAL_ERROR || error == SX_INVALID_PARAMETERIZATION || error == SX_INVALID_CUT,
               "parameterization reported %s", sxErrorString(error));
    // Coordinates taken from an attribute count only where they run around the square.
    if (error == SX_NO_ERROR && mesh_boolean(SX_HAS_CUT) && kMethods[p.method] != SX_FROM_ATTRIB)
        check_all_parameterized(active);
}

// The bound mesh's faces and parameter coordinates, corner by corner.
CornerExport corners_of_bound_mesh()
{
    SXuint position = static_cast<SXuint>(mesh_integer(SX_POSITION_ATTRIB));
    // A mesh without vertices yields an empty result without an export being tried.
    if (mesh_integer(SX_VERTEX_COUNT) == 0)
        return {};
    CornerExport result = export_corners({{position, 3}});
    std::vector<float> uv = checked_params();
    // The coordinates go behind the positions in the same vector, so one comparison covers both.
    // The count stays that of the corner export.
    result.values.insert(result.values.end(), uv.begin(), uv.end());
    return result;
}

bool same_floats(const std::vector<float> &a, const std::vector<float> &b)
{
    // The sizes must be compared first, since std::equal reads as many values from b as a holds.
    // Two NaNs count as equal, which a plain comparison would deny.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](float x, float y) { return x == y || (x != x && y != y); });
}

// Copies the bound mesh into a new one and binds the copy; both must answer alike.
SXuint copy_bound_mesh(SXuint source)
{
    // The copy has no active patch, so the source answers for the whole mesh.
    SXint active = mesh_integer(SX_ACTIVE_PATCH);
    // The argument must name the bound mesh: the queries below ask whatever is bound, while the
    // copy is made from the name.
    if (active >= 0)
        sxMeshActivePatch(-1);
    CornerExport original = corners_of_bound_mesh();
    const SXenum queries[] = {SX_HAS_CUT,     SX_HAS_PARAMS,   SX_PATCH_COUNT,
                              SX_FACE_COUNT,  SX_EDGE_COUNT,   SX_VERTEX_COUNT,
                              SX_PARAM_COUNT, SX_PARAM_RESOLUTION, SX_PARAM_STRETCH_METRIC};
    // The answers are gathered while the source is still bound; after the copy is bound the same
    // queries address the copy.
    std::vector<SXint> answers;
    for (SXenum q : queries)
        answers.push_back(mesh_integer(q));
    // The source gets its patch back, so a later switch_mesh step finds it as it was.
    if (active >= 0)
        sxMeshActivePatch(active);
    expect_error_among("queries", {SX_NO_ERROR});
    SXuint copy = sxGenMesh();
    sxBindMesh(copy);
    sxCopyMesh(source);
    expect_error_among("copy", {SX_NO_ERROR});
    for (size_t k = 0; k < answers.size(); ++k)
        FUZZ_CHECK(mesh_integer(queries[k]) == answers[k], "the copy answers %d for query 0x%x, the source %d",
                   mesh_integer(queries[k]), queries[k], answers[k]);
    CornerExport copied = corners_of_bound_mesh();
    FUZZ_CHECK(copied.count == original.count && same_floats(copied.values, original.values),
               "the copy exports other corners than its source");
    // The copy is still bound here, and the caller has to keep its name and make it the current
    // mesh.
    return copy;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    PipelinePlan plan = read_pipeline_plan(in);
    FuzzContext context;
    // At most two meshes exist at a time, and 0 marks a free place. meshes[current] is always the
    // bound one, which every step below has to preserve.
    SXuint meshes[2] = {sxGenMesh(), 0};
    int current = 0;
    sxBindMesh(meshes[0]);
    HostMesh host;
    build(plan, host);
    // A refused construction does not end the run; the steps then exercise the library on whatever
    // mesh it left.
    SXenum built = sxGetError();
    FUZZ_CHECK(built == SX_NO_ERROR || built == SX_INVALID_OPERATION || built == SX_INVALID_MESH,
               "construction reported %s", sxErrorString(built));
    check_exports();
    for (const Step &step : plan.steps) {
        // The count from before the step is what cut needs to limit the subdivision levels.
        SXint faces = mesh_integer(SX_FACE_COUNT);
        switch (step.kind) {
        case StepKind::cut: cut(step, faces); break;
        case StepKind::parameterize: parameterize(step.param); break;
        case StepKind::select_patch:
            sxMeshActivePatch(step.patch);
            expect_error_among("patch selection", {SX_NO_ERROR, SX_INVALID_OPERATION, SX_INVALID_VALUE});
            break;
        case StepKind::copy:
            // The older mesh gives way to the new copy. A third copy step therefore deletes the
            // mesh made by the first, unless other steps switched or deleted meshes in between.
            if (meshes[1 - current])
                sxDeleteMesh(meshes[1 - current]);
            meshes[1 - current] = copy_bound_mesh(meshes[current]);
            // copy_bound_mesh has already bound the copy, so only the index has to follow.
            current = 1 - current;
            break;
        case StepKind::stretch:
            sxComputeParamStretch(kMetrics[step.param.metric]);
            expect_error_among("stretch", {SX_NO_ERROR, SX_INVALID_OPERATION});
            break;
        case StepKind::switch_mesh:
            // Without a second mesh the step does nothing.
            if (meshes[1 - current]) {
                current = 1 - current;
                sxBindMesh(meshes[current]);
            }
            break;
        case StepKind::delete_other:
            if (meshes[1 - current]) {
                sxDeleteMesh(meshes[1 - current]);
                // Clearing the name keeps later steps from binding or deleting it again. The bound
                // mesh is never the one deleted.
                meshes[1 - current] = 0;
            }
            break;
        default: break;
        }
        // The exports are checked after every kind of step, including those that failed or changed
        // nothing.
        check_exports();
    }
    return 0;
}
