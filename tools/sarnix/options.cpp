/*
 * Declares the command line options of the parameterization and checks what was given, in two
 * stages. While CLI11 parses, the callbacks and validators judge each option alone and throw its
 * ValidationError. check_param_options then judges combinations and throws ToolError, so it has to
 * run after parsing, when the order of the options no longer matters. Name tables tie the words a
 * user types to the library's enumerants, and the same tables serve parsing, help texts, error
 * messages and the functions that turn an enumerant back into its name.
 */
#include "options.h"

#include <cmath>
#include <map>
#include <span>
#include <sstream>
#include <type_traits>

#include "mesh_data.h"

namespace {

struct Name {
    const char *name;
    SXenum value;
};

// A new entry in one of these tables is at once accepted by its option, listed in the help and in
// the error message, and known to the matching name function.
constexpr Name cutters[] = {
    {"initial", SX_INITIAL_TESSEL},
    {"subdivision", SX_CATMULL_CLARK_SUBDIVISION},
};

constexpr Name methods[] = {
    {"from-attrib", SX_FROM_ATTRIB},
    {"tutte-barycentric", SX_TUTTE_BARYCENTRIC},
    {"shape-preserving", SX_SHAPE_PRESERVING},
    {"discrete-harmonic", SX_DISCRETE_HARMONIC},
    {"mean-value", SX_MEAN_VALUE},
    {"discrete-authalic", SX_DISCRETE_AUTHALIC},
    {"intrinsic", SX_INTRINSIC},
    {"stretch-minimizing", SX_STRETCH_MINIMIZING},
    {"tessel", SX_TESSEL},
};

// The linear methods with geometric weights, which can start the stretch minimization.
constexpr Name initial_methods[] = {
    {"shape-preserving", SX_SHAPE_PRESERVING},
    {"discrete-harmonic", SX_DISCRETE_HARMONIC},
    {"mean-value", SX_MEAN_VALUE},
    {"discrete-authalic", SX_DISCRETE_AUTHALIC},
};

constexpr Name metrics[] = {
    {"max", SX_MAX_GEOMETRIC_STRETCH},
    {"rms", SX_RMS_GEOMETRIC_STRETCH},
    {"combined", SX_COMBINED_STRETCH},
};

constexpr Name solvers[] = {
    {"bicgstab", SX_SOLVER_BICGSTAB},
    {"gmres", SX_SOLVER_GMRES},
};

// Searches from the front, so if two entries shared a value the first name would be the one shown.
// A value outside the table gives a word to print, not a null pointer.
const char *name_of(std::span<const Name> names, SXenum value)
{
    for (const Name &n : names)
        if (n.value == value) return n.name;
    return "unknown";
}

std::string joined(std::span<const Name> names)
{
    std::string text;
    for (const Name &n : names) text += (text.empty() ? "" : ", ") + std::string(n.name);
    return text;
}

// An option taking one of the names, stored as its enumerant.
void add_choice(CLI::App &command, const std::string &flag, std::optional<SXenum> &target,
                std::span<const Name> names, const std::string &help)
{
    // The callback keeps a reference to target and a view of names, so both must outlive the
    // parsing; the tables are constants of this file, and target belongs to the caller's options.
    // The flag is copied.
    command
        .add_option_function<std::string>(
            flag,
            [&target, names, flag](const std::string &given) {
                for (const Name &n : names)
                    if (given == n.name) {
                        // Reached only when the option is given, so an empty target means the user
                        // made no choice. check_param_options depends on that difference.
                        target = n.value;
                        return;
                    }
                throw CLI::ValidationError(flag, "'" + given + "' is not one of " + joined(names));
            },
            help + " (" + joined(names) + ")")
        ->type_name("NAME");
}

// A validator for numbers from low to high inclusive; NaN is outside every range.
template <typename T>
CLI::Validator within(T low, T high)
{
    std::ostringstream range;
    range << low << " to " << high;
    const std::string description = range.str();
    // CLI11 takes a returned text as the error message and an empty one as acceptance. The bounds
    // are captured by value because the validator is used long after this function has returned.
    return CLI::Validator(
        [low, high, description](std::string &text) -> std::string {
            T value{};
            if (!CLI::detail::lexical_cast(text, value))
                return "'" + text + (std::is_integral_v<T> ? "' is not a whole number" : "' is not a number");
            // Written as a negated "inside" test because comparisons with NaN are false: value <
            // low || value > high would let NaN through.
            if (!(value >= low && value <= high))
                return "'" + text + "' is out of range, it must be from " + description;
            return {};
        },
        "[" + description + "]");
}

}  // namespace

const char *cutter_name(SXenum value) { return name_of(cutters, value); }
const char *method_name(SXenum value) { return name_of(methods, value); }
const char *metric_name(SXenum value) { return name_of(metrics, value); }
const char *solver_name(SXenum value) { return name_of(solvers, value); }

