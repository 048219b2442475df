/*
 * Detects what the current OpenGL context offers and records it in a GLSupport. Loading parses the
 * version, then combines version and extension tests with run-time lookup of entry points, and a
 * capability that needs functions is switched on only if its whole group was found. A nonzero
 * gl_version marks the record as detected, which is what ensure and release test. Release deletes
 * the owned objects through the recorded entry points and then zeroes the record, so it needs the
 * same context current.
 */
#include "sx_gl_support.h"

#include "sx_buffer_cache.h"
#include "sx_shader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

using ProcLookup = void *(*)(const char *name);

// The lookups the host's process offers: EGL's for headless and EGL hosts, GLX's under X.
struct ProcLookups {
    ProcLookup egl;
    ProcLookup glx;
};

const ProcLookups &proc_lookups()
{
    // Resolved once, on first use, among the libraries already loaded in the process; a lookup
    // that is not there stays null for the rest of the run.
    static const ProcLookups lookups = {
        reinterpret_cast<ProcLookup>(dlsym(RTLD_DEFAULT, "eglGetProcAddress")),
        reinterpret_cast<ProcLookup>(dlsym(RTLD_DEFAULT, "glXGetProcAddressARB")),
    };
    return lookups;
}

// Version as major * 256 + minor from a string starting "major.minor"; 0 when it does not.
int32_t parse_version(const GLubyte *text)
{
    int major = 0, minor = 0;
    if (!text || std::sscanf(reinterpret_cast<const char *>(text), "%d.%d", &major, &minor) != 2)
        return 0;
    // Keeping minor within one byte stops it from carrying into major, so encoded versions sort
    // correctly.
    if (major < 1 || major > 0x7FFF || minor < 0 || minor > 0xFF)
        return 0;
    // "4.6.0" gives 4 * 256 + 6 = 1030, which is 0x406, and compares directly with constants such
    // as 0x201.
    return major * 256 + minor;
}

