// Shader programs: the library's GLSL texts, building a program from them with #define
// variants, and its tables of active attributes and uniforms by name.
#pragma once

#include "sx_gl_support.h"
#include "sx_hashtable.h"

struct ShaderProgram {
    GLuint program;  // 0 = not built
    GLuint vertex_shader;
    GLuint geometry_shader;
    GLuint fragment_shader;
    HashTable attributes;  // name -> location + 1
    HashTable uniforms;    // name without array index -> location + 1
};

// Order of the sampling programs in GLSupport::sample_programs, by their define.
enum SampleProgram {
    kSampleDefault,
    kSampleTexture1D,
    kSampleTexture2D,
    kSampleTexture3D,
    kSampleTextureCube,
    kSampleNormalized,
    kSamplePacked,
};

// Bits of the index into GLSupport::render_programs (the render flags).
constexpr int kRenderProgramVertexTexture = 1;
constexpr int kRenderProgramGeometryShader = 2;

// The five source texts. None has a version line: they use the built-ins of the OpenGL 2.x
// shading language.
extern const char *const kSamplingVertexShader;
extern const char *const kSamplingFragmentShader;
extern const char *const kDrawingVertexShader;
extern const char *const kDrawingGeometryShader;
extern const char *const kDrawingFragmentShader;

// Deletes what the record held, then compiles the given stages (null = none; the geometry stage
// only where geometry shaders exist), each with the same "#define NAME 1" line per define in
// front, links them and fills the two tables. On failure `program` is 0 and nothing of the
// attempt is left.
void shader_program_build(ShaderProgram *record, const GLSupport *support, const char *vertex_text,
                          const char *geometry_text, const char *fragment_text, GLint geometry_input,
                          GLint geometry_output, GLint geometry_vertices, int define_count,
                          const char *const *defines);

// Deletes the program and its shaders and destroys both tables.
void shader_program_delete(ShaderProgram *record, const GLSupport *support);

// Location of an active uniform (an array by its base name), or -1.
GLint shader_program_uniform_location(const ShaderProgram *record, const char *name);

// Builds the seven sampling and the four drawing programs into the record; a program that
// cannot be built, or whose variant the driver lacks, stays null.
void shader_programs_build(GLSupport *support);

// Deletes every program of the record and returns the records to the pool.
void shader_programs_release(GLSupport *support);
