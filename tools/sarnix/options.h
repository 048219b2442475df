// The settings of `sarnix param` and `sarnix demo`, and the names they take on the command line.
#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "sarnix.h"

// Settings left unset keep the library's defaults.
struct ParamOptions {
    std::string output;  // path prefix of OUT.obj, OUT.svg, OUT.json
    std::optional<SXenum> cutter;
    std::optional<int> iterations;
    std::optional<SXenum> method;
    std::optional<SXenum> initial;
    std::optional<SXenum> metric;
    std::optional<float> stretch_weight;
    std::optional<int> resolution;
    std::optional<SXenum> solver;
    std::optional<bool> multithreading;
    bool quiet = false;
    bool skip_bad_components = false;
    bool obj = true, svg = true, json = true;  // the output files to write
    bool summary_on_one_line = false;          // a file of a batch: figures and files in one line
};

inline constexpr int max_subdivision_iterations = 8;
inline constexpr int max_resolution = 4097;

// Registers the cutter, parameterizer and output options on a subcommand.
void add_param_options(CLI::App &command, ParamOptions &options, const char *output_help);

// Registers the options of param on several files: worker processes at a time, and stopping early.
void add_batch_options(CLI::App &command, int &jobs, bool &fail_fast);

inline constexpr int max_jobs = 256;

// Rejects combinations of settings that cannot work together; throws ToolError.
void check_param_options(const ParamOptions &options);

// The command-line name of a setting's value ("initial", "mean-value", ...).
const char *cutter_name(SXenum value);
const char *method_name(SXenum value);
const char *metric_name(SXenum value);
const char *solver_name(SXenum value);
