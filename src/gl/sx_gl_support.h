// Per-context record of the detected OpenGL features, the run-time entry points and the OpenGL
// objects the library owns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sx_gl.h"

struct ShaderProgram;
struct BufferCacheEntry;

constexpr int kSampleProgramCount = 7;
constexpr int kRenderProgramCount = 4;
constexpr int kSamplerTextureCount = 3;

// Entry points by group: X(function type, field named after the core function, name looked up
// when the core name does not apply).
#define SX_GL_RANGE_ENTRIES(X) X(PFNGLDRAWRANGEELEMENTSPROC, glDrawRangeElements, "glDrawRangeElements")

// gl.h declares OpenGL 1.3 itself, so the function types are those of the ARB extension.
#define SX_GL_MULTITEXTURE_ENTRIES(X)                                             \
    X(PFNGLACTIVETEXTUREARBPROC, glActiveTexture, "glActiveTextureARB")              \
    X(PFNGLCLIENTACTIVETEXTUREARBPROC, glClientActiveTexture, "glClientActiveTextureARB") \
    X(PFNGLMULTITEXCOORD1IARBPROC, glMultiTexCoord1i, "glMultiTexCoord1iARB")        \
    X(PFNGLMULTITEXCOORD1FARBPROC, glMultiTexCoord1f, "glMultiTexCoord1fARB")        \
    X(PFNGLMULTITEXCOORD1FVARBPROC, glMultiTexCoord1fv, "glMultiTexCoord1fvARB")     \
    X(PFNGLMULTITEXCOORD2FVARBPROC, glMultiTexCoord2fv, "glMultiTexCoord2fvARB")     \
    X(PFNGLMULTITEXCOORD3FVARBPROC, glMultiTexCoord3fv, "glMultiTexCoord3fvARB")     \
    X(PFNGLMULTITEXCOORD4FVARBPROC, glMultiTexCoord4fv, "glMultiTexCoord4fvARB")     \
    X(PFNGLMULTITEXCOORD1DARBPROC, glMultiTexCoord1d, "glMultiTexCoord1dARB")        \
    X(PFNGLMULTITEXCOORD1DVARBPROC, glMultiTexCoord1dv, "glMultiTexCoord1dvARB")     \
    X(PFNGLMULTITEXCOORD2DVARBPROC, glMultiTexCoord2dv, "glMultiTexCoord2dvARB")     \
    X(PFNGLMULTITEXCOORD3DVARBPROC, glMultiTexCoord3dv, "glMultiTexCoord3dvARB")     \
    X(PFNGLMULTITEXCOORD4DVARBPROC, glMultiTexCoord4dv, "glMultiTexCoord4dvARB")

#define SX_GL_FOG_SECONDARY_ENTRIES(X)                                   \
    X(PFNGLFOGCOORDFVPROC, glFogCoordfv, "glFogCoordfv")                 \
    X(PFNGLFOGCOORDDVPROC, glFogCoorddv, "glFogCoorddv")                 \
    X(PFNGLSECONDARYCOLOR3FVPROC, glSecondaryColor3fv, "glSecondaryColor3fv") \
    X(PFNGLSECONDARYCOLOR3DVPROC, glSecondaryColor3dv, "glSecondaryColor3dv")

// glGetBufferParameteriv is not needed for drawing, but lets the sampler check that a buffer
// object is large enough before it writes through the mapped pointer.
#define SX_GL_BUFFER_ENTRIES(X)                                                   \
    X(PFNGLBINDBUFFERPROC, glBindBuffer, "glBindBufferARB")                       \
    X(PFNGLBUFFERDATAPROC, glBufferData, "glBufferDataARB")                       \
    X(PFNGLBUFFERSUBDATAPROC, glBufferSubData, "glBufferSubDataARB")              \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers, "glDeleteBuffersARB")              \
    X(PFNGLGENBUFFERSPROC, glGenBuffers, "glGenBuffersARB")                       \
    X(PFNGLGETBUFFERSUBDATAPROC, glGetBufferSubData, "glGetBufferSubDataARB")     \
    X(PFNGLISBUFFERPROC, glIsBuffer, "glIsBufferARB")                             \
    X(PFNGLMAPBUFFERPROC, glMapBuffer, "glMapBufferARB")                          \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer, "glUnmapBufferARB")                    \
    X(PFNGLGETBUFFERPARAMETERIVPROC, glGetBufferParameteriv, "glGetBufferParameterivARB")

