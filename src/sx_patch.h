// Patches and their bookkeeping: the seam cut from given parameter coordinates, patch sides
// and their pairing across cuts, corners, boundary chords and parameter-vertex numbering.
#pragma once

#include <cstdint>

#include "sx_mesh.h"

struct CutterState;

// The boundary parameter vertex that follows p along its patch's boundary loop.
inline ParamVertex *next_boundary_param(const ParamVertex *p) { return p->boundary->next->param; }

// Cuts a freshly built mesh, whose face half-edges still point at the host's (u, v) floats,
// along every edge across which those coordinates jump, and builds its patches. Returns the
// patch count; 0 after reporting the failure, with the cut cleared.
uint32_t cut_from_param_seams(CutterState *state, Mesh *mesh);

// Finds the unit square's corners among the boundary coordinates of a patch; true when they
// form a proper square boundary (params then starts at corner 0).
bool detect_square_corners(Patch *patch);

// Rebuilds the sides of every patch and pairs the sides along cuts. False when memory ran out.
bool build_patch_sides(Mesh *mesh);

// Takes the four corners from the host's parameter-corner subset and breaks sides there; true
// when the patch has corners afterwards.
bool select_corners_from_subset(Patch *patch);

// Starts a new side at p within side s (and the mirrored split of a partner in the same patch).
// True when a side was inserted; false when p already starts a side or memory ran out.
bool split_side(Patch *patch, PatchSide *side, ParamVertex *p);

// Takes back the newest `count` side splits; a negative or too large count takes back all.
void undo_side_splits(Patch *patch, int64_t count);

// Splits every interior edge joining two boundary vertices at its midpoint. False when memory
// ran out.
bool split_boundary_chords(Patch *patch);

// Interior parameter vertices get ids 0 ..., boundary ones the ids after them, in ring order.
void number_param_vertices(Patch *patch);

// ---- shared by the cutters ----

// Gives the mesh a zeroed array of `count` patches linked into their ring. False when memory
// ran out.
bool create_patches(Mesh *mesh, uint32_t count);

// A new parameter vertex of vertex at (u, v) in the patch's ring; null when memory ran out.
ParamVertex *new_param_vertex(Patch *patch, Vertex *vertex, HalfEdge *boundary, double u, double v);

// The finishing steps of every patch of a new cut: corners from the subset, chord splits and
// numbering. False when memory ran out.
bool finish_patch(Patch *patch);

// Marks the cut complete: the split mark and the out-of-date export cache.
void finish_cut(Mesh *mesh);

// Takes back a cut that failed part-way: patches, parameter vertices, splits, cut valences.
void abandon_cut(Mesh *mesh);
