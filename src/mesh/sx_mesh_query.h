// Queries of the bound mesh and its export into the host's attribute arrays.
#pragma once

#include <cstdint>

#include "sarnix.h"

struct HostArrays;
struct Mesh;
struct Patch;

// The patch that counts, flags and stretch figures answer for: the active patch when the mesh
// has two or more patches, else none.
Patch *effective_patch(const Mesh *mesh);

// The mesh's state by name, in the getters' chain (float to integer to boolean). Integer and
// float names may write several values; the result is the error for a name the mesh does not
// answer (the boolean query: false), else SX_NO_ERROR.
bool mesh_boolean(const Mesh *mesh, SXenum pname, SXboolean *value);
SXenum mesh_integer(const Mesh *mesh, SXenum pname, SXint *params);
SXenum mesh_float(Mesh *mesh, SXenum pname, double area_weight, SXfloat *params);

// A slot's state in the mesh by name, in the same chain.
bool mesh_attrib_boolean(const Mesh *mesh, SXuint slot, SXenum pname, SXboolean *value);
SXenum mesh_attrib_integer(const Mesh *mesh, SXuint slot, SXenum pname, SXint *params);

// The mask of the host's enabled slots (bit s for slot s), or false when one of them cannot be
// exported from this mesh: it has no vertices, or the slot's semantic or size differ from the
// mesh's, or the mesh has no values for it, or the slot has no array.
bool export_slots(const HostArrays &arrays, const Mesh *mesh, uint32_t *mask);

// Writes the corners of the export range, one per element, into the masked slots' arrays and
// returns the number of elements written.
uint32_t export_corners(const HostArrays &arrays, const Mesh *mesh, uint32_t mask);

// Welds the corners of the export range into vertices with bitwise equal values in the masked
// slots. With an index array, writes the vertices into the slots and one index per corner.
// Returns the vertex count, or -1 when memory ran out.
int64_t export_welded(const HostArrays &arrays, const Mesh *mesh, uint32_t mask, uint32_t *indices);

// The indexed export: without an index array only the vertex count, taken from the mesh's
// counts or the cached count of the same slots and patch where they are exact, else welded;
// with one, the welded vertices and indices. The count is cached for the next call. Returns the
// vertex count, or -1 when memory ran out.
int64_t export_indexed(const HostArrays &arrays, Mesh *mesh, uint32_t mask, uint32_t *indices);
