// Edge split: inserts a vertex on an edge and divides the faces beside it, recording the split
// on the mesh's split stack so that undo_splits can take it back exactly.
#pragma once

#include "sx_mesh.h"

// Splits h's edge at m = (1 - t) a + t b, a and b being h's origin and target (0 < t < 1).
// patch1 and patch2 are the patches of h's face and of its twin's face (null for a mesh without
// patches or a side without a face). uv, when given, are m's parameter coordinates on h's side
// instead of the interpolated ones. Afterwards h runs from a to m. Returns m, or null with the
// mesh unchanged when memory ran out.
Vertex *split_edge(Mesh *mesh, HalfEdge *h, Patch *patch1, Patch *patch2, double t, const double *uv);

// Renormalizes the slots flagged normalized within one corner's attribute values: three or more
// components to unit length over the first three, two to unit length, one to -1 or +1 by sign.
void normalize_attrib_slots(const Mesh *mesh, float *values);
