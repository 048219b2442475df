// Parameterization stretch: per-triangle figures of the map from the parameter domain to the
// surface, their patch and mesh aggregates, and their spread onto the parameter vertices.
#pragma once

#include "sarnix.h"

struct Mesh;
struct Patch;
struct Face;

inline bool is_stretch_metric(SXenum metric)
{
    return metric >= SX_MAX_GEOMETRIC_STRETCH && metric <= SX_COMBINED_STRETCH;
}

// Index of a metric in the geometric_stretch arrays.
inline int stretch_index(SXenum metric) { return static_cast<int>(metric - SX_MAX_GEOMETRIC_STRETCH); }

// Stretch of one patch for one metric, optionally spread onto its parameter vertices (reset
// zeroes their values first); area_weight is the exponent of the area term of the combined
// metric. Returns the face of largest stretch; null for another metric or
// when the per-vertex work space could not be allocated (nothing is changed then).
Face *patch_stretch(Patch *patch, SXenum metric, bool per_vertex, bool reset, double area_weight);

// Sets the patch's per-vertex stretch range and metric; a single patch's range is also the mesh's.
void set_patch_stretch_range(Patch *patch, double minimum, double maximum, SXenum metric);

// Stretch of all parameterized patches of a mesh, aggregated into the mesh's figures.
void mesh_stretch(Mesh *mesh, SXenum metric, bool per_vertex, double area_weight);

// The normalized figure the stretch queries report for one metric: of the patch when one is
// given, else of the whole mesh. False when there are no parameter coordinates to measure.
bool reported_geometric_stretch(Mesh *mesh, Patch *patch, SXenum metric, double area_weight, double *value);

// The range of the per-vertex stretch (maximum or minimum end) of the patch, or of the mesh
// when none is given. False when no per-vertex stretch has been computed.
bool reported_param_stretch_range(const Mesh *mesh, const Patch *patch, bool maximum, double *value);

// Per-vertex stretch of the active patch, or of every patch when none is active, all of which
// must have coordinates. SX_INVALID_OPERATION when that does not hold or memory ran out.
SXenum compute_param_stretch(Mesh *mesh, SXenum metric, double area_weight);
