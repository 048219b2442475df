/*
 * Holds the GLSL texts and turns them into linked programs whose variants are picked by #define
 * lines put in front of the shared source. shader_programs_build drives the whole set: for each
 * variant, build_program takes a record from the object pool and shader_program_build compiles,
 * links and indexes it. A failure on the way leaves the record with program 0, and build_program
 * then gives it back to the pool and yields null. The GL calls go through the function pointers in
 * GLSupport, so these must be loaded and a context must be current. The name tables hold location
 * + 1, which leaves 0 to mean a missing name.
 */
#include "sx_shader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sx_common.h"
#include "sx_memory.h"

// The texture matrix acts on coordinate set 0 here, so the fragment stage receives coordinates
// that are already transformed.
const char *const kSamplingVertexShader = R"(
void main()
{
    gl_TexCoord[0] = gl_TextureMatrix[0] * gl_MultiTexCoord0;
    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;
}
)";

// One define selects both the sampler type and the output expression. With none of the tested
// names defined, the interpolated coordinate itself becomes the colour. PACKED moves a unit vector
// from [-1, 1] to [0, 1]: (0, 0, 2) normalizes to (0, 0, 1) and is written as (0.5, 0.5, 1).
const char *const kSamplingFragmentShader = R"(
#if defined(TEXTURE1D)
uniform sampler1D tex;
#elif defined(TEXTURE2D)
uniform sampler2D tex;
#elif defined(TEXTURE3D)
uniform sampler3D tex;
#elif defined(TEXTURECUBE)
uniform samplerCube tex;
#endif

void main()
{
#if defined(TEXTURE1D)
    gl_FragColor = texture1D(tex, gl_TexCoord[0].s);
#elif defined(TEXTURE2D)
    gl_FragColor = texture2D(tex, gl_TexCoord[0].st);
#elif defined(TEXTURE3D)
    gl_FragColor = texture3D(tex, gl_TexCoord[0].stp);
#elif defined(TEXTURECUBE)
    gl_FragColor = textureCube(tex, gl_TexCoord[0].stp);
#elif defined(NORMALIZED)
    gl_FragColor = vec4(normalize(gl_TexCoord[0].xyz), 1.0);
#elif defined(PACKED)
    gl_FragColor = vec4(0.5 * normalize(gl_TexCoord[0].xyz) + 0.5, 1.0);
#else
    gl_FragColor = gl_TexCoord[0];
#endif
}
)";

// The grid coordinate c comes as the vertex (vertex-texture fetch) or as texture coordinate 0
// (positions in generic attribute 0). Coordinate sets 0 to 2 carry two image coordinates each.
const char *const kDrawingVertexShader = R"(
uniform vec4 texScale[4];
uniform vec4 texBias[4];
#if defined(TEXTURE) && !defined(GSHADER)
uniform sampler2D geometryImage;
#endif
#ifndef GSHADER
varying vec3 ecPosition;
#endif

void main()
{
#ifdef TEXTURE
    vec4 c = gl_Vertex.xyxy;
#else
    vec4 c = gl_MultiTexCoord0.stst;
#endif
    gl_TexCoord[0] = c * texScale[0] + texBias[0];
    gl_TexCoord[1] = c * texScale[1] + texBias[1];
    gl_TexCoord[2] = c * texScale[2] + texBias[2];
#ifdef GSHADER
#ifdef TEXTURE
    gl_Position = gl_Vertex * texScale[3] + texBias[3];
#else
    gl_Position = gl_Vertex;
#endif
#else
#ifdef TEXTURE
    vec4 v = texture2DLod(geometryImage, c.st * texScale[3].xy + texBias[3].xy, 0.0);
#else
    vec4 v = gl_Vertex;
#endif
    gl_Position = gl_ModelViewProjectionMatrix * v;
    vec4 eye = gl_ModelViewMatrix * v;
    ecPosition = eye.xyz / eye.w;
#endif
}
)";

// One quad per input primitive, split along its shorter diagonal.
const char *const kDrawingGeometryShader = R"(#extension GL_EXT_geometry_shader4 : require
#ifdef TEXTURE
uniform sampler2D geometryImage;
uniform vec4 offset[4];
uniform vec2 sign[4];
#endif
varying out vec3 ecPosition;

vec4 corner[4];

