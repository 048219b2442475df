// The boundary edges of the patches in the square, with the two sides of each cut matched.
#pragma once

#include <vector>

#include "library.h"

struct BoundarySegment {
    float u0, v0, u1, v1;
    int chain;  // the cut path between two branch points the edge lies on; -1 on the mesh's own boundary
};

// Per patch, its boundary edges. An edge whose 3D end points bound a patch twice (in one patch or
// two) lies on a cut; the cut edges are grouped into paths that run between the vertices where
// cuts branch or end, and both sides of a path get its number.
std::vector<std::vector<BoundarySegment>> match_cut_sides(const std::vector<const ExportedMesh *> &patches);
