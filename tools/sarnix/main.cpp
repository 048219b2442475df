// sarnix: cuts triangle meshes into patches, maps them onto the unit square and writes the result.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <new>

#include <CLI/CLI.hpp>

#include "batch.h"
#include "demo_mesh.h"
#include "gim.h"
#include "picture.h"
#include "mesh_loader.h"
#include "output_files.h"
#include "offscreen_gl.h"
#include "options.h"
#include "pipeline.h"
#include "report.h"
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

// A mesh ready for param, with where it came from.
struct Input {
    MeshData mesh;
    std::string source;      // file name, or the name of the built-in mesh
    std::string format;
    std::string path;        // the file, which no output may replace; empty for the built-in mesh
    double load_seconds = 0;
};

// Parameterizes the mesh and writes the chosen of OUT.obj, OUT.svg and OUT.json, all or none.
// Returns the exit status: exit_faulty_map when the written map has folded or zero-area triangles.
int param_to_files(const Input &input, const std::string &out, const ParamOptions &options)
{
    ProgressLine line{make_progress(options.quiet || options.summary_on_one_line)};
    RunResult r = run_param(input.mesh, input.source, options, line.progress);
    r.format = input.format;
    r.seconds.insert(r.seconds.begin(), {"load", input.load_seconds});
    const std::string &prefix = out;
    const struct {
        bool chosen;
        const char *extension;
        void (*write)(const RunResult &, TextFile &);
    } outputs[] = {{options.obj, ".obj", write_obj}, {options.svg, ".svg", write_svg}, {options.json, ".json", write_json}};
    OutputFiles files;
    std::vector<TextFile *> written;
    for (const auto &o : outputs)
        if (o.chosen) written.push_back(&files.open(prefix + o.extension, input.path));
    std::size_t next = 0;
    for (const auto &o : outputs)
        if (o.chosen) o.write(r, *written[next++]);
    files.commit();
    const int status = r.faults.any() ? exit_faulty_map : exit_ok;
    if (r.faults.any()) warn_about_faults(r);
    if (options.quiet) return status;
    std::string names, sizes;
    for (const TextFile *f : written) {
        names += (names.empty() ? "" : ", ") + f->path;
        sizes += (sizes.empty() ? "" : ", ") + size_text(f->bytes);
    }
    const std::string wrote = "wrote " + names + " (" + sizes + ")";
    warn_skipped(r);
    if (options.summary_on_one_line) {
        print_figures(r, "; " + wrote);
    } else {
        print_figures(r, "");
        std::printf("%s\n", wrote.c_str());
    }
    return status;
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
    std::printf("attributes: positions%s%s%s\n", f.normals ? ", normals" : "", f.texcoords ? ", texture coordinates" : "",
                f.colours ? ", colours" : "");
    return exit_ok;
}

// The file as param and gim take it.
Input load_input(const std::string &path)
{
    name_work_for_signals(path);
    try {
        const auto start = std::chrono::steady_clock::now();
        Input input{load_mesh_file(path), path, mesh_format_name(path), path, 0};
        input.load_seconds = seconds_since(start);
        return input;
    } catch (const std::bad_alloc &) {
        throw ToolError{exit_internal, path + ": out of memory"};
    }
}

int gim_input_to_files(const Input &input, const std::string &out, const GimOptions &options)
{
    try {
        return gim_to_files(input.mesh, input.source, input.format, input.path, input.load_seconds, out, options);
    } catch (const std::bad_alloc &) {
        throw ToolError{exit_internal, input.source + ": out of memory"};
    }
}

// Every output file of a batch has a name of its own, and none is an input.
void check_batch_outputs(const std::vector<BatchFile> &files, const std::vector<std::string> &suffixes)
{
    const bool extensions_only = std::all_of(suffixes.begin(), suffixes.end(), [](const std::string &s) { return s[0] == '.'; });
    std::map<std::string, const BatchFile *> by_output;
    for (const BatchFile &f : files) {
        const auto [it, fresh] = by_output.emplace(f.output, &f);
        if (!fresh)
            throw ToolError{exit_usage, it->second->path + ", " + f.path + ": both would write " + f.output +
                                            (extensions_only ? ".*" : "*") + "; run them apart or rename one"};
    }
    for (const BatchFile &f : files)
        for (const std::string &suffix : suffixes)
            for (const BatchFile &input : files) {
                std::error_code ec;
                if (std::filesystem::equivalent(f.output + suffix, input.path, ec))
                    throw ToolError{exit_usage, input.path + ": is the output of " + f.path + "; choose another directory with -o"};
            }
}

// The tool's failures as one line on standard error and their exit code.
int reporting_failures(const std::function<int()> &work)
{
    try {
        return work();
    } catch (const ToolError &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "sarnix: %s\n", e.message.c_str());
        return e.exit_code;
    } catch (const std::bad_alloc &) {
        std::fflush(stdout);
        std::fprintf(stderr, "sarnix: out of memory\n");
        return exit_internal;
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "sarnix: %s\n", e.what());
        return exit_internal;
    }
}