void emitCorner(int m)
{
#ifdef TEXTURE
    vec4 s = sign[m].xyxy;
    gl_TexCoord[0] = gl_TexCoordIn[0][0] + s * offset[0];
    gl_TexCoord[1] = gl_TexCoordIn[0][1] + s * offset[1];
    gl_TexCoord[2] = gl_TexCoordIn[0][2] + s * offset[2];
#else
    gl_TexCoord[0] = gl_TexCoordIn[m][0];
    gl_TexCoord[1] = gl_TexCoordIn[m][1];
    gl_TexCoord[2] = gl_TexCoordIn[m][2];
#endif
    gl_Position = gl_ModelViewProjectionMatrix * corner[m];
    vec4 eye = gl_ModelViewMatrix * corner[m];
    ecPosition = eye.xyz / eye.w;
    EmitVertex();
}

void main()
{
    for (int k = 0; k < 4; ++k) {
#ifdef TEXTURE
        corner[k] = texture2DLod(geometryImage, gl_PositionIn[0].st + sign[k] * offset[3].xy, 0.0);
#else
        corner[k] = gl_PositionIn[k];
#endif
    }
    vec3 e = corner[2].xyz - corner[0].xyz;
    vec3 f = corner[3].xyz - corner[1].xyz;
    if (dot(e, e) > dot(f, f)) {
        emitCorner(0);
        emitCorner(1);
        emitCorner(3);
        emitCorner(2);
    } else {
        emitCorner(3);
        emitCorner(0);
        emitCorner(2);
        emitCorner(1);
    }
    EndPrimitive();
}
)";

// enabledAttribsSBTS: x normal image bound (lighting on), y colour image bound, z normals packed
// into [0, 1], w two-sided lighting.
const char *const kDrawingFragmentShader = R"(
uniform sampler2D normalImage;
uniform sampler2D colorImage;
uniform sampler2D textureImage[4];
uniform ivec4 enabledAttribsSBTS;
uniform ivec4 enabledTextures;
uniform vec4 baseColor;
varying vec3 ecPosition;

void main()
{
    vec4 color = baseColor;
    if (enabledAttribsSBTS.y != 0)
        color = texture2D(colorImage, gl_TexCoord[0].pq);
    if (enabledAttribsSBTS.x != 0) {
        vec3 N = texture2D(normalImage, gl_TexCoord[0].st).rgb;
        vec3 L = gl_LightSource[0].position.xyz;
        if (gl_LightSource[0].position.w != 0.0)
            L -= ecPosition;
        L = normalize(L);
        if (enabledAttribsSBTS.z != 0)
            N = 2.0 * N - vec3(1.0);
        N = normalize(gl_NormalMatrix * N);
        vec4 diffuse;
        vec4 specular;
        float shininess;
        if (gl_FrontFacing) {
            color = gl_FrontLightModelProduct.sceneColor + gl_FrontLightProduct[0].ambient + gl_FrontMaterial.emission;
            diffuse = gl_FrontLightProduct[0].diffuse;
            specular = gl_FrontLightProduct[0].specular;
            shininess = gl_FrontMaterial.shininess;
        } else {
            color = gl_BackLightModelProduct.sceneColor + gl_BackLightProduct[0].ambient + gl_BackMaterial.emission;
            diffuse = gl_BackLightProduct[0].diffuse;
            specular = gl_BackLightProduct[0].specular;
            shininess = gl_BackMaterial.shininess;
            if (enabledAttribsSBTS.w != 0)
                N = -N;
        }
        float d = max(dot(N, L), 0.0);
        color += d * diffuse;
        if (d > 0.0)
            color += pow(max(dot(N, normalize(L - normalize(ecPosition))), 0.0), shininess) * specular;
    }
    if (enabledTextures.x != 0)
        color *= texture2D(textureImage[0], gl_TexCoord[1].st);
    if (enabledTextures.y != 0)
        color *= texture2D(textureImage[1], gl_TexCoord[1].pq);
    if (enabledTextures.z != 0)
        color *= texture2D(textureImage[2], gl_TexCoord[2].st);
    if (enabledTextures.w != 0)
        color *= texture2D(textureImage[3], gl_TexCoord[2].pq);
    gl_FragColor = color;
}
)";

