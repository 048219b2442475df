// Cut-augmenting parameterization: grows the cut of a single-patch mesh by slits towards the
// places of highest distortion for as long as each slit lowers the patch's stretch.
#pragma once

struct ParamRun;
struct Patch;

// Minimizes the stretch, then repeatedly tries one more slit and keeps it only when the stretch
// drops; the last, unsuccessful attempt is taken back exactly. False only when the first
// minimization failed (or was stopped by the host).
bool augment_cut(const ParamRun *run, Patch *patch);
