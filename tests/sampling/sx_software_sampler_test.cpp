// The software sampler's threaded run: what the debug library reports of it, and the texels two
// faces share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/mesh_fixture.h"

namespace {

using SoftwareSampler = MeshFixture;

// With multithreading the calling thread takes the first face and shares the rest with the
// worker; the debug print names both counts, which add up to the patch's faces.
TEST_F(SoftwareSampler, MultithreadedRunReportsTheTrianglesOfEachThread)
{
    for (const TestMesh &m : {make_single_triangle(), make_grid(3, 3)}) {
        sxBindMesh(sxGenMesh());
        mesh = context->bound_mesh;
        ASSERT_EQ(build(m), static_cast<SXenum>(SX_NO_ERROR));
        sxCut();
        sxParameterizerParameteri(SX_PARAMETERIZER, SX_MEAN_VALUE);
        sxParameterize();
        ASSERT_EQ(sxGetError(), static_cast<SXenum>(SX_NO_ERROR));
        std::vector<float> texels(9 * 9 * 4);
        sxBindImage(sxGenImage());
        sxImageExternalData(9, 9, 4, SX_FLOAT, texels.data());
        SXint image = 0;
        sxGetIntegerv(SX_IMAGE_BINDING, &image);
        sxAttribImage(0, static_cast<SXuint>(image));
        testing::internal::CaptureStdout();
        sxSample();
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sxGetError(), static_cast<SXenum>(SX_NO_ERROR));
        int own = -1, other = -1;
        ASSERT_EQ(std::sscanf(printed.c_str(), "rasterized triangles: %d, %d\n", &own, &other), 2) << printed;
        EXPECT_EQ(printed, "rasterized triangles: " + std::to_string(own) + ", " + std::to_string(other) + "\n");
        EXPECT_GE(own, 1);
        EXPECT_EQ(static_cast<uint32_t>(own + other), mesh->patches->num_faces);
        if (mesh->patches->num_faces == 1) {
            EXPECT_EQ(other, 0);
        }
        sxDisable(SX_MULTITHREADING);
        testing::internal::CaptureStdout();
        sxSample();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        sxEnable(SX_MULTITHREADING);
    }
}

// A texel of the last row or column that two faces cover takes the value of the face that
// comes later along the patch's ring, on one thread or two, whichever thread rasterized which
// face. In a square of 2 x 2 cells, each split along its rising diagonal and given its own
// parameter coordinates, the two triangles at the corner (1, 1) share its texel, and nothing
// else of the last row and column; each triangle carries its own constant in a generic slot.
TEST_F(SoftwareSampler, SharedLastRowTexelTakesTheLaterFaceAlongTheRing)
{
    constexpr SXuint kValueSlot = 3, kParamSlot = 14;
    std::vector<float> corner_positions, corner_params, corner_values;
    for (int cell = 0; cell < 4; ++cell)
        for (int triangle = 0; triangle < 2; ++triangle) {
            const float x = 0.5f * static_cast<float>(cell % 2), y = 0.5f * static_cast<float>(cell / 2);
            const float lower[] = {x, y, x + 0.5f, y, x + 0.5f, y + 0.5f};
            const float upper[] = {x, y, x + 0.5f, y + 0.5f, x, y + 0.5f};
            const float *uv = triangle == 0 ? lower : upper;
            for (int k = 0; k < 3; ++k) {
                corner_positions.insert(corner_positions.end(), {uv[2 * k], uv[2 * k + 1], 0.0f});
                corner_params.insert(corner_params.end(), {uv[2 * k], uv[2 * k + 1]});
                corner_values.push_back(static_cast<float>(1 + 2 * cell + triangle));
            }
        }
    sxAttribPointer(0, 3, SX_FALSE, 0, corner_positions.data());
    sxEnableAttribArray(0);
    sxAttribPointer(kParamSlot, 2, SX_FALSE, 0, corner_params.data());
    sxEnableAttribArray(kParamSlot);
    sxAttribPointer(kValueSlot, 1, SX_FALSE, 0, corner_values.data());
    sxEnableAttribArray(kValueSlot);
    sxNonIndexedMesh(0, 24);
    ASSERT_EQ(sxGetError(), static_cast<SXenum>(SX_NO_ERROR));
    ASSERT_EQ(mesh->num_patches, 1u);
    const Patch *patch = mesh->patches;
    // The corner cell's lower triangle (value 7) has the corner (1, 0.5), its upper one (value
    // 8) the corner (0.5, 1); the one of them later along the ring gives the shared texel.
    auto has_corner = [](const Face *face, double u, double v) {
        const HalfEdge *h = face->half_edge;
        for (int k = 0; k < 3; ++k, h = h->next)
            if (h->param->u == u && h->param->v == v)
                return true;
        return false;
    };
    int lower_at = -1, upper_at = -1;
    const Face *face = patch->first_face;
    for (int position = 0; position < static_cast<int>(patch->num_faces); ++position, face = face->next) {
        if (has_corner(face, 1.0, 1.0) && has_corner(face, 1.0, 0.5))
            lower_at = position;
        if (has_corner(face, 1.0, 1.0) && has_corner(face, 0.5, 1.0))
            upper_at = position;
    }
    ASSERT_GE(lower_at, 0);
    ASSERT_GE(upper_at, 0);
    const float later_value = lower_at > upper_at ? 7.0f : 8.0f;

    for (bool threads : {false, true}) {
        threads ? sxEnable(SX_MULTITHREADING) : sxDisable(SX_MULTITHREADING);
        std::vector<float> texels(9 * 9, NAN);
        SXuint image = sxGenImage();
        sxBindImage(image);
        sxImageExternalData(9, 9, 1, SX_FLOAT, texels.data());
        sxAttribImage(kValueSlot, image);
        testing::internal::CaptureStdout();
        sxSample();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(sxGetError(), static_cast<SXenum>(SX_NO_ERROR));
        const char *run = threads ? "two threads" : "one thread";
        EXPECT_FLOAT_EQ(texels[9 * 9 - 1], later_value) << run;
        // Beside the corner, the last row and column belong to the corner cell's triangles alone.
        EXPECT_FLOAT_EQ(texels[8 * 9 + 7], 8.0f) << run;
        EXPECT_FLOAT_EQ(texels[7 * 9 + 8], 7.0f) << run;
        sxDeleteImage(image);
    }
}

} // namespace
