// An offscreen colour buffer for tests that draw: a framebuffer object with one renderbuffer,
// bound for drawing and reading while the target lives, with a viewport covering it.
#pragma once

#include <GL/gl.h>

#include <vector>

class RenderTarget {
public:
    // Float colours keep values outside [0, 1] and more than 8 bits; the depth buffer is optional.
    RenderTarget(int width, int height, bool float_color = false, bool depth = false);
    ~RenderTarget();
    RenderTarget(const RenderTarget &) = delete;
    RenderTarget &operator=(const RenderTarget &) = delete;

    bool complete() const { return complete_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Clears colour (and depth) to the given colour.
    void clear(float r, float g, float b, float a) const;
    // All pixels as RGBA floats, row 0 at the bottom.
    std::vector<float> pixels() const;
    // One pixel's RGBA.
    void pixel(int x, int y, float rgba[4]) const;

private:
    int width_;
    int height_;
    bool complete_ = false;
    GLuint framebuffer_ = 0;
    GLuint color_ = 0;
    GLuint depth_ = 0;
};
