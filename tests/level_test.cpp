// Unit tests of the level module: the general information of level data1
// (version, tileset name, layer table, data4 size), the layer offset
// arithmetic, the tileset path and the expansion of one layer into tiles.
//
// Levels are put together in memory from the fixture builder's data1, data3
// and data4 bytes, so that each case shows just the field it is about; one
// test goes through a level file written to disk and read back by the
// container reader.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/container.h"
#include "fixture/fixture.h"
#include "level/level.h"
#include "support.h"

namespace {

using fixture::Bytes;
using support::capture;
using support::stream_of;

// ---------------------------------------------------------------------------
// Helpers.

// A stream that only declares its size. read_level_info looks at nothing
// but the size of data4, which lets a test put a data4 of 2 GB in front
// of it without allocating one.
StreamPtr sized_stream(std::int64_t size)
{
    // The new stream goes straight into its owning pointer, so it is released on every way out. No
    // bytes are attached to it: the result suits a function that reads the size alone, and nothing
    // may look at its contents.
    StreamPtr s(new_stream());
    // The field holds 32 bits, so the size asked for must fit them. The largest one used in the
    // cases is 2147483646, one below the 32-bit maximum; a size of 2^31 would not survive the
    // cast.
    s->uncompressed_size = static_cast<std::int32_t>(size);
    return s;
}

// Puts a level header together in memory, without the container reader. data4 comes as a finished
// stream instead of bytes, so that a caller can hand over either real contents or a stream that
// merely declares a size.
FileHeaderPtr level_header(std::int16_t version, const Bytes& data1, const Bytes& data3,
                           StreamPtr data4)
{
    // The streams are indexed from 0 while the messages count them from 1: streams[0] holds data1
    // and is "stream 1" in an error text, streams[3] holds data4 and is "stream 4".
    FileHeaderPtr h(new_file_header());
    h->magic = {'L', 'E', 'V', 'L'};
    h->version = version;
    h->streams[0] = stream_of(data1);
    // No case here is about data2, so it gets a stream of no bytes.
    h->streams[1] = stream_of({});
    h->streams[2] = stream_of(data3);
    // The parameter was taken by value, so ownership passes from the caller through it into the
    // header, which from here on keeps data4 alive.
    h->streams[3] = std::move(data4);
    return h;
}

// Turns 16-bit values into the byte form the streams use, two bytes for each, so three references
// make a data4 of 6 bytes. The tests also use it for the expected data4, which keeps both sides of
// the comparison in the same byte order.
Bytes u16_bytes(const std::vector<std::uint16_t>& values)
{
    Bytes out;
    for (std::uint16_t v : values)
        fixture::append_u16(out, v);
    return out;
}

// A failure found in the data is reported in the perror form with errno
// cleared, so its description is the one for "no error".
std::string data_error(const std::string& text)
{
    return text + ": " + std::strerror(0) + "\n";
}

// The listing lines of layers |first| to 8, all undefined and zero.
std::string zero_layer_lines(int first)
{
    // The empty line that closes a full listing is not part of the result; callers add it
    // themselves. zero_layer_lines(3) gives six lines, for layers 3 to 8.
    std::string lines;
    for (int n = first; n <= 8; ++n)
        lines +=
            "Layer " + std::to_string(n) + " dimensions are: 0 by 0, related 0, is defined: no\n";
    return lines;
}

// Replaces single layers of a table. The table is taken by value, so the caller's own stays as it
// was. Layers are numbered from 1 to 8 as in the listing; if a number occurs twice, the later
// entry wins.
fixture::LayerTable with_layers(fixture::LayerTable table,
                                std::initializer_list<std::pair<int, fixture::Layer>> layers)
{
    // The index is the layer number less one. A number outside 1 to 8 would index past the table,
    // since 0 turns into a huge unsigned value in the cast.
    for (const auto& [n, layer] : layers)
        table[static_cast<std::size_t>(n - 1)] = layer;
    return table;
}

// Starts from an empty table, so the layers that are not named stay undefined with all dimensions
// zero. The expected listings rely on that when they fill up with zero_layer_lines.
fixture::LayerTable only_layers(std::initializer_list<std::pair<int, fixture::Layer>> layers)
{
    return with_layers(fixture::LayerTable{}, layers);
}

// Layers with distinct width, height and related width, so that a field read
// from the wrong place or printed in the wrong order shows. Fixture layers
// are {defined, width, related_width, height}.
fixture::LayerTable standard_layers()
{
    return only_layers({
        {1, {1, 10, 5, 3}},   // round_up4(5) * 3 / 2 = 12 bytes
        {2, {0, 7, 6, 9}},    // undefined: no bytes whatever its size
        {3, {0x80, 9, 8, 2}}, // any non-zero flag defines: 8 * 2 / 2 = 8
        {8, {1, 2, 1, 4}},    // 4 * 4 / 2 = 8
    });
}
// The bytes of the defined layers 1, 3 and 8, 28 in all. Layer 2 would take 8 * 9 / 2 = 36 more if
// its flag were not ignored, so a reader that counts undefined layers misses this size.
constexpr std::int64_t kStandardData4 = 12 + 8 + 8;

// The listing has its own order, width by height and then related width, while the fixture stores
// related width before height: {1, 10, 5, 3} becomes "10 by 3, related 5". Layer 3 shows that the
// flag 0x80 prints as "yes" just like 1. An empty line ends the list.
const std::string kStandardListing = "Layer 1 dimensions are: 10 by 3, related 5, is defined: yes\n"
                                     "Layer 2 dimensions are: 7 by 9, related 6, is defined: no\n"
                                     "Layer 3 dimensions are: 9 by 2, related 8, is defined: yes\n"
                                     "Layer 4 dimensions are: 0 by 0, related 0, is defined: no\n"
                                     "Layer 5 dimensions are: 0 by 0, related 0, is defined: no\n"
                                     "Layer 6 dimensions are: 0 by 0, related 0, is defined: no\n"
                                     "Layer 7 dimensions are: 0 by 0, related 0, is defined: no\n"
                                     "Layer 8 dimensions are: 2 by 4, related 1, is defined: yes\n"
                                     "\n";

// The version is printed in hexadecimal without a prefix, so 0x202 appears as 202.
const std::string kVersion202 = "The version of this level is 202.\n";
const std::string kVersion203 = "The version of this level is 203.\n";

// This text and the two after it are printed as they stand, with no errno description, whereas the
// data4 size message has one and is therefore built by data_error.
const std::string kBadVersion = "Bad level stream 1 or LEVL version support not implemented\n";
const std::string kBadName = "Bad level stream 1 (the tileset name is not a plain file name)\n";
const std::string kBadDimensions = "Bad level stream 1 (invalid layer dimensions)\n";
const std::string kBadData4 = data_error("Bad level stream 4 (unexpected size)");

// The longest name the 32-byte field can hold together with its NUL. Appending one more character
// fills the field completely, which is how the cases reach the 32nd byte.
const std::string kName31 = "abcdefghijklmnopqrstuvwxyz01234"; // 31 characters

// ---------------------------------------------------------------------------
// read_level_info

// What a case expects of the two records.
enum class Records {
    filled,     // both records hold what data1 says
    untouched,  // both records are still zero-filled
    table_only, // the layer table is filled; LevelInfo is not checked
    unchecked,  // a refusal that promises nothing about them
};

// One row of the read_level_info table. The defaults describe a 0x202 level that is accepted, so a
// case names just the fields in which it differs. Designated initializers must follow the order of
// declaration, so moving a member here means reordering the cases that set it.
struct LevelCase {
    const char* what;
    std::int16_t version = fixture::kLevelV2;
    std::size_t data1_size = fixture::kLevelData1SizeV2;
    std::string name = "forest.tvt"; // the 32 bytes of text field 2, NUL-padded
    // For a defined layer the related width, rounded up to a multiple of 4, times the height has
    // to fit 32 signed bits before it is halved: 4 * 536870911 = 2147483644 is accepted, while 4 *
    // 536870912 = 2^31 is refused although its half, 1073741824, would fit.
    fixture::LayerTable layers = standard_layers();
    // Has to match the defined layers if the case is to succeed, so a case that changes their size
    // restates it. The total is bounded as well: 1073741822 + 1073741822 + 2 = 2147483646 is
    // accepted, and 2 bytes more are refused as bad dimensions.
    std::int64_t data4_size = kStandardData4;
    Outcome result = Outcome::done;
    std::string out{};
    std::string err{};
    Records records = Records::filled;
    // Needed where the record keeps less than the field holds, because the name ends at the first
    // NUL or after 31 characters: "forest\0/x" is kept as "forest".
    std::optional<std::string> kept_name{}; // default: |name|
};

constexpr std::int16_t kAnimatedStart = -300; // signed: 0xFED4 in the file

// The groups follow the order in which read_level_info judges a level: version, tileset name,
// layer dimensions, data4 size. Some rows break several rules at once to pin that order; the
// version 0x200 row also has a bad name, a negative related width and a wrong data4 size, yet must
// report the version alone.
std::vector<LevelCase> level_cases()
{
    // The version line is printed before anything is judged, so refused levels show it too. The
    // layer listing follows once all checks have passed, which is why no refused case expects even
    // a part of it.
    const std::string accepted202 = kVersion202 + kStandardListing;
    return {
        // --- the version table
        {.what = "0x202 with the short data1", .out = accepted202},
        {.what = "0x202 with the long data1: the same offsets and limits",
         .data1_size = fixture::kLevelData1SizeV2Long,
         .out = accepted202},
        {.what = "0x203 with its data1",
         .version = fixture::kLevelV3,
         .data1_size = fixture::kLevelData1SizeV3,
         .out = kVersion203 + kStandardListing},
        {.what = "0x202 with the data1 size of 0x203",
         .data1_size = fixture::kLevelData1SizeV3,
         .result = Outcome::level_format,
         .out = kVersion202,
         .err = kBadVersion,
         .records = Records::untouched},
        {.what = "0x203 with the short data1 of 0x202",
         .version = fixture::kLevelV3,
         .result = Outcome::level_format,
         .out = kVersion203,
         .err = kBadVersion,
         .records = Records::untouched},
        {.what = "0x203 with the long data1 of 0x202",
         .version = fixture::kLevelV3,
         .data1_size = fixture::kLevelData1SizeV2Long,
         .result = Outcome::level_format,
         .out = kVersion203,
         .err = kBadVersion,
         .records = Records::untouched},
        {.what = "0x202 with a data1 one byte short",
         .data1_size = fixture::kLevelData1SizeV2 - 1,
         .result = Outcome::level_format,
         .out = kVersion202,
         .err = kBadVersion,
         .records = Records::untouched},
        {.what = "a negative 16-bit version prints sign-extended and is refused",
         .version = static_cast<std::int16_t>(0x8202),
         .result = Outcome::level_format,
         .out = "The version of this level is FFFF8202.\n",
         .err = kBadVersion,
         .records = Records::untouched},
        {.what = "an unknown version is refused before the tileset name and the layers",
         .version = 0x200,
         .name = "../up",
         .layers = only_layers({{1, {1, 1, -4, 2}}}),
         .data4_size = 3,
         .result = Outcome::level_format,
         .out = "The version of this level is 200.\n",
         .err = kBadVersion,
         .records = Records::untouched},

        // --- the tileset name
        {.what = "31 characters, then the field's NUL", .name = kName31, .out = accepted202},
        {.what = "32 non-NUL bytes: the 32nd is taken as the terminator",
         .name = kName31 + "Z",
         .out = accepted202,
         .kept_name = kName31},
        {.what = "an empty name: it would name the level's own folder",
         .name = "",
         .result = Outcome::tileset_name_refused,
         .out = kVersion202,
         .err = kBadName,
         .records = Records::unchecked},
        {.what = "a name that Windows would open without its trailing dot",
         .name = "tiles.tst.",
         .result = Outcome::tileset_name_refused,
         .out = kVersion202,
         .err = kBadName,
         .records = Records::unchecked},
        {.what = "a forward slash",
         .name = "sets/forest.tvt",
         .result = Outcome::tileset_name_refused,
         .out = kVersion202,
         .err = kBadName,
         .records = Records::unchecked},
        {.what = "a backslash",
         .name = "sets\\forest.tvt",
         .result = Outcome::tileset_name_refused,
         .out = kVersion202,
         .err = kBadName,
         .records = Records::unchecked},
        {.what = "an absolute path",
         .name = "/etc/passwd",
         .result = Outcome::tileset_name_refused,
         .out = kVersion202,
         .err = kBadName,
         .records = Records::unchecked},
        {.what = "a slash as the 32nd byte is not part of the name",
         .name = kName31 + "/",
         .out = accepted202,
         .kept_name = kName31},
        {.what = "a slash after the NUL is not part of the name",
         .name = std::string("forest\0/x", 9),
         .out = accepted202,
         .kept_name = "forest"},
        {.what = "the name is judged before the layer dimensions and data4",
         .name = "a\\b",
         .layers = only_layers({{1, {1, 1, -4, 2}}}),
         .data4_size = 3,
         .result = Outcome::tileset_name_refused,
         .out = kVersion202,
         .err = kBadName,
         .records = Records::unchecked},

        // --- the layer dimensions
        {.what = "negative related width, offset by another layer to a data4 of 0",
         .layers = only_layers({{1, {1, 1, -4, 2}}, {2, {1, 1, 4, 2}}}),
         .data4_size = 0,
         .result = Outcome::layer_dimensions,
         .out = kVersion202,
         .err = kBadDimensions,
         .records = Records::unchecked},
        {.what = "negative height, offset by another layer to a data4 of 0",
         .layers = only_layers({{1, {1, 1, 4, -1}}, {2, {1, 1, 4, 1}}}),
         .data4_size = 0,
         .result = Outcome::layer_dimensions,
         .out = kVersion202,
         .err = kBadDimensions,
         .records = Records::unchecked},
        {.what = "negative related width of a layer that takes no bytes",
         .layers = only_layers({{5, {1, 1, -1, 0}}}),
         .data4_size = 0,
         .result = Outcome::layer_dimensions,
         .out = kVersion202,
         .err = kBadDimensions,
         .records = Records::unchecked},
        {.what = "negative numbers of an undefined layer are not judged",
         .layers = with_layers(standard_layers(), {{2, {0, -3, -5, -7}}}),
         .out = kVersion202 + "Layer 1 dimensions are: 10 by 3, related 5, is defined: yes\n"
                              "Layer 2 dimensions are: -3 by -7, related -5, is defined: no\n"
                              "Layer 3 dimensions are: 9 by 2, related 8, is defined: yes\n"
                              "Layer 4 dimensions are: 0 by 0, related 0, is defined: no\n"
                              "Layer 5 dimensions are: 0 by 0, related 0, is defined: no\n"
                              "Layer 6 dimensions are: 0 by 0, related 0, is defined: no\n"
                              "Layer 7 dimensions are: 0 by 0, related 0, is defined: no\n"
                              "Layer 8 dimensions are: 2 by 4, related 1, is defined: yes\n"
                              "\n"},
        {.what = "defined layers with related width 0 or height 0 take no bytes",
         .layers = only_layers({{1, {1, 6, 0, 5}}, {2, {1, 7, 3, 0}}}),
         .data4_size = 0,
         .out = kVersion202 +
                "Layer 1 dimensions are: 6 by 5, related 0, is defined: yes\n"
                "Layer 2 dimensions are: 7 by 0, related 3, is defined: yes\n" +
                zero_layer_lines(3) + "\n"},
        {.what = "a product of 2^32, which wraps to 0 in 32 bits",
         .layers = only_layers({{1, {1, 1, 0x40000000, 4}}}),
         .data4_size = 0,
         .result = Outcome::layer_dimensions,
         .out = kVersion202,
         .err = kBadDimensions,
         .records = Records::unchecked},
        {.what = "a product of 2^31 whose half would fit",
         .layers = only_layers({{1, {1, 1, 4, 536870912}}}),
         .data4_size = 1073741824,
         .result = Outcome::layer_dimensions,
         .out = kVersion202,
         .err = kBadDimensions,
         .records = Records::unchecked},
        {.what = "a related width that fits but rounds up to 2^31",
         .layers = only_layers({{1, {1, 1, 0x7FFFFFFD, 1}}}),
         .data4_size = 1073741824,
         .result = Outcome::layer_dimensions,
         .out = kVersion202,
         .err = kBadDimensions,
         .records = Records::unchecked},
        {.what = "the largest product that fits",
         .layers = only_layers({{1, {1, 1, 4, 536870911}}}),
         .data4_size = 1073741822,
         .out = kVersion202 +
                "Layer 1 dimensions are: 1 by 536870911, related 4, is defined: yes\n" +
                zero_layer_lines(2) + "\n"},
        {.what = "five layers summing to 2^32 + 4, which wraps to 4 in 32 bits",
         .layers = only_layers({{1, {1, 1, 4, 429496730}},
                                {2, {1, 1, 4, 429496730}},
                                {3, {1, 1, 4, 429496730}},
                                {4, {1, 1, 4, 429496730}},
                                {6, {1, 1, 4, 429496730}}}),
         .data4_size = 4,
         .result = Outcome::layer_dimensions,
         .out = kVersion202,
         .err = kBadDimensions,
         .records = Records::unchecked},
        {.what = "a sum of 2^31 - 2 fits",
         .layers =
             only_layers({{1, {1, 1, 4, 536870911}}, {2, {1, 1, 4, 536870911}}, {3, {1, 1, 4, 1}}}),
         .data4_size = 2147483646,
         .out = kVersion202 +
                "Layer 1 dimensions are: 1 by 536870911, related 4, is defined: yes\n"
                "Layer 2 dimensions are: 1 by 536870911, related 4, is defined: yes\n"
                "Layer 3 dimensions are: 1 by 1, related 4, is defined: yes\n" +
                zero_layer_lines(4) + "\n"},
        {.what = "a sum of 2^31 does not",
         .layers =
             only_layers({{1, {1, 1, 4, 536870911}}, {2, {1, 1, 4, 536870911}}, {3, {1, 1, 4, 2}}}),
         .data4_size = 0,
         .result = Outcome::layer_dimensions,
         .out = kVersion202,
         .err = kBadDimensions,
         .records = Records::unchecked},
        {.what = "the dimensions are judged before the data4 size",
         .layers = only_layers({{1, {1, 1, -4, 2}}}),
         .data4_size = 99,
         .result = Outcome::layer_dimensions,
         .out = kVersion202,
         .err = kBadDimensions,
         .records = Records::unchecked},

        // --- the data4 size
        {.what = "data4 one byte too long",
         .data4_size = kStandardData4 + 1,
         .result = Outcome::stream4_size,
         .out = kVersion202,
         .err = kBadData4,
         .records = Records::table_only},
        {.what = "data4 one byte too short",
         .data4_size = kStandardData4 - 1,
         .result = Outcome::stream4_size,
         .out = kVersion202,
         .err = kBadData4,
         .records = Records::table_only},
        {.what = "no layer defined: data4 must be empty",
         .layers = fixture::LayerTable{},
         .data4_size = 2,
         .result = Outcome::stream4_size,
         .out = kVersion202,
         .err = kBadData4,
         .records = Records::table_only},
    };
}

// Compares the two layouts of a layer table: the level module keeps one array for each field, the
// fixture one record for each layer. The defined flag is compared as a raw value, so 0x80 must
// come back as 0x80 and not as 1.
void expect_table(const LayerTable& table, const fixture::LayerTable& layers)
{
    // The checks do not stop at the first difference, and the trace names the layer, so one run
    // shows all the fields that were read from a wrong place.
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE("layer " + std::to_string(i + 1));
        EXPECT_EQ(table.defined[i], layers[i].defined);
        EXPECT_EQ(table.width[i], layers[i].width);
        EXPECT_EQ(table.related_width[i], layers[i].related_width);
        EXPECT_EQ(table.height[i], layers[i].height);
    }
}

