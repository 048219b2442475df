// `sarnix param` on several files or directories: one output set per file, a line per file and a total.
#include <chrono>
#include <csignal>
#include <sstream>
#include <thread>

#include "tool_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct ToolBatch : ToolFixture {
    // Two good files and a broken one between them.
    void write_three()
    {
        write(make_torus(12, 6), MeshFormat::obj, "a");
        write_text("b.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                            "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 5\n");
        write(make_icosphere(2), MeshFormat::off, "c");
    }
};

// A final newline adds no empty line, and empty text gives an empty vector, so callers that take
// back() need some output first.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(ToolBatch, AFailingFileDoesNotStopTheOthers)
{
    write_three();
    // One worker and one worker per file must give the same result, so the report may not depend
    // on which file finishes first.
    for (const char *jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("jobs ") + jobs);
        // Without this, files left by the first pass could satisfy the checks of the second.
        fs::remove_all(dir / "out");
        const ToolRun run = run_tool({"param", "a.obj", "b.ply", "c.off", "-o", "out", "--jobs", jobs}, dir);
        EXPECT_EQ(run.exit_code, exit_batch_failed);
        EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"a-param.json", "a-param.obj", "a-param.svg",
                                                                   "c-param.json", "c-param.obj", "c-param.svg"}));
        // One line per file that worked, in the order of the files, and the total.
        const auto out = lines_of(run.out);
        ASSERT_EQ(out.size(), 3u) << run.out;
        // rfind with position 0 can match at the very start alone, which makes it a prefix test.
        EXPECT_EQ(out[0].rfind("a.obj: 1 patch, ", 0), 0u) << out[0];
        EXPECT_NE(out[0].find("; wrote out/a-param.obj, out/a-param.svg, out/a-param.json ("), std::string::npos);
        EXPECT_EQ(out[1].rfind("c.off: 1 patch, ", 0), 0u) << out[1];
        EXPECT_EQ(out[2], "3 files: 2 done, 1 failed");
        EXPECT_EQ(run.err, "sarnix: b.ply: line 13: face 0 refers to vertex 5, but the file has 3 vertices (0 to 2)\n");
        for (const char *name : {"a-param", "c-param"}) expect_consistent_outputs(dir / "out" / name);
    }
    // With no failing file the exit code is 0, and -q silences even the total.
    const ToolRun good = run_tool({"param", "a.obj", "c.off", "-q"}, dir);
    EXPECT_EQ(good.exit_code, 0) << good.err;
    EXPECT_EQ(good.out, "");
    EXPECT_EQ(good.err, "");
    EXPECT_TRUE(fs::exists(dir / "a-param.svg"));
    EXPECT_TRUE(fs::exists(dir / "c-param.svg"));
}

TEST_F(ToolBatch, FailFastRunsNothingAfterTheFirstFailure)
{
    write_three();
    // The broken file comes first, so the other two must be counted as not run instead of failed.
    const ToolRun run = run_tool({"param", "b.ply", "a.obj", "c.off", "-o", "out", "--fail-fast"}, dir);
    EXPECT_EQ(run.exit_code, exit_batch_failed);
    EXPECT_EQ(run.out, "3 files: 0 done, 1 failed, 2 not run\n");
    EXPECT_EQ(line_count(run.err), 1u) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out/a-param.obj"));
}

TEST_F(ToolBatch, ADirectoryIsItsMeshFilesButNotTheToolsOwnOutputs)
{
    fs::create_directories(dir / "meshes");
    write(make_torus(8, 4), MeshFormat::ply, "meshes/ring");
    write(make_grid(3, 3), MeshFormat::stl, "meshes/sheet");
    write_text("meshes/notes.txt", "not a mesh\n");
    // Input and output directory are the same, which sets up the second run: it finds the two
    // originals beside ring-param.obj and sheet-param.obj and must still count 2 files, not 4.
    const ToolRun first = run_tool({"param", "meshes", "-o", "meshes", "--jobs", "2"}, dir);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(lines_of(first.out).back(), "2 files: 2 done, 0 failed");
    EXPECT_TRUE(fs::exists(dir / "meshes/ring-param.obj"));
    EXPECT_TRUE(fs::exists(dir / "meshes/sheet-param.obj"));
    // Run again, the directory now also holds the OBJ files written the first time.
    const ToolRun again = run_tool({"param", "meshes", "-o", "meshes"}, dir);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(lines_of(again.out).back(), "2 files: 2 done, 0 failed");

    fs::create_directories(dir / "empty");
    const ToolRun none = run_tool({"param", "empty"}, dir);
    EXPECT_EQ(none.exit_code, exit_input);
    EXPECT_EQ(none.err, "sarnix: empty: holds no mesh files\n");
}

TEST_F(ToolBatch, FilesThatWouldShareOutputsAreRefusedBeforeAnyRuns)
{
    // Output names drop the extension, so same.obj and same.off both lead to same-param.
    write(make_torus(8, 4), MeshFormat::obj, "same");
    write(make_torus(8, 4), MeshFormat::off, "same");
    // Compared again after the run, this listing shows that neither file was processed before the
    // refusal.
    const auto before = entries(dir);
    const ToolRun run = run_tool({"param", "same.obj", "same.off"}, dir);
    EXPECT_EQ(run.exit_code, exit_usage);
    EXPECT_EQ(run.err, "sarnix: same.obj, same.off: both would write same-param.*; run them apart or rename one\n");
    EXPECT_EQ(entries(dir), before);
}

TEST_F(ToolBatch, StoppingTheBatchStopsItsWorkersAndTheirFiles)
{
    write(make_torus(6, 4), MeshFormat::off, "one");
    write(make_torus(6, 4), MeshFormat::obj, "two");
    // The console output goes to a sibling of dir, which keeps it out of the scan for temporary
    // files but means the test must delete it itself.
    const fs::path output = dir.string() + "-output";
    // The signal has to arrive while files are being written, so the work must last. A 6 by 4
    // torus has 48 triangles, hence 144 patches, and five iterations give each at least 2 * 16 *
    // 16 = 512 faces: 73728 or more per file.
    const int pid = start_tool({"param", "one.off", "two.obj", "-j", "2", "-o", "out", "--cutter", "subdivision",
                                "--iterations", "5", "--method", "mean-value"},
                               dir, output);
    // A name containing ".tmp" anywhere below dir is taken as an output still being written.
    auto temporary = [this] {
        std::error_code ec;
        for (const auto &e : fs::recursive_directory_iterator(dir, ec))
            if (e.path().filename().string().find(".tmp") != std::string::npos) return true;
        return false;
    };
    // The limit keeps a tool that never writes a temporary file from hanging the test; the
    // assertion after the loop then fails.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!temporary() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(temporary());
    kill(pid, SIGTERM);
    // 143 is 128 + 15, the shell convention for a process ended by SIGTERM.
    EXPECT_EQ(wait_tool(pid), 143);
    // The tool must remove its half-written files before it exits, since nobody else will.
    EXPECT_FALSE(temporary());
    const std::string said = read_file(output);
    fs::remove(output);
    EXPECT_NE(said.find("stopped (SIGTERM)"), std::string::npos) << said;
    // Even a stopped batch prints its total.
    EXPECT_NE(said.find("2 files: "), std::string::npos) << said;
}

}  // namespace
