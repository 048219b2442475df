// A current library context next to a headless OpenGL context, with an offscreen target that
// shows the unit square: world (x, y) in [0, 1]^2 fills the target.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api/context_fixture.h"
#include "sarnix.h"
#include "support/gl_context.h"
#include "support/gl_render_target.h"
#include "support/test_meshes.h"

struct DrawFixture : ContextTest {
    std::unique_ptr<HeadlessGL> gl;
    std::unique_ptr<RenderTarget> target;
    std::vector<float> positions;

    void SetUp() override
    {
        gl = std::make_unique<HeadlessGL>();
        ASSERT_EQ(gl->failure(), "");
        ContextTest::SetUp();
    }
    void TearDown() override
    {
        ContextTest::TearDown();
        target.reset();
        gl.reset();
    }
    // A size x size target cleared to black, with the unit square as its view.
    void make_target(int size, bool float_color = false)
    {
        target = std::make_unique<RenderTarget>(size, size, float_color);
        ASSERT_TRUE(target->complete());
        target->clear(0, 0, 0, 0);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 1, 0, 1, -10, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    // Builds the bound mesh from positions in slot 0 plus the given per-vertex slots.
    struct Extra {
        SXuint slot;
        int size;
        const std::vector<float> *values;
    };
    void build(const TestMesh &m, std::initializer_list<Extra> extras = {})
    {
        sxBindMesh(sxGenMesh());
        for (const Extra &e : extras) {
            sxAttribPointer(e.slot, e.size, SX_FALSE, 0, const_cast<float *>(e.values->data()));
            sxEnableAttribArray(e.slot);
        }
        positions = m.positions;
        sxAttribPointer(0, 3, SX_FALSE, 0, positions.data());
        sxEnableAttribArray(0);
        sxIndexedMesh(0, m.vertex_count() - 1, m.index_count(), m.indices.data());
        for (const Extra &e : extras)
            sxDisableAttribArray(e.slot);
        ASSERT_SX_ERROR(SX_NO_ERROR);
    }
    // Pixels whose colour differs from black, as a mask row by row.
    std::vector<bool> covered() const
    {
        std::vector<float> pixels = target->pixels();
        std::vector<bool> mask(pixels.size() / 4);
        for (size_t i = 0; i < mask.size(); ++i)
            mask[i] = pixels[4 * i] != 0 || pixels[4 * i + 1] != 0 || pixels[4 * i + 2] != 0;
        return mask;
    }
};

// The same value for every vertex of a mesh.
inline std::vector<float> constant_values(const TestMesh &m, std::initializer_list<float> value)
{
    std::vector<float> values;
    for (unsigned v = 0; v < m.vertex_count(); ++v)
        values.insert(values.end(), value);
    return values;
}

// A test mesh moved and scaled in x and y.
inline TestMesh placed(TestMesh m, float scale, float dx, float dy)
{
    for (size_t i = 0; i < m.positions.size(); i += 3) {
        m.positions[i] = m.positions[i] * scale + dx;
        m.positions[i + 1] = m.positions[i + 1] * scale + dy;
    }
    return m;
}
