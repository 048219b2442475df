/*
 * Sets up OpenGL rendering without a window and hands the finished picture back as pixels. The
 * constructor goes through a fixed chain in which each step needs the one before: load libEGL,
 * look up its functions, open a display, make a context current, look up the OpenGL functions, and
 * build a framebuffer from a colour and a depth renderbuffer. Callers then draw through the
 * function table, and read_rgb copies out what the bound framebuffer holds. Drawing, reading and
 * destruction all rely on this context being current on the calling thread.
 */
#include "offscreen_gl.h"

#include <dlfcn.h>

#include <algorithm>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include "mesh_data.h"

namespace {

// Filled in and used only while the constructor runs; the destructor looks up the few functions it
// needs again.
struct EGLFunctions {
    PFNEGLGETPROCADDRESSPROC GetProcAddress;
    PFNEGLGETPLATFORMDISPLAYEXTPROC GetPlatformDisplay;
    PFNEGLINITIALIZEPROC Initialize;
    PFNEGLTERMINATEPROC Terminate;
    PFNEGLBINDAPIPROC BindAPI;
    PFNEGLCREATECONTEXTPROC CreateContext;
    PFNEGLDESTROYCONTEXTPROC DestroyContext;
    PFNEGLMAKECURRENTPROC MakeCurrent;
};

// Takes the function type from the entry it fills, so the compiler cannot notice a name that does
// not belong to the entry. A lookup that finds nothing leaves the entry null.
template <typename T>
void look_up(T &entry, PFNEGLGETPROCADDRESSPROC lookup, const char *name)
{
    entry = reinterpret_cast<T>(lookup(name));
}

}  // namespace

OffscreenGL::OffscreenGL(int width, int height, const std::string &purpose, const std::string &advice)
    : width_(width), height_(height)
{
    auto unavailable = [&](const std::string &why) {
        throw ToolError{exit_no_opengl,
                        purpose + " needs OpenGL, which is unavailable here: " + why + (advice.empty() ? "" : "; " + advice)};
    };
    // Global, so that the library finds EGL's lookup of OpenGL functions in the process.
    egl_library_ = dlopen("libEGL.so.1", RTLD_NOW | RTLD_GLOBAL);
    if (!egl_library_) unavailable("libEGL.so.1 cannot be loaded");
    EGLFunctions egl{};
    // The one symbol taken straight from the library. The others go through it, since an extension
    // function such as eglGetPlatformDisplayEXT need not be an exported symbol.
    egl.GetProcAddress = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(egl_library_, "eglGetProcAddress"));
    if (!egl.GetProcAddress) unavailable("libEGL.so.1 has no eglGetProcAddress");
    look_up(egl.GetPlatformDisplay, egl.GetProcAddress, "eglGetPlatformDisplayEXT");
    look_up(egl.Initialize, egl.GetProcAddress, "eglInitialize");
    look_up(egl.Terminate, egl.GetProcAddress, "eglTerminate");
    look_up(egl.BindAPI, egl.GetProcAddress, "eglBindAPI");
    look_up(egl.CreateContext, egl.GetProcAddress, "eglCreateContext");
    look_up(egl.DestroyContext, egl.GetProcAddress, "eglDestroyContext");
    look_up(egl.MakeCurrent, egl.GetProcAddress, "eglMakeCurrent");
    if (!egl.GetPlatformDisplay || !egl.Initialize || !egl.BindAPI || !egl.CreateContext || !egl.MakeCurrent)
        unavailable("EGL lacks the surfaceless platform");
    EGLDisplay display = egl.GetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !egl.Initialize(display, &major, &minor)) unavailable("no surfaceless EGL display");
    display_ = display;
    // Has to precede the context creation: EGL makes contexts for the currently bound API, which
    // is OpenGL ES until another is chosen.
    if (!egl.BindAPI(EGL_OPENGL_API)) unavailable("EGL offers no desktop OpenGL");
    // No version asked for: the newest compatibility profile, which keeps the fixed-function
    // lighting the pictures are shaded with.
    const EGLint attributes[] = {EGL_NONE};
    // No config is named because there is no EGL surface to match; the renderbuffers below set the
    // pixel formats themselves.
    EGLContext context = egl.CreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) unavailable("no OpenGL context could be made");
    context_ = context;
    if (!egl.MakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) unavailable("the OpenGL context cannot be made current");
    // The braces zero every entry, so one that was not looked up is null rather than garbage.
    gl_ = new GLFunctions{};
    GLFunctions &g = *gl_;
    const auto lookup = egl.GetProcAddress;
