/* A C99 host: creates a context, looks up an enumerant and reads an error back. */
#include <stdio.h>
#include <string.h>

#include "sarnix.h"

static unsigned callback_calls;

static void count_error(SXenum error, void *user_data)
{
    (void)error;
    ++*(unsigned *)user_data;
}

int main(void)
{
    SXcontext *context = sxCreateContext();
    SXboolean enabled;
    if (!context)
        return 1;
    sxMakeCurrent(context);
    sxErrorCallback(count_error, &callback_calls);
    if (sxGetEnumValue("SX_INVALID_PARAMETERIZATION") != SX_INVALID_PARAMETERIZATION)
        return 2;
    sxEnable(0x7777);
    if (sxGetError() != SX_INVALID_ENUM || callback_calls != 1)
        return 3;
    enabled = sxIsEnabled(SX_MULTITHREADING);
    if (enabled != SX_TRUE || strcmp(sxErrorString(SX_INVALID_MESH), "non-manifold mesh") != 0)
        return 4;
    sxDestroyContext(context);
    if (sxGetCurrent() != NULL)
        return 5;
    puts("C host passed");
    return 0;
}
