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
#include "mesh_loader.h"
#include "output_files.h"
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
    // "result.obj" becomes "result", while "part.v2" and "result.OBJ" stay whole: other endings
    // belong to the name and case counts.
    const std::string ext = std::filesystem::path(out).extension().string();
    if (ext == ".obj" || ext == ".svg" || ext == ".json") out.erase(out.size() - ext.size());
    return out;
}

// "3 components (1 skipped), " for a mesh of several components.
std::string components_text(const RunResult &r)
{
    // A component counts as skipped when it carries a reason text. Five components with two
    // reasons give "5 components (2 skipped), ", and a mesh of one component gives nothing.
    if (r.components.size() < 2) return {};
    const auto skipped = std::count_if(r.components.begin(), r.components.end(),
                                       [](const ComponentResult &c) { return !c.skipped.empty(); });
    return std::to_string(r.components.size()) + " components" +
           (skipped ? " (" + std::to_string(skipped) + " skipped)" : "") + ", ";
}

// The summary line, with `tail` at its end.
void print_figures(const RunResult &r, const std::string &tail)
{
    std::size_t faces = 0;
    for (const PatchResult &p : r.patches) faces += static_cast<std::size_t>(p.faces);
    std::printf("%s: %s%zu patch%s, %zu faces; stretch max %s, rms %s, combined %s%s\n", r.source.c_str(),
                components_text(r).c_str(), r.patches.size(), r.patches.size() == 1 ? "" : "es", faces,
                figure_text(r.overall.max, 4).c_str(), figure_text(r.overall.rms, 4).c_str(),
                figure_text(r.overall.combined, 4).c_str(), tail.c_str());
}

// A map with folded or zero-area triangles is not fit for use: says so on standard error, with
// what to try instead.
void warn_about_faults(const RunResult &r)
{
    std::vector<int> patches;
    for (const PatchResult &p : r.patches)
        if (p.faults.any()) patches.push_back(p.index);
    std::string where;
    // Names at most eight patches; a ninth turns the rest into "...", which keeps the warning
    // short on a mesh with many bad patches.
    for (std::size_t i = 0; i < patches.size() && i < 8; ++i) where += (i ? ", " : "") + std::to_string(patches[i]);
    if (patches.size() > 8) where += ", ...";
    std::string advice;
    // Three cases: the initial cutter is tessel but the method is not, so the method is the thing
    // to change; the method is tessel already, so its settings are; neither is, so both are named.
    if (r.settings.method != SX_TESSEL && r.settings.cutter == SX_INITIAL_TESSEL)
        advice = "--method tessel, which cuts further where the map collapses";
    else if (r.settings.method == SX_TESSEL)
        advice = "a higher --resolution, or --initial shape-preserving";
    else
        advice = "--cutter initial with --method tessel";
    // Standard output is buffered and standard error is not, so without the flush the warning
    // could appear ahead of lines printed before it.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "sarnix: warning: %s: the written coordinates have %ld folded and %ld zero-area triangles "
                 "(patch %s); the map is not usable as it is; try %s\n",
                 r.source.c_str(), r.faults.folded, r.faults.degenerate, where.c_str(), advice.c_str());
}