// Pairs a table entry with the OpenGL name to look up, which may differ from it, as with the EXT
// names below.
#define SX_TOOL_GL(entry, name) look_up(g.entry, lookup, name);
    SX_TOOL_GL(Viewport, "glViewport") SX_TOOL_GL(Scissor, "glScissor") SX_TOOL_GL(ClearColor, "glClearColor") SX_TOOL_GL(Clear, "glClear")
    SX_TOOL_GL(Enable, "glEnable") SX_TOOL_GL(Disable, "glDisable") SX_TOOL_GL(MatrixMode, "glMatrixMode")
    SX_TOOL_GL(LoadIdentity, "glLoadIdentity") SX_TOOL_GL(Ortho, "glOrtho") SX_TOOL_GL(LoadMatrixd, "glLoadMatrixd")
    SX_TOOL_GL(Lightfv, "glLightfv") SX_TOOL_GL(LightModeli, "glLightModeli") SX_TOOL_GL(ColorMaterial, "glColorMaterial")
    SX_TOOL_GL(Color3f, "glColor3f") SX_TOOL_GL(LineWidth, "glLineWidth") SX_TOOL_GL(DepthFunc, "glDepthFunc")
    SX_TOOL_GL(PolygonOffset, "glPolygonOffset") SX_TOOL_GL(ReadPixels, "glReadPixels")
    SX_TOOL_GL(PixelStorei, "glPixelStorei") SX_TOOL_GL(Finish, "glFinish")
    SX_TOOL_GL(DrawBuffer, "glDrawBuffer") SX_TOOL_GL(ReadBuffer, "glReadBuffer")
    // The EXT names, which every Mesa profile keeps.
    SX_TOOL_GL(GenFramebuffers, "glGenFramebuffersEXT") SX_TOOL_GL(BindFramebuffer, "glBindFramebufferEXT")
    SX_TOOL_GL(DeleteFramebuffers, "glDeleteFramebuffersEXT") SX_TOOL_GL(GenRenderbuffers, "glGenRenderbuffersEXT")
    SX_TOOL_GL(BindRenderbuffer, "glBindRenderbufferEXT") SX_TOOL_GL(DeleteRenderbuffers, "glDeleteRenderbuffersEXT")
    SX_TOOL_GL(RenderbufferStorage, "glRenderbufferStorageEXT")
    SX_TOOL_GL(FramebufferRenderbuffer, "glFramebufferRenderbufferEXT")
    SX_TOOL_GL(CheckFramebufferStatus, "glCheckFramebufferStatusEXT")
#undef SX_TOOL_GL
    if (!g.GenFramebuffers || !g.CheckFramebufferStatus || !g.ReadPixels || !g.LoadMatrixd)
        unavailable("the OpenGL driver lacks framebuffer objects");
    // The OpenGL calls from here on act on whatever is bound, so each object is bound before it
    // gets storage or is attached. The framebuffer stays bound afterwards, which is why drawing
    // and read_rgb need not bind it.
    g.GenFramebuffers(1, &framebuffer_);
    g.BindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    g.GenRenderbuffers(1, &colour_);
    g.BindRenderbuffer(GL_RENDERBUFFER, colour_);
    g.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    g.GenRenderbuffers(1, &depth_);
    g.BindRenderbuffer(GL_RENDERBUFFER, depth_);
    g.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
    g.BindRenderbuffer(GL_RENDERBUFFER, 0);
    g.DrawBuffer(GL_COLOR_ATTACHMENT0);
    g.ReadBuffer(GL_COLOR_ATTACHMENT0);
    // Asked only after both attachments are in place; this is also where a size the driver cannot
    // provide is reported.
    if (g.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        unavailable("no offscreen framebuffer of " + std::to_string(width) + " x " + std::to_string(height));
    // Without a window surface there is no window size for the viewport to start from, so it is
    // set to cover the whole framebuffer.
    g.Viewport(0, 0, width, height);
}

// Takes things down in reverse: the framebuffer objects go while the context is still current, the
// function table after its last use, and the context after it has been released. EGL puts off
// destroying a context that is still current, hence the release first.
OffscreenGL::~OffscreenGL()
{
    if (gl_ && framebuffer_) {
        gl_->BindFramebuffer(GL_FRAMEBUFFER, 0);
        gl_->DeleteFramebuffers(1, &framebuffer_);
        gl_->DeleteRenderbuffers(1, &colour_);
        gl_->DeleteRenderbuffers(1, &depth_);
    }
    delete gl_;
    if (display_) {
        auto lookup = reinterpret_cast<PFNEGLGETPROCADDRESSPROC>(dlsym(egl_library_, "eglGetProcAddress"));
        auto make_current = reinterpret_cast<PFNEGLMAKECURRENTPROC>(lookup("eglMakeCurrent"));
        auto destroy = reinterpret_cast<PFNEGLDESTROYCONTEXTPROC>(lookup("eglDestroyContext"));
        make_current(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (context_) destroy(display_, context_);
    }
    // libEGL stays loaded: drivers keep threads and handlers that outlive an unload.
}

std::vector<std::uint8_t> OffscreenGL::read_rgb() const
{
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width_) * height_ * 3);
    gl_->Finish();
    // OpenGL pads rows to a multiple of 4 bytes by default. A picture 33 pixels wide has rows of
    // 99 bytes, which would be written as 100 and run past the end of the buffer.
    gl_->PixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_->ReadPixels(0, 0, width_, height_, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    // OpenGL's rows start at the bottom.
    std::vector<std::uint8_t> flipped(rows.size());
    const std::size_t row = static_cast<std::size_t>(width_) * 3;
    // With height 3, rows 0, 1 and 2 of the result come from rows 2, 1 and 0 of the buffer.
    for (int y = 0; y < height_; ++y)
        std::copy_n(&rows[static_cast<std::size_t>(height_ - 1 - y) * row], row, &flipped[static_cast<std::size_t>(y) * row]);
    return flipped;
}
