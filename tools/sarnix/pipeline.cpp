#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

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

void build(Session &session, const MeshData &mesh, const std::string &source)
{
    if (upload_mesh(session, mesh) == SX_NO_ERROR) return;
    std::string reason = "mesh rejected by the library: " + session.log.texts();
    if (session.log.has(SX_INVALID_MESH)) {
        std::size_t welded_count = 0;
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
    const SXenum method = o.method ? *o.method : o.cutter == SX_CATMULL_CLARK_SUBDIVISION ? SX_STRETCH_MINIMIZING : SX_TESSEL;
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

void cut(Session &session, const MeshFigures &input, const std::string &source)
{
    session.log.clear();
    sxCut();
    if (session.log.count == 0 && mesh_boolean(SX_HAS_CUT)) return;
    std::string reason = "the library could not cut the mesh: " + session.log.texts();
    if (input.topology.components > 1)
        reason += " (the mesh is not connected: " + std::to_string(input.topology.components) + " components)";
    fail(exit_rejected, source, reason);
}

std::string patch_list(const std::vector<int> &patches)
{
    std::string text;
    const std::size_t shown = std::min<std::size_t>(patches.size(), 8);
    for (std::size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + std::to_string(patches[i]);
    if (shown < patches.size()) text += ", ...";
    return text;
}

// Reads back the active patch: figures, per-vertex stretch of the metric, and its export.
bool read_patch(Session &session, int index, const MeshFigures &input, SXenum metric, PatchResult &patch)
{
    patch.index = index;
    patch.faces = mesh_integer(SX_FACE_COUNT);
    patch.param_vertices = mesh_integer(SX_PARAM_COUNT);
    patch.sides = mesh_integer(SX_TOPOLOGICAL_SIDEBAND_LENGTH);
    patch.stretch = stretch_figures();
    sxComputeParamStretch(metric);
    patch.vertex_stretch_min = mesh_float(SX_MIN_PARAM_STRETCH);
    patch.vertex_stretch_max = mesh_float(SX_MAX_PARAM_STRETCH);
    if (session.log.count) return false;
    ExportRequest request;
    request.normals = input.normals;
    request.texcoords = input.texcoords;
    request.params = true;
    request.stretch = true;
    if (!export_mesh(session, request, patch.mesh)) return false;
    patch.faults = count_map_faults(patch.mesh);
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
    sxParameterizerParameteri(SX_PARAMETERIZER, SX_TUTTE_BARYCENTRIC);
    sxMeshActivePatch(patch);
    SXint found = 0;
    for (SXint r = std::max<SXint>(2, (sides + 3) / 4 + 1); r <= max_resolution && !found; ++r) {
        sxParameterizerParameteri(SX_PARAM_RESOLUTION, r);
        sxParameterize();
        if (mesh_boolean(SX_HAS_PARAMS)) found = r;
    }
    sxMeshActivePatch(-1);
    return found;
}

}  // namespace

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
    auto sign = [&](std::size_t f) {
        const std::uint32_t a = mesh.indices[f], b = mesh.indices[f + 1], c = mesh.indices[f + 2];
        return orientation2d(uv[2 * a], uv[2 * a + 1], uv[2 * b], uv[2 * b + 1], uv[2 * c], uv[2 * c + 1]);
    };
    // The patch's own orientation is that of most of its area: a mirrored map is not folded.
    double twice_area = 0.0;
    for (std::size_t f = 0; f + 2 < mesh.indices.size(); f += 3) {
        const std::uint32_t a = mesh.indices[f], b = mesh.indices[f + 1], c = mesh.indices[f + 2];
        twice_area += (double(uv[2 * b]) - uv[2 * a]) * (double(uv[2 * c + 1]) - uv[2 * a + 1]) -
                      (double(uv[2 * c]) - uv[2 * a]) * (double(uv[2 * b + 1]) - uv[2 * a + 1]);
    }
    const int orientation = twice_area < 0.0 ? -1 : 1;
    MapFaults faults;
    for (std::size_t f = 0; f + 2 < mesh.indices.size(); f += 3) {
        const int s = orientation * sign(f);
        faults.folded += s < 0;
        faults.degenerate += s == 0;
    }
    return faults;
}

SXint default_resolution(SXint most_sides)
{
    SXint intervals = library_default_resolution - 1;
    while (4 * intervals < 8 * most_sides && intervals < max_resolution - 1) intervals *= 2;
    return intervals + 1;
}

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
    if (!export_mesh(session, ExportRequest{}, exported))
        fail(exit_internal, source, "the library could not export the mesh: " + session.log.texts());
    f.topology = analyze_topology(exported.vertex_count(), exported.indices);
    return f;
}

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

    auto start = Clock::now();
    progress_stage(progress, "building the mesh");
    r.input = describe_mesh(session, mesh, source);
    r.seconds.emplace_back("build", since(start));

    apply_settings(session, options, source);
    r.settings = read_settings();
    const SXenum metric = static_cast<SXenum>(r.settings.metric);

    start = Clock::now();
    if (r.settings.method != SX_FROM_ATTRIB) {
        progress_stage(progress, "cutting");
        cut(session, r.input, source);
    }
    r.seconds.emplace_back("cut", since(start));
    if (!options.resolution && r.settings.method != SX_FROM_ATTRIB) {
        r.settings.resolution = default_resolution(most_sides(mesh_integer(SX_PATCH_COUNT)));
        sxParameterizerParameteri(SX_PARAM_RESOLUTION, r.settings.resolution);
    }

    start = Clock::now();
    progress.patch_count = r.settings.method == SX_FROM_ATTRIB ? 0 : mesh_integer(SX_PATCH_COUNT);
    progress.metric = metric;
    progress_attach(progress);
    session.log.clear();
    sxParameterize();
    progress_clear(progress);
    const std::string param_errors = session.log.texts();
    const bool too_many_sides = session.log.has(SX_INVALID_VALUE);
    r.seconds.emplace_back("parameterize", since(start));
    if (!mesh_boolean(SX_HAS_CUT))
        fail(exit_param_failed, source, "no patches were made" + (param_errors.empty() ? "" : ": " + param_errors));

    start = Clock::now();
    const SXint patch_count = mesh_integer(SX_PATCH_COUNT);
    std::vector<int> failed;
    SXint failed_sides = 0;
    for (SXint k = 0; k < patch_count; ++k) {
        session.log.clear();
        sxMeshActivePatch(k);
        if (!mesh_boolean(SX_HAS_PARAMS)) {
            failed.push_back(k);
            if (failed.size() == 1) failed_sides = mesh_integer(SX_TOPOLOGICAL_SIDEBAND_LENGTH);
            continue;
        }
        PatchResult patch;
        if (!read_patch(session, k, r.input, metric, patch))
            fail(exit_internal, source,
                 "the library could not report patch " + std::to_string(k) + ": " + session.log.texts());
        r.patches.push_back(std::move(patch));
    }
    session.log.clear();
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
        fail(exit_param_failed, source, reason);
    }
    r.overall = stretch_figures();
    for (const PatchResult &p : r.patches) {
        r.faults.folded += p.faults.folded;
        r.faults.degenerate += p.faults.degenerate;
    }
    r.notes = param_errors;
    r.seconds.emplace_back("export", since(start));
    return r;
}