void warn_skipped(const RunResult &r)
{
    // The highest index, size minus one, is computed inside the loop, so there is at least one
    // component and it cannot wrap below zero.
    for (const ComponentResult &c : r.components)
        if (!c.skipped.empty())
            std::fprintf(stderr, "sarnix: warning: %s: component %d (of 0 to %zu) left out: %s\n", r.source.c_str(),
                         c.index, r.components.size() - 1, c.skipped.c_str());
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

// "12.3 kB" and the like, in powers of 1000.
std::string size_text(std::size_t bytes)
{
    const char *units[] = {"kB", "MB", "GB", "TB"};
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    // The bound is 999.95 and not 1000 because "%.1f" rounds from there up: 999960 bytes would
    // read "1000.0 kB" and become "1.0 MB" instead. The test on `unit` keeps the index inside the
    // four units.
    while (value >= 999.95 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

// Parameterizes the mesh and writes the chosen of OUT.obj, OUT.svg and OUT.json, all or none.
// Returns the exit status: exit_faulty_map when the written map has folded or zero-area triangles.
int param_to_files(const Input &input, const std::string &out, const ParamOptions &options)
{
    // Declared ahead of the run so that its destructor also clears the line when run_param or a
    // write throws. Quiet runs and the one-line summaries of a batch ask for no progress.
    ProgressLine line{make_progress(options.quiet || options.summary_on_one_line)};
    RunResult r = run_param(input.mesh, input.source, options, line.progress);
    r.format = input.format;
    // Loading happened before run_param started its own list of times, so it goes in front.
    r.seconds.insert(r.seconds.begin(), {"load", input.load_seconds});
    const std::string &prefix = out;
    // One row for each kind of output. The two loops below walk the same table, which keeps
    // opening and writing in the same order.
    const struct {
        bool chosen;
        const char *extension;
        void (*write)(const RunResult &, TextFile &);
    } outputs[] = {{options.obj, ".obj", write_obj}, {options.svg, ".svg", write_svg}, {options.json, ".json", write_json}};
    OutputFiles files;
    std::vector<TextFile *> written;
    // Every chosen file is opened before the first is written, so a name that cannot be opened
    // stops the run early. The input path goes along because no output may replace it. The
    // pointers refer to files held by `files`, which must outlive them.
    for (const auto &o : outputs)
        if (o.chosen) written.push_back(&files.open(prefix + o.extension, input.path));
    // `written` has entries for the chosen rows alone, so `next` moves on just for those: with svg
    // off, obj takes entry 0 and json entry 1.
    std::size_t next = 0;
    for (const auto &o : outputs)
        if (o.chosen) o.write(r, *written[next++]);
    // Comes after the last write, so an exception from any writer leaves the set uncommitted.
    files.commit();
    const int status = r.faults.any() ? exit_faulty_map : exit_ok;
    // Stands before the quiet test: a faulty map is reported even in a quiet run, while skipped
    // components and the summary are not.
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

double seconds_since(std::chrono::steady_clock::time_point start)
{
    // The steady clock does not jump when the system time is set, so the difference cannot turn
    // negative.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Loads the mesh before creating the Session, so an unreadable file fails without a library
// context. The Session must stay alive while describe_mesh works with it.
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

// Loads the file and writes its output files under the path prefix `out`.
int param_file(const std::string &path, const std::string &out, const ParamOptions &options)
{
    name_work_for_signals(path);
    try {
        const auto start = std::chrono::steady_clock::now();
        // The path is given twice: once as the name shown in messages, once as the file that
        // outputs must not replace.
        Input input{load_mesh_file(path), path, mesh_format_name(path), path, 0};
        // Loading runs inside the initializer above, so its time can be filled in only afterwards.
        input.load_seconds = seconds_since(start);
        return param_to_files(input, out, options);
    } catch (const std::bad_alloc &) {
        // Memory failures carry no file name, which a batch needs to tell its files apart; a
        // ToolError passes through here unchanged.
        throw ToolError{exit_internal, path + ": out of memory"};
    }
}

std::string default_output_name(const std::string &path)
{
    // "meshes/cube.ply" gives "cube-param". The directory is dropped, so by default outputs land
    // in the current directory, and inputs of the same stem from two directories get the same
    // name.
    return std::filesystem::path(path).stem().string() + "-param";
}

// Every output file of a batch has a name of its own, and none is an input.
void check_batch_outputs(const std::vector<BatchFile> &files, const ParamOptions &options)
{
    std::map<std::string, const BatchFile *> by_output;
    for (const BatchFile &f : files) {
        // emplace leaves an existing entry alone, so on a clash `it` still points to the first
        // file of that name and the message can name both.
        const auto [it, fresh] = by_output.emplace(f.output, &f);
        if (!fresh)
            throw ToolError{exit_usage, it->second->path + ", " + f.path + ": both would write " + f.output +
                                            ".*; run them apart or rename one"};
    }
    for (const BatchFile &f : files)
        for (const auto &[chosen, extension] : {std::pair{options.obj, ".obj"}, {options.svg, ".svg"}, {options.json, ".json"}})
            for (const BatchFile &input : files) {
                std::error_code ec;
                // Compares the files themselves, not their spelling, so "./a.obj" and "a.obj"
                // match. An output that does not exist yet sets `ec` and yields false, which means
                // no clash. With cube.obj and cube-param.obj both given in the current directory,
                // the first would overwrite the second and the batch is refused.
                if (chosen && std::filesystem::equivalent(f.output + extension, input.path, ec))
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

// One plain file keeps the full freedom of -o, as a name or a directory. Several files, or a
// single directory, go through the batch, where -o is a directory and each output takes its
// default name.
int command_param(const std::vector<std::string> &paths, const ParamOptions &options, BatchSettings batch)
{
    check_param_options(options);
    const bool several = paths.size() > 1 || std::any_of(paths.begin(), paths.end(), names_directory);
    if (!several) {
        // A directory (or a name ending in a slash) takes the files under the default name.
        const std::string name = default_output_name(paths[0]);
        std::string out = options.output.empty() ? name : options.output;
        // `out` is never empty here, since the default name ends in "-param", so back() is valid.
        // With cube.ply, "-o out/" gives out/cube-param, and so does "-o out" if that directory
        // exists; otherwise "out" is the name itself.
        if (out.back() == '/' || std::filesystem::is_directory(out)) out = (std::filesystem::path(out) / name).string();
        return param_file(paths[0], output_prefix(out), options);
    }
    std::vector<BatchFile> files;
    for (const std::string &path : expand_inputs(paths))
        files.push_back({path, options.output.empty() ? default_output_name(path)
                                                      : (std::filesystem::path(options.output) / default_output_name(path)).string()});
    // Runs before any file is processed, so a clash of names costs no work and leaves nothing
    // written.
    check_batch_outputs(files, options);
    // A copy, as the caller's options are const. The lambda below refers to it, so it has to live
    // until run_batch returns.
    ParamOptions each = options;
    each.summary_on_one_line = true;
    batch.quiet = options.quiet;
    return run_batch(files, batch, [&each](const BatchFile &f) {
        // Failures are caught per file: one bad mesh gives a status to run_batch instead of an
        // exception through it.
        return reporting_failures([&] { return param_file(f.path, f.output, each); });
    });
}

// Follows the same path as a file once the mesh exists. Here -o always names a directory: "-o x"
// writes x/double-torus.obj, even where param would take x as the file name.
int command_demo(const ParamOptions &options)
{
    check_param_options(options);
    const auto start = std::chrono::steady_clock::now();
    name_work_for_signals("built-in double torus");
    // The empty path says there is no input file that an output could replace.
    Input input{make_demo_mesh(), "built-in double torus", "generated", "", 0};
    input.load_seconds = seconds_since(start);
    const std::filesystem::path dir = options.output.empty() ? "sarnix-demo" : options.output;
    if (!options.quiet)
        std::printf("demo: built-in double torus, a closed surface of genus 2 with %zu triangles\n",
                    input.mesh.triangle_count());
    return param_to_files(input, (dir / demo_name).string(), options);
}

int command_version()
{
    // The library's version is asked for at run time, which needs a current context; the tool's
    // own numbers are fixed when it is built.
    Session session;
    SXint library[3] = {0, 0, 0};
    sxGetIntegerv(SX_VERSION, library);
    std::printf("sarnix %d.%d.%d\nlibrary: Sarnix %d.%d.%d\n", SARNIX_VERSION_MAJOR, SARNIX_VERSION_MINOR,
                SARNIX_VERSION_PATCH, library[0], library[1], library[2]);
    return exit_ok;
}

// Must list the names added to the app in main: one left out here is refused before CLI11 sees it.
// The message below spells them out again.
constexpr const char *subcommands[] = {"info", "param", "demo"};

// CLI11 would call a misspelt subcommand a missing one.
bool names_unknown_subcommand(int argc, char **argv)
{
    // No argument at all, or an option such as --version first, is left to CLI11 and the checks
    // after parsing.
    if (argc < 2 || argv[1][0] == '-') return false;
    for (const char *name : subcommands)
        if (std::strcmp(argv[1], name) == 0) return false;
    std::fprintf(stderr, "sarnix: '%s' is not a subcommand; the subcommands are info, param and demo\n", argv[1]);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    remove_temporary_files_on_signals();
    if (names_unknown_subcommand(argc, argv)) return exit_usage;
    CLI::App app{"sarnix: cuts a triangle mesh into disk-like patches and maps each onto the unit square."};
    app.failure_message(one_line_failure);
    // Zero is allowed so that "--version" parses on its own; the missing subcommand is reported
    // after the version has had its turn.
    app.require_subcommand(0, 1);
    bool version = false;
    app.add_flag("--version", version, "print the versions of the tool and of the library");

    // CLI11 keeps references to these variables and fills them during parse, so they must outlive
    // it. The same holds for the options and batch settings below.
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

    // Kept apart from param's options, as both subcommands register their options up front and
    // each needs its own targets.
    ParamOptions demo_options;
    CLI::App *demo = app.add_subcommand("demo", "run param on a built-in double torus");
    add_param_options(*demo, demo_options, "directory of the output files; default sarnix-demo");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // exit() prints the help or the error and returns 0 for --help. CLI11 has many codes of
        // its own for errors; all of them become exit_usage.
        return app.exit(e) == 0 ? exit_ok : exit_usage;
    }
    if (version) return command_version();
    if (app.get_subcommands().empty()) {
        std::fprintf(stderr, "sarnix: a subcommand is needed: info, param or demo (sarnix --help tells more)\n");
        return exit_usage;
    }
    return reporting_failures([&] {
        // An App tests true when its subcommand was parsed. At least one was, by the check above,
        // and at most one is allowed, so what remains after info and param is demo.
        if (*info) return command_info(info_path);
        if (*param) return command_param(param_paths, param_options, batch);
        return command_demo(demo_options);
    });
}
