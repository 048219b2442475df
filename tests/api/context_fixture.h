// A fresh current context for each test, and one with a mesh bound from the start.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "sarnix.h"
#include "support/bound_mesh.h"
#include "support/error_checks.h"

struct ContextTest : ::testing::Test {
    SXcontext *context = nullptr;
    void SetUp() override
    {
        context = sxCreateContext();
        ASSERT_NE(context, nullptr);
        sxMakeCurrent(context);
    }
    void TearDown() override { sxDestroyContext(context); }
};

// The bound mesh's state; the values start off ones no query answers, so a refused query shows.
inline SXint mesh_integer(SXenum pname)
{
    SXint value = -12345;
    sxGetMeshiv(pname, &value);
    return value;
}

inline bool mesh_boolean(SXenum pname)
{
    SXboolean value = SX_FALSE;
    sxGetMeshbv(pname, &value);
    return value == SX_TRUE;
}

inline float mesh_real(SXenum pname)
{
    float value = -12345.0f;
    sxGetMeshfv(pname, &value);
    return value;
}

struct BoundMeshTest : ContextTest {
    std::vector<float> positions;
    void SetUp() override
    {
        ContextTest::SetUp();
        sxBindMesh(sxGenMesh());
    }
    void build(const TestMesh &m, bool indexed = true) { build_bound_mesh(m, indexed, &positions); }
};
