// Reads triangle meshes from files through Assimp.
#pragma once

#include <string>

#include "mesh_data.h"

// Loads every triangle of the file, identical vertices joined, with normals and texture
// coordinates when all of its meshes have them. Throws ToolError naming the file and the reason.
MeshData load_mesh_file(const std::string &path);

// The file's format as named by its extension, lower case ("obj", "ply", ...).
std::string mesh_format_name(const std::string &path);
