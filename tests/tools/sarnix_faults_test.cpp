// Faults around the work: memory that runs out, signals while writing, the command line itself.
#include <chrono>
#include <csignal>
#include <thread>

#include "sarnix.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;

namespace {

// Checks how the tool ends when it is signalled in mid-write, runs short of address space or gets
// an unknown subcommand, and what it prints as its version. The signal test needs a live process,
// so it pairs start_tool with wait_tool and takes the appearance of a temporary file as the sign
// that writing has begun. The other tests use run_tool and inspect the finished run.
struct ToolFaults : ToolFixture {};

bool holds_temporary_file(const fs::path &dir)
{
    // With an error code passed in, a directory that cannot be opened gives an empty walk, so the
    // answer is false and not an exception.
    std::error_code ec;
    for (const auto &e : fs::recursive_directory_iterator(dir, ec))
        if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
    return false;
}

// A subdivision of a small torus into 144 patches of 32 x 32 quadrilaterals: many megabytes of output.
const std::vector<std::string> large_run = {"param", "torus.off", "--cutter", "subdivision", "--iterations", "5",
                                            "--method", "mean-value", "-o", "out/torus"};

TEST_F(ToolFaults, ASignalWhileWritingRemovesTheTemporaryFiles)
{
    write(make_torus(6, 4), MeshFormat::off, "torus");
    // The exit codes follow the shell's convention of 128 plus the signal number: 128 + 15 = 143
    // for SIGTERM, 128 + 2 = 130 for SIGINT.
    const struct {
        int signal;
        int exit_code;
        const char *message;
    } cases[] = {{SIGTERM, 143, "sarnix: torus.off: stopped (SIGTERM)"}, {SIGINT, 130, "sarnix: torus.off: interrupted (SIGINT)"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove_all(dir / "out");
        // The captured output goes beside the test directory, not into it, so it never shows up
        // among the files being checked.
        const fs::path output = dir.string() + "-output";
        const int pid = start_tool(large_run, dir, output);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!holds_temporary_file(dir) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The loop above ends on a sighting or on the time limit; this second look tells the two
        // apart before the signal is sent.
        ASSERT_TRUE(holds_temporary_file(dir)) << "the tool wrote no temporary file";
        kill(pid, c.signal);
        EXPECT_EQ(wait_tool(pid), c.exit_code);
        EXPECT_NE(read_file(output).find(c.message), std::string::npos) << read_file(output);
        fs::remove(output);
        EXPECT_FALSE(holds_temporary_file(dir));
        EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{});
    }
}

TEST_F(ToolFaults, MemoryRunningOutIsSaidAsSuchWithItsExitCode)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#endif
    write(make_torus(6, 4), MeshFormat::off, "torus");
    // Eight iterations where large_run has five: the patch side doubles three more times, from 32
    // to 256, so 144 patches hold 9,437,184 quadrilaterals. The limit of 150 MiB leaves under 17
    // bytes for each.
    const ToolRun run = run_tool({"param", "torus.off", "--cutter", "subdivision", "--iterations", "8", "--method",
                                  "mean-value"},
                                 dir, false, 150u << 20);
    EXPECT_EQ(run.exit_code, exit_internal) << run.err;
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("sarnix: torus.off: out of memory while"), std::string::npos) << run.err;
    EXPECT_EQ(entries(dir), std::vector<std::string>{"torus.off"});
}

TEST_F(ToolFaults, VersionNamesTheToolAndTheLibrary)
{
    const ToolRun run = run_tool({"--version"}, dir);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string version = std::to_string(SARNIX_VERSION_MAJOR) + "." + std::to_string(SARNIX_VERSION_MINOR) + "." +
                                std::to_string(SARNIX_VERSION_PATCH);
    EXPECT_EQ(run.out, "sarnix " + version + "\nlibrary: Sarnix " + version + "\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(ToolFaults, AnUnknownSubcommandIsNamed)
{
    const ToolRun run = run_tool({"frob", "mesh.obj"}, dir);
    EXPECT_EQ(run.exit_code, exit_usage);
    EXPECT_EQ(run.err, "sarnix: 'frob' is not a subcommand; the subcommands are info, param and demo\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
