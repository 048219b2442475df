// Patch sides: the runs of a patch boundary between cut ends, paired with the side across the
// same cut.
#pragma once

#include <cstdint>

#include "sx_mesh.h"

// Rebuilds the sides of every patch and pairs the sides along cuts. False when memory ran out.
bool build_patch_sides(Mesh *mesh);

// Starts a new side at p within side s (and the mirrored split of a partner in the same patch).
// True when a side was inserted; false when p already starts a side or memory ran out.
bool split_side(Patch *patch, PatchSide *side, ParamVertex *p);

// Takes back the newest `count` side splits; a negative or too large count takes back all.
void undo_side_splits(Patch *patch, int64_t count);

// Makes a and b each other's partner.
void link_partners(PatchSide *a, PatchSide *b);

// The parameter vertex across the cut from boundary vertex p, at the same mesh vertex.
ParamVertex *param_across(const ParamVertex *p);
