// Per-context record of the detected OpenGL features and the OpenGL objects the library owns.
#pragma once

// Filled by the lazy detection on first OpenGL use; all zero until then.
struct GLSupport {
    bool detected;
};

// Deletes the OpenGL objects held in the record and marks it undetected. A record that was
// never detected is left alone without any OpenGL call.
void gl_support_release(GLSupport *support);
