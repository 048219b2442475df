// Output files written under temporary names and renamed only when all of them are complete.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <string_view>

// A text file being written; every failure throws ToolError naming the file.
struct TextFile {
    std::string path;       // the name the file will have
    std::string temporary;  // the name it is written under
    std::FILE *file = nullptr;
    int slot = -1;          // where a signal handler finds the temporary name
    std::size_t bytes = 0;  // written so far

    void put(std::string_view text);
    void number(float value);  // shortest text that reads back as the same float
    void number(long value);
};

// SIGINT and SIGTERM remove the temporary files of every OutputFiles, print one line and end the
// tool with 128 + the signal's number.
void remove_temporary_files_on_signals();

// The file the work is on, which the line on a signal names.
void name_work_for_signals(const std::string &source);

class OutputFiles {
  public:
    OutputFiles() = default;
    OutputFiles(const OutputFiles &) = delete;
    OutputFiles &operator=(const OutputFiles &) = delete;
    // Removes whatever was not committed.
    ~OutputFiles();

    // Opens a temporary file next to the path; fails when the path names the input.
    TextFile &open(const std::string &path, const std::string &input);
    // Closes every file and gives it its final name.
    void commit();

  private:
    std::deque<TextFile> files_;  // open() hands out references, which a deque keeps valid
    bool committed_ = false;
};
