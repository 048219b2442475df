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

// The records one split may need. split_edge takes them from the pools itself; a caller that
// splits many edges can take them beforehand, placed in memory as it likes, and hand them over.
struct SplitRecords {
    Vertex *vertex;
    Edge *continuation;  // from the new vertex to the old target
    Edge *edge1;         // new vertex to the opposite corner on h's side
    Edge *edge2;         // the same on the twin's side
    Face *face1;
    Face *face2;
    AttribVertex *attrib1;
    AttribVertex *attrib2;
    ParamVertex *param1;
    ParamVertex *param2;
    SplitRecord *record;
};

// split_edge with zeroed records taken beforehand: the split uses those it needs, which must be
// present, and clears them in *records; the others stay the caller's. Null, with the mesh and
// *records unchanged, when a needed record is missing or the split stack cannot grow.
Vertex *split_edge_with(Mesh *mesh, HalfEdge *h, Patch *patch1, Patch *patch2, double t, const double *uv,
                        SplitRecords *records);
// Returns the records still present in *records to the mesh pool.
void split_records_release(const Mesh *mesh, SplitRecords *records);

// Renormalizes the slots flagged normalized within one corner's attribute values: three or more
// components to unit length over the first three, two to unit length, one to -1 or +1 by sign.
void normalize_attrib_slots(const Mesh *mesh, float *values);
