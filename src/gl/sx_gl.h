// The OpenGL headers. Only OpenGL 1.1 is called directly; everything newer goes through the
// entry-point table of GLSupport, whose function types come from glext.h.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>
