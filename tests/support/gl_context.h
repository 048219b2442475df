// A headless OpenGL compatibility context for tests: EGL's surfaceless platform (Mesa's
// llvmpipe), no display needed. Also a snapshot of the OpenGL state the library must leave as
// it found it.
#pragma once

#include <gtest/gtest.h>

#include <GL/gl.h>

#include <string>

// Creates the context and makes it current on the calling thread; the destructor releases it.
class HeadlessGL {
public:
    HeadlessGL();
    ~HeadlessGL();
    HeadlessGL(const HeadlessGL &) = delete;
    HeadlessGL &operator=(const HeadlessGL &) = delete;

    // Empty when the context is current, else what failed.
    const std::string &failure() const { return failure_; }

    // Address of an OpenGL function newer than 1.1.
    static void *function(const char *name);

private:
    void *display_ = nullptr;
    void *context_ = nullptr;
    std::string failure_;
};

// The bindings and pixel-store parameters the library saves and restores.
struct GLStateSnapshot {
    GLint values[14];
    static GLStateSnapshot take();
    bool operator==(const GLStateSnapshot &other) const;
};

void PrintTo(const GLStateSnapshot &snapshot, std::ostream *out);

// Sets non-default values for every piece of state in GLStateSnapshot (a bound texture, row
// lengths and skips, alignments), so a restore to defaults instead of to the saved values shows.
void disturb_gl_state();

// Takes down the disturbance again (so later OpenGL calls of a test read and write plainly).
void reset_gl_state();

// A test with a current headless context.
struct GLFixture : ::testing::Test {
    HeadlessGL *gl = nullptr;
    void SetUp() override
    {
        gl = new HeadlessGL();
        ASSERT_EQ(gl->failure(), "");
    }
    void TearDown() override { delete gl; }
};
