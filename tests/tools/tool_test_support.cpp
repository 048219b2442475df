/*
 * Runs the tool as a child process, writes test meshes for it in five formats, and reads its
 * results back for checking. A run either blocks and collects both output streams and the exit
 * code, or is started in the background and must later be waited for by its process id. OBJ output
 * is split into one group per patch with local indices; the stretch figures are then computed per
 * triangle, averaged over a patch by surface area, and scaled either per patch or once for the
 * whole mesh. SVG output goes through a small scanner for well-formed XML that reports the first
 * problem as text.
 */
#include "tool_test_support.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Reads both streams until the child has closed them, so that neither can fill up and block it.
void drain(int out_fd, int err_fd, ToolRun &run)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        // Waits without a timeout, so a child that neither writes nor exits holds the test here.
        // An interrupting signal only restarts the wait.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // The end of a pipe may be reported as POLLHUP without POLLIN; testing for POLLIN
            // alone would make the loop spin forever. A closed stream has descriptor -1, which
            // poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {  // a pseudo-terminal reports EIO once closed
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// Nine significant digits are enough for any float to read back as the same value; 0.1f is written
// as 0.100000001.
std::string number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

std::string vertex_line(const TestMesh &mesh, unsigned v)
{
    return number(mesh.positions[3 * v]) + " " + number(mesh.positions[3 * v + 1]) + " " +
           number(mesh.positions[3 * v + 2]);
}

// STL has no shared vertices, so each triangle writes out its three corners in full.
std::string stl_text(const TestMesh &mesh)
{
    std::string text = "solid test\n";
    for (std::size_t f = 0; f < mesh.indices.size(); f += 3) {
        const float *p[3];
        for (int k = 0; k < 3; ++k) p[k] = &mesh.positions[3 * mesh.indices[f + k]];
        const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        // The cross product of two edges points to the side from which the corners run
        // counter-clockwise.
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A triangle without area gets a zero normal, since dividing by its length would write
        // nan.
        for (float &c : n) c = length > 0 ? c / length : 0;
        text += " facet normal " + number(n[0]) + " " + number(n[1]) + " " + number(n[2]) + "\n  outer loop\n";
        for (int k = 0; k < 3; ++k) text += "   vertex " + vertex_line(mesh, mesh.indices[f + k]) + "\n";
        text += "  endloop\n endfacet\n";
    }
    return text + "endsolid test\n";
}

// Turns each three bytes into four digits of six bits and pads the last group with '='. The single
// byte "M" (77) gives 19, 16 and two pads: "TQ==".
std::string base64(const std::string &bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; i += 3) {
        // Reads zero past the end, so a short last group needs no special case. The inner cast
        // keeps bytes above 127 from being sign-extended into the other bits of the word.
        auto byte = [&](std::size_t k) { return k < n ? static_cast<unsigned>(static_cast<unsigned char>(bytes[k])) : 0u; };
        const unsigned word = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        text += digits[(word >> 18) & 63];
        text += digits[(word >> 12) & 63];
        text += n - i > 1 ? digits[(word >> 6) & 63] : '=';
        text += n - i > 2 ? digits[word & 63] : '=';
    }
    return text;
}

// A glTF file with one embedded buffer: positions, normals when given, and indices.
std::string gltf_text(const TestMesh &mesh, const std::vector<float> &normals)
{
    std::string bytes, views, accessors;
    const std::string count = std::to_string(mesh.vertex_count());
    int view_count = 0;
    // Appends one array to the buffer together with its view and its accessor. Both lists grow in
    // step, so the number returned is valid for either. The offset is the buffer's size before the
    // data is added.
    auto add_view = [&](const void *data, std::size_t length, const std::string &accessor) {
        views += std::string(view_count ? "," : "") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(bytes.size()) +
                 ",\"byteLength\":" + std::to_string(length) + "}";
        accessors += std::string(view_count ? "," : "") + "{\"bufferView\":" + std::to_string(view_count) + "," + accessor + "}";
        bytes.append(static_cast<const char *>(data), length);
        return view_count++;
    };
    // glTF requires the bounds of the POSITION accessor, so they are gathered per axis first.
    float low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
        low[i % 3] = std::min(low[i % 3], mesh.positions[i]);
        high[i % 3] = std::max(high[i % 3], mesh.positions[i]);
    }
    std::string attributes = "\"POSITION\":" +
        std::to_string(add_view(mesh.positions.data(), mesh.positions.size() * sizeof(float),
                                "\"componentType\":5126,\"count\":" + count + ",\"type\":\"VEC3\",\"min\":[" + number(low[0]) +
                                    "," + number(low[1]) + "," + number(low[2]) + "],\"max\":[" + number(high[0]) + "," +
                                    number(high[1]) + "," + number(high[2]) + "]"));
    // The normals share the count of the positions, so there must be one normal for each vertex.
    if (!normals.empty())
        attributes += ",\"NORMAL\":" + std::to_string(add_view(normals.data(), normals.size() * sizeof(float),
                                                               "\"componentType\":5126,\"count\":" + count + ",\"type\":\"VEC3\""));
    // Copied into a type of fixed width, so that the bytes match the component type declared for
    // the indices.
    const std::vector<std::uint32_t> indices(mesh.indices.begin(), mesh.indices.end());
    // All views have to be added before the text below is put together, because it reads the
    // finished buffer, views and accessors.
    const int index_view = add_view(indices.data(), indices.size() * sizeof(std::uint32_t),
                                    "\"componentType\":5125,\"count\":" + std::to_string(indices.size()) + ",\"type\":\"SCALAR\"");
    return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],"
           "\"buffers\":[{\"byteLength\":" + std::to_string(bytes.size()) + ",\"uri\":\"data:application/octet-stream;base64," +
           base64(bytes) + "\"}],\"bufferViews\":[" + views + "],\"accessors\":[" + accessors +
           "],\"meshes\":[{\"primitives\":[{\"attributes\":{" + attributes + "},\"indices\":" +
           std::to_string(index_view) + "}]}]}";
}

