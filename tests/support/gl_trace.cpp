/*
 * Records a test's OpenGL calls by running the same executable again under apitrace, filtered to
 * the current test, then turning the dumped text into a list that the query methods search. An
 * environment variable marks the child. A test must check in_traced_run() before it calls
 * trace_current_test(), or each child would start another. On failure the list stays empty and
 * failure says why.
 */
#include "support/gl_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr const char *kChildVariable = "SX_TRACED_RUN";

std::string own_executable()
{
    char path[4096];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    // readlink writes no terminator, which is why one byte of the buffer was held back.
    path[length] = '\0';
    return path;
}

} // namespace

// Only the variable's presence counts, not its value.
bool in_traced_run() { return std::getenv(kChildVariable) != nullptr; }

std::string call_name(const std::string &call) { return call.substr(0, call.find('(')); }

std::vector<std::string> GLTrace::named(const std::string &prefix) const
{
    std::vector<std::string> result;
    // "glBindTexture" also matches glBindTextures calls, while "glBindTexture(" does not.
    for (const std::string &call : calls)
        if (call.compare(0, prefix.size(), prefix) == 0)
            result.push_back(call);
    return result;
}

int GLTrace::count(const std::string &name) const
{
    int n = 0;
    for (const std::string &call : calls)
        n += call_name(call) == name;
    return n;
}

// Empty when `from` does not occur at or after index start; runs to the end of the trace when `to`
// is not found. The first call is tested against `to` as well, so equal names give just that one
// call.
std::vector<std::string> GLTrace::between(const std::string &from, const std::string &to, size_t start) const
{
    std::vector<std::string> result;
    size_t i = start;
    while (i < calls.size() && call_name(calls[i]) != from)
        ++i;
    for (; i < calls.size(); ++i) {
        result.push_back(calls[i]);
        if (call_name(calls[i]) == to)
            break;
    }
    return result;
}

GLTrace trace_current_test()
{
    GLTrace trace;
    // Null outside a running test, so this may only be called from within one.
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = std::string(info->test_suite_name()) + "." + info->name();
    const std::string exe = own_executable();
    // mkdtemp replaces the six X's in place, so this has to be a writable array.
    char directory[] = "/tmp/sx_trace_XXXXXX";
    if (exe.empty() || !mkdtemp(directory)) {
        trace.failure = "no executable path or temporary directory";
        return trace;
    }
    const std::string file = std::string(directory) + "/run.trace";
    const std::string text = std::string(directory) + "/run.txt";
    // ASan must come first among the libraries, which the tracer's preload breaks; the check
    // is only about the order. The tracer keeps what it copies, so the child checks no leaks:
    // the untraced runs of the same test do.
    const std::string run = std::string(kChildVariable) +
                            "=1 ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 apitrace trace --api egl -o '" +
                            file + "' '" + exe + "' --gtest_filter='" + test + "' >'" + directory + "/child.log' 2>&1";
    // Blocks until the child ends. Its output went to child.log, which becomes the failure text
    // and must be read before the directory is removed.
    if (std::system(run.c_str()) != 0) {
        std::ifstream log(std::string(directory) + "/child.log");
        std::stringstream content;
        content << log.rdbuf();
        trace.failure = "traced child failed: " + content.str();
    } else if (std::system(("apitrace dump --color=never '" + file + "' >'" + text + "' 2>/dev/null").c_str()) != 0) {
        trace.failure = "apitrace dump failed";
    } else {
        std::ifstream dump(text);
        std::string line;
        while (std::getline(dump, line)) {
            // A dump line starts with its call number: "12 glEnable(cap = GL_BLEND)" has its space
            // at 2 and leaves "glEnable(cap = GL_BLEND)". Lines without a leading digit are
            // dropped, and EGL calls fail the "gl" test below.
            size_t space = line.find(' ');
            if (line.empty() || line[0] < '0' || line[0] > '9' || space == std::string::npos)
                continue;
            std::string call = line.substr(space + 1);
            if (call.compare(0, 2, "gl") == 0)
                trace.calls.push_back(call);
        }
    }
    std::system(("rm -rf '" + std::string(directory) + "'").c_str());
    return trace;
}
