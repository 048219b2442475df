// A mesh file split into the connected pieces the library cuts one at a time.
#pragma once

#include <vector>

#include "mesh_data.h"

// The connected components of the mesh as the library sees it, where vertices at bitwise equal
// positions are one vertex; in the order of their first triangles, each with the vertices it
// uses in the file's order. Empty when the mesh is one component, which spares a copy of it.
std::vector<MeshData> split_components(const MeshData &mesh);

// The meshes one after the other as one mesh.
MeshData joined_meshes(const std::vector<const MeshData *> &meshes);
