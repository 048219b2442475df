#include "sx_gl_support.h"

void gl_support_release(GLSupport *support)
{
    if (!support->detected)
        return;
    support->detected = false;
}