namespace {

constexpr uint32_t kNameCapacity = 32;  // names of at most 31 characters
constexpr uint32_t kTableBuckets = 32;
// Room for one define line with its terminator. "#define TEXTURECUBE 1 " and its newline take 23
// characters, well within it.
constexpr size_t kDefineLineCapacity = 64;

// The debug library shows why a stage or a program failed.
void print_info_log(const GLSupport *support, GLuint object, bool is_program, [[maybe_unused]] const char *format)
{
    // Outside debug builds the log is not even queried, so a failure shows only as a missing
    // program.
    if (!SX_DEBUG_BUILD)
        return;
    GLint length = 0;
    (is_program ? support->glGetProgramiv : support->glGetShaderiv)(object, GL_INFO_LOG_LENGTH, &length);
    // The length GL reports includes the terminator, so 1 stands for an empty log.
    if (length <= 1)
        return;
    auto *log = static_cast<char *>(heap_malloc(static_cast<size_t>(length)));
    if (!log)
        return;
    (is_program ? support->glGetProgramInfoLog : support->glGetShaderInfoLog)(object, length, nullptr, log);
    SX_DEBUG_PRINT(format, log);
    heap_free(log);
}

// Zeroing each handle after its deletion lets this run again on the same record, and lets it run
// on one where only some stages were created.
void delete_shaders(ShaderProgram *record, const GLSupport *support)
{
    for (GLuint *shader : {&record->vertex_shader, &record->geometry_shader, &record->fragment_shader}) {
        if (*shader)
            support->glDeleteShader(*shader);
        *shader = 0;
    }
}

// The "#define NAME 1 " lines of all defines, or null when memory ran out.
char *define_block(int count, const char *const *defines)
{
    // Every define gets a full line of 64 bytes, plus one byte for the terminator: two defines
    // reserve 129 bytes.
    size_t capacity = kDefineLineCapacity * static_cast<size_t>(count) + 1;
    auto *block = static_cast<char *>(heap_malloc(capacity));
    if (!block)
        return nullptr;
    size_t length = 0;
    block[0] = '\0';
    for (int i = 0; i < count; ++i) {
        // Each line starts on the terminator of the line before. GSHADER gives 19 characters, so a
        // second define is written from offset 19.
        int written = std::snprintf(block + length, kDefineLineCapacity, "#define %s 1 \n", defines[i]);
        // snprintf returns the length it wanted, not the length it stored. Capping it at 63 keeps
        // the offset on the real terminator when a line was cut, and a negative result adds
        // nothing.
        length += written < 0 ? 0 : std::min(static_cast<size_t>(written), kDefineLineCapacity - 1);
    }
    return block;
}

// Compiles one stage into *shader; false when it did not compile.
bool compile_stage(const GLSupport *support, GLenum type, const char *block, const char *text, GLuint *shader)
{
    *shader = support->glCreateShader(type);
    // With no shader object there is no log to read; the caller sees the 0 handle and skips the
    // printing.
    if (!*shader)
        return false;
    // GL joins the strings in order, so the defines come before the first #if that tests them.
    // They are preprocessor lines only, which lets the #extension line of the geometry text follow
    // them. Without defines the text is passed alone.
    const GLchar *sources[2] = {block ? block : text, text};
    support->glShaderSource(*shader, block ? 2 : 1, sources, nullptr);
    support->glCompileShader(*shader);
    // Starting from 0 makes a query that writes nothing count as a failed compile.
    GLint status = 0;
    support->glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
    return status != 0;
}

// Enters every active variable not named "gl_..." with its location + 1; an array goes in once,
// under its name without the index. False when a table could not be made.
bool fill_table(HashTable *table, GLuint program, const GLSupport *support, GLenum count_name, GLenum length_name,
                PFNGLGETACTIVEATTRIBPROC active, PFNGLGETATTRIBLOCATIONPROC location)
{
    // The table is set up before the early returns below, so a program without active variables
    // still ends with a valid, empty table.
    if (!hashtable_init_texts(table, kTableBuckets, 0.0f, kNameCapacity))
        return false;
    GLint count = 0, max_length = 0;
    support->glGetProgramiv(program, count_name, &count);
    if (count <= 0)
        return true;
    support->glGetProgramiv(program, length_name, &max_length);
    if (max_length <= 0)
        return true;
    // One byte more than the longest reported name, so that the terminator set by hand after each
    // query stays inside the buffer.
    auto *name = static_cast<char *>(heap_malloc(static_cast<size_t>(max_length) + 1));
    if (!name)
        return false;
    bool complete = true;
    for (GLint i = 0; i < count && complete; ++i) {
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        name[0] = '\0';
        // The caller passes either the attribute or the uniform pair of GL functions. Their
        // signatures match, so one loop serves both tables.
        active(program, static_cast<GLuint>(i), max_length, &length, &size, &type, name);
        // Ends the text at the buffer limit whatever the query wrote, since the string functions
        // below depend on it.
        name[max_length] = '\0';
        // Built-ins such as gl_Vertex have no location that could be queried, so they stay out of
        // the table.
        if (std::strncmp(name, "gl_", 3) == 0)
            continue;
        // GL may report an array as "texScale[0]"; cutting at the bracket stores it as "texScale",
        // the name callers look up.
        if (char *bracket = std::strchr(name, '['))
            *bracket = '\0';
        // A name too long for the table is left out without failing the build. Looking up such a
        // uniform later gives -1.
        if (std::strlen(name) >= kNameCapacity)
            continue;
        // Asked after the index was cut off: for an array, the base name gives the location of
        // element 0.
        GLint where = location(program, name);
        // Location 0 is valid, so it is stored as 1 to differ from "not found". A name already
        // present keeps its first entry. A failed insert clears complete, which ends the loop and
        // makes the caller drop the program.
        complete = hashtable_find(table, name) || hashtable_insert(table, name, static_cast<uintptr_t>(where + 1));
    }
    heap_free(name);
    return complete;
}

} // namespace

