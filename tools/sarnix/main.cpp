// sarnix: cuts triangle meshes into patches, maps them onto the unit square and writes the result.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>

#include <CLI/CLI.hpp>

#include "demo_mesh.h"
#include "mesh_loader.h"
#include "options.h"
#include "pipeline.h"
#include "writers.h"

namespace {

constexpr const char *demo_name = "double-torus";

// Errors of the command line as one line.
std::string one_line_failure(const CLI::App *, const CLI::Error &e)
{
    return std::string("sarnix: ") + e.what() + "\n";
}

// OUT without an extension of its own output files, so "-o result.obj" still means result.*.
std::string output_prefix(std::string out)
{
    const std::string ext = std::filesystem::path(out).extension().string();
    if (ext == ".obj" || ext == ".svg" || ext == ".json") out.erase(out.size() - ext.size());
    return out;
}

void print_figures(const RunResult &r)
{
    std::size_t faces = 0;
    for (const PatchResult &p : r.patches) faces += static_cast<std::size_t>(p.faces);
    std::printf("%s: %zu patch%s, %zu faces; stretch max %s, rms %s, combined %s\n", r.source.c_str(),
                r.patches.size(), r.patches.size() == 1 ? "" : "es", faces, figure_text(r.overall.max, 4).c_str(),
                figure_text(r.overall.rms, 4).c_str(), figure_text(r.overall.combined, 4).c_str());
}

// A map with folded or zero-area triangles is not fit for use: says so on standard error, with
// what to try instead.
void warn_about_faults(const RunResult &r)
{
    std::vector<int> patches;
    for (const PatchResult &p : r.patches)
        if (p.faults.any()) patches.push_back(p.index);
    std::string where;
    for (std::size_t i = 0; i < patches.size() && i < 8; ++i) where += (i ? ", " : "") + std::to_string(patches[i]);
    if (patches.size() > 8) where += ", ...";
    std::string advice;
    if (r.settings.method != SX_TESSEL && r.settings.cutter == SX_INITIAL_TESSEL)
        advice = "--method tessel, which cuts further where the map collapses";
    else if (r.settings.method == SX_TESSEL)
        advice = "a higher --resolution, or --initial shape-preserving";
    else
        advice = "--cutter initial with --method tessel";
    std::fflush(stdout);
    std::fprintf(stderr,
                 "sarnix: warning: %s: the written coordinates have %ld folded and %ld zero-area triangles "
                 "(patch %s); the map is not usable as it is; try %s\n",
                 r.source.c_str(), r.faults.folded, r.faults.degenerate, where.c_str(), advice.c_str());
}

// A mesh ready for param, with where it came from.
struct Input {
    MeshData mesh;
    std::string source;      // file name, or the name of the built-in mesh
    std::string format;
    std::string path;        // the file, which no output may replace; empty for the built-in mesh
    double load_seconds = 0;
};

// Removes the progress line however the run ends, so that an error starts on a line of its own.
struct ProgressLine {
    Progress progress;
    ~ProgressLine() { progress_clear(progress); }
};

// Parameterizes the mesh and writes OUT.obj, OUT.svg and OUT.json, all or none. Returns the exit
// status: exit_faulty_map when the written map has folded or zero-area triangles.
int param_to_files(const Input &input, const std::string &out, const ParamOptions &options)
{
    ProgressLine line{make_progress(options.quiet)};
    RunResult r = run_param(input.mesh, input.source, options, line.progress);
    r.format = input.format;
    r.seconds.insert(r.seconds.begin(), {"load", input.load_seconds});
    const std::string prefix = output_prefix(out);
    OutputFiles files;
    TextFile &obj = files.open(prefix + ".obj", input.path);
    TextFile &svg = files.open(prefix + ".svg", input.path);
    TextFile &json = files.open(prefix + ".json", input.path);
    write_obj(r, obj);
    write_svg(r, svg);
    write_json(r, json);
    files.commit();
    if (!options.quiet) {
        print_figures(r);
        std::printf("wrote %s.obj, %s.svg, %s.json\n", prefix.c_str(), prefix.c_str(), prefix.c_str());
    }
    if (!r.faults.any()) return exit_ok;
    warn_about_faults(r);
    return exit_faulty_map;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int command_info(const std::string &path)
{
    const MeshData mesh = load_mesh_file(path);
    Session session;
    const MeshFigures f = describe_mesh(session, mesh, path);
    const Topology &t = f.topology;
    std::printf("file: %s (%s)\n", path.c_str(), mesh_format_name(path).c_str());
    std::printf("vertices: %d\nedges: %d\nfaces: %d\n", f.vertices, f.edges, f.faces);
    std::printf("components: %zu\nboundary edges: %zu\nboundary loops: %zu\ngenus: %ld\n", t.components,
                t.boundary_edges, t.boundary_loops, t.genus);
    std::printf("bounding box: %g %g %g to %g %g %g\nradius: %g\n", f.aabb_min[0], f.aabb_min[1], f.aabb_min[2],
                f.aabb_max[0], f.aabb_max[1], f.aabb_max[2], f.radius);
    std::printf("attributes: positions%s%s\n", f.normals ? ", normals" : "", f.texcoords ? ", texture coordinates" : "");
    return exit_ok;
}

int command_param(const std::string &path, const ParamOptions &options)
{
    check_param_options(options);
    const auto start = std::chrono::steady_clock::now();
    Input input{load_mesh_file(path), path, mesh_format_name(path), path, 0};
    input.load_seconds = seconds_since(start);
    // A directory (or a name ending in a slash) takes the files under the default name.
    const std::string name = std::filesystem::path(path).stem().string() + "-param";
    std::string out = options.output.empty() ? name : options.output;
    if (out.back() == '/' || std::filesystem::is_directory(out)) out = (std::filesystem::path(out) / name).string();
    return param_to_files(input, out, options);
}

int command_demo(const ParamOptions &options)
{
    check_param_options(options);
    const auto start = std::chrono::steady_clock::now();
    Input input{make_demo_mesh(), "built-in double torus", "generated", "", 0};
    input.load_seconds = seconds_since(start);
    const std::filesystem::path dir = options.output.empty() ? "sarnix-demo" : options.output;
    if (!options.quiet)
        std::printf("demo: built-in double torus, a closed surface of genus 2 with %zu triangles\n",
                    input.mesh.triangle_count());
    return param_to_files(input, (dir / demo_name).string(), options);
}

}  // namespace

int main(int argc, char **argv)
{
    CLI::App app{"sarnix: cuts a triangle mesh into disk-like patches and maps each onto the unit square."};
    app.failure_message(one_line_failure);
    app.require_subcommand(1);

    std::string info_path;
    CLI::App *info = app.add_subcommand("info", "counts, bounds, boundary loops and genus of a mesh file");
    info->add_option("MESH", info_path, "mesh file (obj, off, ply, stl, gltf, glb, ...)")->required();

    std::string param_path;
    ParamOptions param_options;
    CLI::App *param = app.add_subcommand("param", "cut and parameterize a mesh file; writes OUT.obj, OUT.svg, OUT.json");
    param->add_option("MESH", param_path, "mesh file (obj, off, ply, stl, gltf, glb, ...)")->required();
    add_param_options(*param, param_options, "path and name of the output files without extension; default MESH-param");

    ParamOptions demo_options;
    CLI::App *demo = app.add_subcommand("demo", "run param on a built-in double torus");
    add_param_options(*demo, demo_options, "directory of the output files; default sarnix-demo");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? exit_ok : exit_usage;
    }
    try {
        if (*info) return command_info(info_path);
        if (*param) return command_param(param_path, param_options);
        return command_demo(demo_options);
    } catch (const ToolError &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "sarnix: %s\n", e.message.c_str());
        return e.exit_code;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "sarnix: out of memory\n");
        return exit_internal;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sarnix: %s\n", e.what());
        return exit_internal;
    }
}
