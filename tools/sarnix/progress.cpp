/*
 * Draws a single status line on standard error, driven by stage calls and by the library's
 * parameterizer callbacks. Each callback gets the same Progress through its data pointer, which
 * carries the current patch, its event count and the time of the last draw from one event to the
 * next. The callbacks are installed only when progress is enabled.
 */
#include "progress.h"

#include "pipeline.h"

#include <cstdio>
#include <unistd.h>

namespace {

constexpr auto refresh = std::chrono::milliseconds(100);

// Returns to the first column and erases the line before writing; without a newline, the next text
// replaces this one. The flush makes the unfinished line appear.
void show(Progress &p, const char *text)
{
    std::fprintf(stderr, "\r\033[K%s", text);
    std::fflush(stderr);
    p.shown = true;
    p.last_shown = std::chrono::steady_clock::now();
}

// The callbacks run inside the library between steps: no exceptions, queries only.
SXboolean on_started(void *data) noexcept
{
    auto *p = static_cast<Progress *>(data);
    p->patch = -1;
    p->iteration = 0;
    char text[96];
    if (p->patch_count > 0)
        std::snprintf(text, sizeof text, "parameterizing %d patch%s", p->patch_count, p->patch_count == 1 ? "" : "es");
    else
        std::snprintf(text, sizeof text, "cutting along the texture seams");
    show(*p, text);
    return SX_TRUE;
}

SXboolean on_changed(void *data) noexcept
{
    auto *p = static_cast<Progress *>(data);
    SXint active = -1;
    sxGetMeshiv(SX_ACTIVE_PATCH, &active);
    if (active != p->patch) {
        p->patch = active;
        p->iteration = 0;
    }
    // Counted before the time check, so events that draw nothing still advance the number shown.
    ++p->iteration;
    if (std::chrono::steady_clock::now() - p->last_shown < refresh) return SX_TRUE;
    char text[160];
    const int prefix = p->component_count > 1 ? std::snprintf(text, sizeof text, "component %d of %d: ",
                                                              p->component + 1, p->component_count)
                                              : 0;
    // The seam cut of from-attrib makes its patches during the run, so their number is not known.
    const int n = prefix + (p->patch_count > 0
                                ? std::snprintf(text + prefix, sizeof text - prefix,
                                                "parameterizing patch %d of %d, iteration %d", active + 1,
                                                p->patch_count, p->iteration)
                                : std::snprintf(text + prefix, sizeof text - prefix,
                                                "parameterizing patch %d, iteration %d", active + 1, p->iteration));
    // The figure of the patch being parameterized: the library answers for the active patch.
    if (n > 0 && n < static_cast<int>(sizeof text)) {
        // snprintf returns the length the full text needs, so n is a valid place to append only
        // while it is below the buffer size.
        SXfloat figure = 0.0f;
        sxGetMeshfv(p->metric, &figure);
        std::snprintf(text + n, sizeof text - n, ", stretch %s", figure_text(figure, 4).c_str());
    }
    show(*p, text);
    return SX_TRUE;
}

SXboolean on_finished(void *data) noexcept
{
    progress_clear(*static_cast<Progress *>(data));
    return SX_TRUE;
}

}  // namespace

Progress make_progress(bool quiet)
{
    Progress p;
    p.enabled = !quiet && isatty(STDERR_FILENO);
    return p;
}

void progress_stage(Progress &p, const char *stage)
{
    if (p.enabled) show(p, stage);
}

// The library keeps the address of p, so p must stay alive and in place while these callbacks can
// run.
void progress_attach(Progress &p)
{
    if (!p.enabled) return;
    sxParameterizerCallback(SX_PARAM_STARTED, on_started, &p);
    sxParameterizerCallback(SX_PARAM_CHANGED, on_changed, &p);
    sxParameterizerCallback(SX_PARAM_FINISHED, on_finished, &p);
}

// Does nothing unless a line is showing, so repeated calls are harmless and a disabled Progress
// writes no escape codes.
void progress_clear(Progress &p)
{
    if (!p.shown) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    p.shown = false;
}
