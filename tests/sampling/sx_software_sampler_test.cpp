// The software sampler's threaded run as the debug library reports it.
#include <gtest/gtest.h>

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

} // namespace
