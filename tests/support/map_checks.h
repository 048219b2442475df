// Checks of a parameterization as a host sees it through the exported interface.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "sarnix.h"

// The parameter coordinates of every triangle corner of the bound mesh (or its active patch),
// read through the given slot; slot 0 (positions) is switched off meanwhile.
inline std::vector<float> corner_params(SXuint slot = 14)
{
    SXint faces = 0;
    sxGetMeshiv(SX_FACE_COUNT, &faces);
    std::vector<float> uv(6 * static_cast<size_t>(faces));
    sxDisableAttribArray(0);
    sxAttribPointer(slot, 2, SX_FALSE, 0, uv.data());
    sxEnableAttribArray(slot);
    SXint count = 0;
    sxGetNonIndexedMesh(&count);
    sxDisableAttribArray(slot);
    sxEnableAttribArray(0);
    EXPECT_EQ(2 * static_cast<size_t>(count), uv.size());
    return uv;
}

// All coordinates in the unit square, every square corner taken, and (optionally) no
// flipped triangle. The export's floats cannot resolve the orientation of the tiniest
// triangles, so only areas below the float rounding of their coordinates count as flipped.
inline void expect_valid(const std::vector<float> &uv, bool orientation)
{
    ASSERT_FALSE(uv.empty());
    int outside = 0, flipped = 0;
    bool corner[4] = {};
    for (size_t k = 0; k < uv.size(); k += 2) {
        float u = uv[k], v = uv[k + 1];
        outside += !(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f);
        for (int c = 0; c < 4; ++c)
            corner[c] |= u == static_cast<float>(c == 1 || c == 2) && v == static_cast<float>(c >= 2);
    }
    for (size_t k = 0; k < uv.size(); k += 6) {
        double area = (uv[k + 2] - uv[k]) * (uv[k + 5] - uv[k + 1]) - (uv[k + 4] - uv[k]) * (uv[k + 3] - uv[k + 1]);
        flipped += !(area > -1e-9);
    }
    EXPECT_EQ(outside, 0);
    for (int c = 0; c < 4; ++c)
        EXPECT_TRUE(corner[c]) << "corner " << c;
    if (orientation) {
        EXPECT_EQ(flipped, 0);
    }
}