#define SX_GL_SHADER_ENTRIES(X)                                                          \
    X(PFNGLATTACHSHADERPROC, glAttachShader, "glAttachObjectARB")                        \
    X(PFNGLCOMPILESHADERPROC, glCompileShader, "glCompileShaderARB")                     \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram, "glCreateProgramObjectARB")               \
    X(PFNGLCREATESHADERPROC, glCreateShader, "glCreateShaderObjectARB")                  \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram, "glDeleteObjectARB")                      \
    X(PFNGLDELETESHADERPROC, glDeleteShader, "glDeleteObjectARB")                        \
    X(PFNGLDETACHSHADERPROC, glDetachShader, "glDetachObjectARB")                        \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray, "glDisableVertexAttribArrayARB") \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray, "glEnableVertexAttribArrayARB")    \
    X(PFNGLGETACTIVEATTRIBPROC, glGetActiveAttrib, "glGetActiveAttribARB")               \
    X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform, "glGetActiveUniformARB")            \
    X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation, "glGetAttribLocationARB")         \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog, "glGetInfoLogARB")                \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv, "glGetObjectParameterivARB")                \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog, "glGetInfoLogARB")                  \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv, "glGetObjectParameterivARB")                  \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation, "glGetUniformLocationARB")      \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram, "glLinkProgramARB")                           \
    X(PFNGLSHADERSOURCEPROC, glShaderSource, "glShaderSourceARB")                        \
    X(PFNGLUNIFORM1IPROC, glUniform1i, "glUniform1iARB")                                 \
    X(PFNGLUNIFORM2IPROC, glUniform2i, "glUniform2iARB")                                 \
    X(PFNGLUNIFORM3IPROC, glUniform3i, "glUniform3iARB")                                 \
    X(PFNGLUNIFORM4IPROC, glUniform4i, "glUniform4iARB")                                 \
    X(PFNGLUNIFORM1IVPROC, glUniform1iv, "glUniform1ivARB")                              \
    X(PFNGLUNIFORM4IVPROC, glUniform4iv, "glUniform4ivARB")                              \
    X(PFNGLUNIFORM2FPROC, glUniform2f, "glUniform2fARB")                                 \
    X(PFNGLUNIFORM2FVPROC, glUniform2fv, "glUniform2fvARB")                              \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv, "glUniform4fvARB")                              \
    X(PFNGLUSEPROGRAMPROC, glUseProgram, "glUseProgramObjectARB")                        \
    X(PFNGLVALIDATEPROGRAMPROC, glValidateProgram, "glValidateProgramARB")               \
    X(PFNGLVERTEXATTRIB1FVPROC, glVertexAttrib1fv, "glVertexAttrib1fvARB")               \
    X(PFNGLVERTEXATTRIB2FVPROC, glVertexAttrib2fv, "glVertexAttrib2fvARB")               \
    X(PFNGLVERTEXATTRIB3FVPROC, glVertexAttrib3fv, "glVertexAttrib3fvARB")               \
    X(PFNGLVERTEXATTRIB4FVPROC, glVertexAttrib4fv, "glVertexAttrib4fvARB")               \
    X(PFNGLVERTEXATTRIB1DVPROC, glVertexAttrib1dv, "glVertexAttrib1dvARB")               \
    X(PFNGLVERTEXATTRIB2DVPROC, glVertexAttrib2dv, "glVertexAttrib2dvARB")               \
    X(PFNGLVERTEXATTRIB3DVPROC, glVertexAttrib3dv, "glVertexAttrib3dvARB")               \
    X(PFNGLVERTEXATTRIB4DVPROC, glVertexAttrib4dv, "glVertexAttrib4dvARB")               \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer, "glVertexAttribPointerARB")

#define SX_GL_SHADER_HANDLE_ENTRIES(X) X(PFNGLGETHANDLEARBPROC, glGetHandleARB, "glGetHandleARB")

#define SX_GL_GEOMETRY_SHADER_ENTRIES(X) \
    X(PFNGLPROGRAMPARAMETERIEXTPROC, glProgramParameteri, "glProgramParameteriEXT")

