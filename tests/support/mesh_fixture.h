// A context with one bound mesh, for the tests of internals that build meshes.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "sarnix.h"
#include "support/bound_mesh.h"
#include "support/mesh_checks.h"
#include "support/test_meshes.h"
#include "sx_context.h"
#include "sx_mesh.h"

// Blocks of a pool currently handed out, over all its size classes.
inline uint64_t pool_blocks_in_use(const BlockPool *pool)
{
    uint64_t used = 0;
    for (int i = 0; i < kPoolAllocatorCount; ++i) {
        const BlockAllocator &a = pool->allocators[i];
        for (uint32_t c = 0; c < a.num_chunks; ++c)
            used += a.num_blocks - a.chunks[c].num_free_blocks;
    }
    return used;
}

// A current context with a fresh mesh bound; no allocation failure is left armed after a test.
struct ContextFixture : ::testing::Test {
    SXcontext *handle = nullptr;
    Context *context = nullptr;
    ErrorSink errors{};  // internal calls report into the context

    void SetUp() override
    {
        handle = sxCreateContext();
        ASSERT_NE(handle, nullptr);
        sxMakeCurrent(handle);
        context = current_context;
        errors = context_errors(context);
        sxBindMesh(sxGenMesh());
        ASSERT_NE(context->bound_mesh, nullptr);
    }
    void TearDown() override
    {
        heap_fail_reset();
        sxDestroyContext(handle);
    }
};

struct MeshFixture : ContextFixture {
    Mesh *mesh = nullptr;
    std::vector<float> positions;

    void SetUp() override
    {
        ContextFixture::SetUp();
        if (!HasFatalFailure())
            mesh = context->bound_mesh;
    }
    // Builds the bound mesh from a test mesh's positions in slot 0; returns the error.
    SXenum build(const TestMesh &m, bool indexed = true)
    {
        build_bound_mesh(m, indexed, &positions);
        return sxGetError();
    }
};
