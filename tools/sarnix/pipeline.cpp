/*
 * Takes a mesh through the library's build, cut and parameterize stages and gathers the figures,
 * patches and timings of the run. run_param applies the settings once, splits the mesh into
 * components and passes each to parameterize_component, which works through the stages in one
 * shared Session and appends its patches to the RunResult. The library keeps the current mesh,
 * active patch and parameters between calls, so their order matters, and the log is cleared before
 * a stage so that its errors can be told from earlier ones. Failures leave as ToolError, whose
 * exit code decides whether run_param may skip the component.
 */
#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "components.h"
#include "sx_vector.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

constexpr SXint library_default_resolution = 33;

[[noreturn]] void fail(int code, const std::string &source, const std::string &reason)
{
    throw ToolError{code, source + ": " + reason};
}

// Memory that ran out is the tool's failure, not the mesh's.
void fail_if_out_of_memory(const Session &session, const std::string &source, const char *doing)
{
    // Returns when memory was not the cause. Callers ask this before they report exit_rejected,
    // because run_param may skip a rejected component but must not pass over one that only lacked
    // memory.
    if (session.log.out_of_memory) fail(exit_internal, source, std::string("out of memory while ") + doing);
}

void build(Session &session, const MeshData &mesh, const std::string &source)
{
    if (upload_mesh(session, mesh) == SX_NO_ERROR) return;
    fail_if_out_of_memory(session, source, "building the mesh");
    std::string reason = "mesh rejected by the library: " + session.log.texts();
    if (session.log.has(SX_INVALID_MESH)) {
        std::size_t welded_count = 0;
        // Vertices are welded by position in a copy that serves only this message: the topology is
        // examined on the welded indices, and a problem found there is added to the library's own
        // words.
        const auto welded = weld_by_position(mesh, &welded_count);
        const std::string problem = manifold_problem(analyze_topology(welded_count, welded));
        if (!problem.empty()) reason += " (" + problem + ")";
    }
    fail(exit_rejected, source, reason);
}

StretchFigures stretch_figures()
{
    StretchFigures f;
    f.max = mesh_float(SX_MAX_GEOMETRIC_STRETCH);
    f.rms = mesh_float(SX_RMS_GEOMETRIC_STRETCH);
    f.combined = mesh_float(SX_COMBINED_STRETCH);
    return f;
}

void apply_settings(Session &session, const ParamOptions &o, const std::string &source)
{
    session.log.clear();
    if (o.cutter) sxCutterParameteri(SX_CUTTER, static_cast<SXint>(*o.cutter));
    if (o.iterations) sxCutterParameteri(SX_SUBDIVISION_ITERATIONS, *o.iterations);
    // One patch (the initial cut) is best served by letting the parameterization add cuts.
    const SXenum method = o.method              ? *o.method
                          : o.cutter == SX_CATMULL_CLARK_SUBDIVISION ? SX_STRETCH_MINIMIZING
                                                                     : SX_TESSEL;
    // The one setting sent even when the user chose none, since the choice depends on the cutter.
    // An unset cutter compares unequal here and gives SX_TESSEL.
    sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(method));
    if (o.initial) sxParameterizerParameteri(SX_INITIAL_PARAMETERIZATION, static_cast<SXint>(*o.initial));
    if (o.metric) sxParameterizerParameteri(SX_STRETCH_METRIC, static_cast<SXint>(*o.metric));
    if (o.stretch_weight) sxParameterizerParameterf(SX_STRETCH_WEIGHT, *o.stretch_weight);
    if (o.resolution) sxParameterizerParameteri(SX_PARAM_RESOLUTION, *o.resolution);
    if (o.solver) sxParameterizerParameteri(SX_UNSYMMETRIC_SOLVER, static_cast<SXint>(*o.solver));
    if (o.multithreading) (*o.multithreading ? sxEnable : sxDisable)(SX_MULTITHREADING);
    if (o.method == SX_FROM_ATTRIB) sxParameterizerParameteri(SX_PARAM_SOURCE_ATTRIB, slot_texcoord);
    if (session.log.count) fail(exit_usage, source, "the library refused a setting: " + session.log.texts());
}

