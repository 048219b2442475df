// Mesh objects: ids, binding, deletion and the active patch.
#pragma once

#include "sarnix.h"

struct Context;
struct Mesh;

// The mesh stored under id in the context's table, or null.
Mesh *mesh_lookup(const Context *context, SXuint id);
// Releases a mesh's contents and returns its record to the object pool (context destruction).
void mesh_object_release(Mesh *mesh);