// What param and gim do with one file: read it and write its outputs under the prefix.
using FileWork = std::function<int(const std::string &path, const std::string &out, bool in_batch)>;

// One mesh file goes to the output prefix -o names (a directory takes the default name); several,
// or a directory of them, become a batch into the directory -o names.
int run_on_inputs(const std::vector<std::string> &paths, const std::string &output, const std::string &default_suffix,
                  const std::vector<std::string> &output_suffixes, BatchSettings batch, bool quiet, const FileWork &work)
{
    auto default_output_name = [&](const std::string &path) {
        return std::filesystem::path(path).stem().string() + default_suffix;
    };
    const bool several = paths.size() > 1 || std::any_of(paths.begin(), paths.end(), names_directory);
    if (!several) {
        const std::string name = default_output_name(paths[0]);
        std::string out = output.empty() ? name : output;
        if (out.back() == '/' || std::filesystem::is_directory(out)) out = (std::filesystem::path(out) / name).string();
        return work(paths[0], output_prefix(out), false);
    }
    std::vector<BatchFile> files;
    for (const std::string &path : expand_inputs(paths))
        files.push_back({path, output.empty() ? default_output_name(path)
                                              : (std::filesystem::path(output) / default_output_name(path)).string()});
    check_batch_outputs(files, output_suffixes);
    batch.quiet = quiet;
    return run_batch(files, batch, [&work](const BatchFile &f) {
        return reporting_failures([&] { return work(f.path, f.output, true); });
    });
}

std::vector<std::string> param_output_suffixes(const ParamOptions &o)
{
    std::vector<std::string> suffixes;
    for (const auto &[chosen, extension] : {std::pair{o.obj, ".obj"}, {o.svg, ".svg"}, {o.json, ".json"}})
        if (chosen) suffixes.push_back(extension);
    return suffixes;
}

int command_param(const std::vector<std::string> &paths, const ParamOptions &options, const BatchSettings &batch)
{
    check_param_options(options);
    return run_on_inputs(paths, options.output, "-param", param_output_suffixes(options), batch, options.quiet,
                         [&options](const std::string &path, const std::string &out, bool in_batch) {
                             ParamOptions each = options;
                             each.summary_on_one_line = in_batch;
                             return param_to_files(load_input(path), out, each);
                         });
}

int command_gim(const std::vector<std::string> &paths, const GimOptions &options, const BatchSettings &batch)
{
    check_gim_options(options);
    return run_on_inputs(paths, options.param.output, "-gim", gim_output_suffixes(options), batch, options.param.quiet,
                         [&options](const std::string &path, const std::string &out, bool in_batch) {
                             GimOptions each = options;
                             each.param.summary_on_one_line = in_batch;
                             return gim_input_to_files(load_input(path), out, each);
                         });
}

// The whole road on the built-in mesh: param's files (with the cut layout SVG), then its
// geometry images, their reconstruction error and the side-by-side preview.
int command_demo(const GimOptions &options)
{
    check_gim_options(options);
    const auto start = std::chrono::steady_clock::now();
    name_work_for_signals("built-in double torus");
    Input input{make_demo_mesh(), "built-in double torus", "generated", "", 0};
    input.load_seconds = seconds_since(start);
    const std::filesystem::path dir = options.param.output.empty() ? "sarnix-demo" : options.param.output;
    // The preview needs OpenGL: without it the demo writes nothing at all, not param's files alone.
    if (options.preview) OffscreenGL(16, 16, "the demo's preview", "--no-preview leaves it out");
    if (!options.param.quiet)
        std::printf("demo: built-in double torus, a closed surface of genus 2 with %zu triangles\n",
                    input.mesh.triangle_count());
    const int param_status = param_to_files(input, (dir / demo_name).string(), options.param);
    const int gim_status = gim_input_to_files(input, (dir / demo_name).string() + "-gim", options);
    return param_status != exit_ok ? param_status : gim_status;
}

struct RenderOptions {
    GimOptions gim;
    std::string input;
    std::string view = "iso";
    std::string what;
    int pixels = 800;
};

int command_render(const RenderOptions &o)
{
    check_gim_options(o.gim);
    const bool from_json = std::filesystem::path(o.input).extension() == ".json";
    const std::string what = o.what.empty() ? (from_json ? "gim" : "mesh") : o.what;
    if (from_json && what != "gim")
        throw ToolError{exit_usage, "--what " + what + ": a gim JSON holds geometry images only; give the mesh file"};
    std::string out = o.gim.param.output;
    if (out.empty()) out = std::filesystem::path(o.input).stem().string() + "-" + what + ".png";
    name_work_for_signals(o.input);
    std::vector<std::uint8_t> png;
    if (from_json) {
        png = render_gim_json(o.input, o.view, o.pixels);
    } else {
        const Input input = load_input(o.input);
        png = render_mesh_picture(input.mesh, input.source, what, o.view, o.gim, o.pixels);
    }
    OutputFiles files;
    TextFile &file = files.open(out, o.input);
    file.put(std::string_view(reinterpret_cast<const char *>(png.data()), png.size()));
    files.commit();
    if (!o.gim.param.quiet) std::printf("wrote %s (%s)\n", out.c_str(), size_text(file.bytes).c_str());
    return exit_ok;
}

