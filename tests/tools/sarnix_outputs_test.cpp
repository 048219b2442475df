// Which files a run writes, how large they get, and the scale their stretch figures are on.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <set>
#include <sstream>

#include "tool_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct ToolOutputs : ToolFixture {};

constexpr std::size_t svg_cap = 4'000'000;
const std::string palest = "#ffffcc", darkest = "#800026";

struct StatedSize {
    double bytes, precision;  // the text's value and half its last digit, in bytes
};

// The sizes the summary gives in its parentheses ("(12.3 kB, 900 bytes)").
std::vector<StatedSize> stated_sizes(const std::string &summary)
{
    std::vector<StatedSize> sizes;
    const std::size_t open = summary.rfind('('), close = summary.rfind(')');
    if (open == std::string::npos || close < open) return sizes;
    std::istringstream words(summary.substr(open + 1, close - open - 1));
    double value = 0;
    std::string unit;
    while (words >> value >> unit) {
        if (!unit.empty() && unit.back() == ',') unit.pop_back();
        const double scale = unit == "kB" ? 1e3 : unit == "MB" ? 1e6 : 1;
        sizes.push_back({value * scale, scale == 1 ? 0.5 : 0.05 * scale});
    }
    return sizes;
}

std::set<std::string> polygon_fills(const std::string &svg)
{
    std::set<std::string> fills;
    for (std::size_t at = svg.find("<polygon "); at != std::string::npos; at = svg.find("<polygon ", at + 1)) {
        const std::size_t fill = svg.find("fill=\"", at) + 6;
        fills.insert(svg.substr(fill, 7));
    }
    return fills;
}