void shader_program_build(ShaderProgram *record, const GLSupport *support, const char *vertex_text,
                          const char *geometry_text, const char *fragment_text, GLint geometry_input,
                          GLint geometry_output, GLint geometry_vertices, int define_count,
                          const char *const *defines)
{
    // Reads the handles already in the record, so these must be 0 or name live objects; an
    // uninitialized record must not be passed in.
    shader_program_delete(record, support);
    char *block = nullptr;
    // When memory runs out here, program is still 0 from the delete above, which is how callers
    // recognize the failure.
    if (define_count > 0 && !(block = define_block(define_count, defines)))
        return;
    struct Stage {
        const char *text;
        GLenum type;
        GLuint *shader;
    };
    // Each row ties a text to the record field that receives its shader. Without driver support
    // the geometry text becomes null, and the program is then built from the other stages.
    const Stage stages[] = {
        {vertex_text, GL_VERTEX_SHADER, &record->vertex_shader},
        {support->has_geometry_shader ? geometry_text : nullptr, GL_GEOMETRY_SHADER_EXT, &record->geometry_shader},
        {fragment_text, GL_FRAGMENT_SHADER, &record->fragment_shader},
    };
    GLuint failed = 0;
    bool compiled = true;
    for (const Stage &stage : stages) {
        // The loop goes on after a failure, so every stage given is tried. If several fail, failed
        // keeps the last one that has a shader object, and only its log is printed.
        if (stage.text && !compile_stage(support, stage.type, block, stage.text, stage.shader)) {
            compiled = false;
            if (*stage.shader)
                failed = *stage.shader;
        }
    }
    // glShaderSource copied the text, so the block can go as soon as the last stage is compiled,
    // on success and failure alike.
    heap_free(block);
    if (!compiled) {
        // The log belongs to the shader object and must be read before delete_shaders removes it.
        if (failed)
            print_info_log(support, failed, false, "Sarnix could not compile shader:\n%s\n");
        delete_shaders(record, support);
        return;
    }

    record->program = support->glCreateProgram();
    GLint linked = 0;
    if (record->program) {
        if (record->vertex_shader)
            support->glAttachShader(record->program, record->vertex_shader);
        if (record->geometry_shader) {
            support->glAttachShader(record->program, record->geometry_shader);
            // Geometry parameters take effect at the next link, so they have to be set before
            // glLinkProgram.
            support->glProgramParameteri(record->program, GL_GEOMETRY_INPUT_TYPE_EXT, geometry_input);
            support->glProgramParameteri(record->program, GL_GEOMETRY_OUTPUT_TYPE_EXT, geometry_output);
            support->glProgramParameteri(record->program, GL_GEOMETRY_VERTICES_OUT_EXT, geometry_vertices);
        }
        if (record->fragment_shader)
            support->glAttachShader(record->program, record->fragment_shader);
        support->glLinkProgram(record->program);
        support->glGetProgramiv(record->program, GL_LINK_STATUS, &linked);
    }
    // linked also stays 0 when glCreateProgram gave no object, so both failures share this path;
    // only an existing program has a log to print.
    if (!linked) {
        if (record->program)
            print_info_log(support, record->program, true, "Sarnix could not link shader program:\n%s\n");
        shader_program_delete(record, support);
        return;
    }

    // A program without complete tables is not kept: if either fill fails, the delete removes the
    // program, its shaders and both tables.
    if (!fill_table(&record->attributes, record->program, support, GL_ACTIVE_ATTRIBUTES,
                    GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, support->glGetActiveAttrib, support->glGetAttribLocation) ||
        !fill_table(&record->uniforms, record->program, support, GL_ACTIVE_UNIFORMS, GL_ACTIVE_UNIFORM_MAX_LENGTH,
                    support->glGetActiveUniform, support->glGetUniformLocation))
        shader_program_delete(record, support);
}

