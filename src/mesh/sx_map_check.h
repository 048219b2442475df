// Faults of a patch's parameterization that make it unusable however low its stretch: parameter
// triangles folded over against the patch's orientation, and triangles without area. Judged
// exactly, on the double coordinates and on the floats the export hands out.
#pragma once

#include <cstdint>

struct Face;
struct Patch;

struct MapFaults {
    uint32_t folded;            // in double precision
    uint32_t degenerate;
    uint32_t folded_float;      // as exported floats
    uint32_t degenerate_float;
    uint32_t faulty;            // faces with any of the four faults
};

// +1 when the patch's boundary loop runs counter-clockwise in the parameter domain (as the
// square mapping lays it out), -1 when it runs clockwise (a mirrored map from an attribute).
int param_orientation(const Patch *patch);

// Whether the face's parameter triangle folds against the orientation or has no area, in
// double precision or in float.
bool face_is_faulty(const Face *face, int orientation);

// The faults of the patch's current coordinates.
MapFaults patch_map_faults(const Patch *patch);