// The callbacks hold references into o, so it has to stay alive and in place until the command
// line is parsed.
void add_param_options(CLI::App &command, ParamOptions &o, const char *output_help)
{
    command.add_option("-o,--output", o.output, output_help)->type_name("OUT");
    add_choice(command, "--cutter", o.cutter, cutters, "how to cut the mesh into patches; default initial");
    command
        .add_option_function<int>(
            "--iterations", [&o](int v) { o.iterations = v; },
            "subdivision levels of --cutter subdivision; default 1")
        ->type_name("N")
        ->check(within(1, max_subdivision_iterations));
    add_choice(command, "--method", o.method, methods,
               "parameterization of each patch; default tessel, stretch-minimizing with --cutter subdivision");
    add_choice(command, "--initial", o.initial, initial_methods,
               "first solve of the stretch minimization; default mean-value");
    add_choice(command, "--metric", o.metric, metrics, "stretch metric to minimize and to shade; default rms");
    command
        .add_option_function<float>(
            "--stretch-weight", [&o](float v) { o.stretch_weight = v; },
            "exponent of the stretch reweighting; default 1")
        ->type_name("W")
        ->check(within(0.0f, 1.0f));
    command
        .add_option_function<int>(
            "--resolution", [&o](int v) { o.resolution = v; },
            "grid points per side of the square the boundaries are mapped for; default 33, or the smallest "
            "2^k + 1 that gives each side of the cut 8 intervals on average")
        ->type_name("R")
        ->check(within(2, max_resolution));
    add_choice(command, "--solver", o.solver, solvers, "solver of the unsymmetric systems; default bicgstab");
    command
        .add_option_function<std::string>(
            "--multithreading",
            [&o](const std::string &v) {
                if (v != "on" && v != "off")
                    throw CLI::ValidationError("--multithreading", "'" + v + "' is not one of on, off");
                o.multithreading = v == "on";
            },
            "solve the two coordinate systems on two threads (on, off); default on")
        ->type_name("on|off");
    command
        .add_option_function<std::string>(
            "--outputs",
            [&o](const std::string &list) {
                // A list replaces the selection instead of adding to it: "svg" alone turns the
                // other two off.
                o.obj = o.svg = o.json = false;
                std::size_t start = 0;
                // The <= lets an empty last name be seen and rejected. For "obj,json" the names
                // start at 0 and 4, and start then becomes 9, past the size of 8, which ends the
                // loop. For "obj," the second start is 4, equal to the size, and the empty name is
                // an error, as is an empty list.
                while (start <= list.size()) {
                    const std::size_t comma = std::min(list.find(',', start), list.size());
                    const std::string name = list.substr(start, comma - start);
                    if (name == "obj") o.obj = true;
                    else if (name == "svg") o.svg = true;
                    else if (name == "json") o.json = true;
                    else throw CLI::ValidationError("--outputs", "'" + name + "' is not one of obj, svg, json");
                    start = comma + 1;
                }
            },
            "the files to write, a list of obj, svg, json; default all three")
        ->type_name("LIST");
    command.add_flag("--skip-bad-components", o.skip_bad_components,
                     "leave out the connected components the library rejects instead of failing");
    command.add_flag("-q,--quiet", o.quiet, "no progress line, no summary and no warnings, only errors");
}

// Both values are written straight into the caller's variables, which keep their earlier contents
// when an option is absent and must outlive the parsing.
void add_batch_options(CLI::App &command, int &jobs, bool &fail_fast)
{
    command.add_option("-j,--jobs", jobs, "files worked on at a time, each in a process of its own; default 1")
        ->type_name("N")
        ->check(within(1, max_jobs));
    command.add_flag("--fail-fast", fail_fast, "with several files: start none after a failure, stop those running");
}

// Looks only at what was given explicitly: an empty optional compares unequal to every enumerant,
// so a choice left open never matches an == test here.
void check_param_options(const ParamOptions &o)
{
    auto usage = [](const std::string &why) { throw ToolError{exit_usage, why}; };
    // An unset cutter also counts as different, so --iterations without any --cutter is rejected
    // too.
    if (o.iterations && o.cutter != SX_CATMULL_CLARK_SUBDIVISION)
        usage("--iterations: applies only to --cutter subdivision");
    // Tests whether a cutter was given at all, so even --cutter initial, the default, is refused
    // beside from-attrib.
    if (o.method == SX_FROM_ATTRIB && o.cutter)
        usage("--cutter: --method from-attrib cuts along the seams of the texture coordinates, not with a cutter");
    // Only an explicit tessel conflicts. With the method left open, --cutter subdivision passes,
    // as the help gives that cutter a default method of its own.
    if (o.method == SX_TESSEL && o.cutter == SX_CATMULL_CLARK_SUBDIVISION)
        usage("--method tessel: needs a mesh cut into one patch, use --cutter initial");
}