// Runs each row of level_cases through read_level_info on a level built in memory, then compares
// the result, both output texts and, as far as the row's Records value goes, the two records.
TEST(ReadLevelInfo, LevelTable)
{
    for (const LevelCase& c : level_cases()) {
        SCOPED_TRACE(c.what);
        fixture::LevelData1Recipe recipe;
        // The version goes into the recipe and, below, into the header as well. The size is set
        // independently of it, so that a row can pair a version with the data1 size of another.
        recipe.version = c.version;
        recipe.size = c.data1_size;
        recipe.tileset_name = c.name;
        recipe.layers = c.layers;
        recipe.animated_start = kAnimatedStart;
        recipe.filler = 0x5A; // a field read from the wrong offset shows
        // Sizes up to 4096 get real bytes. For larger ones this vector stays empty and
        // sized_stream declares the size instead, so the row with 2147483646 bytes costs no
        // memory.
        const Bytes data4(c.data4_size <= 4096 ? static_cast<std::size_t>(c.data4_size) : 0);
        FileHeaderPtr level =
            level_header(c.version, fixture::level_data1(recipe), {},
                         c.data4_size <= 4096 ? stream_of(data4) : sized_stream(c.data4_size));

        // Both records are zeroed anew for each row. The untouched rows depend on it, because a
        // zero afterwards is their sign that nothing was written.
        LevelInfo info{};
        LayerTable table{};
        // The call is wrapped so that its result and what it prints to the two output streams come
        // back together; out and err are then compared as whole texts, and an extra line fails the
        // row as surely as a missing one.
        const auto o = capture([&] { return read_level_info(info, table, *level, stdio_sink()); });
        EXPECT_EQ(o.value, c.result);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);

        switch (c.records) {
        case Records::filled: {
            // The expected offset and limit depend on the version alone, not on the data1 size, so
            // both data1 sizes accepted for 0x202 must give the same pair.
            const bool v3 = c.version == fixture::kLevelV3;
            EXPECT_STREQ(info.tileset_name, c.kept_name.value_or(c.name).c_str());
            EXPECT_EQ(info.animated_offset,
                      v3 ? fixture::kAnimationTableV3 : fixture::kAnimationTableV2);
            EXPECT_EQ(info.tile_limit, v3 ? fixture::kTileLimitV3 : fixture::kTileLimitV2);
            // The negative start fails here if the 16-bit field is read as unsigned, since it
            // would arrive as 65236.
            EXPECT_EQ(info.animated_start, kAnimatedStart);
            expect_table(table, c.layers);
            break;
        }
        case Records::untouched:
            // Looking at the first character is enough to see that no name was stored, as an empty
            // string starts with its NUL.
            EXPECT_EQ(info.tileset_name[0], '\0');
            EXPECT_EQ(info.animated_offset, 0);
            EXPECT_EQ(info.animated_start, 0);
            EXPECT_EQ(info.tile_limit, 0);
            expect_table(table, fixture::LayerTable{});
            break;
        case Records::table_only:
            // The size data4 ought to have is worked out from the layer table, so the table
            // already holds the file's values when the size is refused.
            expect_table(table, c.layers);
            break;
        // The records may be partly filled after such a refusal. Callers get no promise about
        // them, and the test makes none on their behalf.
        case Records::unchecked:
            break;
        }
    }
}

