/*
 * Puts the pixel-store parameters of one transfer direction into a known state for the lifetime of
 * a guard object. The constructor saves each value before overwriting it, and the destructor
 * writes the saved values back, so the same context must be current at both ends. The GLSupport
 * record must outlive the guard, which reads it again on restore.
 */
#include "sx_gl_state.h"

PixelStoreGuard::PixelStoreGuard(const GLSupport *support, Direction direction, GLint alignment)
    : support_(support->gl_version ? support : nullptr), direction_(direction)
{
    if (!support_)
        return;
    const bool unpack = direction == kUnpack;
    // Alignment first: it is the one parameter set to a value other than its default.
    GLenum names[kParameterCount] = {
        unpack ? GLenum(GL_UNPACK_ALIGNMENT) : GLenum(GL_PACK_ALIGNMENT),
        unpack ? GLenum(GL_UNPACK_ROW_LENGTH) : GLenum(GL_PACK_ROW_LENGTH),
        unpack ? GLenum(GL_UNPACK_SKIP_PIXELS) : GLenum(GL_PACK_SKIP_PIXELS),
        unpack ? GLenum(GL_UNPACK_SKIP_ROWS) : GLenum(GL_PACK_SKIP_ROWS),
        unpack ? GLenum(GL_UNPACK_SWAP_BYTES) : GLenum(GL_PACK_SWAP_BYTES),
        unpack ? GLenum(GL_UNPACK_LSB_FIRST) : GLenum(GL_PACK_LSB_FIRST),
        unpack ? GLenum(GL_UNPACK_SKIP_IMAGES) : GLenum(GL_PACK_SKIP_IMAGES),
        unpack ? GLenum(GL_UNPACK_IMAGE_HEIGHT) : GLenum(GL_PACK_IMAGE_HEIGHT),
    };
    // The last two names, for skipped images and image height, exist only from OpenGL 1.2, so an
    // older context handles six parameters.
    count_ = support->has_gl_1_2 ? kParameterCount : kParameterCount - 2;
    for (int i = 0; i < count_; ++i) {
        names_[i] = names[i];
        glGetIntegerv(names_[i], &saved_[i]);
        glPixelStorei(names_[i], i == 0 ? alignment : 0);
    }
    // With a buffer bound, OpenGL would take client pointers as offsets into it.
    if (support->has_pixel_buffer_object && support->has_vertex_buffer_object) {
        glGetIntegerv(unpack ? GL_PIXEL_UNPACK_BUFFER_BINDING : GL_PIXEL_PACK_BUFFER_BINDING, &saved_buffer_);
        support->glBindBuffer(unpack ? GL_PIXEL_UNPACK_BUFFER : GL_PIXEL_PACK_BUFFER, 0);
    }
}

PixelStoreGuard::~PixelStoreGuard()
{
    if (!support_)
        return;
    for (int i = 0; i < count_; ++i)
        glPixelStorei(names_[i], saved_[i]);
    if (support_->has_pixel_buffer_object && support_->has_vertex_buffer_object)
        support_->glBindBuffer(direction_ == kUnpack ? GL_PIXEL_UNPACK_BUFFER : GL_PIXEL_PACK_BUFFER,
                               static_cast<GLuint>(saved_buffer_));
}
