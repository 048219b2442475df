// Reading the tool's own mesh formats: whole files, lines, words and numbers, with errors that
// name the file and the line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The file's bytes; throws ToolError when it cannot be read.
std::string read_whole_file(const std::string &path);

// Throws the input error "PATH: line N: WHAT", or "PATH: WHAT" when line is 0.
[[noreturn]] void input_error(const std::string &path, std::size_t line, const std::string &what);

// Throws "PATH: cannot be read as FORMAT: line N: WHAT" for a file that is not of its format.
[[noreturn]] void format_error(const std::string &path, const char *format, std::size_t line, const std::string &what);

// Walks a text line by line; a line ending in "\r\n" is read without the "\r".
class LineReader {
  public:
    explicit LineReader(std::string_view text) : rest_(text) {}
    // Moves to the next line; false at the end of the text.
    bool next();
    std::string_view line() const { return line_; }
    std::size_t number() const { return number_; }
    // The text after the current line.
    std::string_view rest() const { return rest_; }

  private:
    std::string_view rest_, line_;
    std::size_t number_ = 0, next_number_ = 1;
};

// The words of a line, separated by spaces and tabs.
class Words {
  public:
    explicit Words(std::string_view text) : rest_(text) {}
    bool next(std::string_view &word);
    bool at_end();

  private:
    std::string_view rest_;
};

// The line up to a comment that starts with the character.
std::string_view before_comment(std::string_view line, char comment);

// Numbers as the text formats write them; false when the whole word is not one.
bool parse_float(std::string_view word, float &value);
bool parse_integer(std::string_view word, long long &value);

// The word quoted for a message, shortened when long.
std::string quoted(std::string_view word);
