// Boundary mapping: fixes a patch's boundary loop onto the unit square's perimeter for a grid
// resolution, so that side breaks, corners and both copies of every cut fall on grid points.
#pragma once

struct ParameterizerState;
struct Patch;

enum class BoundaryMapping {
    mapped,
    // The sides cannot be given whole numbers of the resolution's intervals.
    resolution_too_small,
    out_of_memory,
};

// Maps the boundary for the state's resolution; skipped when the patch already has coordinates
// for it. On success the patch has four corners, every boundary parameter vertex lies on the
// perimeter and param_resolution is the resolution.
BoundaryMapping map_boundary(const ParameterizerState *state, Patch *patch);
