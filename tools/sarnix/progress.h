// The progress line on standard error while the library cuts and parameterizes.
#pragma once

#include <chrono>

#include "sarnix.h"

struct Progress {
    bool enabled = false;  // standard error is a terminal and --quiet was not given
    int component = 0, component_count = 1;  // the component being parameterized
    SXint patch_count = 0;
    SXenum metric = SX_RMS_GEOMETRIC_STRETCH;
    SXint patch = -1;      // patch the last event came from
    int iteration = 0;     // events seen for that patch
    bool shown = false;    // a line is on the screen
    std::chrono::steady_clock::time_point last_shown;
};

// Progress that shows only when standard error is a terminal and quiet is false.
Progress make_progress(bool quiet);

// A line naming the stage ("cutting", ...), replacing the previous one.
void progress_stage(Progress &progress, const char *stage);

// Installs the parameterizer callbacks that drive the line.
void progress_attach(Progress &progress);

// Removes the line from the screen.
void progress_clear(Progress &progress);