void shader_program_delete(ShaderProgram *record, const GLSupport *support)
{
    // Handles are tested and zeroed, so this also serves records that are empty or only partly
    // built.
    if (record->program) {
        support->glDeleteProgram(record->program);
        record->program = 0;
    }
    delete_shaders(record, support);
    hashtable_destroy(&record->attributes, 0);
    hashtable_destroy(&record->uniforms, 0);
}

GLint shader_program_uniform_location(const ShaderProgram *record, const char *name)
{
    // A missing name is found as 0 and so becomes -1, a location that glUniform calls silently
    // ignore.
    return static_cast<GLint>(hashtable_find(&record->uniforms, name)) - 1;
}

namespace {

// Builds into a fresh record of the pool; null when the program could not be built.
ShaderProgram *build_program(const GLSupport *support, const char *vertex_text, const char *geometry_text,
                             const char *fragment_text, GLint geometry_input, int define_count,
                             const char *const *defines)
{
    // The record is allocated as a single pool block, so a ShaderProgram that outgrows the largest
    // block size must stop the compilation.
    static_assert(sizeof(ShaderProgram) <= kPoolMaxBlockSize);
    auto *record = pool_new<ShaderProgram>(object_pool);
    if (!record)
        return nullptr;
    shader_program_build(record, support, vertex_text, geometry_text, fragment_text, geometry_input,
                         GL_TRIANGLE_STRIP, 4, define_count, defines);
    // The failed build has already deleted its GL objects and tables, so only the memory of the
    // record is left to return.
    if (!record->program) {
        pool_delete(object_pool, record);
        return nullptr;
    }
    return record;
}

} // namespace

void shader_programs_build(GLSupport *support)
{
    // The records come from the object pool, which a detection outside any context may precede.
    if (!pools_create())
        return;
    // The order must match enum SampleProgram, because the index of a define is also the slot of
    // its program. DEFAULT is tested nowhere in the shader and so selects the final #else branch.
    static const char *const kSampleDefines[kSampleProgramCount] = {
        "DEFAULT", "TEXTURE1D", "TEXTURE2D", "TEXTURE3D", "TEXTURECUBE", "NORMALIZED", "PACKED",
    };
    for (int i = 0; i < kSampleProgramCount; ++i)
        support->sample_programs[i] = build_program(support, kSamplingVertexShader, nullptr, kSamplingFragmentShader,
                                                    0, 1, &kSampleDefines[i]);

    // GSHADER must stay first: the geometry variant without vertex texture passes a count of 1 and
    // so uses only that entry.
    static const char *const kGeometryTextureDefines[] = {"GSHADER", "TEXTURE"};
    static const char *const kTextureDefine[] = {"TEXTURE"};
    for (int f = 0; f < kRenderProgramCount; ++f) {
        const bool vertex_texture = f & kRenderProgramVertexTexture;
        const bool geometry = f & kRenderProgramGeometryShader;
        // The slot is skipped, not cleared, so it keeps the value it had before the call.
        if ((vertex_texture && !support->has_vertex_texture) || (geometry && !support->has_geometry_shader))
            continue;
        const char *const *defines = geometry ? kGeometryTextureDefines : kTextureDefine;
        // For f = 0 to 3 this gives no define, TEXTURE, GSHADER, and GSHADER with TEXTURE.
        const int define_count = geometry ? (vertex_texture ? 2 : 1) : (vertex_texture ? 1 : 0);
        // With vertex texture, one point per quad is enough, since the geometry shader fetches the
        // four corners itself. Otherwise each primitive must bring four vertices, as lines with
        // adjacency do. Variants without a geometry stage ignore the value.
        const GLint input = vertex_texture ? GL_POINTS : GL_LINES_ADJACENCY_EXT;
        support->render_programs[f] = build_program(support, kDrawingVertexShader,
                                                    geometry ? kDrawingGeometryShader : nullptr,
                                                    kDrawingFragmentShader, input, define_count, defines);
    }
}

void shader_programs_release(GLSupport *support)
{
    // Takes the slot by reference so that it can be set to null; a second release then finds
    // nothing to do. The GL objects go first, while the record still holds their handles.
    auto release = [support](ShaderProgram *&record) {
        if (!record)
            return;
        shader_program_delete(record, support);
        pool_delete(object_pool, record);
        record = nullptr;
    };
    for (ShaderProgram *&record : support->sample_programs)
        release(record);
    for (ShaderProgram *&record : support->render_programs)
        release(record);
}
