// Patches: the steps every cutter shares to create a cut's patches, finish them and take a
// failed cut back.
#pragma once

#include <cstdint>

#include "sx_mesh.h"

// The boundary parameter vertex that follows p along its patch's boundary loop.
inline ParamVertex *next_boundary_param(const ParamVertex *p) { return p->boundary->next->param; }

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
