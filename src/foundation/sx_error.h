// Where internal code reports an error: the entry point that starts the work sets up the sink,
// so layers below it report without knowing who records the code.
#pragma once

#include "sarnix.h"

struct ErrorSink {
    void (*record)(void *target, SXenum code);
    void *target;
};

inline void report_error(const ErrorSink *sink, SXenum code) { sink->record(sink->target, code); }
