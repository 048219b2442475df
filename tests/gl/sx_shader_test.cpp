// Shader programs on Mesa: the program set, the define block, the name tables, failures and
// what the sampling programs compute.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <string>

#include "support/gl_context.h"
#include "support/gl_render_target.h"
#include "sx_gl_support.h"
#include "sx_memory.h"
#include "sx_shader.h"

namespace {

// Gives each test a loaded GLSupport on top of the context that GLFixture sets up. The support
// lives inside that context, so it is loaded after the base SetUp and released before the base
// TearDown.
struct ShaderFixture : GLFixture {
    GLSupport support{};
    void SetUp() override
    {
        // A fatal assertion in SetUp skips the test body but not TearDown, so the release may also
        // meet a support that was never loaded. Its value initialization makes sure that it then
        // holds zeros.
        GLFixture::SetUp();
        ASSERT_TRUE(pools_create());
        gl_support_load(&support);
        ASSERT_TRUE(support.has_shaders);
    }
    void TearDown() override
    {
        // Deleting programs needs a current context, so this has to come before the base class
        // takes the context down.
        gl_support_release(&support);
        GLFixture::TearDown();
    }
    GLboolean is_program(GLuint name) const
    {
        // The pointer is looked up at the first call, while a context is current, and kept for the
        // rest of the process.
        static auto query = reinterpret_cast<PFNGLISPROGRAMPROC>(HeadlessGL::function("glIsProgram"));
        return query(name);
    }
    GLboolean is_shader(GLuint name) const
    {
        static auto query = reinterpret_cast<PFNGLISSHADERPROC>(HeadlessGL::function("glIsShader"));
        return query(name);
    }
    std::string shader_source(GLuint shader) const
    {
        static auto query = reinterpret_cast<PFNGLGETSHADERSOURCEPROC>(HeadlessGL::function("glGetShaderSource"));
        // A source longer than 8191 characters would be cut off here. The zeroed buffer yields an
        // empty string if the query fails and writes nothing.
        char text[8192] = {};
        query(shader, sizeof text, nullptr, text);
        return text;
    }
};

using ShaderPrograms = ShaderFixture;

TEST_F(ShaderPrograms, EverySamplingProgramAndTheVariantsOfTheDriverAreBuilt)
{
    // The null check is an assertion because the next two lines dereference the record.
    for (int i = 0; i < kSampleProgramCount; ++i) {
        ASSERT_NE(support.sample_programs[i], nullptr) << i;
        EXPECT_TRUE(is_program(support.sample_programs[i]->program)) << i;
        EXPECT_EQ(support.sample_programs[i]->geometry_shader, 0u);
    }
    // Mesa has vertex textures but not the geometry-shader extension the texts are written for.
    ASSERT_TRUE(support.has_vertex_texture);
    // The null expectations for the geometry variants below hold only on a driver without the
    // extension, so a driver that has it stops the test here.
    ASSERT_FALSE(support.has_geometry_shader);
    // The index is a combination of flag bits: 0 is the plain variant, and the last check ORs both
    // bits to reach the variant with both features.
    EXPECT_NE(support.render_programs[0], nullptr);
    EXPECT_NE(support.render_programs[kRenderProgramVertexTexture], nullptr);
    EXPECT_EQ(support.render_programs[kRenderProgramGeometryShader], nullptr);
    EXPECT_EQ(support.render_programs[kRenderProgramGeometryShader | kRenderProgramVertexTexture], nullptr);
}

TEST_F(ShaderPrograms, VariantsTheDriverLacksAreNotBuilt)
{
    gl_support_release(&support);
    gl_support_load(&support);
    // Only the programs are dropped here. The rest of the support stays loaded, so that the build
    // can run again with a changed capability flag.
    shader_programs_release(&support);
    // The flag has to change before the build, which chooses the variants by it. The context
    // itself still offers vertex textures, so a null variant below can only come from the flag.
    support.has_vertex_texture = false;
    shader_programs_build(&support);
    EXPECT_NE(support.render_programs[0], nullptr);
    EXPECT_EQ(support.render_programs[kRenderProgramVertexTexture], nullptr);
    // The sampling programs do not depend on the vertex-texture flag and have to come back in
    // full.
    EXPECT_NE(support.sample_programs[kSampleTextureCube], nullptr);
}

TEST_F(ShaderPrograms, UniformTablesHoldArraysByTheirBaseName)
{
    const ShaderProgram *plain = support.render_programs[0];
    const ShaderProgram *fetching = support.render_programs[kRenderProgramVertexTexture];
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(fetching, nullptr);
    const char *const shared[] = {"texScale", "texBias", "normalImage", "colorImage", "textureImage",
                                  "enabledAttribsSBTS", "enabledTextures", "baseColor"};
    // Location 0 is valid, so a uniform that was found is tested with >= 0 and not with > 0.
    for (const char *name : shared) {
        EXPECT_GE(shader_program_uniform_location(plain, name), 0) << name;
        EXPECT_GE(shader_program_uniform_location(fetching, name), 0) << name;
    }
    // The lookup answers -1 for a name that is not in the table: an array name with its element
    // suffix, a uniform that this variant does not have, or a built-in of the language.
    EXPECT_EQ(shader_program_uniform_location(plain, "texScale[0]"), -1);
    EXPECT_EQ(shader_program_uniform_location(plain, "geometryImage"), -1);
    EXPECT_GE(shader_program_uniform_location(fetching, "geometryImage"), 0);
    EXPECT_EQ(shader_program_uniform_location(plain, "gl_ModelViewMatrix"), -1);
    // The array's base name gives its first element: the uniform of element 1 follows it.
    static auto location = reinterpret_cast<PFNGLGETUNIFORMLOCATIONPROC>(HeadlessGL::function("glGetUniformLocation"));
    EXPECT_EQ(shader_program_uniform_location(plain, "texBias"), location(plain->program, "texBias[0]"));

    EXPECT_GE(shader_program_uniform_location(support.sample_programs[kSampleTexture2D], "tex"), 0);
    // The default program writes the coordinate itself and samples nothing, so it has no "tex".
    EXPECT_EQ(shader_program_uniform_location(support.sample_programs[kSampleDefault], "tex"), -1);
}

TEST_F(ShaderPrograms, DefinesPrecedeEveryStageAsOneLineEach)
{
    const char *const defines[] = {"GSHADER", "TEXTURE"};
    const char *vertex = "void main() { gl_Position = gl_Vertex; }\n";
    // The fragment text compiles only if both names are defined ahead of it, so a build that
    // succeeds already shows that the block reached this stage.
    const char *fragment = "void main() { gl_FragColor = vec4(GSHADER + TEXTURE); }\n";
    ShaderProgram record{};
    // The three zeros stand where a build with a geometry stage passes its input primitive, output
    // primitive and vertex count. The 2 is the length of the defines array.
    shader_program_build(&record, &support, vertex, nullptr, fragment, 0, 0, 0, 2, defines);
    ASSERT_NE(record.program, 0u);
    // The comparison is exact, including the blank before each newline and the order of the array.
    const std::string block = "#define GSHADER 1 \n#define TEXTURE 1 \n";
    EXPECT_EQ(shader_source(record.vertex_shader), block + vertex);
    EXPECT_EQ(shader_source(record.fragment_shader), block + fragment);
    // The record is reused without a delete in between, because building releases what it held.
    // With no defines the source has to arrive unchanged, without even an empty line in front.
    shader_program_build(&record, &support, vertex, nullptr, "void main() { gl_FragColor = vec4(1.0); }", 0, 0, 0, 0,
                         nullptr);
    ASSERT_NE(record.program, 0u);
    EXPECT_EQ(shader_source(record.vertex_shader), vertex);
    shader_program_delete(&record, &support);
}

TEST_F(ShaderPrograms, RebuildingDeletesTheFirstProgramAndItsShaders)
{
    const char *vertex = "void main() { gl_Position = gl_Vertex; }";
    ShaderProgram record{};
    shader_program_build(&record, &support, vertex, nullptr, nullptr, 0, 0, 0, 0, nullptr);
    // The names are copied first because the second build overwrites them in the record.
    const GLuint first_program = record.program, first_shader = record.vertex_shader;
    ASSERT_TRUE(is_program(first_program));
    shader_program_build(&record, &support, vertex, nullptr, nullptr, 0, 0, 0, 0, nullptr);
    // These checks also need the driver to give the second build new names: a reused name would
    // count as alive again.
    EXPECT_FALSE(is_program(first_program));
    // GL keeps a deleted shader alive while it is attached to a program, so this holds only if the
    // old program has gone as well.
    EXPECT_FALSE(is_shader(first_shader));
    EXPECT_TRUE(is_program(record.program));
    shader_program_delete(&record, &support);
    EXPECT_EQ(record.program, 0u);
    EXPECT_EQ(record.vertex_shader, 0u);
}

TEST_F(ShaderPrograms, GeometryStageIsLeftOutWithoutGeometryShaders)
{
    ShaderProgram record{};
    // The geometry text is not valid GLSL. Any attempt to compile it would fail the build and
    // leave program 0, so a nonzero program shows that the stage was skipped.
    shader_program_build(&record, &support, kDrawingVertexShader, "this is no shader", kDrawingFragmentShader,
                         GL_POINTS, GL_TRIANGLE_STRIP, 4, 0, nullptr);
    EXPECT_NE(record.program, 0u);
    EXPECT_EQ(record.geometry_shader, 0u);
    shader_program_delete(&record, &support);
}

TEST_F(ShaderPrograms, FailuresLeaveNothingBehindAndTheDebugLibraryShowsTheLog)
{
    // A null fragment text means a program without a fragment stage. The message is the start of
    // the expected output, and the driver's log follows it.
    struct Case {
        const char *vertex;
        const char *fragment;
        const char *message;
    };
    const Case cases[] = {
        // The fragment stage fails; the vertex stage compiled but goes too.
        {"void main() { gl_Position = gl_Vertex; }", "void main() { gl_FragColor = undefined_name; }",
         "Sarnix could not compile shader:\n"},
        // Both stages compile, but a declared function is never defined.
        {"void helper(); void main() { helper(); gl_Position = gl_Vertex; }", nullptr,
         "Sarnix could not link shader program:\n"},
    };
    for (const Case &c : cases) {
        ShaderProgram record{};
        // The capture covers the build alone and has to be ended by fetching the text, before the
        // next round of the loop starts another one.
        testing::internal::CaptureStdout();
        shader_program_build(&record, &support, c.vertex, nullptr, c.fragment, 0, 0, 0, 0, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(record.program, 0u);
        EXPECT_EQ(record.vertex_shader, 0u);
        EXPECT_EQ(record.fragment_shader, 0u);
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(printed.rfind(c.message, 0), 0u) << printed;
        // The extra 1 keeps a lone newline after the message from passing as a log.
        EXPECT_GT(printed.size(), std::string(c.message).size() + 1) << "the log itself is missing";
        // A record without a program has to be usable still: a lookup finds nothing, and deleting
        // it must do no harm.
        EXPECT_EQ(shader_program_uniform_location(&record, "anything"), -1);
        shader_program_delete(&record, &support);
    }
}

TEST_F(ShaderPrograms, ReleaseDeletesEveryProgram)
{
    // The array has room for every slot of both tables. Variants that were not built are null and
    // skipped, so count may stay below its size.
    GLuint names[kSampleProgramCount + kRenderProgramCount] = {};
    int count = 0;
    for (ShaderProgram *record : support.sample_programs)
        names[count++] = record->program;
    for (ShaderProgram *record : support.render_programs)
        if (record)
            names[count++] = record->program;
    // Releasing sets the record pointers to null, which is why the names were collected before.
    // The context is still current, so GL can be asked about them afterwards.
    gl_support_release(&support);
    for (int i = 0; i < count; ++i)
        EXPECT_FALSE(is_program(names[i])) << names[i];
    for (ShaderProgram *record : support.sample_programs)
        EXPECT_EQ(record, nullptr);
}

// One pixel drawn with a sampling program and the texture coordinate (s, t, p, q).
void draw_sample(const GLSupport &support, int program, const float coordinate[4], float rgba[4])
{
    // The expected results include 4 and -2, so the target has to hold values outside 0 to 1
    // without clamping.
    RenderTarget target(1, 1, true);
    // A failed assertion returns from this helper only. The caller goes on and compares the zeros
    // it passed in.
    ASSERT_TRUE(target.complete());
    target.clear(0, 0, 0, 0);
    // The texture matrix is reset so that it cannot alter the coordinate on its way to the
    // program.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    support.glUseProgram(support.sample_programs[program]->program);
    glBegin(GL_QUADS);
    // The texture coordinate is current state and applies to all four vertices, so interpolation
    // leaves it constant over the quad.
    glTexCoord4fv(coordinate);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    // GL only marks a program for deletion while it is in use. Unbinding it here lets the later
    // release really delete it.
    support.glUseProgram(0);
    target.pixel(0, 0, rgba);
}

TEST_F(ShaderPrograms, SamplingProgramsWriteTheCoordinateItsDirectionOrThePackedDirection)
{
    // The first three components have length 5, so the direction is (3, 0, 4) / 5 = (0.6, 0, 0.8).
    // Packed by n * 0.5 + 0.5 it becomes (0.8, 0.5, 0.9). The -2 shows that the default program
    // passes q through without dividing by it.
    const float coordinate[4] = {3.0f, 0.0f, 4.0f, -2.0f};
    struct Case {
        int program;
        float expected[4];
    };
    const Case cases[] = {
        {kSampleDefault, {3.0f, 0.0f, 4.0f, -2.0f}},
        {kSampleNormalized, {0.6f, 0.0f, 0.8f, 1.0f}},
        {kSamplePacked, {0.8f, 0.5f, 0.9f, 1.0f}},
    };
    for (const Case &c : cases) {
        float rgba[4] = {};
        draw_sample(support, c.program, coordinate, rgba);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(rgba[k], c.expected[k], 1e-5) << c.program << " " << k;
    }
}

TEST_F(ShaderPrograms, TextureSamplingProgramReadsItsTexture)
{
    const float texels[2][4] = {{0.25f, 0.5f, 0.75f, 1.0f}, {1.0f, 0.0f, 0.5f, 0.25f}};
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minification filter needs mipmaps, and with level 0 alone the texture would be
    // incomplete. Nearest filtering also returns a texel unblended, which the exact comparison
    // below relies on.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 2, 1, 0, GL_RGBA, GL_FLOAT, texels);
    // In a texture two texels wide, s = 0.75 is the centre of the second one, well away from the
    // edge at 0.5.
    const float right_half[4] = {0.75f, 0.5f, 0.0f, 1.0f};
    float rgba[4] = {};
    // The texture is still bound to unit 0, the unit a sampler uniform reads until it is given
    // another.
    draw_sample(support, kSampleTexture2D, right_half, rgba);
    glDeleteTextures(1, &texture);
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(rgba[k], texels[1][k]) << k;
}

} // namespace
