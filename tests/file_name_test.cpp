// Tests of the portable file names (base/file_name.h): the one rule by
// which the helper's pictures and the page's ZIP entries are named, and the
// quoting of a name in a report.
#include <gtest/gtest.h>

#include <string>

#include "base/file_name.h"

namespace {

TEST(PortableName, RuleTable)
{
    const struct {
        const char* name;
        std::string portable;
    } cases[] = {
        {"castle.tvl", "castle.tvl"},
        {"ünïcödé.tvl", "ünïcödé.tvl"}, // bytes from 0x80 kept
        // Each byte that a file system or unzip refuses, one by one.
        {"a<b>c.tvl", "a_b_c.tvl"},
        {"a:b\"c|d?e*f.tvl", "a_b_c_d_e_f.tvl"},
        {"back\\slash", "back_slash"},
        {"line\nforged.tvl", "line_forged.tvl"},
        {"tab\there\x7f", "tab_here_"},
        {"<img src=x onerror=alert(1)>.tvl", "_img src=x onerror=alert(1)_.tvl"},
        // Trailing dots and spaces, which Windows drops.
        {"name.", "name_"},
        {"name. .", "name___"},
        {".", "_"},
        {"..", "__"},
        {" ", "_"},
        {"", "_"},
        // Device names, alone or before an extension, in any letter case.
        {"CON", "_CON"},
        {"con.tvl", "_con.tvl"},
        {"Com1 .png", "_Com1 .png"},
        {"LPT9.layer1.png", "_LPT9.layer1.png"},
        {"CONOUT$", "_CONOUT$"},
        {"console.tvl", "console.tvl"},
        {"COM10.tvl", "COM10.tvl"},
        {".CON", ".CON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string portable = portable_name(c.name);
        EXPECT_EQ(portable, c.portable);
        // A portable name is one the rule leaves alone, and only such a
        // name is a plain file name.
        EXPECT_EQ(portable_name(portable), portable);
        EXPECT_TRUE(is_plain_file_name(portable));
        EXPECT_EQ(is_plain_file_name(c.name), portable == c.name);
    }
}

TEST(PortablePath, EachPartAndNoEmptyOnes)
{
    const struct {
        const char* path;
        const char* portable;
    } cases[] = {
        {"pack/levels/castle.tvl", "pack/levels/castle.tvl"},
        {"p/line\nforged.tvl", "p/line_forged.tvl"},
        {"p/<img src=x onerror=alert(1)>.tvl", "p/_img src=x onerror=alert(1)_.tvl"},
        {"../../etc/passwd", "__/__/etc/passwd"},
        {"/absolute//double/", "absolute/double"},
        {"a\\b/c", "a_b/c"},
        {"aux/nul.txt", "_aux/_nul.txt"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(portable_path(c.path), c.portable);
    }
}

TEST(NumberedName, BeforeTheExtensionOfTheLastPart)
{
    const struct {
        const char* name;
        unsigned n;
        const char* numbered;
    } cases[] = {
        {"castle-layer1.png", 2, "castle-layer1 (2).png"},
        {"a.b/castle", 3, "a.b/castle (3)"},
        {"pack/.hidden", 2, "pack/.hidden (2)"},
        {"report.txt", 12, "report (12).txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numbered_name(c.name, c.n), c.numbered);
    }
}

TEST(QuotedText, NoNameMakesALineOfItsOwn)
{
    const struct {
        std::string text;
        const char* quoted;
    } cases[] = {
        {"p/castle.tvl", R"("p/castle.tvl")"},
        {"p/line\nforged.tvl: drawn", R"("p/line\nforged.tvl: drawn")"},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {"cr\rtab\tdel\x7f", R"("cr\rtab\tdel\x7F")"},
        {std::string("nul\0!", 5), R"("nul\x00!")"},
        {"ünï", R"("ünï")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        const std::string quoted = quoted_text(c.text);
        EXPECT_EQ(quoted, c.quoted);
        EXPECT_EQ(quoted.find('\n'), std::string::npos);
    }
}

} // namespace