// One triangle in both spaces: q holds the corners on the surface, t the same corners in the same
// order in the parameter plane.
struct Triangle {
    double q[3][3];
    double t[3][2];
};

// Stretch of the map from the parameter triangle to the surface triangle.
void triangle_figures(const Triangle &tri, double &max, double &rms, double &combined, double &param_area,
                      double &area)
{
    const double(&t)[3][2] = tri.t;
    // Twice the signed parameter area, so param_area is negative for a mirrored triangle. The
    // derivatives below divide by it.
    const double d = (t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[2][0] - t[0][0]) * (t[1][1] - t[0][1]);
    param_area = d / 2;
    double ss[3], st[3], e1[3], e2[3];
    for (int c = 0; c < 3; ++c) {
        // ss and st are the derivatives of the surface position along the first and second
        // parameter axis, constant over the triangle because the map is linear.
        ss[c] = (tri.q[0][c] * (t[1][1] - t[2][1]) + tri.q[1][c] * (t[2][1] - t[0][1]) +
                 tri.q[2][c] * (t[0][1] - t[1][1])) / d;
        st[c] = (tri.q[0][c] * (t[2][0] - t[1][0]) + tri.q[1][c] * (t[0][0] - t[2][0]) +
                 tri.q[2][c] * (t[1][0] - t[0][0])) / d;
        e1[c] = tri.q[1][c] - tri.q[0][c];
        e2[c] = tri.q[2][c] - tri.q[0][c];
    }
    const double a = ss[0] * ss[0] + ss[1] * ss[1] + ss[2] * ss[2];
    const double b = ss[0] * st[0] + ss[1] * st[1] + ss[2] * st[2];
    const double c = st[0] * st[0] + st[1] * st[1] + st[2] * st[2];
    const double r = std::sqrt((a - c) * (a - c) + 4 * b * b);
    // The larger singular value of the map, the most any direction is lengthened. With a = 4, b =
    // 0, c = 1, r is 3 and max is 2.
    max = std::sqrt((a + c + r) / 2);
    // This is still the mean square, 2.5 for the same numbers; patch_stretch takes the root after
    // averaging.
    rms = (a + c) / 2;
    // l1 and l2 are the squared singular values, s1 their ratio and s2 their product after the
    // root, so s1 measures change of shape and s2 change of area. Each factor of combined is at
    // least 2, so a map that keeps lengths scores 4; l1 = 4 and l2 = 1 score 2.5 * 2.5 = 6.25.
    const double l1 = (a + c + r) / 2, l2 = (a + c - r) / 2;
    const double s1 = std::sqrt(l1 / l2), s2 = std::sqrt(l1 * l2);
    combined = (s1 + 1 / s1) * (s2 + 1 / s2);
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    area = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
}

// Checks entity references in text or attribute values.
bool entities_ok(const std::string &text)
{
    for (std::size_t i = text.find('&'); i != std::string::npos; i = text.find('&', i + 1)) {
        const std::size_t end = text.find(';', i);
        if (end == std::string::npos) return false;
        const std::string name = text.substr(i + 1, end - i - 1);
        const bool known = name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
        // Any text after '#' is accepted, so "&#65;" passes. Named references outside the five XML
        // predefines, such as "&copy;", fail.
        const bool numeric = name.size() > 1 && name[0] == '#';
        if (!known && !numeric) return false;
    }
    return true;
}

