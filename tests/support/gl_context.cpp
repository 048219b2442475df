/*
 * Sets up a windowless EGL context and captures, compares, disturbs and resets OpenGL state under
 * it. One table of query names drives the snapshot: take() fills values[i] from name i, and
 * comparison and printing walk the same order. Everything except comparing and printing snapshots
 * needs the context to be current. disturb_gl_state() and reset_gl_state() work as a pair through
 * a shared texture name.
 */
#include "support/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glext.h>

#include <ostream>

namespace {

constexpr GLenum kSnapshotNames[] = {
    GL_TEXTURE_BINDING_1D,     GL_TEXTURE_BINDING_2D,   GL_TEXTURE_BINDING_3D, GL_TEXTURE_BINDING_CUBE_MAP,
    GL_ARRAY_BUFFER_BINDING,   GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER_BINDING,
    GL_UNPACK_ALIGNMENT,       GL_UNPACK_ROW_LENGTH,    GL_UNPACK_SKIP_ROWS,   GL_PACK_ALIGNMENT,
    GL_PACK_ROW_LENGTH,        GL_PACK_SKIP_PIXELS,     GL_ACTIVE_TEXTURE,
};
// Names and values pair up by index, so a new name needs a larger values array in the header or
// the build stops here.
static_assert(sizeof kSnapshotNames / sizeof kSnapshotNames[0] == sizeof(GLStateSnapshot::values) / sizeof(GLint));

GLuint disturbance_texture = 0;

} // namespace

HeadlessGL::HeadlessGL()
{
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_display) {
        failure_ = "no eglGetPlatformDisplayEXT";
        return;
    }
    EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        failure_ = "no surfaceless EGL display";
        return;
    }
    // Stored as soon as the display is initialized, so the destructor also cleans up after a later
    // step fails; context_ then may still be null.
    display_ = display;
    // Must precede eglCreateContext, since EGL otherwise creates an OpenGL ES context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        failure_ = "no desktop OpenGL through EGL";
        return;
    }
    // No version asked for: Mesa then gives its newest compatibility profile, or the version a
    // test process emulates.
    const EGLint attributes[] = {EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        failure_ = "eglCreateContext failed";
        return;
    }
    context_ = context;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
        failure_ = "eglMakeCurrent failed";
}

HeadlessGL::~HeadlessGL()
{
    if (!display_)
        return;
    // Released first, because EGL puts off destroying a context for as long as it is current.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_)
        eglDestroyContext(display_, context_);
}

void *HeadlessGL::function(const char *name) { return reinterpret_cast<void *>(eglGetProcAddress(name)); }

GLStateSnapshot GLStateSnapshot::take()
{
    GLStateSnapshot snapshot{};
    for (size_t i = 0; i < sizeof kSnapshotNames / sizeof kSnapshotNames[0]; ++i)
        glGetIntegerv(kSnapshotNames[i], &snapshot.values[i]);
    return snapshot;
}

bool GLStateSnapshot::operator==(const GLStateSnapshot &other) const
{
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i)
        if (values[i] != other.values[i])
            return false;
    return true;
}

void PrintTo(const GLStateSnapshot &snapshot, std::ostream *out)
{
    // The name prints in hex and its value in decimal: an unpack alignment of 8 comes out as
    // "0xcf5=8".
    for (size_t i = 0; i < sizeof snapshot.values / sizeof snapshot.values[0]; ++i)
        *out << std::hex << "0x" << kSnapshotNames[i] << std::dec << "=" << snapshot.values[i] << " ";
}

void disturb_gl_state()
{
    glGenTextures(1, &disturbance_texture);
    glBindTexture(GL_TEXTURE_2D, disturbance_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    // With alignment 8, a row of 3 RGBA byte pixels takes 12 bytes padded to 16, so skipping 2
    // rows starts reading 32 bytes in.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 3);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_PACK_ROW_LENGTH, 5);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 1);
}

// Goes back to OpenGL's initial values, not to those in force before the disturbance. Without a
// disturbance the texture name is 0, which glDeleteTextures ignores.
void reset_gl_state()
{
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &disturbance_texture);
    disturbance_texture = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
}
