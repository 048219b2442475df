// The seam cut: patches from the parameter coordinates a mesh was built with.
#pragma once

#include <cstdint>

#include "sx_error.h"

struct Mesh;

// Cuts an uncut mesh along every edge across which the (u, v) floats given for the face corners
// jump, and builds its patches; corner_params holds, by half-edge number (half_edge_number), the
// address of the two floats of the corner the half-edge leaves from. Returns the patch count; 0
// after reporting the failure, with the cut cleared.
uint32_t cut_from_param_seams(Mesh *mesh, const float *const *corner_params, const ErrorSink *errors);
