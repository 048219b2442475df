// Mesh construction from the host's attribute arrays.
#pragma once

#include <cstdint>

#include "sarnix.h"

struct HostArrays;
struct Mesh;

// The triangle list of one construction: corner j uses element indices[j], or start + j when
// there is no index array. Every element lies in start .. start + range - 1.
struct MeshSource {
    uint32_t start;
    uint64_t range;
    uint32_t corner_count;  // a nonzero multiple of 3
    const SXuint *indices;
};

// Rebuilds mesh from the host's enabled attribute slots and vertex subsets, which the caller
// has validated. Returns SX_NO_ERROR; SX_INVALID_MESH when the triangles do not form a
// consistently oriented manifold; SX_INVALID_OPERATION when memory ran out. On failure the
// mesh is left empty. When the parameter slot is enabled, corner_params (room for twice
// corner_count addresses) receives by half-edge number the address of the host's (u, v) of each
// face corner; it is null otherwise.
SXenum mesh_build(const HostArrays &arrays, Mesh *mesh, const MeshSource &source, const float **corner_params);
