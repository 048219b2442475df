/*
 * Turns a finished run into the lines a user reads: a summary on standard output, warnings on
 * standard error. The printing functions only read the RunResult, and none of them decides whether
 * the run failed. warn_about_faults prints whenever it is called, so its caller must test for
 * faults first, while warn_skipped prints nothing when no component was left out.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>

namespace {

// "3 components (1 skipped), " for a mesh of several components.
std::string components_text(const RunResult &r)
{
    // A mesh of one component gets no prefix, even if that component was skipped.
    if (r.components.size() < 2) return {};
    const auto skipped = std::count_if(r.components.begin(), r.components.end(),
                                       [](const ComponentResult &c) { return !c.skipped.empty(); });
    return std::to_string(r.components.size()) + " components" +
           (skipped ? " (" + std::to_string(skipped) + " skipped)" : "") + ", ";
}

}  // namespace

void print_figures(const RunResult &r, const std::string &tail)
{
    std::size_t faces = 0;
    for (const PatchResult &p : r.patches) faces += static_cast<std::size_t>(p.faces);
    std::printf("%s: %s%zu patch%s, %zu faces; stretch max %s, rms %s, combined %s%s\n", r.source.c_str(),
                components_text(r).c_str(), r.patches.size(), r.patches.size() == 1 ? "" : "es", faces,
                figure_text(r.overall.max, 4).c_str(), figure_text(r.overall.rms, 4).c_str(),
                figure_text(r.overall.combined, 4).c_str(), tail.c_str());
}

void warn_about_faults(const RunResult &r)
{
    std::vector<int> patches;
    for (const PatchResult &p : r.patches)
        if (p.faults.any()) patches.push_back(p.index);
    std::string where;
    // At most eight patches are named; with nine faulty ones the list shows eight and ends in ",
    // ...".
    for (std::size_t i = 0; i < patches.size() && i < 8; ++i) where += (i ? ", " : "") + std::to_string(patches[i]);
    if (patches.size() > 8) where += ", ...";
    std::string advice;
    // The advice depends on what the run already used, so that it does not suggest the same
    // settings again. A run with SX_TESSEL gets other options of that method, and the last case
    // changes both cutter and method.
    if (r.settings.method != SX_TESSEL && r.settings.cutter == SX_INITIAL_TESSEL)
        advice = "--method tessel, which cuts further where the map collapses";
    else if (r.settings.method == SX_TESSEL)
        advice = "a higher --resolution, or --initial shape-preserving";
    else
        advice = "--cutter initial with --method tessel";
    // Standard output is buffered separately, so it is flushed to keep the warning after the lines
    // printed before it.
    std::fflush(stdout);
    std::fprintf(stderr,
                 "sarnix: warning: %s: the written coordinates have %ld folded and %ld zero-area triangles "
                 "(patch %s); the map is not usable as it is; try %s\n",
                 r.source.c_str(), r.faults.folded, r.faults.degenerate, where.c_str(), advice.c_str());
}

void warn_skipped(const RunResult &r)
{
    for (const ComponentResult &c : r.components)
        if (!c.skipped.empty())
            std::fprintf(stderr, "sarnix: warning: %s: component %d (of 0 to %zu) left out: %s\n", r.source.c_str(),
                         c.index, r.components.size() - 1, c.skipped.c_str());
}

std::string size_text(std::size_t bytes)
{
    const char *units[] = {"kB", "MB", "GB", "TB"};
    if (bytes < 1000) return std::to_string(bytes) + " bytes";
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    // The limit is 999.95 because "%.1f" would round anything from there up to "1000.0": 999960
    // bytes becomes "1.0 MB", not "1000.0 kB". The unit test stops at TB, the last entry of the
    // table.
    while (value >= 999.95 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    // The steady clock does not jump when the system time is changed, so the difference is never
    // negative for a past start.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

