// Drawing a geometry image: the position image as a regular grid of quads, shaded per pixel
// from the normal, colour and texture images of the other slots by the drawing programs.
#pragma once

#include "sx_common.h"
#include "sx_error.h"
#include "sx_gl_support.h"

struct Image;
struct RenderState;

// Draws with the images attached to the slots, as the render state assigns their roles.
void draw_tessel(const RenderState *state, Image *const images[kAttribSlotCount], GLSupport *support,
                 const ErrorSink *errors);
