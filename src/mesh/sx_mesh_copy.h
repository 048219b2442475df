// Deep copy of a mesh: topology, attributes, cut, patches, stretch results and split stack.
#pragma once

struct Mesh;

// Fills copy, an empty mesh record, with a copy of source that shares nothing with it. False
// when memory ran out; copy then holds a partial copy that mesh_clear releases.
bool mesh_copy(const Mesh *source, Mesh *copy);

// Replaces destination's contents, keeping its id and context, with a copy of source. False
// when memory ran out; destination is then unchanged.
bool mesh_copy_over(const Mesh *source, Mesh *destination);
