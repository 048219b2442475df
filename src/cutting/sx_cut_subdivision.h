// The subdivision cut: Catmull-Clark subdivision into quadrilateral patches that come out
// parameterized on regular grids.
#pragma once

#include "sx_error.h"

struct CutterState;
struct Mesh;

// Subdivides an uncut mesh with at least one face and makes every quadrilateral of the first
// step a patch. False after reporting the failure, with the mesh restored and uncut.
bool cut_subdivision(const CutterState *state, Mesh *mesh, const ErrorSink *errors);
