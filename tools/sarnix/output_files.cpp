#include "output_files.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "mesh_data.h"

namespace {

[[noreturn]] void fail(const std::string &path, int error)
{
    throw ToolError{exit_output, path + ": cannot be written (" + std::strerror(error) + ")"};
}

template <typename T>
void put_number(TextFile &file, T value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    file.put(std::string_view(text, static_cast<std::size_t>(result.ptr - text)));
}

bool same_file(const std::string &a, const std::string &b)
{
    std::error_code ec;
    return !b.empty() && std::filesystem::equivalent(a, b, ec);
}

}  // namespace

void TextFile::put(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) fail(path, errno);
}

void TextFile::number(float value) { put_number(*this, value); }
void TextFile::number(long value) { put_number(*this, value); }

OutputFiles::~OutputFiles()
{
    for (TextFile &f : files_) {
        if (f.file) std::fclose(f.file);
        if (!committed_) std::remove(f.temporary.c_str());
    }
}

TextFile &OutputFiles::open(const std::string &path, const std::string &input)
{
    if (same_file(path, input))
        throw ToolError{exit_usage, path + ": is the input file; choose another output name with -o"};
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    TextFile &f = files_.emplace_back();
    f.path = path;
    f.temporary = path + ".tmp" + std::to_string(getpid());
    f.file = std::fopen(f.temporary.c_str(), "wb");
    if (!f.file) {
        const int error = errno;
        files_.pop_back();
        fail(path, error);
    }
    std::setvbuf(f.file, nullptr, _IOFBF, 1 << 20);
    return f;
}

void OutputFiles::commit()
{
    for (TextFile &f : files_) {
        const bool flushed = std::fflush(f.file) == 0 && !std::ferror(f.file);
        const int error = errno;
        const bool closed = std::fclose(f.file) == 0;
        f.file = nullptr;
        if (!flushed || !closed) fail(f.path, error);
    }
    for (std::size_t i = 0; i < files_.size(); ++i)
        if (std::rename(files_[i].temporary.c_str(), files_[i].path.c_str()) != 0) {
            const int error = errno;
            for (std::size_t j = 0; j < i; ++j) std::remove(files_[j].path.c_str());
            fail(files_[i].path, error);
        }
    committed_ = true;
}
