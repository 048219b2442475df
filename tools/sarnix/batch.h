// `sarnix param` on several files: each in a worker process of its own, since the library has one
// current context per process and no locks.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct BatchFile {
    std::string path;    // the mesh file
    std::string output;  // path prefix of its output files
};

// The mesh files the arguments name: files as given, directories by their mesh files (sorted,
// not descending, leaving out the OBJ files the tool wrote). Throws ToolError for a directory
// without any, or an argument that does not exist.
std::vector<std::string> expand_inputs(const std::vector<std::string> &arguments);

// Whether an argument is a directory, which makes a batch even of one file.
bool names_directory(const std::string &argument);

struct BatchSettings {
    int jobs = 1;            // worker processes at a time
    bool fail_fast = false;  // start no further file after a failure, and stop those running
    bool quiet = false;      // no total line
};

// Runs `run_one` for each file in a worker process, at most settings.jobs at a time; prints
// each worker's output in the order of the files, then the total. A worker's exit code is its
// file's. Returns 0 when every file succeeded, else exit_batch_failed.
int run_batch(const std::vector<BatchFile> &files, const BatchSettings &settings,
              const std::function<int(const BatchFile &)> &run_one);
