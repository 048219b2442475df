// Stretch-minimizing parameterization: re-solves one linear system with its weights divided by
// the stretch at each neighbour until the patch's stretch stops falling.
#pragma once

struct ParamRun;
struct Patch;

// Every solve of the minimization is the standard one (relative tolerance 1e-6) taken on to this
// tolerance: only well-solved systems give stretch figures that one reweighting can be judged by.
constexpr double kStretchSolveTolerance = 1e-10;

// Leaves the best coordinates found in the patch (with their per-vertex stretch and figures)
// and returns true; false when the first solve failed or the host's SX_PARAM_CHANGED callback
// asked to stop.
bool minimize_stretch(const ParamRun *run, Patch *patch);
