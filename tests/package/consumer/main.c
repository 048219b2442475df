/* Checks that the header and the library it links belong together, and provokes one error,
   which the debug library reports on standard error. */
#include <stdio.h>

#include <sarnix.h>

int main(void)
{
    SXint version[3] = {0, 0, 0};
    SXenum error;
    SXcontext *context = sxCreateContext();
    if (!context)
        return 1;
    sxMakeCurrent(context);
    sxGetIntegerv(SX_VERSION, version);
    printf("Sarnix %d.%d.%d\n", version[0], version[1], version[2]);
    sxEnable(SX_NONE);
    error = sxGetError();
    sxDestroyContext(context);
    return version[0] == SARNIX_VERSION_MAJOR && version[1] == SARNIX_VERSION_MINOR &&
                   version[2] == SARNIX_VERSION_PATCH && error == SX_INVALID_ENUM
               ? 0
               : 1;
}
