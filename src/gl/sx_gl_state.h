// Guards for the OpenGL state the library changes while it works: each saves one piece of
// state when it is made and puts it back when it goes, so no early return forgets a restore.
// A guard made while OpenGL is absent does nothing.
#pragma once

#include "sx_gl_support.h"

// One texture target's binding on the active texture unit.
class TextureBindingGuard {
public:
    TextureBindingGuard(bool active, GLenum target, GLenum binding_query) : active_(active), target_(target)
    {
        if (active_)
            glGetIntegerv(binding_query, &saved_);
    }
    ~TextureBindingGuard()
    {
        if (active_)
            glBindTexture(target_, static_cast<GLuint>(saved_));
    }
    TextureBindingGuard(const TextureBindingGuard &) = delete;
    TextureBindingGuard &operator=(const TextureBindingGuard &) = delete;

private:
    bool active_;
    GLenum target_;
    GLint saved_ = 0;
};

// One buffer target's binding; inactive without buffer objects.
class BufferBindingGuard {
public:
    BufferBindingGuard(const GLSupport *support, GLenum target, GLenum binding_query)
        : support_(support->has_vertex_buffer_object ? support : nullptr), target_(target)
    {
        if (support_)
            glGetIntegerv(binding_query, &saved_);
    }
    ~BufferBindingGuard()
    {
        if (support_)
            support_->glBindBuffer(target_, static_cast<GLuint>(saved_));
    }
    BufferBindingGuard(const BufferBindingGuard &) = delete;
    BufferBindingGuard &operator=(const BufferBindingGuard &) = delete;

private:
    const GLSupport *support_;
    GLenum target_;
    GLint saved_ = 0;
};

// The pixel-store parameters of one direction (pack or unpack): while the guard lives, texels
// are tightly packed rows with the given alignment read from or written to client memory, not
// to a pixel buffer object, whatever the host had set.
class PixelStoreGuard {
public:
    enum Direction { kUnpack, kPack };

    PixelStoreGuard(const GLSupport *support, Direction direction, GLint alignment);
    ~PixelStoreGuard();
    PixelStoreGuard(const PixelStoreGuard &) = delete;
    PixelStoreGuard &operator=(const PixelStoreGuard &) = delete;

private:
    static constexpr int kParameterCount = 8;
    const GLSupport *support_;
    Direction direction_;
    int count_ = 0;
    GLenum names_[kParameterCount] = {};
    GLint saved_[kParameterCount] = {};
    GLint saved_buffer_ = 0;
};
