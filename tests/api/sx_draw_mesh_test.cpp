// Drawing meshes and cuts on Mesa: the pixels they cover and, recorded with apitrace, the
// calls they make.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/draw_fixture.h"
#include "support/gl_trace.h"

namespace {

using DrawMesh = DrawFixture;

// Splits a trace into its glBegin ... glEnd runs.
std::vector<std::vector<std::string>> primitives(const GLTrace &trace)
{
    // A run opens at glBegin and takes calls until its last entry is glEnd, so calls before the
    // first glBegin and between two runs are dropped. A glBegin without a glEnd still gives a run,
    // one that reaches to the end of the trace.
    std::vector<std::vector<std::string>> runs;
    for (const std::string &call : trace.calls) {
        if (call_name(call) == "glBegin")
            runs.emplace_back();
        // A run that was just opened is still empty, and testing that first keeps back() from
        // being called on an empty vector.
        if (!runs.empty() && (runs.back().empty() || call_name(runs.back().back()) != "glEnd"))
            runs.back().push_back(call);
    }
    return runs;
}

// The call names inside one run, without glBegin and glEnd.
std::vector<std::string> inner_names(const std::vector<std::string> &run)
{
    std::vector<std::string> names;
    // Writing the bound as i + 1 < size, not i < size - 1, keeps an empty run from wrapping the
    // unsigned size around.
    for (size_t i = 1; i + 1 < run.size(); ++i)
        names.push_back(call_name(run[i]));
    return names;
}

// The names repeated per corner, `corners` times.
std::vector<std::string> per_corner(std::initializer_list<const char *> names, int corners)
{
    std::vector<std::string> result;
    for (int c = 0; c < corners; ++c)
        result.insert(result.end(), names.begin(), names.end());
    return result;
}

TEST_F(DrawMesh, NoBoundMeshIsAnInvalidOperation)
{
    sxGLDrawMesh();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
    sxGLDrawCut();
    EXPECT_SX_ERROR(SX_INVALID_OPERATION);
}

TEST_F(DrawMesh, FlatColouredQuadCoversExactlyItsPixels)
{
    // The unit grid is scaled by 0.5 and moved by 0.25, so it spans 0.25 to 0.75. On 32 pixels
    // that is 8 to 24: the edges fall between pixel centres, and exactly columns and rows 8 to 23
    // are covered.
    const TestMesh quad = placed(make_grid(3, 3), 0.5f, 0.25f, 0.25f);
    const std::vector<float> colours = constant_values(quad, {0.0f, 1.0f, 0.0f});
    build(quad, {{1, 3, &colours}});
    sxGLAttribRenderParameteri(1, SX_GL_RENDER_SEMANTIC, SX_GL_COLOR);
    make_target(32);
    sxGLDrawMesh();
    EXPECT_SX_ERROR(SX_NO_ERROR);
    std::vector<float> pixels = target->pixels();
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const float *p = &pixels[(y * 32 + x) * 4];
            bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
            // Each differing pixel adds one, so a bad picture fails once with a count instead of
            // up to 1024 times. Exact comparison works because the colours are only 0 and 1.
            wrong += p[0] != 0.0f || p[1] != (inside ? 1.0f : 0.0f) || p[2] != 0.0f;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(DrawMesh, ActivePatchAloneIsDrawn)
{
    TestMesh halves;
    std::vector<float> uv;
    make_two_halves(&halves, &uv);
    const std::vector<float> colours = constant_values(halves, {1.0f, 1.0f, 1.0f});
    build(halves, {{1, 2, &uv}, {2, 3, &colours}});
    // The patches come from the coordinates in slot 1, so the source slot and the method are both
    // set before sxParameterize runs.
    sxParameterizerParameteri(SX_PARAM_SOURCE_ATTRIB, 1);
    sxParameterizerParameteri(SX_PARAMETERIZER, SX_FROM_ATTRIB);
    sxParameterize();
    ASSERT_SX_ERROR(SX_NO_ERROR);
    sxGLAttribRenderParameteri(2, SX_GL_RENDER_SEMANTIC, SX_GL_COLOR);
    make_target(16);
    // Patch -1 stands for no active patch and draws both halves. It goes first and fills the
    // target, so without the clear its pixels would hide what patches 0 and 1 leave out.
    for (SXint patch : {-1, 0, 1}) {
        target->clear(0, 0, 0, 0);
        sxMeshActivePatch(patch);
        sxGLDrawMesh();
        ASSERT_SX_ERROR(SX_NO_ERROR);
        std::vector<bool> mask = covered();
        int wrong = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                wrong += mask[y * 16 + x] != (patch < 0 || (patch == 0) == (x < 8));
        EXPECT_EQ(wrong, 0) << "patch " << patch;
    }
}

TEST_F(DrawMesh, SlotsTheMeshOrOpenGLCannotServeAreLeftOut)
{
    const TestMesh grid = make_grid(2, 2);
    const std::vector<float> pairs = constant_values(grid, {0.5f, 0.5f});
    const std::vector<float> singles = constant_values(grid, {0.5f});
    build(grid, {{1, 2, &pairs}, {2, 1, &singles}});
    make_target(8);
    // The error and the picture are expected separately: a slot that cannot be served may raise an
    // error while the rest of the mesh is still drawn.
    struct Case {
        SXuint slot;
        SXint semantic;
        SXint channel;
        SXenum error;
        bool drawn;
    };
    const Case cases[] = {
        {1, SX_GL_NORMAL, 0, SX_UNSUPPORTED_OPERATION, true},        // 2 components
        {1, SX_GL_SECONDARY_COLOR, 0, SX_UNSUPPORTED_OPERATION, true},
        {1, SX_GL_TEXTURE_COORD, 40, SX_INVALID_VALUE, true},        // beyond the channel sets
        {1, SX_GL_VERTEX_ATTRIB, 32, SX_INVALID_VALUE, true},
        {3, SX_GL_COLOR, 0, SX_NO_ERROR, true},                      // the mesh has no slot 3
        {14, SX_GL_TEXTURE_COORD, 0, SX_NO_ERROR, true},             // no parameters yet
        {15, SX_GL_COLOR, 0, SX_NO_ERROR, true},                     // no stretch yet
        {0, SX_GL_EVAL_COORD, 0, SX_NO_ERROR, false},                // nothing makes the vertex
        {0, SX_GL_VERTEX_ATTRIB, 1, SX_NO_ERROR, false},
    };
    for (const Case &c : cases) {
        target->clear(0, 0, 0, 0);
        sxGLAttribRenderParameteri(c.slot, SX_GL_RENDER_SEMANTIC, c.semantic);
        sxGLAttribRenderParameteri(c.slot, SX_GL_RENDER_CHANNEL, c.channel);
        sxGLDrawMesh();
        EXPECT_SX_ERROR(c.error) << c.slot << " " << std::hex << c.semantic;
        // One pixel near the middle tells whether the mesh was drawn at all.
        std::vector<bool> mask = covered();
        EXPECT_EQ(mask[4 * 8 + 4], c.drawn) << c.slot << " " << std::hex << c.semantic;
        // Slot 0 goes back to making the vertex and any other slot goes back to no semantic, so
        // each case changes one slot from the same starting state.
        sxGLAttribRenderParameteri(c.slot, SX_GL_RENDER_SEMANTIC, c.slot == 0 ? SX_GL_VERTEX : 0);
        sxGLAttribRenderParameteri(c.slot, SX_GL_RENDER_CHANNEL, 0);
    }
    // A one-component attribute cannot make the vertex, and then nothing does.
    sxGLAttribRenderParameteri(0, SX_GL_RENDER_SEMANTIC, 0);
    // With slot 0 switched off above, slot 2 is the only candidate for the vertex, and its single
    // component is too few.
    sxGLAttribRenderParameteri(2, SX_GL_RENDER_SEMANTIC, SX_GL_VERTEX);
    target->clear(0, 0, 0, 0);
    sxGLDrawMesh();
    EXPECT_SX_ERROR(SX_UNSUPPORTED_OPERATION);
    EXPECT_FALSE(covered()[4 * 8 + 4]);
}

TEST_F(DrawMesh, MeshWithoutPatchesHasNoCutToDraw)
{
    // The mesh is built but never parameterized, so it has no patches. That is a draw of nothing
    // without an error, unlike a cut with no mesh bound.
    build(make_grid(2, 2));
    sxGLDrawCut();
    EXPECT_SX_ERROR(SX_NO_ERROR);
}

// One traced child draws several configurations; each glBegin ... glEnd run is one of them.
TEST_F(DrawMesh, CallsPerCornerFollowTheSemantics)
{
    const TestMesh grid = make_grid(2, 3);  // 12 faces, 36 corners
    const std::vector<float> normals = constant_values(grid, {0.0f, 0.0f, 1.0f});
    const std::vector<float> red = constant_values(grid, {1.0f, 0.0f, 0.0f});
    const std::vector<float> blue = constant_values(grid, {0.0f, 0.0f, 1.0f, 1.0f});
    // The test body serves two processes: the traced child draws and returns here, while the other
    // run goes on to read the child's trace and makes no drawing calls itself.
    if (in_traced_run()) {
        build(grid, {{1, 3, &normals}, {2, 3, &red}, {3, 4, &blue}});
        make_target(8);
        sxGLDrawMesh();  // default: slot 0 makes the vertex
        sxGLAttribRenderParameteri(1, SX_GL_RENDER_SEMANTIC, SX_GL_NORMAL);
        sxGLDrawMesh();  // the normal goes first although its slot is later
        sxGLAttribRenderParameteri(1, SX_GL_RENDER_SEMANTIC, 0);
        sxGLAttribRenderParameteri(2, SX_GL_RENDER_SEMANTIC, SX_GL_COLOR);
        sxGLAttribRenderParameteri(3, SX_GL_RENDER_SEMANTIC, SX_GL_COLOR);
        sxGLDrawMesh();  // the lower colour slot wins
        sxGLAttribRenderParameteri(3, SX_GL_RENDER_SEMANTIC, SX_GL_TEXTURE_COORD);
        sxGLAttribRenderParameteri(3, SX_GL_RENDER_CHANNEL, 2);
        sxGLDrawMesh();  // texture unit 2
        sxGLAttribRenderParameteri(0, SX_GL_RENDER_SEMANTIC, 0);
        sxGLAttribRenderParameteri(1, SX_GL_RENDER_SEMANTIC, SX_GL_VERTEX_ATTRIB);
        sxGLDrawMesh();  // generic attribute 0 makes the vertex, after the others
        EXPECT_SX_ERROR(SX_NO_ERROR);
        return;
    }
    GLTrace trace = trace_current_test();
    ASSERT_EQ(trace.failure, "");
    std::vector<std::vector<std::string>> runs = primitives(trace);
    // Five sxGLDrawMesh calls give five runs, in the order of the calls above. A draw added to the
    // child shifts the indices used below.
    ASSERT_EQ(runs.size(), 5u);
    for (const auto &run : runs) {
        EXPECT_EQ(run.front(), "glBegin(mode = GL_TRIANGLES)");
        EXPECT_EQ(run.back(), "glEnd()");
    }
    EXPECT_EQ(inner_names(runs[0]), per_corner({"glVertex3dv"}, 36));
    EXPECT_EQ(inner_names(runs[1]), per_corner({"glNormal3fv", "glVertex3dv"}, 36));
    // Slots 2 and 3 both ask for the colour here, yet there is one colour call per corner. The red
    // value checked next shows that it came from slot 2.
    EXPECT_EQ(inner_names(runs[2]), per_corner({"glColor3fv", "glVertex3dv"}, 36));
    EXPECT_EQ(runs[2][1], "glColor3fv(v = {1, 0, 0})");
    // The vertex call trades places with the last entry of the slot order.
    EXPECT_EQ(inner_names(runs[3]), per_corner({"glMultiTexCoord4fv", "glColor3fv", "glVertex3dv"}, 36));
    // In slot order the calls would be vertex (0), colour (2), texture (3). Swapping the vertex
    // with the last gives texture, colour, vertex, so the texture call is entry 1, right after
    // glBegin. Channel 2 selects GL_TEXTURE2.
    EXPECT_EQ(runs[3][1], "glMultiTexCoord4fv(target = GL_TEXTURE2, v = {0, 0, 1, 1})");
    EXPECT_EQ(inner_names(runs[4]), per_corner({"glMultiTexCoord4fv", "glColor3fv", "glVertexAttrib3fv"}, 36));
    // The same swap applies with slot 1 as the vertex: slots 1, 2, 3 become 3, 2, 1, which puts
    // the generic attribute third in each corner.
    EXPECT_EQ(runs[4][3], "glVertexAttrib3fv(index = 0, v = {0, 0, 1})");
    // The corners of each face in order: the first face of the grid is (0,0), (1/2,0), (1/2,1/3).
    EXPECT_EQ(runs[0][1], "glVertex3dv(v = {0, 0, 0})");
    EXPECT_EQ(runs[0][2], "glVertex3dv(v = {0.5, 0, 0})");
}

TEST_F(DrawMesh, CutIsOneLineLoopPerPatchOrForTheActivePatch)
{
    TestMesh halves;
    std::vector<float> uv;
    make_two_halves(&halves, &uv);
    if (in_traced_run()) {
        build(halves, {{1, 2, &uv}});
        sxParameterizerParameteri(SX_PARAM_SOURCE_ATTRIB, 1);
        sxParameterizerParameteri(SX_PARAMETERIZER, SX_FROM_ATTRIB);
        sxParameterize();
        sxGLAttribRenderParameteri(14, SX_GL_RENDER_SEMANTIC, SX_GL_TEXTURE_COORD);
        make_target(8);
        sxGLDrawCut();
        sxMeshActivePatch(1);
        sxGLDrawCut();
        EXPECT_SX_ERROR(SX_NO_ERROR);
        return;
    }
    GLTrace trace = trace_current_test();
    ASSERT_EQ(trace.failure, "");
    std::vector<std::vector<std::string>> runs = primitives(trace);
    // The first cut draws one loop for each of the two patches and the second only that of patch
    // 1, so 2 + 1 runs.
    ASSERT_EQ(runs.size(), 3u);
    // Each half is a 2 x 2 grid: 8 boundary vertices.
    for (const auto &run : runs) {
        EXPECT_EQ(run.front(), "glBegin(mode = GL_LINE_LOOP)");
        // A 2 x 2 grid has 9 vertices, of which one is inside. GL_LINE_LOOP closes itself, so the
        // first vertex is not repeated and 8 corners suffice.
        EXPECT_EQ(inner_names(run), per_corner({"glMultiTexCoord2dv", "glVertex3dv"}, 8));
    }
    // The active patch's loop is the second patch's, the right half.
    EXPECT_EQ(runs[2], runs[1]);
    // Entry 0 is glBegin and each corner then takes two entries, texture first, so the vertex
    // calls sit at the even indices 2 to 16. The bound stops before glEnd.
    for (size_t i = 2; i + 1 < runs[2].size(); i += 2) {
        double x = -1;
        ASSERT_EQ(std::sscanf(runs[2][i].c_str(), "glVertex3dv(v = {%lf", &x), 1) << runs[2][i];
        // The seam at x = 0.5 belongs to the boundary of the right half as well, hence the
        // inclusive comparison.
        EXPECT_GE(x, 0.5) << runs[2][i];
    }
}

} // namespace
