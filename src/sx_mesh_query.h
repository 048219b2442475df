// Queries of the bound mesh and its export into the host's attribute arrays.
#pragma once

#include <cstdint>

struct Context;
struct Mesh;
struct Patch;

// The patch that counts, flags and stretch figures answer for: the active patch when the mesh
// has two or more patches, else none.
Patch *effective_patch(const Mesh *mesh);

// The mask of the context's enabled slots (bit s for slot s), or false when one of them cannot be
// exported from this mesh: it has no vertices, or the slot's semantic or size differ from the
// mesh's, or the mesh has no values for it, or the slot has no array.
bool export_slots(const Context *context, const Mesh *mesh, uint32_t *mask);

// Writes the corners of the export range, one per element, into the masked slots' arrays and
// returns the number of elements written.
uint32_t export_corners(const Context *context, const Mesh *mesh, uint32_t mask);

// Welds the corners of the export range into vertices with bitwise equal values in the masked
// slots. With an index array, writes the vertices into the slots and one index per corner.
// Returns the vertex count, or -1 when memory ran out.
int64_t export_welded(const Context *context, const Mesh *mesh, uint32_t mask, uint32_t *indices);
