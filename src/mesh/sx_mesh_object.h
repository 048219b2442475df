// Mesh objects: the records behind mesh ids.
#pragma once

#include "sarnix.h"

struct Context;
struct Mesh;

// A new empty mesh record with the given id and owner, from the object pool; null when memory
// ran out.
Mesh *mesh_object_create(SXuint id, Context *owner);
// Releases a mesh's contents and returns its record to the object pool.
void mesh_object_release(Mesh *mesh);
