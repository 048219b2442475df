// The public header is the C user's reference: every function and enumerant is documented
// there, and every getter writes as many values as its documentation says.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "context_fixture.h"

namespace {

// A comment that starts a line: the documentation of what follows it. Comments after a
// declaration on the same line are not blocks.
struct Block {
    // Counted from 1, like the declaration lines in Header, so the two can be compared directly.
    int last_line;
    std::vector<std::string> lines;  // without the comment markers and the leading " * "
};

// Result of one pass over the header text. Blocks and functions are tied together by line number
// alone: a function's block is the one that ends on the line before its declaration.
struct Header {
    std::vector<Block> blocks;
    std::map<std::string, int> functions;  // name -> line of its declaration
    // Counted independently of the function regex, so that a declaration the regex cannot read
    // shows up as a difference from functions.size().
    int declaration_lines = 0;
    std::vector<std::string> enumerants;

    // Returns null if no comment ends on that line. The pointer refers into blocks, so it is valid
    // only while the Header lives and blocks is unchanged.
    const Block *block_ending_at(int line) const
    {
        for (const Block &block : blocks)
            if (block.last_line == line)
                return &block;
        return nullptr;
    }
};

// Only the marker and one following space are removed, because deeper indentation carries meaning
// for documented_rows(): " *   SX_A" becomes "  SX_A", which is still recognisable as a table row.
std::string without_markers(std::string line)
{
    if (line.rfind("/*", 0) == 0)
        line.erase(0, line.rfind("/* ", 0) == 0 ? 3 : 2);
    else if (line.rfind(" * ", 0) == 0)
        line.erase(0, 3);
    else if (line.rfind(" *", 0) == 0)
        line.erase(0, 2);
    if (std::size_t end = line.find("*/"); end != std::string::npos)
        line.erase(end);
    return line;
}

Header read_header()
{
    std::ifstream in(SARNIX_HEADER);
    Header header;
    // The define pattern wants whitespace after the name, so a define that ends with its name,
    // such as an include guard, is not taken for an enumerant. The function pattern needs the name
    // and its opening parenthesis on the SXAPI line.
    const std::regex define(R"(^#define\s+(SX_[A-Z0-9_]+)\s)"), function(R"(^SXAPI\b.*\b(sx[A-Za-z0-9]+)\()");
    bool in_block = false;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        std::smatch m;
        // Opening is handled before the block branch below, so a one-line comment is opened,
        // stored and closed in the same pass. Only comments at the start of a line count.
        if (!in_block && line.rfind("/*", 0) == 0) {
            header.blocks.push_back({number, {}});
            in_block = true;
        }
        if (in_block) {
            header.blocks.back().lines.push_back(without_markers(line));
            header.blocks.back().last_line = number;
            in_block = line.find("*/") == std::string::npos;
        } else if (std::regex_search(line, m, define)) {
            header.enumerants.push_back(m[1]);
        } else if (std::regex_search(line, m, function)) {
            header.functions[m[1]] = number;
        }
        if (line.rfind("SXAPI ", 0) == 0)
            ++header.declaration_lines;
    }
    return header;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Whole-word search: SX_SUBIMAGE is not found in SX_SUBIMAGE_X, because the underscore after the
// hit is a word character. A rejected hit moves the search on by one character, so a later proper
// mention on the same line still counts.
bool names(const Block &block, const std::string &name)
{
    for (const std::string &line : block.lines)
        for (std::size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
            std::size_t end = at + name.size();
            if ((at == 0 || !is_word_char(line[at - 1])) && (end == line.size() || !is_word_char(line[end])))
                return true;
        }
    return false;
}

// Plain substring search within single lines; text broken across two lines is not found.
bool mentions(const Block &block, const std::string &text)
{
    for (const std::string &line : block.lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(HeaderDocumentation, EveryFunctionHasABlockThatNamesItWithItsErrors)
{
    const Header header = read_header();
    ASSERT_FALSE(header.functions.empty());
    // Functions are keyed by name, so an unreadable declaration or a name declared twice makes
    // these counts differ.
    ASSERT_EQ(header.functions.size(), static_cast<size_t>(header.declaration_lines));
    for (const auto &[name, line] : header.functions) {
        const Block *block = header.block_ending_at(line - 1);
        ASSERT_NE(block, nullptr) << name << " has no documentation right above it";
        // The name and its colon must open the block's first line, so a comment whose first line
        // holds just the marker fails.
        EXPECT_EQ(block->lines.front().rfind(name + ":", 0), 0u) << name << ": " << block->lines.front();
        EXPECT_TRUE(mentions(*block, "Errors:")) << name;
    }
}

// An enumerant may be described in any block of the header, not only one near its define.
TEST(HeaderDocumentation, EveryEnumerantIsNamedInADocumentationBlock)
{
    const Header header = read_header();
    // The lower bound keeps the loop from passing without checking anything when the header cannot
    // be read.
    ASSERT_GE(header.enumerants.size(), 144u);
    for (const std::string &name : header.enumerants) {
        bool documented = false;
        for (const Block &block : header.blocks)
            documented = documented || names(block, name);
        EXPECT_TRUE(documented) << name;
    }
}

// The table of a getter's documentation: its names with the number of values each writes, as
// "3" or, for a count per side of the sideband, "3n".
struct Row {
    std::string name;
    std::string count;
};

// Reads the table that follows the line containing "values written" and ends at the first line not
// indented by two spaces. Names wait in pending until a count turns up: "  SX_A, SX_B," followed
// by "  SX_C  3 text" gives three rows, each with count 3. Other indented lines are skipped as
// running description.
std::vector<Row> documented_rows(const Block &block)
{
    const std::regex names_line(R"(^  (SX_[A-Z0-9_]+(, SX_[A-Z0-9_]+)*),?(\s+(\d+n?)\s.*)?$)");
    // A count may stand alone below its names; the deep indentation separates it from numbers in
    // ordinary description lines.
    const std::regex count_line(R"(^\s{20,}(\d+n?)\s)"), name("SX_[A-Z0-9_]+");
    std::vector<Row> rows;
    std::vector<std::string> pending;
    bool in_table = false;
    for (const std::string &line : block.lines) {
        if (!in_table) {
            in_table = line.find("values written") != std::string::npos;
            continue;
        }
        if (line.rfind("  ", 0) != 0)
            break;
        std::smatch m;
        if (std::regex_match(line, m, names_line)) {
            // The regex iterator keeps references into the string it walks, so the list needs a
            // named copy that outlives the loop.
            const std::string list = m[1];
            for (std::sregex_iterator n(list.begin(), list.end(), name), end; n != end; ++n)
                pending.push_back(n->str());
            if (m[4].matched) {
                for (const std::string &p : pending) rows.push_back({p, m[4]});
                pending.clear();
            }
        } else if (!pending.empty() && std::regex_search(line, m, count_line)) {
            for (const std::string &p : pending) rows.push_back({p, m[1]});
            pending.clear();
        }
    }
    return rows;
}

// The rows a getter answers: its own, and those of the simpler getter it hands names on to,
// either with as many values or with one each.
std::vector<Row> answered_rows(const Header &header, const std::string &getter)
{
    // The getter must be declared in the header, since at() throws for an unknown name.
    const Block *block = header.block_ending_at(header.functions.at(getter) - 1);
    std::vector<Row> rows = documented_rows(*block);
    const std::regex chain(R"(and the names of (sx[A-Za-z]+), (1 value each|with as many values))");
    for (const std::string &line : block->lines) {
        std::smatch m;
        if (std::regex_search(line, m, chain)) {
            // Chains are followed recursively, so a getter also takes on what the simpler one
            // inherits. With "1 value each" an inherited "3n" becomes "1"; otherwise the count is
            // kept. Documentation that chained getters in a circle would never finish.
            for (Row row : answered_rows(header, m[1])) {
                if (m[2] == "1 value each")
                    row.count = "1";
                rows.push_back(row);
            }
        }
    }
    return rows;
}

// Calls a getter on a buffer of canary bytes and returns how many values it wrote.
template <typename Value>
int values_written(const std::function<void(Value *)> &get)
{
    // Must exceed the longest answer of any getter tried, sideband queries included, because the
    // getter is not told the buffer's size.
    constexpr int room = 4096;
    std::vector<Value> buffer(room);
    std::memset(buffer.data(), 0xA5, sizeof(Value) * room);
    Value canary;
    std::memset(&canary, 0xA5, sizeof canary);
    get(buffer.data());
    int written = 0;
    // The result is the last changed position plus one, so a value that happens to equal the
    // canary in the middle does not shorten it. Bytes are compared rather than values, which keeps
    // floating-point comparison rules out of it.
    for (int i = 0; i < room; ++i)
        if (std::memcmp(&buffer[i], &canary, sizeof canary) != 0)
            written = i + 1;
    return written;
}

// A parameterized torus (one patch, cut paths with paired sides) with per-vertex stretch, so
// that every documented name has something to answer.
struct DocumentedCounts : BoundMeshTest {
    void SetUp() override
    {
        BoundMeshTest::SetUp();
        build(make_torus(12, 6));
        sxCut();
        sxParameterize();
        sxComputeParamStretch(SX_RMS_GEOMETRIC_STRETCH);
        ASSERT_EQ(sxGetError(), SX_NO_ERROR);
        // With an empty sideband every "n" count would be expected to be 0 and the per-side rows
        // would prove nothing.
        ASSERT_GT(mesh_integer(SX_TOPOLOGICAL_SIDEBAND_LENGTH), 0);
    }
    // std::stoi stops at the "n", so "3n" yields 3, and a sideband of 20 sides makes that 60
    // values.
    int expected(const Row &row)
    {
        int count = std::stoi(row.count);
        return row.count.back() == 'n' ? count * mesh_integer(SX_TOPOLOGICAL_SIDEBAND_LENGTH) : count;
    }
};

TEST_F(DocumentedCounts, EveryGetterWritesAsManyValuesAsDocumented)
{
    const Header header = read_header();
    // The wrappers give all getters one signature. Those that take an attribute slot are asked
    // about slot 0.
    const std::map<std::string, std::function<int(SXenum)>> getters = {
        {"sxGetBooleanv", [](SXenum p) { return values_written<SXboolean>([p](SXboolean *v) { sxGetBooleanv(p, v); }); }},
        {"sxGetIntegerv", [](SXenum p) { return values_written<SXint>([p](SXint *v) { sxGetIntegerv(p, v); }); }},
        {"sxGetFloatv", [](SXenum p) { return values_written<SXfloat>([p](SXfloat *v) { sxGetFloatv(p, v); }); }},
        {"sxGetAttribbv", [](SXenum p) { return values_written<SXboolean>([p](SXboolean *v) { sxGetAttribbv(0, p, v); }); }},
        {"sxGetAttribiv", [](SXenum p) { return values_written<SXint>([p](SXint *v) { sxGetAttribiv(0, p, v); }); }},
        {"sxGetAttribfv", [](SXenum p) { return values_written<SXfloat>([p](SXfloat *v) { sxGetAttribfv(0, p, v); }); }},
        {"sxGetMeshbv", [](SXenum p) { return values_written<SXboolean>([p](SXboolean *v) { sxGetMeshbv(p, v); }); }},
        {"sxGetMeshiv", [](SXenum p) { return values_written<SXint>([p](SXint *v) { sxGetMeshiv(p, v); }); }},
        {"sxGetMeshfv", [](SXenum p) { return values_written<SXfloat>([p](SXfloat *v) { sxGetMeshfv(p, v); }); }},
        {"sxGetMeshAttribbv",
         [](SXenum p) { return values_written<SXboolean>([p](SXboolean *v) { sxGetMeshAttribbv(0, p, v); }); }},
        {"sxGetMeshAttribiv",
         [](SXenum p) { return values_written<SXint>([p](SXint *v) { sxGetMeshAttribiv(0, p, v); }); }},
    };
    for (const auto &[getter, call] : getters) {
        const std::vector<Row> rows = answered_rows(header, getter);
        EXPECT_FALSE(rows.empty()) << getter << " documents no names";
        for (const Row &row : rows) {
            const SXint pname = sxGetEnumValue(row.name.c_str());
            // The lookup gives 0 for unknown names, so a misspelt name in the documentation stops
            // the test here instead of being queried as enumerant 0.
            ASSERT_NE(pname, 0) << row.name;
            EXPECT_EQ(call(static_cast<SXenum>(pname)), expected(row)) << getter << "(" << row.name << ")";
            EXPECT_EQ(sxGetError(), SX_NO_ERROR) << getter << "(" << row.name << ")";
        }
    }
}

} // namespace