// The header version and the streams reach read_level_info through the
// container reader as written to disk.
TEST(ReadLevelInfo, LevelFileReadFromDisk)
{
    fixture::LevelData1Recipe d1;
    d1.version = fixture::kLevelV3;
    d1.tileset_name = "castle.tvt";
    // The seven related tiles take up two words per row, and the two rows together four word
    // references.
    d1.layers = only_layers({{2, {1, 40, 7, 2}}}); // 8 * 2 / 2 = 8 bytes
    d1.animated_start = 900;
    fixture::LevelRecipe recipe;
    recipe.data1 = d1;
    // A single word, so 0 is the one reference that is valid in this level.
    recipe.words = {{1, 2, 3, 4}};
    // Two references across by two down, all to word 0. At 2 bytes each they make the 8 bytes that
    // layer 2 calls for, and a grid of another shape would end in a data4 size error.
    recipe.refs = {fixture::ref_grid(2, 2, [](int32_t, int32_t) { return 0; })};

    support::TempDir dir;
    fixture::write_file(dir / "castle.tvl", fixture::container_bytes(fixture::level_file(recipe)));
    FileHeaderPtr level(new_file_header());
    // An assertion and not an expectation, because the rest of the test would otherwise work on a
    // header that was never filled.
    ASSERT_EQ(read_stream_file(support::narrow(dir / "castle.tvl").c_str(), *level, FileKind::level,
                               stdio_sink()),
              Outcome::done);

    LevelInfo info{};
    LayerTable table{};
    const auto o = capture([&] { return read_level_info(info, table, *level, stdio_sink()); });
    EXPECT_EQ(o.value, Outcome::done);
    // Exactly one layer is defined and it is not the first, so a listing shifted by one layer
    // would show.
    EXPECT_EQ(o.out, kVersion203 +
                         "Layer 1 dimensions are: 0 by 0, related 0, is defined: no\n"
                         "Layer 2 dimensions are: 40 by 2, related 7, is defined: yes\n" +
                         zero_layer_lines(3) + "\n");
    EXPECT_EQ(o.err, "");
    EXPECT_STREQ(info.tileset_name, "castle.tvt");
    EXPECT_EQ(info.animated_offset, fixture::kAnimationTableV3);
    EXPECT_EQ(info.tile_limit, fixture::kTileLimitV3);
    EXPECT_EQ(info.animated_start, 900);
}

