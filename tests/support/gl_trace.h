// OpenGL call streams of a test: the test runs itself again in a child process under apitrace
// and reads the recorded calls back, so a test can check which calls the library made, in
// which order and with which arguments.
#pragma once

#include <string>
#include <vector>

// True inside the traced child: the test then only does what is to be recorded.
bool in_traced_run();

struct GLTrace {
    std::string failure;              // empty when the child ran and its trace was read
    std::vector<std::string> calls;   // "glName(arguments) = result", in call order, OpenGL only

    // Calls whose text starts with the given prefix (a name, or a name and "(").
    std::vector<std::string> named(const std::string &prefix) const;
    // Number of calls named exactly `name`.
    int count(const std::string &name) const;
    // The calls from the first call named `from` to the next one named `to`, both included.
    std::vector<std::string> between(const std::string &from, const std::string &to, size_t start = 0) const;
};

// Runs the current test in a child under apitrace and returns what it called.
GLTrace trace_current_test();

// Name of a call line: the text up to "(".
std::string call_name(const std::string &call);