GLint integer_state(GLenum name)
{
    // OpenGL writes nothing when it rejects a name, so an unsupported query reads as 0.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

// Looks up one group of entry points, under the core names or the other ones. True when every
// entry was found; a group with a missing entry is treated as absent by the caller, so no part
// of the library can call through a null entry.
#define SX_GL_LOOKUP_ENTRY(type, field, other_name) \
    support->field = reinterpret_cast<type>(gl_lookup_function(core ? #field : other_name)); \
    complete = complete && support->field;
#define SX_GL_CLEAR_ENTRY(type, field, other_name) support->field = nullptr;
// Expands to a lambda called on the spot, so a lookup can stand inside a condition and is skipped
// when the test before it fails. One missing entry clears the whole group.
#define SX_GL_LOOKUP_GROUP(group, use_core)                          \
    [&] {                                                            \
        bool core = (use_core), complete = true;                     \
        group(SX_GL_LOOKUP_ENTRY);                                   \
        if (!complete) {                                             \
            group(SX_GL_CLEAR_ENTRY);                                \
        }                                                            \
        return complete;                                             \
    }()

// The order matters: later tests read fields set earlier, and the helpers called on the way see
// only what has been filled in so far. The record must arrive zeroed, since skipped branches leave
// their fields alone.
void detect(GLSupport *support, const char *extensions, int32_t version)
{
    auto advertised = [extensions](const char *name) { return gl_extension_advertised(extensions, name); };
    const bool v1_2 = version >= 0x102, v1_3 = version >= 0x103, v1_4 = version >= 0x104;
    const bool v1_5 = version >= 0x105, v2_0 = version >= 0x200, v2_1 = version >= 0x201;
    const bool v3_0 = version >= 0x300;

    support->gl_version = version;
    support->has_gl_1_2 = v1_2;
    support->has_texture_cube_map = v1_3 || advertised("GL_ARB_texture_cube_map");
    support->has_texture_npot = v2_0 || advertised("GL_ARB_texture_non_power_of_two");
    if (v1_2) {
        SX_GL_LOOKUP_GROUP(SX_GL_RANGE_ENTRIES, true);
        support->max_elements_vertices = integer_state(GL_MAX_ELEMENTS_VERTICES);
        support->max_elements_indices = integer_state(GL_MAX_ELEMENTS_INDICES);
    }
    // The version test also picks the names: from 1.3 on glActiveTexture is looked up, below that
    // glActiveTextureARB, and either address lands in the same field.
    support->has_multitexture = (v1_3 || advertised("GL_ARB_multitexture")) &&
                                SX_GL_LOOKUP_GROUP(SX_GL_MULTITEXTURE_ENTRIES, v1_3);
    support->max_texture_units = support->has_multitexture ? integer_state(GL_MAX_TEXTURE_UNITS) : 1;
    if (v1_4)
        SX_GL_LOOKUP_GROUP(SX_GL_FOG_SECONDARY_ENTRIES, true);
    support->has_vertex_buffer_object = (v1_5 || advertised("GL_ARB_vertex_buffer_object")) &&
                                        SX_GL_LOOKUP_GROUP(SX_GL_BUFFER_ENTRIES, v1_5);
    support->has_pixel_buffer_object = v2_1 || advertised("GL_ARB_pixel_buffer_object");
    // glGenBuffers is known to be non-null only once the buffer group is complete.
    if (support->has_vertex_buffer_object)
        support->glGenBuffers(1, &support->scratch_buffer);
    // Needs max_texture_units from above; a context with fewer than 4 units gets no shaders. Below
    // 2.0 the ARB names are used and glGetHandleARB must be found as well.
    support->has_shaders = support->max_texture_units >= 4 && (v2_0 || advertised("GL_ARB_shading_language_100")) &&
                           SX_GL_LOOKUP_GROUP(SX_GL_SHADER_ENTRIES, v2_0) &&
                           (v2_0 || SX_GL_LOOKUP_GROUP(SX_GL_SHADER_HANDLE_ENTRIES, false));
    if (support->has_shaders) {
        support->glsl_version = v2_0 ? parse_version(glGetString(GL_SHADING_LANGUAGE_VERSION)) : 0x100;
        support->has_vertex_texture = integer_state(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS) > 0;
        support->has_geometry_shader = advertised("GL_EXT_geometry_shader4") &&
                                       SX_GL_LOOKUP_GROUP(SX_GL_GEOMETRY_SHADER_ENTRIES, false);
        // Runs once the shader entry points, GLSL version and geometry shader flag are in place;
        // the framebuffer, float and draw-buffer fields below are still zero at this point.
        shader_programs_build(support);
    }
    support->has_framebuffer_object =
        advertised("GL_EXT_framebuffer_object") && SX_GL_LOOKUP_GROUP(SX_GL_FRAMEBUFFER_ENTRIES, false);
    if (support->has_framebuffer_object)
        support->max_color_attachments = integer_state(GL_MAX_COLOR_ATTACHMENTS_EXT);
    support->has_color_buffer_float = (v3_0 || advertised("GL_ARB_color_buffer_float")) &&
                                      SX_GL_LOOKUP_GROUP(SX_GL_COLOR_CLAMP_ENTRIES, v3_0);
    support->has_half_float_pixel = v3_0 || advertised("GL_ARB_half_float_pixel");
    support->has_half_float_vertex = v3_0 || advertised("GL_ARB_half_float_vertex");
    support->has_texture_float = v3_0 || advertised("GL_ARB_texture_float");
    support->has_texture_rg = v3_0 || advertised("GL_ARB_texture_rg");
    support->has_draw_buffers = (v2_0 || advertised("GL_ARB_draw_buffers")) &&
                                SX_GL_LOOKUP_GROUP(SX_GL_DRAW_BUFFERS_ENTRIES, v2_0);
    // Without the extension a context still has its single draw buffer.
    support->max_draw_buffers = support->has_draw_buffers ? integer_state(GL_MAX_DRAW_BUFFERS) : 1;
}

#undef SX_GL_LOOKUP_GROUP
#undef SX_GL_CLEAR_ENTRY
#undef SX_GL_LOOKUP_ENTRY

} // namespace

void *gl_lookup_function(const char *name)
{
    const ProcLookups &lookups = proc_lookups();
    // GLX is asked only when EGL is absent or returns null for the name.
    void *function = lookups.egl ? lookups.egl(name) : nullptr;
    if (!function && lookups.glx)
        function = lookups.glx(name);
    return function;
}

bool gl_extension_advertised(const char *extensions, const char *name)
{
    // A name that is a prefix of a longer advertised name also matches.
    return extensions && std::strstr(extensions, name) != nullptr;
}

void gl_support_load(GLSupport *support)
{
    // Without a current context the OpenGL library answers null here instead of failing.
    const GLubyte *extensions = glGetString(GL_EXTENSIONS);
    *support = GLSupport{};
    int32_t version = parse_version(glGetString(GL_VERSION));
    if (!extensions || !version)
        return;
    detect(support, reinterpret_cast<const char *>(extensions), version);
}

bool gl_support_ensure(GLSupport *support)
{
    // A failed detection leaves gl_version at 0, so each later call tries again until a usable
    // context is current.
    if (!support->gl_version)
        gl_support_load(support);
    return support->gl_version != 0;
}

void gl_support_release(GLSupport *support)
{
    // Clearing the record comes last because the deletions below read their object names and
    // function pointers from it.
    if (support->gl_version) {
        for (GLuint &texture : support->sampler_textures)
            if (texture)
                glDeleteTextures(1, &texture);
        shader_programs_release(support);
        buffer_cache_release(support);
        if (support->scratch_buffer)
            support->glDeleteBuffers(1, &support->scratch_buffer);
    }
    *support = GLSupport{};
}
