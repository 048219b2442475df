// Building the bound mesh from a test mesh through the exported calls.
#pragma once

#include <vector>

#include "sarnix.h"
#include "support/test_meshes.h"

// Points slot 0 at a copy of the test mesh's positions (the corners' own positions when not
// indexed), which the caller keeps for as long as the slot may be read, and builds the mesh.
inline void build_bound_mesh(const TestMesh &m, bool indexed, std::vector<float> *positions)
{
    *positions = indexed ? m.positions : m.corner_positions();
    sxAttribPointer(0, 3, SX_FALSE, 0, positions->data());
    sxEnableAttribArray(0);
    if (indexed)
        sxIndexedMesh(0, m.vertex_count() - 1, m.index_count(), m.indices.data());
    else
        sxNonIndexedMesh(0, m.index_count());
}
