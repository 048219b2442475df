// The seam cut: patches from the parameter coordinates a mesh was built with.
#pragma once

#include <cstdint>

#include "sx_error.h"

struct Mesh;

// Cuts a freshly built mesh, whose face half-edges still point at the host's (u, v) floats,
// along every edge across which those coordinates jump, and builds its patches. Returns the
// patch count; 0 after reporting the failure, with the cut cleared.
uint32_t cut_from_param_seams(Mesh *mesh, const ErrorSink *errors);
