/*
 * Compares the library's name table with the public header in both directions: the header is read
 * as text into a map, and each table entry is struck off that map until nothing may be left. A
 * second test sends the same entries through the public lookup call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "sx_enums.h"

namespace {

// Names and values of every SX_ define in the public header, evaluated by the compiler's view of the table.
std::map<std::string, std::string> header_defines()
{
    std::ifstream header(SARNIX_HEADER);
    std::map<std::string, std::string> defines;
    for (std::string line; std::getline(header, line);) {
        std::istringstream words(line);
        std::string directive, name, value;
        if (words >> directive >> name >> value && directive == "#define" && name.rfind("SX_", 0) == 0)
            defines[name] = value;
    }
    return defines;
}

TEST(EnumTable, HoldsExactlyTheEnumerantsOfThePublicHeader)
{
    auto defines = header_defines();
    ASSERT_FALSE(defines.empty());
    ASSERT_EQ(enum_table().size(), defines.size());
    for (const EnumEntry &entry : enum_table()) {
        auto found = defines.find(entry.name);
        ASSERT_NE(found, defines.end()) << entry.name;
        // std::stoll cannot read parentheses, so "(-1)" is unwrapped first; base 0 then accepts
        // both decimal and 0x values.
        EXPECT_EQ(static_cast<SXint>(std::stoll(found->second == "(-1)" ? "-1" : found->second, nullptr, 0)),
                  entry.value)
            << entry.name;
        // Erasing the match makes a name listed twice in the table fail its second lookup.
        defines.erase(found);
    }
    EXPECT_TRUE(defines.empty());
}

TEST(EnumTable, EveryNameResolvesToItsValue)
{
    for (const EnumEntry &entry : enum_table())
        EXPECT_EQ(sxGetEnumValue(entry.name), entry.value) << entry.name;
}

} // namespace
