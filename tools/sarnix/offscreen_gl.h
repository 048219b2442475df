// An OpenGL context without a window (EGL, surfaceless), with a framebuffer to draw pictures
// into. EGL is loaded when one is made, so the tool runs on machines without OpenGL as long as
// it is not asked to draw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GLFunctions;

class OffscreenGL {
  public:
    // Throws ToolError (exit_no_opengl) saying that `purpose` needs OpenGL, why there is none,
    // and the advice when there is one.
    OffscreenGL(int width, int height, const std::string &purpose, const std::string &advice = "");
    ~OffscreenGL();
    OffscreenGL(const OffscreenGL &) = delete;
    OffscreenGL &operator=(const OffscreenGL &) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    const GLFunctions &gl() const { return *gl_; }
    // The framebuffer as 8-bit RGB rows, top row first.
    std::vector<std::uint8_t> read_rgb() const;

  private:
    int width_, height_;
    void *egl_library_ = nullptr;
    void *display_ = nullptr, *context_ = nullptr;
    unsigned framebuffer_ = 0, colour_ = 0, depth_ = 0;
    GLFunctions *gl_ = nullptr;
};

// The OpenGL 1.x and framebuffer entry points the tool draws with, looked up through EGL.
struct GLFunctions {
    void (*Viewport)(int, int, int, int);
    void (*Scissor)(int, int, int, int);
    void (*ClearColor)(float, float, float, float);
    void (*Clear)(unsigned);
    void (*Enable)(unsigned);
    void (*Disable)(unsigned);
    void (*MatrixMode)(unsigned);
    void (*LoadIdentity)();
    void (*Ortho)(double, double, double, double, double, double);
    void (*LoadMatrixd)(const double *);
    void (*Lightfv)(unsigned, unsigned, const float *);
    void (*LightModeli)(unsigned, int);
    void (*ColorMaterial)(unsigned, unsigned);
    void (*Color3f)(float, float, float);
    void (*LineWidth)(float);
    void (*DepthFunc)(unsigned);
    void (*PolygonOffset)(float, float);
    void (*ReadPixels)(int, int, int, int, unsigned, unsigned, void *);
    void (*PixelStorei)(unsigned, int);
    void (*Finish)();
    void (*GenFramebuffers)(int, unsigned *);
    void (*BindFramebuffer)(unsigned, unsigned);
    void (*DeleteFramebuffers)(int, const unsigned *);
    void (*GenRenderbuffers)(int, unsigned *);
    void (*BindRenderbuffer)(unsigned, unsigned);
    void (*DeleteRenderbuffers)(int, const unsigned *);
    void (*RenderbufferStorage)(unsigned, unsigned, int, int);
    void (*FramebufferRenderbuffer)(unsigned, unsigned, unsigned, unsigned);
    unsigned (*CheckFramebufferStatus)(unsigned);
    void (*DrawBuffer)(unsigned);
    void (*ReadBuffer)(unsigned);
};
