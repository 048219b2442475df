/*
 * Writes a set of text files that take their final names together. OutputFiles::open creates each
 * file under a temporary name and records that name in a small static table, TextFile::put fills
 * it, and commit closes them all before it renames the first. The destructor removes what commit
 * did not finish, and the handler for SIGINT and SIGTERM removes the files listed in the table.
 * Names enter the table, and files are renamed, with those signals blocked.
 */
#include "output_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <unistd.h>

#include "mesh_data.h"

namespace {

// The temporary names a signal handler removes: fixed storage, written with the signals blocked.
constexpr int max_temporary_files = 8;
char temporary_names[max_temporary_files][4096];
volatile sig_atomic_t temporary_in_use[max_temporary_files];
volatile sig_atomic_t clear_terminal_line = 0;
char work_source[1024];

// Blocks SIGINT and SIGTERM while alive, so a handler never sees a name half written, and a
// set of files is renamed whole.
struct SignalsHeld {
    sigset_t previous;
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGINT);
        sigaddset(&held, SIGTERM);
        sigprocmask(SIG_BLOCK, &held, &previous);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;
};

// Returns the slot that now holds the name, or -1 when the name with its terminating zero does not
// fit or every slot is taken. With -1 the file is still written and the destructor still removes
// it, but the signal handler does not know of it.
int remember_temporary(const std::string &name)
{
    if (name.size() >= sizeof temporary_names[0]) return -1;
    SignalsHeld held;
    for (int i = 0; i < max_temporary_files; ++i)
        if (!temporary_in_use[i]) {
            std::memcpy(temporary_names[i], name.c_str(), name.size() + 1);
            temporary_in_use[i] = 1;
            return i;
        }
    return -1;
}

void forget_temporary(int slot)
{
    if (slot >= 0) temporary_in_use[slot] = 0;
}

void put_text(const char *text)
{
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Only async-signal-safe calls here.
extern "C" void on_stop_signal(int signal)
{
    for (int i = 0; i < max_temporary_files; ++i)
        if (temporary_in_use[i]) unlink(temporary_names[i]);
    if (clear_terminal_line) put_text("\r\033[K");
    put_text("sarnix: ");
    if (work_source[0]) {
        put_text(work_source);
        put_text(": ");
    }
    put_text(signal == SIGINT ? "interrupted (SIGINT)\n" : "stopped (SIGTERM)\n");
    _exit(128 + signal);
}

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
    // The overload with an error code yields false instead of throwing when a file does not exist,
    // which is usual for an output not written before.
    std::error_code ec;
    return !b.empty() && std::filesystem::equivalent(a, b, ec);
}

}  // namespace

void TextFile::put(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) fail(path, errno);
    bytes += text.size();
}

void TextFile::number(float value) { put_number(*this, value); }
void TextFile::number(long value) { put_number(*this, value); }

void remove_temporary_files_on_signals()
{
    clear_terminal_line = isatty(STDERR_FILENO);
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void name_work_for_signals(const std::string &source)
{
    SignalsHeld held;
    const std::size_t length = std::min(source.size(), sizeof work_source - 1);
    std::memcpy(work_source, source.data(), length);
    work_source[length] = '\0';
}

OutputFiles::~OutputFiles()
{
    for (TextFile &f : files_) {
        if (f.file) std::fclose(f.file);
        // Removed before its slot is given up, so a signal in between still finds the name.
        if (!committed_) std::remove(f.temporary.c_str());
        forget_temporary(f.slot);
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
    // Recorded before the file exists, so there is no moment at which a signal would leave it
    // behind.
    f.slot = remember_temporary(f.temporary);
    f.file = std::fopen(f.temporary.c_str(), "wb");
    if (!f.file) {
        // Kept at once, since the cleanup below may change errno.
        const int error = errno;
        forget_temporary(f.slot);
        files_.pop_back();
        fail(path, error);
    }
    // setvbuf has to come before the first write. With a buffer of 1 MiB, a full disk may show
    // only at the flush in commit.
    std::setvbuf(f.file, nullptr, _IOFBF, 1 << 20);
    return f;
}

void OutputFiles::commit()
{
    // Every file is flushed and closed before the first rename, so a late write error leaves all
    // the final names untouched.
    for (TextFile &f : files_) {
        const bool flushed = std::fflush(f.file) == 0 && !std::ferror(f.file);
        const int error = errno;
        const bool closed = std::fclose(f.file) == 0;
        f.file = nullptr;
        if (!flushed || !closed) fail(f.path, error);
    }
    SignalsHeld held;
    for (std::size_t i = 0; i < files_.size(); ++i)
        if (std::rename(files_[i].temporary.c_str(), files_[i].path.c_str()) != 0) {
            const int error = errno;
            // Takes back the i files already renamed. The others still have their temporary names,
            // which the destructor removes because committed_ is false.
            for (std::size_t j = 0; j < i; ++j) std::remove(files_[j].path.c_str());
            fail(files_[i].path, error);
        }
    committed_ = true;
    for (TextFile &f : files_) {
        forget_temporary(f.slot);
        f.slot = -1;
    }
}