int command_version()
{
    Session session;
    SXint library[3] = {0, 0, 0};
    sxGetIntegerv(SX_VERSION, library);
    std::printf("sarnix %d.%d.%d\nlibrary: Sarnix %d.%d.%d\n", SARNIX_VERSION_MAJOR, SARNIX_VERSION_MINOR,
                SARNIX_VERSION_PATCH, library[0], library[1], library[2]);
    return exit_ok;
}

constexpr const char *subcommands[] = {"info", "param", "gim", "render", "demo"};

// CLI11 would call a misspelt subcommand a missing one.
bool names_unknown_subcommand(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '-') return false;
    for (const char *name : subcommands)
        if (std::strcmp(argv[1], name) == 0) return false;
    std::fprintf(stderr, "sarnix: '%s' is not a subcommand; the subcommands are info, param, gim, render and demo\n", argv[1]);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    remove_temporary_files_on_signals();
    if (names_unknown_subcommand(argc, argv)) return exit_usage;
    CLI::App app{"sarnix: cuts a triangle mesh into disk-like patches and maps each onto the unit square."};
    app.failure_message(one_line_failure);
    app.require_subcommand(0, 1);
    bool version = false;
    app.add_flag("--version", version, "print the versions of the tool and of the library");

    std::string info_path;
    CLI::App *info = app.add_subcommand("info", "counts, bounds, boundary loops and genus of a mesh file");
    info->add_option("MESH", info_path, "mesh file (obj, off, ply, stl, gltf, glb, ...)")->required();

    std::vector<std::string> param_paths;
    ParamOptions param_options;
    BatchSettings batch;
    CLI::App *param = app.add_subcommand("param", "cut and parameterize mesh files; writes OUT.obj, OUT.svg, OUT.json");
    param->add_option("MESH", param_paths, "mesh files (obj, off, ply, stl, gltf, glb, ...) or directories of them")
        ->required();
    add_param_options(*param, param_options,
                      "path and name of the output files without extension, default MESH-param; "
                      "with several files or a directory, the directory of the outputs");
    add_batch_options(*param, batch.jobs, batch.fail_fast);

    std::vector<std::string> gim_paths;
    GimOptions gim_options;
    BatchSettings gim_batch;
    CLI::App *gim = app.add_subcommand(
        "gim", "geometry images of mesh files; writes OUT-position.png (and the other attributes), OUT.json, OUT-preview.png");
    gim->add_option("MESH", gim_paths, "mesh files (obj, off, ply, stl, gltf, glb, ...) or directories of them")->required();
    add_gim_options(*gim, gim_options,
                    "path and name of the output files without extension, default MESH-gim; "
                    "with several files or a directory, the directory of the outputs");
    add_batch_options(*gim, gim_batch.jobs, gim_batch.fail_fast);

    RenderOptions render_options;
    CLI::App *render = app.add_subcommand("render", "draw a mesh, its cut or its geometry image into a PNG picture");
    render->add_option("INPUT", render_options.input, "mesh file, or the OUT.json of a gim run")->required();
    add_sampling_options(*render, render_options.gim, "the picture's file; default INPUT-WHAT.png");
    render
        ->add_option("--view", render_options.view, "where the surface is seen from (front, back, left, right, top, bottom, iso); default iso")
        ->type_name("NAME")
        ->check(CLI::IsMember(view_names()));
    render
        ->add_option("--what", render_options.what,
                     "what to draw (mesh, cut, gim); default mesh, gim for a JSON")
        ->type_name("NAME")
        ->check(CLI::IsMember({"mesh", "cut", "gim"}));
    render->add_option("--pixels", render_options.pixels, "width and height of the picture; default 800")
        ->type_name("N")
        ->check(whole_number_within(16, 4096));

    GimOptions demo_options;
    CLI::App *demo = app.add_subcommand("demo", "run param and gim on a built-in double torus");
    add_gim_options(*demo, demo_options, "directory of the output files; default sarnix-demo");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e) == 0 ? exit_ok : exit_usage;
    }
    if (version) return command_version();
    if (app.get_subcommands().empty()) {
        std::fprintf(stderr, "sarnix: a subcommand is needed: info, param, gim, render or demo (sarnix --help tells more)\n");
        return exit_usage;
    }
    return reporting_failures([&] {
        if (*info) return command_info(info_path);
        if (*param) return command_param(param_paths, param_options, batch);
        if (*gim) return command_gim(gim_paths, gim_options, gim_batch);
        if (*render) return command_render(render_options);
        return command_demo(demo_options);
    });
}