// Asks the library instead of copying the options, so that settings left unset are reported with
// the defaults in force. It therefore has to run after apply_settings.
Settings read_settings()
{
    auto integer = [](SXenum pname) {
        SXint value = 0;
        sxGetIntegerv(pname, &value);
        return value;
    };
    Settings s;
    s.cutter = integer(SX_CUTTER);
    s.iterations = integer(SX_SUBDIVISION_ITERATIONS);
    s.method = integer(SX_PARAMETERIZER);
    s.initial = integer(SX_INITIAL_PARAMETERIZATION);
    s.metric = integer(SX_STRETCH_METRIC);
    s.solver = integer(SX_UNSYMMETRIC_SOLVER);
    s.resolution = integer(SX_PARAM_RESOLUTION);
    sxGetFloatv(SX_STRETCH_WEIGHT, &s.stretch_weight);
    s.multithreading = sxIsEnabled(SX_MULTITHREADING) == SX_TRUE;
    return s;
}

void cut(Session &session, const std::string &source)
{
    session.log.clear();
    sxCut();
    if (session.log.count == 0 && mesh_boolean(SX_HAS_CUT)) return;
    fail_if_out_of_memory(session, source, "cutting the mesh");
    fail(exit_rejected, source, "the library could not cut the mesh: " + session.log.texts());
}