#define SX_GL_FRAMEBUFFER_ENTRIES(X)                                                               \
    X(PFNGLBINDFRAMEBUFFEREXTPROC, glBindFramebuffer, "glBindFramebufferEXT")                      \
    X(PFNGLBINDRENDERBUFFEREXTPROC, glBindRenderbuffer, "glBindRenderbufferEXT")                   \
    X(PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC, glCheckFramebufferStatus, "glCheckFramebufferStatusEXT") \
    X(PFNGLDELETEFRAMEBUFFERSEXTPROC, glDeleteFramebuffers, "glDeleteFramebuffersEXT")             \
    X(PFNGLDELETERENDERBUFFERSEXTPROC, glDeleteRenderbuffers, "glDeleteRenderbuffersEXT")          \
    X(PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC, glFramebufferRenderbuffer, "glFramebufferRenderbufferEXT") \
    X(PFNGLFRAMEBUFFERTEXTURE2DEXTPROC, glFramebufferTexture2D, "glFramebufferTexture2DEXT")       \
    X(PFNGLGENFRAMEBUFFERSEXTPROC, glGenFramebuffers, "glGenFramebuffersEXT")                      \
    X(PFNGLGENRENDERBUFFERSEXTPROC, glGenRenderbuffers, "glGenRenderbuffersEXT")                   \
    X(PFNGLRENDERBUFFERSTORAGEEXTPROC, glRenderbufferStorage, "glRenderbufferStorageEXT")

#define SX_GL_DRAW_BUFFERS_ENTRIES(X) X(PFNGLDRAWBUFFERSPROC, glDrawBuffers, "glDrawBuffersARB")

#define SX_GL_COLOR_CLAMP_ENTRIES(X) X(PFNGLCLAMPCOLORPROC, glClampColor, "glClampColorARB")

#define SX_GL_ENTRY_FIELD(type, field, other_name) type field;

// Zero until the lazy detection has run on a current OpenGL context.
struct GLSupport {
    int32_t gl_version;    // major * 256 + minor
    int32_t glsl_version;  // major * 256 + minor; 0x100 for the ARB shading language alone
    bool has_gl_1_2;
    bool has_multitexture;
    bool has_texture_cube_map;
    bool has_texture_npot;
    bool has_vertex_buffer_object;
    bool has_pixel_buffer_object;
    bool has_shaders;
    bool has_vertex_texture;
    bool has_geometry_shader;
    bool has_framebuffer_object;
    bool has_color_buffer_float;
    bool has_half_float_pixel;
    bool has_half_float_vertex;
    bool has_texture_float;
    bool has_texture_rg;
    bool has_draw_buffers;
    int32_t max_elements_vertices;
    int32_t max_elements_indices;
    int32_t max_texture_units;
    int32_t max_color_attachments;
    int32_t max_draw_buffers;
    GLuint sampler_textures[kSamplerTextureCount];
    GLuint scratch_buffer;
    uint32_t cache_capacity;
    BufferCacheEntry *grid_cache;
    BufferCacheEntry *index_cache;
    ShaderProgram *sample_programs[kSampleProgramCount];
    ShaderProgram *render_programs[kRenderProgramCount];
    SX_GL_RANGE_ENTRIES(SX_GL_ENTRY_FIELD)
    SX_GL_MULTITEXTURE_ENTRIES(SX_GL_ENTRY_FIELD)
    SX_GL_FOG_SECONDARY_ENTRIES(SX_GL_ENTRY_FIELD)
    SX_GL_BUFFER_ENTRIES(SX_GL_ENTRY_FIELD)
    SX_GL_SHADER_ENTRIES(SX_GL_ENTRY_FIELD)
    SX_GL_SHADER_HANDLE_ENTRIES(SX_GL_ENTRY_FIELD)
    SX_GL_GEOMETRY_SHADER_ENTRIES(SX_GL_ENTRY_FIELD)
    SX_GL_FRAMEBUFFER_ENTRIES(SX_GL_ENTRY_FIELD)
    SX_GL_DRAW_BUFFERS_ENTRIES(SX_GL_ENTRY_FIELD)
    SX_GL_COLOR_CLAMP_ENTRIES(SX_GL_ENTRY_FIELD)
};

#undef SX_GL_ENTRY_FIELD

// Clears the record and fills it from the OpenGL context current on this thread. Without a
// usable context (none current, no version or extension string, a version that does not read
// as "major.minor") the record stays all zero: undetected, every capability off.
void gl_support_load(GLSupport *support);

// Runs the detection unless it already ran; true when OpenGL is there to use.
bool gl_support_ensure(GLSupport *support);

// Deletes the OpenGL objects held in the record and clears it, so that the next use detects
// again. A record that was never detected is cleared without any OpenGL call.
void gl_support_release(GLSupport *support);

// Address of an OpenGL function by name through the process's EGL or GLX lookup; null when
// neither lookup exists or the name is unknown.
void *gl_lookup_function(const char *name);

// Whether name occurs anywhere in the extension string (a plain substring test).
bool gl_extension_advertised(const char *extensions, const char *name);
