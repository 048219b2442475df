// Patch corners, boundary chords and parameter-vertex numbering.
#pragma once

#include "sx_mesh.h"

// The unit square's corners in boundary order: (0,0), (1,0), (1,1), (0,1).
constexpr double kUnitSquareCorners[4][2] = {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}};

// Finds the unit square's corners among the boundary coordinates of a patch; true when they
// form a proper square boundary (params then starts at corner 0).
bool detect_square_corners(Patch *patch);

// Takes the four corners from the host's parameter-corner subset and breaks sides there; true
// when the patch has corners afterwards.
bool select_corners_from_subset(Patch *patch);

// Splits every interior edge joining two boundary vertices at its midpoint. False when memory
// ran out.
bool split_boundary_chords(Patch *patch);

// Interior parameter vertices get ids 0 ..., boundary ones the ids after them, in ring order.
void number_param_vertices(Patch *patch);