std::string patch_list(const std::vector<int> &patches)
{
    std::string text;
    const std::size_t shown = std::min<std::size_t>(patches.size(), 8);
    for (std::size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + std::to_string(patches[i]);
    if (shown < patches.size()) text += ", ...";
    return text;
}

// Surface and parameter area of the patch's exported triangles.
void measure_areas(PatchResult &patch)
{
    const ExportedMesh &m = patch.mesh;
    patch.surface_area = patch.param_area = 0.0;
    for (std::size_t f = 0; f + 2 < m.indices.size(); f += 3) {
        const float *p[3], *t[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = &m.positions[3 * m.indices[f + k]];
            t[k] = &m.params[2 * m.indices[f + k]];
        }
        // Half the cross product of two edges, with its sign kept, so a triangle wound the other
        // way takes its area off the sum. The corners (0,0), (1,0), (0,1) give 0.5, while (0,0),
        // (0,1), (1,0) give -0.5.
        patch.param_area += 0.5 * ((double(t[1][0]) - t[0][0]) * (double(t[2][1]) - t[0][1]) -
                                   (double(t[2][0]) - t[0][0]) * (double(t[1][1]) - t[0][1]));
        double e1[3], e2[3];
        for (int c = 0; c < 3; ++c) {
            e1[c] = double(p[1][c]) - p[0][c];
            e2[c] = double(p[2][c]) - p[0][c];
        }
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        patch.surface_area += 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    }
}

// Reads back the active patch: figures, per-vertex stretch of the metric, and its export.
bool read_patch(Session &session, int index, const MeshFigures &input, SXenum metric, PatchResult &patch)
{
    patch.index = index;
    patch.faces = mesh_integer(SX_FACE_COUNT);
    patch.param_vertices = mesh_integer(SX_PARAM_COUNT);
    patch.sides = mesh_integer(SX_TOPOLOGICAL_SIDEBAND_LENGTH);
    patch.stretch = stretch_figures();
    // The stretch per vertex has to be computed before its extremes are read, and before the
    // export below, which asks for it too.
    sxComputeParamStretch(metric);
    const float vertex_min = mesh_float(SX_MIN_PARAM_STRETCH), vertex_max = mesh_float(SX_MAX_PARAM_STRETCH);
    if (session.log.count) return false;
    ExportRequest request;
    request.normals = input.normals;
    request.texcoords = input.texcoords;
    request.params = true;
    request.stretch = true;
    if (!export_mesh(session, request, patch.mesh)) return false;
    // stretch_scale() works from these areas, so they are measured before the two vertex figures
    // are scaled.
    measure_areas(patch);
    patch.faults = count_map_faults(patch.mesh);
    patch.vertex_stretch_min = static_cast<float>(patch.stretch_scale() * vertex_min);
    patch.vertex_stretch_max = static_cast<float>(patch.stretch_scale() * vertex_max);
    return true;
}

// The most sides any patch of the cut has.
SXint most_sides(SXint patch_count)
{
    SXint most = 0;
    for (SXint k = 0; k < patch_count; ++k) {
        sxMeshActivePatch(k);
        most = std::max(most, mesh_integer(SX_TOPOLOGICAL_SIDEBAND_LENGTH));
    }
    sxMeshActivePatch(-1);
    return most;
}

// The smallest resolution at which the patch's sides get whole numbers of intervals, found by
// mapping it with the quickest method; 0 when none up to the tool's limit does.
SXint smallest_fitting_resolution(int patch, SXint sides)
{
    // Changes the method and resolution in the library and does not put them back, so it suits
    // only a run that is about to fail; its one caller throws right after.
    sxParameterizerParameteri(SX_PARAMETERIZER, SX_TUTTE_BARYCENTRIC);
    sxMeshActivePatch(patch);
    SXint found = 0;
    // Starts at the least R whose 4 (R - 1) intervals give every side at least one: 10 sides start
    // at R = 4 with 12 intervals, since R = 3 has only 8.
    for (SXint r = std::max<SXint>(2, (sides + 3) / 4 + 1); r <= max_resolution && !found; ++r) {
        sxParameterizerParameteri(SX_PARAM_RESOLUTION, r);
        sxParameterize();
        if (mesh_boolean(SX_HAS_PARAMS)) found = r;
    }
    sxMeshActivePatch(-1);
    return found;
}

// The whole mesh's figures from its patches', as the library aggregates the patches of one mesh:
// the largest maximum, and the root of the area-weighted mean square of the two others, each
// taken back to the library's raw values and normalized by the areas of all patches.
StretchFigures aggregate_stretch(const std::vector<PatchResult> &patches)
{
    double surface = 0, param = 0, max = 0, rms = 0, combined = 0;
    for (const PatchResult &p : patches) {
        // Dividing by a patch's own scale undoes its normalization, which makes patches of
        // different scales comparable.
        const double scale = p.stretch_scale();
        max = std::max(max, p.stretch.max / scale);
        rms += std::pow(p.stretch.rms / scale, 2) * p.surface_area;
        combined += std::pow(p.stretch.combined / scale, 2) * p.surface_area;
        surface += p.surface_area;
        param += p.param_area;
    }
    // Take two patches of parameter area 1 and rms 1 whose surface areas are 4 and 1. Their scales
    // are 0.5 and 1, their raw values 2 and 1, and the weighted sum is 4 * 4 + 1 * 1 = 17. The
    // scale here is sqrt(2 / 5) = 0.632, so f.rms = 0.632 * sqrt(17 / 5) = 1.17.
    const double scale = surface > 0 && param > 0 ? std::sqrt(param / surface) : 1.0;
    StretchFigures f;
    f.max = scale * max;
    f.rms = scale * std::sqrt(rms / surface);
    f.combined = scale * std::sqrt(combined / surface);
    return f;
}

}  // namespace

