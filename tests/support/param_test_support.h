// Shared pieces of the parameterization tests of internals: a context with a bound mesh built
// from a generated test mesh, and checks of a patch's parameter coordinates.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/test_meshes.h"
#include "sx_context.h"
#include "sx_cut_initial.h"
#include "sx_mesh.h"
#include "support/error_checks.h"

struct ParamTest : ::testing::Test {
    SXcontext *handle = nullptr;
    Context *context = nullptr;
    Mesh *mesh = nullptr;
    TestMesh source;

    void SetUp() override
    {
        handle = sxCreateContext();
        ASSERT_NE(handle, nullptr);
        sxMakeCurrent(handle);
        context = reinterpret_cast<Context *>(handle);
    }
    void TearDown() override { sxDestroyContext(handle); }

    ParameterizerState *state() { return &context->parameterizer_state; }

    // The run of a parameterization from the context's current settings; errors go to the context.
    const ParamRun *param_run()
    {
        errors = context_errors(context);
        run_record = ParamRun{state(), &errors, context->multithreading};
        return &run_record;
    }
    ErrorSink errors{};
    ParamRun run_record{};

    // Builds the mesh (kept in `source` so the host arrays outlive the call) and binds it.
    void load(const TestMesh &m)
    {
        mesh = nullptr;
        source = m;
        sxBindMesh(sxGenMesh());
        sxAttribPointer(0, 3, SX_FALSE, 0, source.positions.data());
        sxEnableAttribArray(0);
        sxIndexedMesh(0, source.vertex_count() - 1, source.index_count(), source.indices.data());
        ASSERT_SX_ERROR(SX_NO_ERROR);
        mesh = context->bound_mesh;
        ASSERT_NE(mesh, nullptr);
    }

    // Builds and cuts the mesh with the initial cut.
    void load_cut(const TestMesh &m)
    {
        load(m);
        if (HasFatalFailure())
            return;
        errors = context_errors(context);
        ASSERT_TRUE(cut_initial(mesh, &errors));
        ASSERT_NE(mesh->patches, nullptr);
    }

    Patch *patch(uint32_t i = 0) { return &mesh->patches[i]; }
};

// Position along the square's perimeter in [0, 4) of a point on it, -1 when it is not on it.
inline double perimeter_position(double u, double v, double tolerance = 1e-9)
{
    if (std::fabs(v) <= tolerance && u < 1.0 - tolerance)
        return u;
    if (std::fabs(u - 1.0) <= tolerance && v < 1.0 - tolerance)
        return 1.0 + v;
    if (std::fabs(v - 1.0) <= tolerance && u > tolerance)
        return 2.0 + (1.0 - u);
    if (std::fabs(u) <= tolerance)
        return 3.0 + (1.0 - v);
    return -1.0;
}

inline double param_triangle_area(const Face *face)
{
    const ParamVertex *a = face->half_edge->param;
    const ParamVertex *b = face->half_edge->next->param;
    const ParamVertex *c = face->half_edge->next->next->param;
    return 0.5 * ((b->u - a->u) * (c->v - a->v) - (c->u - a->u) * (b->v - a->v));
}

inline int flipped_triangles(const Patch *patch)
{
    int flipped = 0;
    patch_for_each_face(patch, [&](Face *face) { flipped += param_triangle_area(face) <= 0.0; });
    return flipped;
}

// Every boundary vertex on the perimeter, walked once around it counter-clockwise from corner 0
// at (0,0); the corners at the square's corners; every coordinate in the unit square.
inline void expect_square_parameterization(const Patch *patch)
{
    ASSERT_TRUE(patch->has_params);
    const double expected[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int c = 0; c < 4; ++c) {
        ASSERT_NE(patch->corners[c], nullptr) << "corner " << c;
        EXPECT_NEAR(patch->corners[c]->u, expected[c][0], 1e-12) << "corner " << c;
        EXPECT_NEAR(patch->corners[c]->v, expected[c][1], 1e-12) << "corner " << c;
    }
    int outside = 0;
    ring_for_each(patch->params, [&](ParamVertex *p) {
        outside += !(p->u >= 0.0 && p->u <= 1.0 && p->v >= 0.0 && p->v <= 1.0);
    });
    EXPECT_EQ(outside, 0);
    double previous = 0.0;
    uint32_t walked = 0, off_perimeter = 0, backwards = 0;
    const ParamVertex *p = patch->corners[0];
    do {
        double s = perimeter_position(p->u, p->v);
        off_perimeter += s < 0.0;
        backwards += walked > 0 && s < previous - 1e-12;
        previous = s;
        ++walked;
        p = p->boundary->next->param;
    } while (p != patch->corners[0] && walked <= patch->boundary_count);
    EXPECT_EQ(walked, patch->boundary_count);
    EXPECT_EQ(off_perimeter, 0u);
    EXPECT_EQ(backwards, 0u);
}