// ---------------------------------------------------------------------------
// round_up4 and layer_offset

TEST(RoundUp4, Values)
{
    // The two ends of the 32-bit range are where rounding in 32-bit arithmetic would overflow.
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // The results are 64 bits wide because 2147483647 rounds to 2147483648. For negative numbers
    // that are not multiples of 4 the table pins the exact arithmetic, x less its remainder plus
    // 4: -5 has the remainder -1 and gives -5 + 1 + 4 = 0. The lowest value plus 1 has the
    // remainder -3 and so ends 8 above the minimum.
    const struct {
        std::int32_t x;
        std::int64_t expected;
    } cases[] = {
        {0, 0},
        {1, 4},
        {2, 4},
        {3, 4},
        {4, 4},
        {5, 8},
        {8, 8},
        {-1, 4}, // the remainder has the sign of x: -1 + 1 + 4
        {-3, 4},
        {-4, -4}, // negative multiples come back unchanged
        {-5, 0},
        {-7, 0},
        {-8, -8},
        {kMax - 3, kMax - 3},
        {kMax, std::int64_t{kMax} + 1}, // past the 32-bit range, not wrapped
        {kMin, kMin},
        {kMin + 1, std::int64_t{kMin} + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(round_up4(c.x), c.expected);
    }
}

// Builds the level module's own table directly from fixture layers, without going through data1
// and its checks. That lets the arithmetic be tested with values read_level_info would refuse,
// such as a negative related width.
LayerTable tool_table(std::initializer_list<std::pair<int, fixture::Layer>> layers)
{
    // Layers that are not listed stay undefined and zero, and so add nothing to any offset.
    LayerTable t{};
    for (const auto& [n, l] : layers) {
        const auto i = static_cast<std::size_t>(n - 1);
        t.defined[i] = l.defined;
        t.width[i] = l.width;
        t.related_width[i] = l.related_width;
        t.height[i] = l.height;
    }
    return t;
}

// layer_offset gives the byte position of layer n in data4, which is the sum of the sizes of the
// defined layers before it. n runs from 1 to 9, where 9 stands for the end of layer 8 and so for
// the size of the whole stream.
TEST(LayerOffset, Values)
{
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    // The running sums after layers 1 to 8 are 12, 12, 14, 14, 16, 16, 16 and 76, which is what
    // the cases below pick from. The defined layers have a width of 0, since the related width and
    // not the width decides the size.
    const LayerTable mixed = tool_table({
        {1, {1, 0, 5, 3}},   // 8 * 3 / 2 = 12
        {2, {0, 9, 9, 9}},   // undefined: nothing
        {3, {1, 0, 4, 1}},   // 4 * 1 / 2 = 2
        {4, {0, 0, -7, 5}},  // undefined: nothing, even negative
        {5, {1, 0, 1, 1}},   // 4 * 1 / 2 = 2
        {6, {1, 0, 0, 7}},   // 0
        {7, {1, 0, 8, 0}},   // 0
        {8, {1, 0, 12, 10}}, // 12 * 10 / 2 = 60
    });
    LayerTable extreme{}; // every layer defined at the largest dimensions
    for (std::size_t i = 0; i < 8; ++i) {
        extreme.defined[i] = 1;
        extreme.related_width[i] = kMax;
        extreme.height[i] = kMax;
    }
    LayerTable negative = extreme; // and at the most negative product
    // The lowest 32-bit number is a multiple of 4 and keeps its sign when rounded. Each term is
    // then a little above -2^61, and eight of them fall below the 64-bit minimum of -2^63.
    negative.related_width.fill(std::numeric_limits<std::int32_t>::min());
    // round_up4(kMax) * kMax / 2, exactly.
    const std::int64_t extreme_term = (std::int64_t{kMax} + 1) * kMax / 2;

    // The expected values are bytes. A term is nearly 2^61 for the extreme table, so the three
    // before layer 4 still fit 64 bits and are compared exactly, whereas all eight exceed 2^63 - 1
    // and must stop at that maximum instead of wrapping. Negative tables show that the function
    // calculates and does not judge: -4 * 3 / 2 gives -6.
    const struct {
        const char* what;
        LayerTable table;
        int n;
        std::int64_t expected;
    } cases[] = {
        {"n = 1 reads nothing", extreme, 1, 0},
        {"one defined layer 5 by 3", mixed, 2, 12},
        {"an undefined layer adds nothing", mixed, 3, 12},
        {"rw 4 h 1", mixed, 4, 14},
        {"undefined with negative rw", mixed, 5, 14},
        {"rw 1 rounds up to 4", mixed, 6, 16},
        {"rw 0 and h 0 add nothing", mixed, 8, 16},
        {"n = 9 is the whole data4", mixed, 9, 76},
        {"only the layer before n counts", tool_table({{2, {1, 0, 4, 2}}}), 2, 0},
        {"a negative multiple of 4 keeps its sign", tool_table({{1, {1, 0, -4, 3}}}), 9, -6},
        {"a negative height", tool_table({{1, {1, 0, 4, -3}}}), 9, -6},
        {"a negative rw that rounds to 0", tool_table({{1, {1, 0, -5, 3}}}), 9, 0},
        {"terms beyond 32 bits are exact", extreme, 4, 3 * extreme_term},
        {"a sum beyond 64 bits saturates", extreme, 9, std::numeric_limits<std::int64_t>::max()},
        {"a sum below 64 bits saturates", negative, 9, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(layer_offset(c.table, c.n), c.expected);
    }
}

// ---------------------------------------------------------------------------
// tileset_path

TEST(TilesetPath, PathTable)
{
    // The path is the level path up to and including its last separator, of either kind, followed
    // by the tileset name: "a\\b/c\\d/battle1.tvl" with "t" gives "a\\b/c\\d/t". Without a
    // separator the name stands alone, except that a drive prefix is kept on Windows.
    const struct {
        const char* what;
        const char* level_path;
        std::string name;
        std::string expected;
    } cases[] = {
        {"no separator: the name alone", "battle1.tvl", "forest.tvt", "forest.tvt"},
        {"an empty level path", "", "forest.tvt", "forest.tvt"},
#ifdef _WIN32
        // "C:battle1.tvl" lies in drive C's current directory, and so does
        // its tileset: the drive is kept, without a separator after it.
        {"a drive prefix without a separator is kept", "C:battle1.tvl", "forest.tvt",
         "C:forest.tvt"},
        {"a lower-case drive letter", "z:battle1.tvl", "forest.tvt", "z:forest.tvt"},
        {"a drive prefix alone", "C:", "forest.tvt", "C:forest.tvt"},
        {"no drive letter before the colon", "1:battle1.tvl", "forest.tvt", "forest.tvt"},
        {"a colon later on is no drive", "ab:battle1.tvl", "forest.tvt", "forest.tvt"},
        {"a drive prefix with a separator", "C:\\battle1.tvl", "forest.tvt", "C:\\forest.tvt"},
#else
        {"a drive prefix is no separator", "C:battle1.tvl", "forest.tvt", "forest.tvt"},
#endif
        {"a directory", "levels/battle1.tvl", "forest.tvt", "levels/forest.tvt"},
        {"a trailing separator gets the name", "levels/", "forest.tvt", "levels/forest.tvt"},
        {"backslashes", R"(C:\Games\Tolvan\battle1.tvl)", "forest.tvt",
         R"(C:\Games\Tolvan\forest.tvt)"},
        {"a later slash beats a backslash", "a\\b/c\\d/battle1.tvl", "t", "a\\b/c\\d/t"},
        {"a later backslash beats a slash", "a/b\\c/d\\battle1.tvl", "t", "a/b\\c/d\\t"},
        {"a leading slash only", "/battle1.tvl", "forest.tvt", "/forest.tvt"},
        {"a leading backslash only", "\\battle1.tvl", "forest.tvt", "\\forest.tvt"},
        {"an empty name leaves the directory part", "levels/battle1.tvl", "", "levels/"},
        {"an empty name and no separator", "battle1.tvl", "", ""},
        // The buffer is the path's length plus 32: these fill it exactly.
        {"31 characters after a trailing separator", "dir/", kName31, "dir/" + kName31},
        {"31 characters after a lone separator", "/", kName31, "/" + kName31},
        {"31 characters in place of a short name", "d/x", kName31, "d/" + kName31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LevelInfo info{};
        // The NUL is copied along with the name. A name of 31 characters therefore writes 32
        // bytes, the most any case here may put into the field.
        std::memcpy(info.tileset_name, c.name.c_str(), c.name.size() + 1);
        // tileset_path hands out a raw pointer that the caller has to release. The deleter does so
        // at the end of each round, even if an assertion leaves the test early.
        std::unique_ptr<char, FreeMemory> path;
        // The lambda returns nothing, so capture gives back the output texts alone and the path
        // leaves through the captured pointer.
        const support::Output o =
            capture([&] { path.reset(tileset_path(info, c.level_path, stdio_sink())); });
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        // Stops before a string is made from the pointer, which would be undefined behaviour if it
        // were null.
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::string(path.get()), c.expected);
    }
}

// ---------------------------------------------------------------------------
// choose_tileset: the one rule by which every front end finds the tileset
// in a listing of the level's folder.

TEST(ChooseTileset, ListingTable)
{
    using enum TilesetMatch;
    // An exact match wins wherever it stands in the list. Failing that, one name that differs in
    // letter case is taken, and two or more are ambiguous: "sample.tst" finds index 2 in
    // {"SAMPLE.TST", "Sample.tst", "sample.tst"}, but has no answer once the last entry is gone.
    // The index refers to the list as given.
    const struct {
        const char* what;
        std::string name;
        std::vector<std::string> names;
        TilesetMatch match;
        std::size_t index;
    } cases[] = {
        {"the exact name", "sample.tst", {"a.tvl", "sample.tst"}, exact, 1},
        {"another case", "sample.tst", {"a.tvl", "SAMPLE.TST"}, other_case, 1},
        {"mixed cases", "Sample.Tst", {"sAMPLE.tST"}, other_case, 0},
        // The ends of the alphabet fold as the rest.
        {"'z' and 'Z'", "zz.tst", {"ZZ.TST"}, other_case, 0},
        {"'Z' and 'z'", "ZZ.TST", {"zz.tst"}, other_case, 0},
        {"'a' and 'A'", "a.tst", {"A.TST"}, other_case, 0},
        {"the exact name before others that match",
         "sample.tst",
         {"SAMPLE.TST", "Sample.tst", "sample.tst"},
         exact,
         2},
        {"two in other cases", "sample.tst", {"SAMPLE.TST", "x", "Sample.tst"}, ambiguous, 0},
        {"an empty folder", "sample.tst", {}, none, 0},
        {"longer and shorter names do not match",
         "sample.tst",
         {"sample.tst2", "sample.ts"},
         none,
         0},
        // Only ASCII letters fold: not the other bytes of the ASCII range
        // (0x40 '@' against 0x60 '`', 0x5B '[' against 0x7B '{')...
        {"'@' is no '`'", "@.tst", {"`.tst"}, none, 0},
        {"'[' is no '{'", "[.tst", {"{.tst"}, none, 0},
        // ... nor bytes from 0x80 up, compared as they are: UTF-8 'e' with
        // an acute accent, lower and upper case, and the same bytes
        // differing only in the bit that ASCII case folding flips.
        {"letters beyond ASCII keep their case", "\xC3\xA9.tst", {"\xC3\x89.TST"}, none, 0},
        {"bytes from 0x80 up as they are", "\xE1.tst", {"\xC1.tst"}, none, 0},
        {"bytes from 0x80 up, equal", "\xE1.tst", {"\xE1.TST"}, other_case, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TilesetChoice choice = choose_tileset(c.name, c.names);
        EXPECT_EQ(choice.match, c.match);
        // Checked even when there is no usable match: for none and ambiguous it has to be 0, so
        // the match value must be looked at before the index is used.
        EXPECT_EQ(choice.index, c.index);
    }
}

// The names are given in another order than they are printed, so the line does not depend on how a
// folder happens to be listed.
TEST(ChooseTileset, TheAmbiguousLineNamesTheMatchesSorted)
{
    // Sorting goes by byte value, with capitals before small letters: "SAMPLE.TST" comes before
    // "Sample.tst" because 'A' is below 'a', and "sAmple.tst" comes last because of its small 's'.
    // "other.tst" is no match and is left out.
    const std::vector<std::string> names = {"Sample.tst", "other.tst", "SAMPLE.TST", "sAmple.tst"};
    EXPECT_EQ(ambiguous_tileset_text("sample.tst", names),
              "Several files match the tileset name in other letter cases: SAMPLE.TST, "
              "Sample.tst, sAmple.tst");
}

// ---------------------------------------------------------------------------
// is_plain_file_name: one verdict for a level on every system, so no name
// is accepted that some system would take for a path, a drive, a stream, a
// device or a terminal command.

TEST(IsPlainFileName, NameTable)
{
    // The device rule looks at the part before the first dot, without the spaces at its end and in
    // any letter case. "com0.a.b" is thus refused for "com0" and "AUX .x" for "AUX", while "com10"
    // and "nul_tiles" are longer than any device name and pass. Trailing dots and spaces are
    // refused at the end of the whole name, not at its start.
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"forest.tvt", true},
        // the folder itself, its parent, and names that Windows opens
        // without their trailing dots and spaces: another file there
        {"", false},
        {".", false},
        {"..", false},
        {"...", false},
        {"tiles.tst.", false},
        {"tiles.tst ", false},
        {"tiles.tst. .", false},
        {" ", false},
        {"..tvt", true},
        {" tiles.tst", true}, // leading spaces are kept by Windows
        {"Forest Tiles 2.tvt", true},
        {"\xE9t\xE9.tvt", true}, // code-page letters
        {"\xFF", true},
        {"concrete.tvt", true}, // a device name only when it is the whole base
        {"com.tvt", true},
        {"com10.tvt", true},
        {"lpt.tvt", true},
        {"nul_tiles.tvt", true},
        {"conin.tvt", true},
        {".tvt", true},
        {"AUX-1.tvt", true},
        // separators, drives, streams, wildcards, quotes and pipes
        {"a/b", false},
        {"a\\b", false},
        {"C:tiles.tst", false},
        {"tiles.tst:hidden", false},
        {"t*.tvt", false},
        {"t?.tvt", false},
        {"\"t\".tvt", false},
        {"<t>.tvt", false},
        {"t|v", false},
        // control bytes and DEL
        {"\x1B]0;owned\x07.tvt", false},
        {"\x1B[2J", false},
        {"tab\there", false},
        {"new\nline", false},
        {"\x01", false},
        {"\x1F", false},
        {"del\x7F", false},
        // device names, any case, alone or before a '.', spaces before it
        {"CON", false},
        {"nul.tst", false},
        {"Com1", false},
        {"AUX .x", false},
        {"PRN", false},
        {"aux", false},
        {"NUL   ", false},
        {"com0.a.b", false},
        {"con.tvt.bak", false},
        {"COM9", false},
        {"lpt0", false},
        {"LPT9.tvt", false},
        {"CONIN$", false},
        {"conout$.tvt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The function takes a C string, so a name in this table must not contain a NUL; whatever
        // followed it would never be judged.
        EXPECT_EQ(is_plain_file_name(c.name.c_str()), c.plain);
    }
}

// A refused name is refused by read_level_info with the same message,
// before the layer list, whatever the reason.
TEST(ReadLevelInfo, NamesThatAreNotPlainFileNames)
{
    // One name for each of several reasons: a drive prefix, a stream, a device name, a terminal
    // control sequence and a pipe. They must all end in the same outcome and text.
    for (const char* name : {"C:tiles.tst", "tiles.tst:x", "nul.tst", "\x1B[2J", "a|b"}) {
        SCOPED_TRACE(name);
        // Apart from the name the recipe keeps its defaults, and data4 is simply empty. The name
        // is judged before the sizes, so it does not matter whether the two agree.
        fixture::LevelData1Recipe recipe;
        recipe.tileset_name = name;
        FileHeaderPtr level =
            level_header(fixture::kLevelV2, fixture::level_data1(recipe), {}, stream_of({}));
        LevelInfo info{};
        LayerTable table{};
        const auto o = capture([&] { return read_level_info(info, table, *level, stdio_sink()); });
        EXPECT_EQ(o.value, Outcome::tileset_name_refused);
        // The version line is all that may appear on the normal output, so the layer list must not
        // have been started.
        EXPECT_EQ(o.out, kVersion202);
        // The message is a fixed text that does not quote the name. The control sequence among the
        // names therefore never reaches a terminal through it.
        EXPECT_EQ(o.err, kBadName);
    }
}

// ---------------------------------------------------------------------------
// build_tile_array

// Words whose tile references are all distinct. kW1 and kW3 carry the flip
// bits of both level versions (0x0400, 0x1000), the top bit and every other
// bit pattern that must come through unchanged.
const fixture::Word kW0 = {0x0001, 0x0002, 0x0003, 0x0004};
// The references that look like flip bits or a high tile number belong to the word's contents.
// Expanding a layer copies them as they are and leaves their meaning to later steps.
const fixture::Word kW1 = {0x0411, 0x1012, 0x8013, 0xFFFF};
const fixture::Word kW2 = {0x0021, 0x0022, 0x0023, 0x0024};
const fixture::Word kW3 = {0x7FFF, 0x0000, 0x1C33, 0x0434};
// The position in this list is the number by which data4 refers to a word, so 0 to 3 are valid and
// 4 is the first invalid reference.
const std::vector<fixture::Word> kFourWords = {kW0, kW1, kW2, kW3};

// Printed once for each invalid reference, not once for each layer, so a case with two of them
// expects the text twice.
const std::string kInvalidRef = "Invalid word reference. Replacing with word 0.\n";
const std::string kBadData3 =
    data_error("Bad level stream 3 (the size is not a positive number multiple of 4)");

// The first |n| tile references of |w|.
std::vector<std::uint16_t> first(const fixture::Word& w, std::size_t n = 4)
{
    // n must not exceed the four references of a word. A smaller n describes the last word of a
    // row whose rest is padding: first(kW1, 1) is just 0x0411.
    return {w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n)};
}

// Joins the pieces of a row, and the rows after each other, into the flat order in which the tile
// array is filled.
std::vector<std::uint16_t> concat(std::initializer_list<std::vector<std::uint16_t>> parts)
{
    std::vector<std::uint16_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One row of the build_tile_array table. The layer table, data3 and data4 are given separately and
// are not checked by read_level_info first, so each row has to keep them consistent itself.
struct TileCase {
    const char* what;
    LayerTable layers{}; // fixture layers are {defined, width, related_width, height}
    // Counted from 1, as in layer_offset and in the listing.
    int layer = 1;
    std::vector<fixture::Word> words = kFourWords;
    // Allows sizes that no list of words can produce, since a word always takes 4 * 2 = 8 bytes;
    // the case with 12 bytes needs this.
    std::optional<Bytes> data3{};       // raw data3 instead of |words|
    // Holds the references of all defined layers in layer order, not just those of the layer under
    // test, so that a row can show the others being skipped.
    std::vector<std::uint16_t> data4{}; // the whole of data4
    Outcome result = Outcome::done;
    std::vector<std::uint16_t> tiles{};                      // expected, when the result is 0
    // Set where invalid references are expected: they are replaced by 0 in the stream itself, not
    // just in the tiles. The default therefore also proves that valid references and other layers'
    // data were not written to.
    std::optional<std::vector<std::uint16_t>> data4_after{}; // default: unchanged
    std::string out{};                                       // after the "tiles" line, if any
    std::string err{};
};

// A row of the layer takes its related width, rounded up to 4 and divided by 4, in words; the
// tiles left over in the last one are wasted. Related width 5 gives 2 words and 3 wasted tiles, so
// data4 {0, 1, 2, 3} makes two rows of five: the whole of word 0 and one tile of word 1, then the
// same with words 2 and 3.
std::vector<TileCase> tile_cases()
{
    // Reported after data3 has been accepted. The rows with a refused data3 expect neither this
    // line nor the one about words per row.
    const std::string four_words = "We have 4 words.\n";
    return {
        // --- related widths and wasted tiles
        {.what = "related width 4: one word per row, copied whole",
         .layers = tool_table({{1, {1, 4, 4, 2}}}),
         .layer = 1,
         .data4 = {1, 3},
         .tiles = concat({first(kW1), first(kW3)}),
         .out = "Words per row: 1, wasted tiles: 0\n" + four_words},
        {.what = "related width 8: two words per row, the last copied whole too",
         .layers = tool_table({{1, {1, 8, 8, 1}}}),
         .layer = 1,
         .data4 = {2, 1},
         .tiles = concat({first(kW2), first(kW1)}),
         .out = "Words per row: 2, wasted tiles: 0\n" + four_words},
        {.what = "related width 5: the second word of each row gives one tile",
         .layers = tool_table({{1, {1, 5, 5, 2}}}),
         .layer = 1,
         .data4 = {0, 1, 2, 3},
         .tiles = concat({first(kW0), first(kW1, 1), first(kW2), first(kW3, 1)}),
         .out = "Words per row: 2, wasted tiles: 3\n" + four_words},
        {.what = "related width 6: two wasted tiles",
         .layers = tool_table({{1, {1, 6, 6, 1}}}),
         .layer = 1,
         .data4 = {3, 1},
         .tiles = concat({first(kW3), first(kW1, 2)}),
         .out = "Words per row: 2, wasted tiles: 2\n" + four_words},
        {.what = "related width 1: each row is the first reference of one word",
         .layers = tool_table({{1, {1, 1, 1, 3}}}),
         .layer = 1,
         .data4 = {1, 2, 3},
         .tiles = {kW1[0], kW2[0], kW3[0]},
         .out = "Words per row: 1, wasted tiles: 3\n" + four_words},

        // --- invalid word references
        {.what = "a reference equal to the word count; the count - 1 is valid",
         .layers = tool_table({{1, {1, 8, 8, 1}}}),
         .layer = 1,
         .data4 = {4, 3},
         .tiles = concat({first(kW0), first(kW3)}),
         .data4_after = {{0, 3}},
         .out = "Words per row: 2, wasted tiles: 0\n" + four_words,
         .err = kInvalidRef},
        {.what = "two invalid references, two messages",
         .layers = tool_table({{1, {1, 4, 4, 4}}}),
         .layer = 1,
         .data4 = {0xFFFF, 1, 5, 2},
         .tiles = concat({first(kW0), first(kW1), first(kW0), first(kW2)}),
         .data4_after = {{0, 1, 0, 2}},
         .out = "Words per row: 1, wasted tiles: 0\n" + four_words,
         .err = kInvalidRef + kInvalidRef},
        {.what = "a data3 of one word: every reference but 0 is invalid",
         .layers = tool_table({{1, {1, 4, 4, 3}}}),
         .layer = 1,
         .words = {kW1},
         .data4 = {0, 1, 0x0400},
         .tiles = concat({first(kW1), first(kW1), first(kW1)}),
         .data4_after = {{0, 0, 0}},
         .out = "Words per row: 1, wasted tiles: 0\nWe have 1 words.\n",
         .err = kInvalidRef + kInvalidRef},

        // --- the size of data3
        {.what = "a data3 of 0 bytes is refused before any reference is repaired",
         .layers = tool_table({{1, {1, 4, 4, 1}}}),
         .layer = 1,
         .words = {},
         .data4 = {7},
         .result = Outcome::stream3_size,
         .err = kBadData3},
        {.what = "a data3 of 12 bytes: a multiple of 4 but not of 8",
         .layers = tool_table({{1, {1, 4, 4, 1}}}),
         .layer = 1,
         .data3 = Bytes(12, 0),
         .data4 = {0},
         .result = Outcome::stream3_size,
         .err = kBadData3},

        // --- the other layers of data4
        {.what = "layer 3 after a defined and an undefined layer; layer 4's bad ref untouched",
         .layers = tool_table(
             {{1, {1, 4, 4, 1}}, {2, {0, 4, 4, 5}}, {3, {1, 5, 5, 1}}, {4, {1, 4, 4, 1}}}),
         .layer = 3,
         .data4 = {9, 1, 2, 7},
         .tiles = concat({first(kW1), first(kW2, 1)}),
         .out = "Words per row: 2, wasted tiles: 3\n" + four_words},
        {.what = "layer 1 stops before the bad references of layer 2",
         .layers = tool_table({{1, {1, 8, 8, 1}}, {2, {1, 8, 8, 1}}}),
         .layer = 1,
         .data4 = {3, 0, 0xFFFF, 4},
         .tiles = concat({first(kW3), first(kW0)}),
         .out = "Words per row: 2, wasted tiles: 0\n" + four_words},
        {.what = "layer 8 after a layer of two rows of two words and a layer of one",
         .layers = tool_table({{1, {1, 5, 5, 2}}, {7, {1, 4, 4, 1}}, {8, {1, 4, 4, 2}}}),
         .layer = 8,
         .data4 = {9, 9, 9, 9, 8, 2, 3},
         .tiles = concat({first(kW2), first(kW3)}),
         .out = "Words per row: 1, wasted tiles: 0\n" + four_words},

        // --- layers without tiles
        {.what = "related width 0: no tiles, no references read",
         .layers = tool_table({{1, {1, 3, 0, 3}}, {2, {1, 4, 4, 1}}}),
         .layer = 1,
         .data4 = {0xFFFF},
         .out = "Words per row: 0, wasted tiles: 0\n" + four_words},
        {.what = "height 0: no tiles, no references read",
         .layers = tool_table({{1, {1, 4, 4, 1}}, {2, {1, 5, 5, 0}}, {3, {1, 4, 4, 1}}}),
         .layer = 2,
         .data4 = {1, 0xFFFF},
         .out = "Words per row: 2, wasted tiles: 3\n" + four_words},
    };
}

// Checks the line that reports the array: its real size in bytes and the
// address past its end, in upper-case hex at the full width of a pointer,
// with no "0x". Returns the rest of |out|. (Matched by hand: std::regex
// draws false warnings from GCC 12 in the sanitizer build.)
std::string check_tiles_line(const std::string& out, const std::uint16_t* tiles, std::size_t bytes)
{
    // The byte count is part of the expected start, so a wrong array size already fails at the
    // comparison of the prefix.
    const std::string head =
        "To variable \"tiles\" " + std::to_string(bytes) + " bytes are reserved - until address ";
    const std::size_t newline = out.find('\n');
    // Without the prefix or a line end the positions used below would be meaningless. The failure
    // is recorded and the text returned unshortened, so the caller's comparison shows all of it.
    if (out.compare(0, head.size(), head) != 0 || newline == std::string::npos) {
        ADD_FAILURE() << "no tiles line of " << bytes << " bytes at the start of: " << out;
        return out;
    }
    // What stands between the prefix and the line end is the address alone, with nothing trimmed,
    // so a stray blank would fail the digit check.
    const std::string hex = out.substr(head.size(), newline - head.size());
    // Two digits for each byte of a pointer, which is 16 on a 64-bit system; leading zeros must be
    // printed.
    EXPECT_EQ(hex.size(), 2 * sizeof(void*)) << hex;
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    // std::stoull throws on an empty string and on a number too large for its type. Those lengths
    // have already failed above and are kept away from it.
    if (!hex.empty() && hex.size() <= 2 * sizeof(std::uintmax_t)) {
        // The address changes from run to run, so it is worked out from the pointer the caller
        // received. For a layer without tiles the byte count is 0 and the printed address is the
        // start of the array itself.
        EXPECT_EQ(std::stoull(hex, nullptr, 16), reinterpret_cast<std::uintptr_t>(tiles) + bytes)
            << hex;
    }
    // Dropping the one line that varies leaves a fixed text, which the caller can compare as a
    // whole.
    return out.substr(newline + 1);
}

// Runs each row of tile_cases on a fresh level and checks the outcome, the printed lines, the
// tiles, and data4 as it stands afterwards.
TEST(BuildTileArray, CaseTable)
{
    for (const TileCase& c : tile_cases()) {
        SCOPED_TRACE(c.what);
        // Kept as bytes so that the fixture check can compare its length with the offset of the
        // end of data4.
        const Bytes data4_before = u16_bytes(c.data4);
        // data1 is left empty because build_tile_array receives the layer table as an argument.
        // Words are encoded by the fixture unless the row brings its own raw data3.
        FileHeaderPtr level =
            level_header(fixture::kLevelV2, {}, c.data3.value_or(fixture::level_data3(c.words)),
                         stream_of(data4_before));
        // Test the fixture: its data4 must be what the layer table calls for.
        ASSERT_EQ(layer_offset(c.layers, 9), static_cast<std::int64_t>(data4_before.size()));

        TilesPtr tiles;
        const auto o = capture(
            [&] { return build_tile_array(tiles, c.layers, c.layer, *level, stdio_sink()); });
        EXPECT_EQ(o.value, c.result);
        const auto i = static_cast<std::size_t>(c.layer - 1);
        // The array holds the related width times the height, without the padding: related width 5
        // and height 2 make 10 tiles, although the four words behind them have room for 16.
        const auto count = static_cast<std::size_t>(c.layers.related_width[i]) *
                           static_cast<std::size_t>(c.layers.height[i]);
        // The array is made, and its line printed, before data3 is judged,
        // so a refused layer has both too.
        ASSERT_NE(tiles, nullptr); // also with no tiles
        // Each tile is a 16-bit number, hence twice the count in bytes. What remains after the
        // array's line is compared with the row's own text.
        EXPECT_EQ(check_tiles_line(o.out, tiles.get(), 2 * count), c.out);
        EXPECT_EQ(o.err, c.err);
        // After a refusal the array exists, but its contents are not promised, so they are
        // compared on success alone.
        if (c.result == Outcome::done) {
            // Guards the table against a mistake of its own: with a wrong number of expected tiles
            // the comparison below would blame the code under test.
            ASSERT_EQ(c.tiles.size(), count) << "the case's own tiles";
            EXPECT_EQ(std::vector<std::uint16_t>(tiles.get(), tiles.get() + count), c.tiles);
        }
        // Read from the header after the call, since the repair of invalid references happens in
        // this stream.
        const std::span<std::uint8_t> data4 = level->streams[3]->bytes();
        // Covers the whole stream, not just the layer that was expanded. In the layer 3 case the
        // invalid 9 of layer 1 and 7 of layer 4 must both still be there.
        EXPECT_EQ(Bytes(data4.begin(), data4.end()), u16_bytes(c.data4_after.value_or(c.data4)));
    }
}

// Layers spelled out by the fixture's own encoder, written to disk and read
// back: every defined layer expands to exactly the tiles it was made from,
// and the padding of each row's last word is skipped.
TEST(BuildTileArray, EncodedLayersComeBack)
{
    // The related widths 5, 7, 4 and 1 leave 3, 1, 0 and 3 padding tiles in a row, which covers a
    // full last word as well as nearly empty ones. Layer 2 has dimensions but is undefined, so it
    // must not shift the layers after it.
    fixture::LevelData1Recipe d1;
    d1.tileset_name = "forest.tvt";
    d1.layers = only_layers({
        {1, {1, 20, 5, 2}},
        {2, {0, 4, 4, 4}},
        {3, {1, 30, 7, 3}},
        {5, {1, 10, 4, 1}},
        {8, {1, 2, 1, 2}},
    });
    // One grid for each layer, indexed from 0; that of an undefined layer stays empty.
    std::array<fixture::TileGrid, 8> grids;
    // The counter runs on across all layers and no tile number occurs twice, so a tile taken from
    // a wrong row or layer cannot pass unnoticed. The 10 + 21 + 4 + 2 = 37 tiles run from 0x03F0
    // to 0x0414, passing 0x0400 within layer 3.
    std::uint16_t next = 0x03F0; // numbers that cross the 0x0400 flip bit
    for (std::size_t n = 0; n < 8; ++n) {
        const fixture::Layer& l = d1.layers[n];
        if (l.defined == 0)
            continue;
        for (std::int32_t t = 0; t < l.related_width * l.height; ++t)
            grids[n].push_back(next++);
    }
    // 0xBEEF lies outside the range of tile numbers used in the grids, so it would stand out if it
    // turned up among the expanded tiles.
    const fixture::EncodedLayers encoded = fixture::encode_layers(d1.layers, grids, 0xBEEF);
    fixture::LevelRecipe recipe;
    recipe.data1 = d1;
    // Words and references come from the same encoding and belong together: the references are
    // positions in exactly this list of words.
    recipe.words = encoded.words;
    recipe.refs = encoded.refs;

    support::TempDir dir;
    fixture::write_file(dir / "level.tvl", fixture::container_bytes(fixture::level_file(recipe)));
    FileHeaderPtr level(new_file_header());
    // The steps build on each other, so a failed read ends the test here instead of letting the
    // later calls run on an empty header.
    ASSERT_EQ(read_stream_file(support::narrow(dir / "level.tvl").c_str(), *level, FileKind::level,
                               stdio_sink()),
              Outcome::done);
    LevelInfo info{};
    LayerTable table{};
    // Fills the table from the file. The layers below are expanded with these values and not with
    // the recipe's, so an error in reading the dimensions also shows in the tiles.
    ASSERT_EQ(capture([&] { return read_level_info(info, table, *level, stdio_sink()); }).value,
              Outcome::done);

    // The defined layers, which take 8, 12, 2 and 4 bytes of data4 and so begin at the offsets 0,
    // 8, 20 and 22. They share one header, which works because no reference is invalid and the
    // calls leave data4 as it is.
    for (int n : {1, 3, 5, 8}) {
        SCOPED_TRACE("layer " + std::to_string(n));
        TilesPtr tiles;
        const auto o =
            capture([&] { return build_tile_array(tiles, table, n, *level, stdio_sink()); });
        EXPECT_EQ(o.value, Outcome::done);
        // An empty error text means that no reference had to be replaced by word 0.
        EXPECT_EQ(o.err, "");
        // The grid that went into the encoder is itself the expected result, so nothing has to be
        // spelled out by hand.
        const fixture::TileGrid& grid = grids[static_cast<std::size_t>(n - 1)];
        ASSERT_NE(tiles, nullptr);
        // The grid's size equals the related width times the height and so the length of the
        // array; reading that many tiles stays within it.
        EXPECT_EQ(fixture::TileGrid(tiles.get(), tiles.get() + grid.size()), grid);
    }
}

} // namespace