// Builds the mesh and leaves it current in the session, so parameterize_component can cut it right
// away. The topology is analyzed on the triangles the library exports, not on the ones passed in.
MeshFigures describe_mesh(Session &session, const MeshData &mesh, const std::string &source)
{
    build(session, mesh, source);
    MeshFigures f;
    f.vertices = mesh_integer(SX_VERTEX_COUNT);
    f.edges = mesh_integer(SX_EDGE_COUNT);
    f.faces = mesh_integer(SX_FACE_COUNT);
    sxGetMeshfv(SX_AABB_MIN, f.aabb_min);
    sxGetMeshfv(SX_AABB_MAX, f.aabb_max);
    sxGetMeshfv(SX_RADIUS, &f.radius);
    f.normals = !mesh.normals.empty();
    f.texcoords = !mesh.texcoords.empty();
    ExportedMesh exported;
    if (!export_mesh(session, ExportRequest{}, exported)) {
        fail_if_out_of_memory(session, source, "reading the mesh back");
        fail(exit_internal, source, "the library could not export the mesh: " + session.log.texts());
    }
    f.topology = analyze_topology(exported.vertex_count(), exported.indices);
    return f;
}


// Gives words for NaN and infinity, which have no digits to print; figure_text(1.166, 2) is
// "1.17".
std::string figure_text(double value, int digits)
{
    if (std::isnan(value)) return "undefined";
    if (std::isinf(value)) return "infinite";
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

MapFaults count_map_faults(const ExportedMesh &mesh)
{
    const std::vector<float> &uv = mesh.params;
    auto corner = [&](std::size_t f, int k) { return &uv[2 * static_cast<std::size_t>(mesh.indices[f + k])]; };
    // The patch's own orientation is that of most of its area: a mirrored map is not folded.
    double twice_area = 0.0;
    for (std::size_t f = 0; f + 2 < mesh.indices.size(); f += 3) {
        const float *a = corner(f, 0), *b = corner(f, 1), *c = corner(f, 2);
        twice_area += (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(c[0]) - a[0]) * (double(b[1]) - a[1]);
    }
    // Multiplying by this makes the majority's sign positive. In a wholly mirrored patch each
    // triangle's -1 becomes 1 and none counts as folded; where a single small triangle is turned
    // against the rest, that one comes out as -1.
    const int orientation = twice_area < 0.0 ? -1 : 1;
    MapFaults faults;
    for (std::size_t f = 0; f + 2 < mesh.indices.size(); f += 3) {
        const float *a = corner(f, 0), *b = corner(f, 1), *c = corner(f, 2);
        const int sign = orientation * orientation2d(a[0], a[1], b[0], b[1], c[0], c[1]);
        faults.folded += sign < 0;
        faults.degenerate += sign == 0;
    }
    return faults;
}

// Doubles the default's 32 intervals until the 4 edges of the square offer at least 8 per side on
// average, or the limit is reached. A patch with 20 sides wants 160: 32 gives 128 and 64 gives
// 256, so the resolution is 65. The limit of 4096 intervals is 32 doubled 7 times, so the doubling
// meets it exactly.
SXint default_resolution(SXint most_sides)
{
    SXint intervals = library_default_resolution - 1;
    while (4 * intervals < 8 * most_sides && intervals < max_resolution - 1) intervals *= 2;
    return intervals + 1;
}

// The factor that takes the sizes of the patch and of its map out of the stretch. A surface of
// area 4 mapped to an area of 1 gives 0.5, so an even map with a raw stretch of 2 reads as 1.
// Unless both areas are positive the factor is 1 and values stay as they are.
double PatchResult::stretch_scale() const
{
    return surface_area > 0.0 && param_area > 0.0 ? std::sqrt(param_area / surface_area) : 1.0;
}

std::pair<float, float> vertex_stretch_range(std::span<const PatchResult> patches)
{
    if (patches.empty()) return {0.0f, 0.0f};
    float low = patches[0].vertex_stretch_min, high = patches[0].vertex_stretch_max;
    for (const PatchResult &p : patches) {
        low = std::min(low, p.vertex_stretch_min);
        high = std::max(high, p.vertex_stretch_max);
    }
    return {low, high};
}

namespace {

// Seconds, added up over the components. export_ has its underscore because export is a C++
// keyword.
struct StageTimes {
    double build = 0, cut = 0, parameterize = 0, export_ = 0;
};

// Builds, cuts and parameterizes one component in the session and appends its patches to the
// result; throws ToolError naming `where` when the library rejects it or a patch fails.
MeshFigures parameterize_component(Session &session, const MeshData &mesh, const std::string &where,
                                   const ParamOptions &options, Progress &progress, RunResult &r,
                                   ComponentResult &component, StageTimes &time)
{
    auto start = Clock::now();
    progress_stage(progress, "building the mesh");
    const MeshFigures figures = describe_mesh(session, mesh, where);
    component.vertices = figures.vertices;
    component.edges = figures.edges;
    component.faces = figures.faces;
    component.topology = figures.topology;
    time.build += since(start);
    const SXenum metric = static_cast<SXenum>(r.settings.metric);

    start = Clock::now();
    // With SX_FROM_ATTRIB there is no cut here; the patches come out of sxParameterize instead,
    // which is why SX_HAS_CUT is asked after that call.
    if (r.settings.method != SX_FROM_ATTRIB) {
        progress_stage(progress, "cutting");
        cut(session, where);
        if (!options.resolution) {
            // Chosen anew for each component from its patch with the most sides, so one
            // component's resolution does not carry over to the next. The settings keep the
            // largest: with 65 and then 33 used, they report 65.
            const SXint resolution = default_resolution(most_sides(mesh_integer(SX_PATCH_COUNT)));
            sxParameterizerParameteri(SX_PARAM_RESOLUTION, resolution);
            r.settings.resolution = std::max(r.settings.resolution, resolution);
        }
    }
    time.cut += since(start);

    start = Clock::now();
    progress.patch_count = r.settings.method == SX_FROM_ATTRIB ? 0 : mesh_integer(SX_PATCH_COUNT);
    progress.metric = metric;
    progress_attach(progress);
    session.log.clear();
    sxParameterize();
    progress_clear(progress);
    fail_if_out_of_memory(session, where, "parameterizing the mesh");
    // Kept now, because the loop below clears the log for each patch.
    const std::string param_errors = session.log.texts();
    const bool too_many_sides = session.log.has(SX_INVALID_VALUE);
    time.parameterize += since(start);
    if (!mesh_boolean(SX_HAS_CUT))
        fail(exit_param_failed, where, "no patches were made" + (param_errors.empty() ? "" : ": " + param_errors));

    start = Clock::now();
    const SXint patch_count = mesh_integer(SX_PATCH_COUNT);
    component.first_patch = static_cast<int>(r.patches.size());
    component.patch_count = patch_count;
    std::vector<int> failed;
    SXint failed_sides = 0;
    for (SXint k = 0; k < patch_count; ++k) {
        session.log.clear();
        sxMeshActivePatch(k);
        if (!mesh_boolean(SX_HAS_PARAMS)) {
            if (failed.empty()) failed_sides = mesh_integer(SX_TOPOLOGICAL_SIDEBAND_LENGTH);
            failed.push_back(k);
            continue;
        }
        PatchResult patch;
        patch.component = component.index;
        // first_patch + k numbers the patches across the whole run: if earlier components gave 5
        // patches, this one's patch 0 becomes 5.
        if (!read_patch(session, component.first_patch + k, figures, metric, patch)) {
            fail_if_out_of_memory(session, where, "reading the patches back");
            fail(exit_internal, where,
                 "the library could not report patch " + std::to_string(k) + ": " + session.log.texts());
        }
        r.patches.push_back(std::move(patch));
    }
    session.log.clear();
    // With no single patch active, stretch_figures() below reads the figures of the component as a
    // whole.
    sxMeshActivePatch(-1);
    if (!failed.empty()) {
        std::string reason = std::to_string(failed.size()) + " of " + std::to_string(patch_count) +
                             " patches got no parameterization (patch " + patch_list(failed) + ")";
        if (!param_errors.empty()) reason += ": " + param_errors;
        if (too_many_sides) {
            // The boundary mapping gives every side a whole number of the 4 (R - 1) intervals.
            const SXint fits = smallest_fitting_resolution(failed.front(), failed_sides);
            reason += "; patch " + std::to_string(failed.front()) + " has " + std::to_string(failed_sides) +
                      " sides, too many for --resolution " + std::to_string(r.settings.resolution);
            if (fits) reason += ", the smallest that fits is " + std::to_string(fits);
        }
        if (r.settings.method == SX_FROM_ATTRIB)
            reason += "; the texture coordinates must map each patch onto the unit square";
        fail(exit_param_failed, where, reason);
    }
    component.stretch = stretch_figures();
    component.notes = param_errors;
    time.export_ += since(start);
    return figures;
}

}  // namespace

RunResult run_param(const MeshData &mesh, const std::string &source, const ParamOptions &options,
                    Progress &progress)
{
    if (options.method == SX_FROM_ATTRIB && mesh.texcoords.empty())
        fail(exit_usage, source, "--method from-attrib needs texture coordinates, and the mesh has none");
    RunResult r;
    r.source = source;
    r.file_vertices = mesh.vertex_count();
    r.file_triangles = mesh.triangle_count();
    Session session;
    apply_settings(session, options, source);
    r.settings = read_settings();

    const std::vector<MeshData> parts = split_components(mesh);
    const bool several = !parts.empty();
    const std::size_t count = several ? parts.size() : 1;
    // An empty list from split_components means the mesh is handled as one piece; part() then
    // hands out the mesh itself and no copy is made.
    auto part = [&](std::size_t c) -> const MeshData & { return several ? parts[c] : mesh; };
    progress.component_count = static_cast<int>(count);
    StageTimes time;
    MeshFigures figures;
    std::vector<const MeshData *> kept;
    for (std::size_t c = 0; c < count; ++c) {
        ComponentResult &component = r.components.emplace_back();
        component.index = static_cast<int>(c);
        component.file_vertices = part(c).vertex_count();
        component.file_triangles = part(c).triangle_count();
        progress.component = component.index;
        const std::string where =
            several ? source + ": component " + std::to_string(c) + " (of 0 to " + std::to_string(count - 1) + ")" : source;
        try {
            figures = parameterize_component(session, part(c), where, options, progress, r, component, time);
            kept.push_back(&part(c));
            if (!component.notes.empty())
                r.notes += (r.notes.empty() ? "" : "; ") + (several ? "component " + std::to_string(c) + ": " : "") +
                           component.notes;
        } catch (const ToolError &e) {
            // Only a rejection in the build or the cut may be passed over. Both come before
            // parameterize_component appends a patch, so a skipped component leaves none in
            // r.patches. A mesh of one component has nothing else to go on with, so its rejection
            // ends the run.
            if (e.exit_code != exit_rejected || !several) throw;
            if (!options.skip_bad_components)
                throw ToolError{e.exit_code, e.message + "; --skip-bad-components leaves it out"};
            // fail() puts the name, a colon and a space before the reason; where.size() + 2 drops
            // them, as the component is already known here.
            component.skipped = e.message.substr(where.size() + 2);
        }
    }
    if (kept.empty()) fail(exit_rejected, source, "the library rejected every one of its " + std::to_string(count) + " components");
    if (several) {
        progress_stage(progress, "measuring the parameterized components");
        const auto start = Clock::now();
        // Builds the accepted components as one mesh to get the figures of the whole. This takes
        // the place of the last component in the session, so it waits until all patches have been
        // read back.
        r.input = describe_mesh(session, joined_meshes(kept), source);
        // The joined mesh is not parameterized, so its stretch is worked out from the patches
        // stored in r. With a single component the library's own figures serve.
        r.overall = aggregate_stretch(r.patches);
        time.build += since(start);
    } else {
        r.input = figures;
        r.overall = r.components[0].stretch;
    }
    for (const PatchResult &p : r.patches) {
        r.faults.folded += p.faults.folded;
        r.faults.degenerate += p.faults.degenerate;
    }
    r.seconds = {{"build", time.build}, {"cut", time.cut}, {"parameterize", time.parameterize}, {"export", time.export_}};
    return r;
}
