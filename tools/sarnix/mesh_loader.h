// Reads triangle meshes from files: OBJ, OFF and PLY with the tool's own readers, the other
// formats through Assimp.
#pragma once

#include <string>

#include "mesh_data.h"

// Loads every triangle of the file, polygons split, with normals and texture coordinates when
// every face has them. Throws ToolError naming the file, where in it and what is wrong.
MeshData load_mesh_file(const std::string &path);

// The file's format as named by its extension, lower case ("obj", "ply", ...).
std::string mesh_format_name(const std::string &path);

// Whether files of the format (as mesh_format_name names it) can be read.
bool is_mesh_format(const std::string &format);
