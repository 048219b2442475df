#include "pipeline.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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
    if (o.method) sxParameterizerParameteri(SX_PARAMETERIZER, static_cast<SXint>(*o.method));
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
    return export_mesh(session, request, patch.mesh);
}

}  // namespace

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

    start = Clock::now();
    progress.patch_count = r.settings.method == SX_FROM_ATTRIB ? 0 : mesh_integer(SX_PATCH_COUNT);
    progress.metric = metric;
    progress_attach(progress);
    session.log.clear();
    sxParameterize();
    progress_clear(progress);
    const std::string param_errors = session.log.texts();
    r.seconds.emplace_back("parameterize", since(start));
    if (!mesh_boolean(SX_HAS_CUT))
        fail(exit_param_failed, source, "no patches were made" + (param_errors.empty() ? "" : ": " + param_errors));

    start = Clock::now();
    const SXint patch_count = mesh_integer(SX_PATCH_COUNT);
    std::vector<int> failed;
    for (SXint k = 0; k < patch_count; ++k) {
        session.log.clear();
        sxMeshActivePatch(k);
        if (!mesh_boolean(SX_HAS_PARAMS)) {
            failed.push_back(k);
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
        if (r.settings.method == SX_FROM_ATTRIB)
            reason += "; the texture coordinates must map each patch onto the unit square";
        fail(exit_param_failed, source, reason);
    }
    r.overall = stretch_figures();
    r.notes = param_errors;
    r.seconds.emplace_back("export", since(start));
    return r;
}
