// Tests of the portable file names (base/file_name.h): the one rule by
// which the helper's pictures and the page's ZIP entries are named, and the
// quoting of a name in a report.
#include <gtest/gtest.h>

#include <algorithm>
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
        {"ünïcödé.tvl", "ünïcödé.tvl"}, // characters beyond ASCII kept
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

// Names read as UTF-8: what may break a line or reorder the text in a
// viewer, and every byte that begins no well-formed sequence, becomes '_';
// every other character is kept. Such names are still plain file names
// (the byte rules alone judge a tileset name, which may be in a game's
// code page).
TEST(PortableName, UnicodeThatFakesLinesAndBytesThatAreNoUtf8)
{
    const struct {
        const char* why;
        std::string name;
        std::string portable;
        std::string quoted; // quoted_text(name), without its quotes
    } cases[] = {
        {"line separator", "evil\u2028line.tvl", "evil_line.tvl", R"(evil\u2028line.tvl)"},
        {"paragraph separator", "a\u2029b", "a_b", R"(a\u2029b)"},
        {"next line", "a\u0085b", "a_b", R"(a\u0085b)"},
        {"right-to-left override", "evil\u202Egnp.tvl", "evil_gnp.tvl", R"(evil\u202Egnp.tvl)"},
        {"every bidirectional control",
         "\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", "____________",
         R"(\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067)"
         R"(\u2068\u2069)"},
        // Their neighbours are ordinary characters.
        {"neighbours kept", "\u0084\u2027\u202F\u2065\u206A\u061B",
         "\u0084\u2027\u202F\u2065\u206A\u061B", "\u0084\u2027\u202F\u2065\u206A\u061B"},
        {"four-byte character kept", "\U0001F600.tvl", "\U0001F600.tvl", "\U0001F600.tvl"},
        {"largest code point kept", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // Ill-formed: each byte that begins no well-formed sequence.
        {"a game's code page (Latin-1 e acute)", "caf\xE9.tvl", "caf_.tvl", R"(caf\xE9.tvl)"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a_b", R"(a\x80b)"},
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         "a__b", R"(a\xC0\xAFb)"},
        {"overlong three-byte form", "\xE0\x80\xAF", "___", R"(\xE0\x80\xAF)"},
        {"overlong four-byte form", "\xF0\x8F\xBF\xBF", "____", R"(\xF0\x8F\xBF\xBF)"},
        {"surrogate", "\xED\xA0\x80", "___", R"(\xED\xA0\x80)"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "____", R"(\xF4\x90\x80\x80)"},
        {"F5 and FF", "\xF5\xFF", "__", R"(\xF5\xFF)"},
        {"cut short at the end", "a\xE2\x80", "a__", R"(a\xE2\x80)"},
        {"cut short before ASCII", "\xE2\x80.tvl", "__.tvl", R"(\xE2\x80.tvl)"},
        {"a line separator cut short", "\xE2\x80\xA8\xE2\x80", "___", R"(\u2028\xE2\x80)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string portable = portable_name(c.name);
        EXPECT_EQ(portable, c.portable);
        EXPECT_EQ(portable_name(portable), portable);
        EXPECT_TRUE(is_plain_file_name(portable));
        EXPECT_EQ(portable_path("p/" + c.name), "p/" + c.portable);
        EXPECT_EQ(quoted_text(c.name), "\"" + c.quoted + "\"");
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

// Each part at most 255 bytes, the whole at most 1,024: what is too long
// is cut at a character boundary before the last part's suffix.
TEST(PortablePath, BoundedInLength)
{
    const std::string a300(300, 'a');
    std::string euros;
    for (int i = 0; i < 100; ++i)
        euros += "\u20AC"; // 3 bytes each
    std::string euros81;
    for (int i = 0; i < 81; ++i)
        euros81 += "\u20AC";
    const std::string d250(250, 'd');
    const struct {
        const char* why;
        std::string path;
        std::string portable;
    } cases[] = {
        {"a 300-byte level name before its layer", "p/" + a300 + "-layer1.png",
         "p/" + std::string(244, 'a') + "-layer1.png"},
        {"the streams' ZIP", a300 + "-streams.zip", std::string(243, 'a') + "-streams.zip"},
        {"at a character boundary", euros + "-layer1.png", euros81 + "-layer1.png"},
        {"a directory part", a300 + "/x.png", std::string(255, 'a') + "/x.png"},
        {"the whole name over 1,024 bytes",
         d250 + "/" + d250 + "/" + d250 + "/" + d250 + "/" + d250 + "/x.png",
         d250 + "/" + d250 + "/" + d250 + "/" + d250 + "/" + std::string(14, 'd') + "/x.png"},
        {"a dot before the suffix stays",
         std::string(243, 'a') + "." + std::string(20, 'b') + "-layer1.png",
         std::string(243, 'a') + ".-layer1.png"},
        {"a cut that leaves a dot at the end", std::string(254, 'n') + ". x y",
         std::string(254, 'n') + "_"},
        {"no suffix of the kind: the extension", std::string(300, 'n') + "-a b.tvl",
         std::string(251, 'n') + ".tvl"},
        {"a suffix of exactly the longest kept", std::string(300, 'n') + "-" + std::string(31, 'x'),
         std::string(223, 'n') + "-" + std::string(31, 'x')},
        {"a suffix too long to keep", std::string(300, 'n') + "-" + std::string(40, 'x'),
         std::string(255, 'n')},
        {"exactly 255 bytes stays", std::string(244, 'a') + "-layer1.png",
         std::string(244, 'a') + "-layer1.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string portable = portable_path(c.path);
        EXPECT_EQ(portable, c.portable);
        EXPECT_LE(portable.size(), kMaxPathBytes);
        for (std::size_t from = 0; from <= portable.size();) {
            const std::size_t slash = std::min(portable.find('/', from), portable.size());
            EXPECT_LE(slash - from, kMaxNamePartBytes);
            from = slash + 1;
        }
        EXPECT_EQ(portable_path(portable), portable);
    }
}

// A name as a system gave it (a level's, for the helper's pictures beside
// it) is cut as a portable one is, and nothing else of it changes: bytes
// that the portable rule replaces are kept, each byte that begins no
// UTF-8 sequence is one character, a well-formed sequence is never split.
TEST(BoundedName, CutsANameAsItIsOnly)
{
    const std::string a243(243, 'a');
    const std::string a242(242, 'a');
    const struct {
        const char* why;
        std::string name;
        std::string bounded;
    } cases[] = {
        {"a short name stays, whatever it holds", "a\\b:c\x01\xE9\xFF. -layer1.png",
         "a\\b:c\x01\xE9\xFF. -layer1.png"},
        {"exactly 255 bytes stays", std::string(244, 'a') + "-layer1.png",
         std::string(244, 'a') + "-layer1.png"},
        {"a two-byte letter across the cut", a243 + "\u00E9b-layer1.png", a243 + "-layer1.png"},
        {"a three-byte letter across the cut", a242 + "\u20ACx-layer1.png", a242 + "-layer1.png"},
        {"bytes of no sequence, one character each", a243 + "\xE9\xE9\xE9-layer1.png",
         a243 + "\xE9-layer1.png"},
        {"a lead byte whose sequence is cut short", a243 + "\xE2\x82-layer1.png",
         a243 + "\xE2-layer1.png"},
        {"bytes the portable rule replaces, kept", "\\:" + a243 + "\u202Ex-layer1.png",
         "\\:" + a242 + "-layer1.png"},
        {"a cut that leaves a space at the end", std::string(254, 'n') + " x y",
         std::string(254, 'n') + "_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(bounded_name(c.name), c.bounded);
        EXPECT_LE(bounded_name(c.name).size(), kMaxNamePartBytes);
    }
    // The same cut as portable_path's, on what portable_name leaves.
    for (const std::string& name :
         {std::string(300, 'a') + "-layer1.png",
          std::string(100, 'a') + "\u20AC\n<" + std::string(200, 'b') + "-streams.zip"})
        EXPECT_EQ(bounded_name(portable_name(name)), portable_path(name));
    // Numbered apart, the name keeps its bytes too.
    const std::string raw = bounded_name("\xE9" + a242 + "\xE9\xE9-layer1.png");
    ASSERT_EQ(raw, "\xE9" + a242 + "\xE9-layer1.png");
    EXPECT_EQ(numbered_name(raw, 2), "\xE9" + std::string(239, 'a') + "-layer1 (2).png");
}

// Two names that become one when shortened stay apart by their numbers,
// within the same bounds, the number before the suffix.
TEST(NumberedName, LongNamesStayApartWithinTheBounds)
{
    const std::string one = portable_path(std::string(300, 'a') + "x-layer1.png");
    const std::string other = portable_path(std::string(300, 'a') + "y-layer1.png");
    ASSERT_EQ(one, other);
    const std::string second = numbered_name(one, 2);
    EXPECT_EQ(second, std::string(240, 'a') + "-layer1 (2).png");
    EXPECT_EQ(numbered_name(one, 10), std::string(239, 'a') + "-layer1 (10).png");
    EXPECT_EQ(numbered_name("p/" + one, 2), "p/" + second);
    // A name at the bound that holds its number where it goes already is
    // still another name.
    const std::string held = std::string(121, 'a') + " (7)." + std::string(129, 'b');
    ASSERT_EQ(held.size(), kMaxNamePartBytes);
    EXPECT_EQ(numbered_name(held, 7), std::string(120, 'a') + " (7)." + std::string(129, 'b'));
    EXPECT_EQ(numbered_name("p/" + held, 7),
              "p/" + std::string(120, 'a') + " (7)." + std::string(129, 'b'));
    const std::string d250(250, 'd');
    const std::string deep = portable_path(d250 + "/" + d250 + "/" + d250 + "/" + d250 + "/" +
                                           std::string(30, 'e') + "/x.png");
    ASSERT_EQ(deep.size(), kMaxPathBytes);
    const std::string deep2 = numbered_name(deep, 2);
    EXPECT_LE(deep2.size(), kMaxPathBytes);
    EXPECT_EQ(deep2.substr(deep2.size() - 10), "/x (2).png");
    EXPECT_NE(deep2, deep);
    // At the whole's bound with a last part that can give up the room, the
    // number is made there: the file stays in its folders.
    const std::string folders = d250 + "/" + d250 + "/" + d250 + "/" + std::string(157, 'e') + "/";
    const std::string full = folders + std::string(100, 'f') + "-layer1.png";
    ASSERT_EQ(portable_path(full), full);
    ASSERT_EQ(full.size(), kMaxPathBytes - 2);
    EXPECT_EQ(numbered_name(full, 2), folders + std::string(98, 'f') + "-layer1 (2).png");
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