TEST_F(ToolOutputs, OnlyTheChosenFilesAreWrittenAndTheirSizesStated)
{
    write(make_torus(12, 6), MeshFormat::obj, "torus");
    const struct {
        const char *list;
        std::vector<std::string> files;
    } cases[] = {
        {"obj", {"torus.obj"}},
        {"svg,json", {"torus.json", "torus.svg"}},
        {"json,obj,svg,json", {"torus.json", "torus.obj", "torus.svg"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        fs::remove_all(dir / "out");
        const ToolRun run = run_tool({"param", "torus.obj", "--outputs", c.list, "-o", "out/torus"}, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(entries(dir / "out"), c.files);
        const std::string summary = run.out.substr(run.out.find("wrote "));
        const std::vector<StatedSize> sizes = stated_sizes(summary);
        ASSERT_EQ(sizes.size(), c.files.size()) << summary;
        // The summary lists the files in the order obj, svg, json.
        std::vector<std::string> in_order;
        for (const char *name : {"torus.obj", "torus.svg", "torus.json"})
            if (summary.find(std::string("out/") + name) != std::string::npos) in_order.push_back(name);
        ASSERT_EQ(in_order.size(), c.files.size()) << summary;
        for (std::size_t i = 0; i < in_order.size(); ++i) {
            const double actual = static_cast<double>(fs::file_size(dir / "out" / in_order[i]));
            EXPECT_NEAR(sizes[i].bytes, actual, sizes[i].precision) << in_order[i];
        }
    }
    const ToolRun wrong = run_tool({"param", "torus.obj", "--outputs", "obj,png"}, dir);
    EXPECT_EQ(wrong.exit_code, exit_usage);
    EXPECT_NE(wrong.err.find("--outputs: 'png' is not one of obj, svg, json"), std::string::npos) << wrong.err;
}

// The picture's size and how many colours it holds, read back from its PNG.
struct Picture {
    unsigned width = 0, height = 0;
    std::size_t colours = 0;
};

Picture embedded_picture(const std::string &svg)
{
    Picture p;
    const std::string marker = "data:image/png;base64,";
    const std::size_t start = svg.find(marker);
    if (start == std::string::npos) return p;
    const std::string text = svg.substr(start + marker.size(), svg.find('"', start) - start - marker.size());
    std::string png;
    unsigned word = 0;
    int bits = 0;
    for (char c : text) {
        const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char *at = std::strchr(digits, c);
        if (c == '=' || !at) break;
        word = (word << 6) | static_cast<unsigned>(at - digits);
        if ((bits += 6) >= 8) png.push_back(static_cast<char>((word >> (bits -= 8)) & 0xFF));
    }
    if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return p;
    auto u32 = [&png](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    p.width = u32(16);
    p.height = u32(20);
    std::string packed;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const unsigned length = u32(at);
        if (png.compare(at + 4, 4, "IDAT") == 0) packed += png.substr(at + 8, length);
        at += 12 + length;
    }
    std::string rows((3 * std::size_t(p.width) + 1) * p.height, '\0');
    uLongf size = rows.size();
    if (uncompress(reinterpret_cast<Bytef *>(rows.data()), &size, reinterpret_cast<const Bytef *>(packed.data()),
                   packed.size()) != Z_OK)
        return p;
    std::set<std::string> colours;
    for (unsigned y = 0; y < p.height; ++y)
        for (unsigned x = 0; x < p.width; ++x) colours.insert(rows.substr(y * (3 * std::size_t(p.width) + 1) + 1 + 3 * x, 3));
    p.colours = colours.size();
    return p;
}

TEST_F(ToolOutputs, AManyPatchLayoutStaysUnderTheCapAsOnePicture)
{
    write(make_torus(6, 4), MeshFormat::off, "torus");
    const fs::path input = fs::absolute(dir / "torus.off");
    const ToolRun run = run_tool({"param", input.string(), "--cutter", "subdivision", "--iterations", "5", "--method",
                                  "mean-value", "-o", "many"},
                                 dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const json doc = read_json("many.json");
    ASSERT_EQ(doc["patch_count"], 144);
    const std::string svg = read_file(dir / "many.svg");
    EXPECT_LE(svg.size(), svg_cap);
    EXPECT_EQ(xml_problem(svg), "");
    EXPECT_EQ(count_of(svg, "<polygon "), 0);
    const Picture picture = embedded_picture(svg);
    EXPECT_GT(picture.width, 500u);
    EXPECT_LE(std::max(picture.width, picture.height), 2048u);
    // Background, frames, cut colours and more than one shade.
    EXPECT_GT(picture.colours, 8u);
    // The title names the file, not the directories it is in.
    EXPECT_NE(svg.find(">torus.off: 144 patches;"), std::string::npos);
    EXPECT_EQ(svg.find(dir.string()), std::string::npos);
    expect_consistent_outputs(dir / "many");
}

bool valid_utf8(const std::string &text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

TEST_F(ToolOutputs, TheTitleFitsThePicture)
{
    // Names of two-byte characters, once shifted by one byte, so that one of them is shortened
    // at a byte inside a character.
    for (const char *start : {"", "x"}) {
        std::string name = start;
        for (int i = 0; i < 60; ++i) name += "\xc3\xbc";  // u with diaeresis
        name += "-" + std::string(90, 'm');
        SCOPED_TRACE(name);
        write(make_torus(8, 4), MeshFormat::obj, name);
        const ToolRun run = run_tool({"param", name + ".obj", "-o", "title"}, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::string svg = read_file(dir / "title.svg");
        const std::string marker = "font-size=\"14\">";
        const std::size_t at = svg.find(marker) + marker.size();
        const std::string title = svg.substr(at, svg.find("</text>", at) - at);
        // The single patch's square is 640 wide: about 85 characters of the title's font.
        EXPECT_LE(title.size(), 86u) << title;
        EXPECT_TRUE(valid_utf8(title)) << title;
        EXPECT_EQ(title.rfind(name.substr(0, 5), 0), 0u) << title;
        EXPECT_NE(title.find("...mmmm"), std::string::npos) << title;
        EXPECT_NE(title.find("m.obj: 1 patch; stretch max "), std::string::npos) << title;
    }
}

TEST_F(ToolOutputs, StretchIsOnOneFixedScaleWhereOneIsIdeal)
{
    // A flat square mapped onto the unit square by a linear method is an exact copy; the same
    // square twice as large is the same map scaled, and a 4 x 1 rectangle has to be stretched.
    TestMesh square = make_grid(4, 4), large = make_grid(4, 4), rectangle = make_grid(8, 2);
    for (std::size_t i = 0; i < large.positions.size(); ++i) large.positions[i] *= 2.0f;
    for (std::size_t i = 0; i < rectangle.positions.size(); i += 3) rectangle.positions[i] *= 4.0f;
    write(square, MeshFormat::off, "square");
    write(large, MeshFormat::off, "large");
    write(rectangle, MeshFormat::off, "rectangle");
    for (const char *name : {"square", "large", "rectangle"}) {
        const ToolRun run = run_tool({"param", std::string(name) + ".off", "--method", "mean-value", "-o", name}, dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    for (const char *name : {"square", "large"}) {
        SCOPED_TRACE(name);
        const json doc = read_json(std::string(name) + ".json");
        EXPECT_NEAR(doc["stretch"]["max"].get<double>(), 1.0, 1e-4);
        EXPECT_NEAR(doc["stretch"]["rms"].get<double>(), 1.0, 1e-4);
        // The per-vertex values are on the figures' scale, whatever the mesh's size.
        for (const json &range : {doc["vertex_stretch"], doc["patches"][0]["vertex_stretch"]}) {
            EXPECT_NEAR(range["min"].get<double>(), 1.0, 1e-4);
            EXPECT_NEAR(range["max"].get<double>(), 1.0, 1e-4);
        }
        const std::string svg = read_file(dir / (std::string(name) + ".svg"));
        EXPECT_EQ(polygon_fills(svg), std::set<std::string>{palest});
        EXPECT_NE(svg.find(">1</text>"), std::string::npos);
        EXPECT_NE(svg.find(">10 or more</text>"), std::string::npos);
        EXPECT_NE(svg.find("rms stretch of each triangle, log scale; this map 1.00 to 1.00"), std::string::npos);
    }
    // The combined figure keeps the mesh's size: 2 for the square of area 1, less for area 4.
    EXPECT_NEAR(read_json("square.json")["stretch"]["combined"].get<double>(), 2.0, 1e-4);
    EXPECT_NEAR(read_json("large.json")["stretch"]["combined"].get<double>(), std::sqrt(2 * (1 + 1 / 16.0)), 1e-4);

    const json doc = read_json("rectangle.json");
    const double worst = doc["vertex_stretch"]["max"].get<double>();
    EXPECT_GT(doc["stretch"]["rms"].get<double>(), 1.1);
    EXPECT_GT(worst, 1.5);
    EXPECT_LT(worst, 10.0);
    EXPECT_LE(doc["vertex_stretch"]["min"].get<double>(), doc["stretch"]["rms"].get<double>());
    // Shaded against the fixed scale: stretched triangles are not pale, and none reaches the
    // darkest shade, which begins at 10.
    const std::set<std::string> fills = polygon_fills(read_file(dir / "rectangle.svg"));
    EXPECT_GT(fills.size(), 2u);
    EXPECT_EQ(fills.count(darkest), 0u);
}

}  // namespace
