/*
 * Builds an offscreen framebuffer from a colour and an optional depth renderbuffer, using
 * extension functions looked up once per process. The constructor leaves it bound, and clearing
 * and reading act on whatever framebuffer is bound at that moment, so a test that binds another
 * must bind this one back first. The same context has to be current from construction to
 * destruction.
 */
#include "support/gl_render_target.h"

#include <GL/glext.h>

#include "support/gl_context.h"

namespace {

struct FramebufferFunctions {
    PFNGLGENFRAMEBUFFERSPROC gen_framebuffers;
    PFNGLBINDFRAMEBUFFERPROC bind_framebuffer;
    PFNGLDELETEFRAMEBUFFERSPROC delete_framebuffers;
    PFNGLGENRENDERBUFFERSPROC gen_renderbuffers;
    PFNGLBINDRENDERBUFFERPROC bind_renderbuffer;
    PFNGLDELETERENDERBUFFERSPROC delete_renderbuffers;
    PFNGLRENDERBUFFERSTORAGEPROC renderbuffer_storage;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebuffer_renderbuffer;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check_status;
};

// The EXT names: every profile the tests emulate keeps them, as Mesa cannot withdraw them.
const FramebufferFunctions &functions()
{
    // Filled on the first call and kept for the whole process; EGL's function addresses do not
    // depend on the current context, so later contexts can use them too.
    static const FramebufferFunctions f = {
        reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(HeadlessGL::function("glGenFramebuffersEXT")),
        reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(HeadlessGL::function("glBindFramebufferEXT")),
        reinterpret_cast<PFNGLDELETEFRAMEBUFFERSPROC>(HeadlessGL::function("glDeleteFramebuffersEXT")),
        reinterpret_cast<PFNGLGENRENDERBUFFERSPROC>(HeadlessGL::function("glGenRenderbuffersEXT")),
        reinterpret_cast<PFNGLBINDRENDERBUFFERPROC>(HeadlessGL::function("glBindRenderbufferEXT")),
        reinterpret_cast<PFNGLDELETERENDERBUFFERSPROC>(HeadlessGL::function("glDeleteRenderbuffersEXT")),
        reinterpret_cast<PFNGLRENDERBUFFERSTORAGEPROC>(HeadlessGL::function("glRenderbufferStorageEXT")),
        reinterpret_cast<PFNGLFRAMEBUFFERRENDERBUFFERPROC>(HeadlessGL::function("glFramebufferRenderbufferEXT")),
        reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(HeadlessGL::function("glCheckFramebufferStatusEXT")),
    };
    return f;
}

} // namespace

RenderTarget::RenderTarget(int width, int height, bool float_color, bool depth) : width_(width), height_(height)
{
    const FramebufferFunctions &f = functions();
    // Leaving here keeps framebuffer_ at 0 and complete_ false, which tells the destructor that
    // there is nothing to delete.
    if (!f.gen_framebuffers || !f.check_status)
        return;
    f.gen_framebuffers(1, &framebuffer_);
    f.bind_framebuffer(GL_FRAMEBUFFER, framebuffer_);
    f.gen_renderbuffers(1, &color_);
    f.bind_renderbuffer(GL_RENDERBUFFER, color_);
    // Storage goes to the bound renderbuffer, hence the bind before it. In RGBA8 a drawn 0.25 is
    // stored as 64/255 and reads back as about 0.251.
    f.renderbuffer_storage(GL_RENDERBUFFER, float_color ? GL_RGBA32F : GL_RGBA8, width, height);
    f.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
    if (depth) {
        f.gen_renderbuffers(1, &depth_);
        f.bind_renderbuffer(GL_RENDERBUFFER, depth_);
        f.renderbuffer_storage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        f.framebuffer_renderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
    }
    f.bind_renderbuffer(GL_RENDERBUFFER, 0);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glViewport(0, 0, width, height);
    complete_ = f.check_status(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

RenderTarget::~RenderTarget()
{
    const FramebufferFunctions &f = functions();
    if (!framebuffer_)
        return;
    // Binds framebuffer 0, not the one bound before construction, so after an inner target ends an
    // outer one is no longer bound.
    f.bind_framebuffer(GL_FRAMEBUFFER, 0);
    f.delete_framebuffers(1, &framebuffer_);
    f.delete_renderbuffers(1, &color_);
    if (depth_)
        f.delete_renderbuffers(1, &depth_);
}

void RenderTarget::clear(float r, float g, float b, float a) const
{
    glClearColor(r, g, b, a);
    // Depth is cleared to the context's current clear depth, initially 1. Scissor and write masks
    // still limit what is cleared.
    glClear(GL_COLOR_BUFFER_BIT | (depth_ ? GL_DEPTH_BUFFER_BIT : 0));
}

std::vector<float> RenderTarget::pixels() const
{
    // Pixel (x, y) starts at 4 * (y * width + x): a 3 by 2 target gives 24 floats, with pixel (1,
    // 1) at index 16.
    std::vector<float> values(static_cast<size_t>(width_) * height_ * 4);
    // This setting stays changed afterwards. Pack row length and skips must already be 0: a row
    // length of 5 on that 3 by 2 target would write up to float 32 of 24.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_FLOAT, values.data());
    return values;
}

// Here too the pack skips must be 0, as skipping one pixel would write behind the four floats.
void RenderTarget::pixel(int x, int y, float rgba[4]) const { glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, rgba); }
