/*
 * Turns the command line's arguments into a list of mesh files and runs a function on each in a
 * forked child, at most settings.jobs at a time. A Worker per file goes from waiting to running to
 * a final state, while its output comes back over two pipes and is held in memory. One poll loop
 * starts workers, drains their pipes, reaps those whose streams have closed and prints the results
 * in file order. The signal handler shares stop_signal with the loop, which then starts nothing
 * more and passes the signal on.
 */
#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mesh_data.h"
#include "mesh_loader.h"
#include "output_files.h"

namespace fs = std::filesystem;

namespace {

volatile sig_atomic_t stop_signal = 0;

extern "C" void remember_stop_signal(int signal)
{
    stop_signal = signal;
}

// The batch itself only notes a stop: it passes the signal on to its workers and waits for them,
// so that each removes its own temporary files.
void note_stop_signals()
{
    // sa_flags stays 0, so a waitpid or read that a signal interrupts fails with EINTR, and the
    // code below tries again.
    struct sigaction action = {};
    action.sa_handler = remember_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// An OBJ file the tool wrote starts with its comment; a directory run leaves those out.
bool written_by_the_tool(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    char start[10] = {};
    in.read(start, sizeof start);
    // The text has exactly 10 characters, like the buffer. A shorter or unreadable file gives a
    // smaller gcount, compares unequal and so stays in the list.
    return std::string(start, static_cast<std::size_t>(in.gcount())) == "# sarnix: ";
}

// The values index counts in run_batch, which has 6 elements; a new state needs a larger array.
enum class State { waiting, running, done, failed, stopped, not_run };

struct Worker {
    pid_t pid = -1;
    int fds[2] = {-1, -1};  // read ends of its standard output and error
    std::string out, err;
    State state = State::waiting;
    bool stopped_by_batch = false;
    int exit_code = 0;
};

void start(Worker &w, const BatchFile &file, const std::function<int(const BatchFile &)> &run_one)
{
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw ToolError{exit_internal, "cannot start a worker process (no pipe)"};
    // Text still in the stdio buffers would be copied by fork and come out a second time in the
    // worker's output.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw ToolError{exit_internal, std::string("cannot start a worker process (") + std::strerror(errno) + ")"};
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
        remove_temporary_files_on_signals();
        const int code = run_one(file);
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips the exit handlers and static destructors inherited from the batch, and also
        // the stdio flush, hence the two calls before it.
        _exit(code);
    }
    // A pipe gives no end of file until every copy of its write end is closed. Closing here,
    // before the next fork, also keeps later workers from inheriting these ends.
    close(out[1]);
    close(err[1]);
    w.pid = pid;
    w.fds[0] = out[0];
    w.fds[1] = err[0];
    w.state = State::running;
}

// Reads what is there; true once both streams are closed.
bool drain(Worker &w, const pollfd *polled)
{
    char buffer[65536];
    for (int k = 0; k < 2; ++k) {
        // poll skips negative descriptors and gives them revents 0. A stream closed with nothing
        // left to read can report POLLHUP alone, so POLLIN is not enough.
        if (w.fds[k] < 0 || !(polled[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = read(w.fds[k], buffer, sizeof buffer);
        if (n > 0) {
            (k == 0 ? w.out : w.err).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(w.fds[k]);
            w.fds[k] = -1;
        }
    }
    return w.fds[0] < 0 && w.fds[1] < 0;
}

// Call it after drain has returned true: waiting earlier could block for good on a worker whose
// pipe is full.
void finish(Worker &w, const BatchFile &file)
{
    int status = 0;
    while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        w.exit_code = WEXITSTATUS(status);
    } else {
        // The shell's convention: a worker ended by SIGKILL (9) gives 137.
        w.exit_code = 128 + WTERMSIG(status);
        w.err += "sarnix: " + file.path + ": the worker process ended on signal " + std::to_string(WTERMSIG(status)) +
                 " (" + strsignal(WTERMSIG(status)) + ")\n";
    }
    // Ctrl-C in a terminal reaches the workers directly as well, so one may die of the signal
    // before the batch passes it on; with SIGINT (2) its code 130 still counts as stopped.
    const bool stopped = w.stopped_by_batch || (stop_signal && w.exit_code == 128 + stop_signal);
    w.state = w.exit_code == exit_ok ? State::done : stopped ? State::stopped : State::failed;
}

// Called in each round of the loop once a stop is wanted, hence the flag that limits it to one
// signal per worker.
void stop_running(std::vector<Worker> &workers, int signal)
{
    for (Worker &w : workers)
        if (w.state == State::running && !w.stopped_by_batch) {
            w.stopped_by_batch = true;
            kill(w.pid, signal);
        }
}

struct ProgressLine {
    bool enabled;
    bool shown = false;
    void show(std::size_t finished, std::size_t total, int running)
    {
        if (!enabled) return;
        std::fprintf(stderr, "\r\033[K%zu of %zu files done, %d running", finished, total, running);
        std::fflush(stderr);
        shown = true;
    }
    void clear()
    {
        if (!shown) return;
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        shown = false;
    }
};

std::string count_text(std::size_t n, const char *what)
{
    return ", " + std::to_string(n) + " " + what;
}

}  // namespace

bool names_directory(const std::string &argument)
{
    std::error_code ec;
    return fs::is_directory(argument, ec);
}

// Arguments keep their order and only a directory's own files are sorted: z.obj and a directory d
// holding b.ply and a.obj give z.obj, d/a.obj, d/b.ply.
std::vector<std::string> expand_inputs(const std::vector<std::string> &arguments)
{
    std::vector<std::string> files;
    for (const std::string &argument : arguments) {
        if (!names_directory(argument)) {
            files.push_back(argument);
            continue;
        }
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(argument, ec)) {
            std::error_code type_ec;
            if (!entry.is_regular_file(type_ec) || !is_mesh_format(mesh_format_name(entry.path().string()))) continue;
            if (!written_by_the_tool(entry.path())) found.push_back(entry.path().string());
        }
        if (ec) throw ToolError{exit_input, argument + ": cannot be read (" + ec.message() + ")"};
        if (found.empty()) throw ToolError{exit_input, argument + ": holds no mesh files"};
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// settings.jobs must be at least 1, or the loop ends without starting anything.
int run_batch(const std::vector<BatchFile> &files, const BatchSettings &settings,
              const std::function<int(const BatchFile &)> &run_one)
{
    note_stop_signals();
    std::vector<Worker> workers(files.size());
    ProgressLine line{!settings.quiet && isatty(STDERR_FILENO) != 0};
    std::size_t next = 0, printed = 0, finished = 0;
    int running = 0;
    bool failure_seen = false;
    auto final_state = [](State s) { return s != State::waiting && s != State::running; };
    for (;;) {
        if (stop_signal) stop_running(workers, stop_signal);
        while (!stop_signal && running < settings.jobs && next < files.size() && !(settings.fail_fast && failure_seen)) {
            start(workers[next], files[next], run_one);
            ++next;
            ++running;
        }
        if (running == 0) break;
        line.show(finished, files.size(), running);
        std::vector<pollfd> polled;
        std::vector<std::size_t> owner;
        for (std::size_t i = 0; i < workers.size(); ++i)
            if (workers[i].state == State::running) {
                // Both descriptors go in even when one is already -1, so that worker j of owner
                // has the entries 2j and 2j + 1.
                for (int fd : workers[i].fds) polled.push_back({fd, POLLIN, 0});
                owner.push_back(i);
            }
        // The 200 ms limit bounds the delay when a signal arrives between the check of stop_signal
        // and poll, where it would interrupt nothing.
        if (poll(polled.data(), polled.size(), 200) < 0 && errno != EINTR)
            throw ToolError{exit_internal, std::string("cannot follow the worker processes (") + std::strerror(errno) + ")"};
        for (std::size_t j = 0; j < owner.size(); ++j) {
            Worker &w = workers[owner[j]];
            if (!drain(w, &polled[2 * j])) continue;
            finish(w, files[owner[j]]);
            --running;
            ++finished;
            if (w.state == State::failed) failure_seen = true;
        }
        if (settings.fail_fast && failure_seen) stop_running(workers, SIGTERM);
        // The output of each file in the order of the files, as soon as all before it are done.
        for (; printed < workers.size() && final_state(workers[printed].state); ++printed) {
            line.clear();
            std::fwrite(workers[printed].out.data(), 1, workers[printed].out.size(), stdout);
            std::fflush(stdout);
            std::fwrite(workers[printed].err.data(), 1, workers[printed].err.size(), stderr);
        }
    }
    line.clear();
    std::size_t counts[6] = {};
    for (std::size_t i = 0; i < workers.size(); ++i) {
        if (workers[i].state == State::waiting) workers[i].state = State::not_run;
        if (i >= printed) {
            std::fwrite(workers[i].out.data(), 1, workers[i].out.size(), stdout);
            std::fflush(stdout);
            std::fwrite(workers[i].err.data(), 1, workers[i].err.size(), stderr);
        }
        ++counts[static_cast<int>(workers[i].state)];
    }
    if (!settings.quiet) {
        std::string total = std::to_string(files.size()) + " files: " +
                            std::to_string(counts[static_cast<int>(State::done)]) + " done" +
                            count_text(counts[static_cast<int>(State::failed)], "failed");
        if (counts[static_cast<int>(State::stopped)]) total += count_text(counts[static_cast<int>(State::stopped)], "stopped");
        if (counts[static_cast<int>(State::not_run)]) total += count_text(counts[static_cast<int>(State::not_run)], "not run");
        std::printf("%s\n", total.c_str());
    }
    // A stop outweighs the results, even if all files were done: SIGTERM (15) gives 143.
    if (stop_signal) return 128 + stop_signal;
    return counts[static_cast<int>(State::done)] == files.size() ? exit_ok : exit_batch_failed;
}