bool name_char(char c)
{
    // The cast matters: isalnum is undefined for negative values, which bytes above 127 can be
    // where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.';
}

std::vector<std::string> tool_command(const std::vector<std::string> &args)
{
    std::vector<std::string> command{SARNIX_TOOL};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// Takes its own copy of the command because execv wants pointers to writable characters and a null
// pointer at the end. execv returns only on failure; 127 is then the code a shell uses for a
// command it cannot run. _exit skips the exit handlers and stream buffers inherited from the test
// process.
[[noreturn]] void exec_tool(std::vector<std::string> command)
{
    std::vector<char *> argv;
    for (std::string &a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Follows the shell's convention for a child ended by a signal: SIGSEGV (11) gives 139, which
// stays apart from small exit codes.
int exit_code_of(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Runs the tool in dir and blocks until it ends. If the pipes or the terminal cannot be set up,
// the result comes back as constructed, with nothing run. With stderr_terminal the tool sees a
// terminal on stderr, while stdout remains a pipe.
ToolRun run_tool(const std::vector<std::string> &args, const fs::path &dir, bool stderr_terminal,
                 std::size_t memory_limit)
{
    int out_pipe[2], err_pipe[2] = {-1, -1};
    ToolRun run;
    if (pipe(out_pipe) != 0) return run;
    if (stderr_terminal) {
        // The terminal side is opened before the fork, so the child holds it from its start and
        // the controlling side reports the end only once the child has gone.
        err_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
        if (err_pipe[0] < 0 || grantpt(err_pipe[0]) != 0 || unlockpt(err_pipe[0]) != 0) return run;
        err_pipe[1] = open(ptsname(err_pipe[0]), O_RDWR | O_NOCTTY);
        if (err_pipe[1] < 0) return run;
    } else if (pipe(err_pipe) != 0) {
        return run;
    }
    const std::vector<std::string> command = tool_command(args);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        // Reading from /dev/null gives the tool an immediate end of input instead of the terminal
        // the tests were started from.
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (memory_limit) {
            // Limits the address space in the child only and stays in force across exec, so the
            // test process is unaffected. A limit of 0 means none.
            const rlimit limit{memory_limit, memory_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        exec_tool(command);
    }
    // The parent's copies of the write ends must go first: while one is open, the streams never
    // end and drain would not return.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Draining comes before waiting, because a child that fills a pipe blocks until someone reads
    // and would never exit.
    drain(out_pipe[0], err_pipe[0], run);
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = exit_code_of(status);
    return run;
}

// Starts the tool and returns its process id at once; pass it to wait_tool to collect the exit
// code and release the child.
int start_tool(const std::vector<std::string> &args, const fs::path &dir, const fs::path &output)
{
    const std::vector<std::string> command = tool_command(args);
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int null_fd = open("/dev/null", O_RDONLY);
        // Opened after the change of directory, so a relative output path is taken from dir.
        const int out_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null_fd, STDIN_FILENO);
        // Both streams share one open file and thus one write position, so neither overwrites the
        // other.
        dup2(out_fd, STDOUT_FILENO);
        dup2(out_fd, STDERR_FILENO);
        exec_tool(command);
    }
    return pid;
}

// Call it once per process id: the first wait releases the child, and its status cannot be had
// again.
int wait_tool(int pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return exit_code_of(status);
}

// Returns the extension without the dot. The switch has no default, which lets a compiler warn
// when a format is added but not handled.
const char *extension(MeshFormat format)
{
    switch (format) {
    case MeshFormat::obj: return "obj";
    case MeshFormat::off: return "off";
    case MeshFormat::ply: return "ply";
    case MeshFormat::stl: return "stl";
    case MeshFormat::gltf: return "gltf";
    }
    return "";
}

// Writes the mesh as text in each format. Texture coordinates are used for OBJ only and normals
// for glTF only; the other formats ignore them.
void write_mesh_file(const TestMesh &mesh, MeshFormat format, const fs::path &path, const std::vector<float> &texcoords,
                     const std::vector<float> &normals)
{
    std::ofstream out(path, std::ios::binary);
    const unsigned vertices = mesh.vertex_count();
    const std::size_t faces = mesh.indices.size() / 3;
    switch (format) {
    case MeshFormat::obj:
        for (unsigned v = 0; v < vertices; ++v) out << "v " << vertex_line(mesh, v) << "\n";
        for (std::size_t v = 0; v < texcoords.size() / 2; ++v)
            out << "vt " << number(texcoords[2 * v]) << " " << number(texcoords[2 * v + 1]) << "\n";
        for (std::size_t f = 0; f < faces; ++f) {
            out << "f";
            for (int k = 0; k < 3; ++k) {
                // OBJ counts from 1. The same number serves as position and texture index, so
                // texcoords needs one pair per vertex in vertex order; the first triangle may read
                // "f 1/1 2/2 3/3".
                const unsigned i = mesh.indices[3 * f + k] + 1;
                out << " " << i;
                if (!texcoords.empty()) out << "/" << i;
            }
            out << "\n";
        }
        break;
    case MeshFormat::off:
        // The third count in an OFF header is that of the edges, for which readers accept 0.
        out << "OFF\n" << vertices << " " << faces << " 0\n";
        for (unsigned v = 0; v < vertices; ++v) out << vertex_line(mesh, v) << "\n";
        for (std::size_t f = 0; f < faces; ++f)
            out << "3 " << mesh.indices[3 * f] << " " << mesh.indices[3 * f + 1] << " " << mesh.indices[3 * f + 2] << "\n";
        break;
    case MeshFormat::ply:
        out << "ply\nformat ascii 1.0\nelement vertex " << vertices
            << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << faces
            << "\nproperty list uchar int vertex_indices\nend_header\n";
        for (unsigned v = 0; v < vertices; ++v) out << vertex_line(mesh, v) << "\n";
        for (std::size_t f = 0; f < faces; ++f)
            out << "3 " << mesh.indices[3 * f] << " " << mesh.indices[3 * f + 1] << " " << mesh.indices[3 * f + 2] << "\n";
        break;
    case MeshFormat::stl:
        out << stl_text(mesh);
        break;
    case MeshFormat::gltf:
        out << gltf_text(mesh, normals);
        break;
    }
}

// Splits the file at its "g" lines and makes the corners of each group count from 0. Anything
// before the first group is skipped.
std::vector<ObjGroup> read_obj(const fs::path &path)
{
    std::vector<ObjGroup> groups;
    std::ifstream in(path);
    std::string line;
    long base = 1, count = 0;  // OBJ indices are global and start at 1
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "g") {
            // Moves past the previous group's vertices. After a first group of 4, base is 5, so
            // corner "5/5/5" of the second becomes 0.
            base += count;
            count = 0;
            groups.emplace_back();
            words >> groups.back().name;
        } else if (groups.empty()) {
            continue;
        } else if (tag == "v" || tag == "vt" || tag == "vn") {
            std::vector<float> &target =
                tag == "v" ? groups.back().positions : tag == "vt" ? groups.back().texcoords : groups.back().normals;
            for (float x; words >> x;) target.push_back(x);
            if (tag == "v") ++count;
        } else if (tag == "f") {
            // stol stops at the first slash, so only the position index is read. The result fits
            // texcoords as well only where a group lists them in the same order as its positions.
            for (std::string corner; words >> corner;) groups.back().corners.push_back(std::stol(corner) - base);
        }
    }
    return groups;
}

// Averages over the triangles by their surface area, which keeps the result from depending on how
// finely a region is divided. Corners must be valid indices into positions and texcoords.
PatchStretch patch_stretch(const ObjGroup &g)
{
    PatchStretch p;
    double rms_sum = 0, combined_sum = 0;
    for (std::size_t f = 0; f + 2 < g.corners.size(); f += 3) {
        Triangle tri;
        for (int k = 0; k < 3; ++k) {
            const long v = g.corners[f + k];
            for (int c = 0; c < 3; ++c) tri.q[k][c] = g.positions[3 * v + c];
            for (int c = 0; c < 2; ++c) tri.t[k][c] = g.texcoords[2 * v + c];
        }
        double max, rms, combined, param_area, area;
        triangle_figures(tri, max, rms, combined, param_area, area);
        p.raw.max = std::max(p.raw.max, max);
        rms_sum += rms * area;
        combined_sum += combined * area;
        p.surface_area += area;
        // The parameter areas are signed, so a folded triangle takes away from the sum.
        p.param_area += param_area;
    }
    // The root comes last, over the averaged squares: values 4 and 1 on areas 1 and 3 give sqrt(7
    // / 4), about 1.32.
    p.raw.rms = std::sqrt(rms_sum / p.surface_area);
    p.raw.combined = std::sqrt(combined_sum / p.surface_area);
    return p;
}

// Removes the effect of the map's overall size from max and rms. A unit square mapped evenly onto
// a 2 by 2 surface has a raw max of 2; the scale is sqrt(1 / 4), so the result is 1.
Stretch normalized(const PatchStretch &p)
{
    const double scale = std::sqrt(p.param_area / p.surface_area);
    return {scale * p.raw.max, scale * p.raw.rms, scale * p.raw.combined};
}

Stretch whole_mesh_stretch(const std::vector<PatchStretch> &patches)
{
    PatchStretch mesh;
    double rms = 0, combined = 0;
    for (const PatchStretch &p : patches) {
        mesh.raw.max = std::max(mesh.raw.max, p.raw.max);
        // Squaring undoes the root taken per patch, and the area weight restores the patch's sum,
        // so the outcome is the same as for all triangles in one patch. This works only with raw
        // figures; the scaling follows once, from the total areas.
        rms += p.raw.rms * p.raw.rms * p.surface_area;
        combined += p.raw.combined * p.raw.combined * p.surface_area;
        mesh.surface_area += p.surface_area;
        mesh.param_area += p.param_area;
    }
    mesh.raw.rms = std::sqrt(rms / mesh.surface_area);
    mesh.raw.combined = std::sqrt(combined / mesh.surface_area);
    return normalized(mesh);
}

// Walks the text from tag to tag with a stack of open element names and returns an empty string if
// all is well. It covers what a plain SVG uses: a declaration, comments, elements, attributes and
// entities. A DOCTYPE or CDATA section is reported as an element without a name.
std::string xml_problem(const std::string &text)
{
    std::vector<std::string> open;
    int roots = 0;
    std::size_t i = 0;
    if (text.compare(0, 5, "<?xml") == 0) {
        i = text.find("?>");
        if (i == std::string::npos) return "unterminated declaration";
        i += 2;
    }
    while (i < text.size()) {
        const std::size_t lt = text.find('<', i);
        const std::string chars = text.substr(i, lt == std::string::npos ? std::string::npos : lt - i);
        if (!entities_ok(chars)) return "bad entity in text near offset " + std::to_string(i);
        if (open.empty() && chars.find_first_not_of(" \t\r\n") != std::string::npos)
            return "text outside the root element";
        if (lt == std::string::npos) break;
        if (text.compare(lt, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", lt);
            if (end == std::string::npos) return "unterminated comment";
            i = end + 3;
            continue;
        }
        std::size_t p = lt + 1;
        const bool closing = p < text.size() && text[p] == '/';
        if (closing) ++p;
        const std::size_t name_start = p;
        while (p < text.size() && name_char(text[p])) ++p;
        const std::string name = text.substr(name_start, p - name_start);
        if (name.empty()) return "element without a name at offset " + std::to_string(lt);
        if (closing) {
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
            if (p >= text.size() || text[p] != '>') return "bad end tag " + name;
            if (open.empty() || open.back() != name) return "end tag " + name + " does not match";
            open.pop_back();
            i = p + 1;
            continue;
        }
        std::vector<std::string> attributes;
        for (;;) {
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
            if (p >= text.size()) return "unterminated tag " + name;
            // Stops on the closing characters without consuming them, since they decide below
            // whether the element stays open.
            if (text[p] == '>' || text.compare(p, 2, "/>") == 0) break;
            const std::size_t attr_start = p;
            while (p < text.size() && name_char(text[p])) ++p;
            const std::string attr = text.substr(attr_start, p - attr_start);
            if (attr.empty() || p >= text.size() || text[p] != '=') return "bad attribute in " + name;
            if (std::find(attributes.begin(), attributes.end(), attr) != attributes.end())
                return "attribute " + attr + " twice in " + name;
            attributes.push_back(attr);
            // Steps from '=' to the quote. At the end of the text the string yields a null
            // character, which is reported as unquoted.
            const char quote = text[++p];
            if (quote != '"' && quote != '\'') return "unquoted attribute " + attr;
            const std::size_t end = text.find(quote, p + 1);
            if (end == std::string::npos) return "unterminated attribute " + attr;
            const std::string value = text.substr(p + 1, end - p - 1);
            if (value.find('<') != std::string::npos || !entities_ok(value)) return "bad value of " + attr;
            p = end + 1;
        }
        // The count rises only when no element is open, so it counts top-level elements alone.
        if (open.empty() && roots++ > 0) return "second root element " + name;
        if (text[p] == '>') {
            open.push_back(name);
            i = p + 1;
        } else {
            // A self-closing element has no end tag to wait for, so it is not put on the stack.
            i = p + 2;
        }
    }
    if (!open.empty()) return "element " + open.back() + " is not closed";
    if (roots != 1) return "no root element";
    return {};
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> entries(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare with a fixed list.
    // Subdirectories are listed by name but not entered.
    std::sort(names.begin(), names.end());
    return names;
}
