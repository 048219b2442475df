// The glTF reader drops faces whose indices point past their vertices; the tool checks them first.
#pragma once

#include <string>
#include <string_view>

// Throws ToolError when an index list of the glTF or glb file refers to a vertex its primitive
// does not have. Parts of the file it cannot follow are left to the reader.
void check_gltf_indices(const std::string &path, std::string_view bytes);
