// The lines the tool prints about a run: its figures, its warnings, the files it wrote.
#pragma once

#include <chrono>
#include <string>

#include "pipeline.h"
#include "progress.h"

// The summary line, with `tail` at its end.
void print_figures(const RunResult &r, const std::string &tail);

// A map with folded or zero-area triangles is not fit for use: says so on standard error, with
// what to try instead.
void warn_about_faults(const RunResult &r);

// The components a run left out, on standard error.
void warn_skipped(const RunResult &r);

// "12.3 kB" and the like, in powers of 1000.
std::string size_text(std::size_t bytes);

double seconds_since(std::chrono::steady_clock::time_point start);

// Removes the progress line however the run ends, so that an error starts on a line of its own.
struct ProgressLine {
    Progress progress;
    ~ProgressLine() { progress_clear(progress); }
};
