// The initial cut: makes the whole mesh one disk-like patch.
#pragma once

#include "sx_error.h"

struct Mesh;

// Cuts an uncut mesh with at least one face into a single patch. False after reporting the
// failure (SX_INVALID_CUT for a mesh that is not connected), with the mesh left uncut.
bool cut_initial(Mesh *mesh, const ErrorSink *errors);
