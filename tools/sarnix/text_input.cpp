/*
 * Supplies the pieces a text mesh parser is built from: the whole file is loaded as one string,
 * LineReader cuts it into lines, and Words cuts a line into words for the number parsers. Lines
 * and words are views into the loaded text, so that string must outlive them. The number parsers
 * report failure by returning false, leaving the caller to throw with the line number.
 */
#include "text_input.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mesh_data.h"

std::string read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // An empty file sets the fail bit of `text`, not of `in`, so it passes the check below and
    // yields an empty string.
    if (in) text << in.rdbuf();
    if (!in || in.bad()) input_error(path, 0, std::string("cannot be read (") + std::strerror(errno) + ")");
    return std::move(text).str();
}

void input_error(const std::string &path, std::size_t line, const std::string &what)
{
    throw ToolError{exit_input, path + ": " + (line ? "line " + std::to_string(line) + ": " : "") + what};
}

void format_error(const std::string &path, const char *format, std::size_t line, const std::string &what)
{
    throw ToolError{exit_input, path + ": cannot be read as " + format + ": " +
                                    (line ? "line " + std::to_string(line) + ": " : "") + what};
}

bool LineReader::next()
{
    // A final newline does not start another line: "a\n" has one line, "a\n\nb" has three. At the
    // end, line() and number() keep their last values.
    if (rest_.empty()) return false;
    const std::size_t end = rest_.find('\n');
    line_ = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    number_ = next_number_++;
    return true;
}

bool Words::next(std::string_view &word)
{
    // at_end() also strips leading separators, so the word starts at offset 0 of rest_.
    if (at_end()) return false;
    const std::size_t end = rest_.find_first_of(" \t\v\f\r");
    word = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end);
    return true;
}

bool Words::at_end()
{
    const std::size_t start = rest_.find_first_not_of(" \t\v\f\r");
    rest_ = start == std::string_view::npos ? std::string_view() : rest_.substr(start);
    return rest_.empty();
}

std::string_view before_comment(std::string_view line, char comment)
{
    // Without the character, find gives npos and substr returns the whole line.
    return line.substr(0, line.find(comment));
}

bool parse_float(std::string_view word, float &value)
{
    // from_chars does not accept a leading plus sign, so it is dropped first.
    if (!word.empty() && word[0] == '+') word.remove_prefix(1);
    const char *end = word.data() + word.size();
    const auto result = std::from_chars(word.data(), end, value);
    // Out of range ("1e99") reads as infinity, which the callers reject as not finite.
    if (result.ec == std::errc::result_out_of_range && result.ptr == end) {
        value = word[0] == '-' ? -HUGE_VALF : HUGE_VALF;
        return true;
    }
    return !word.empty() && result.ec == std::errc() && result.ptr == end;
}

bool parse_integer(std::string_view word, long long &value)
{
    if (!word.empty() && word[0] == '+') word.remove_prefix(1);
    const char *end = word.data() + word.size();
    const auto result = std::from_chars(word.data(), end, value);
    // The parse must reach the end of the word, so "12x" fails, as does a number too large for
    // long long.
    return !word.empty() && result.ec == std::errc() && result.ptr == end;
}

std::string quoted(std::string_view word)
{
    constexpr std::size_t longest = 40;
    std::string text(word.substr(0, longest));
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    return "'" + text + (word.size() > longest ? "...'" : "'");
}
