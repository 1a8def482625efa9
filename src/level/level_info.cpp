/*
 * Reads the fixed fields of a level's first stream and judges them before a layer is built from
 * them. read_level_info picks a format by version and stream size, copies the fields out, then
 * checks the tileset name, the layer dimensions and the size of stream 4. That size check and
 * build_tile_array both rely on layer_offset, so a layer's references are looked for where they
 * were counted. The remaining functions turn the tileset name into a path beside the level and
 * match it against a list of file names, first exactly and then without regard to letter case.
 */
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_order.h"
#include "base/file_name.h"
#include "base/memory.h"
#include "base/platform.h"
#include "base/report.h"
#include "level/level.h"

namespace {

struct LevelFormat {
    std::int16_t version;
    std::int32_t data1_size;
    std::int32_t animated_offset;
    std::int16_t tile_limit;
};

// Version and size must match in the same row: 0x202 comes in two sizes. The last fixed field read
// below ends at byte 8813, inside the smallest size listed, 33517.
constexpr LevelFormat kFormats[] = {
    {0x202, 33517, 15981, 1024},
    {0x202, 34029, 15981, 1024},
    {0x203, 73069, 37485, 4096},
};

constexpr std::size_t kTilesetNameOffset = 51;
constexpr std::size_t kTextFieldSize = 32;
// The four layer tables lie back to back: 8 flag bytes from 8443, then three tables of eight
// 32-bit values, 32 bytes apart.
constexpr std::size_t kDefinedOffset = 8443;
constexpr std::size_t kWidthOffset = 8451;
constexpr std::size_t kRelatedWidthOffset = 8483;
constexpr std::size_t kHeightOffset = 8515;
constexpr std::size_t kAnimatedStartOffset = 8811;

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

const LevelFormat* find_format(std::int16_t version, std::int32_t data1_size)
{
    for (const LevelFormat& f : kFormats)
        if (f.version == version && f.data1_size == data1_size)
            return &f;
    return nullptr;
}

void read_int32s(std::array<std::int32_t, 8>& into, const std::uint8_t* from)
{
    for (std::size_t i = 0; i < into.size(); ++i)
        into[i] = static_cast<std::int32_t>(load_le32(from + 4 * i));
}

// Bytes of data4 taken by a defined layer, before the halving: the product
// that a damaged table could push past 32 bits.
std::int64_t layer_product(const LayerTable& table, std::size_t i)
{
    return round_up4(table.related_width[i]) * std::int64_t{table.height[i]};
}

// A damaged table must not size arrays from negative numbers, nor make
// the data4 arithmetic overflow.
bool layer_dimensions_sound(const LayerTable& table)
{
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        if (table.defined[i] == 0)
            continue;
        // Signs are tested before the multiplication, because two negatives would give a positive
        // product. Zero passes.
        if (table.related_width[i] < 0 || table.height[i] < 0)
            return false;
        const std::int64_t product = layer_product(table, i);
        // The limit applies to the product itself, so 65536 by 32768 is refused although its half
        // would fit.
        if (product > kInt32Max)
            return false;
        sum += product / 2;
        if (sum > kInt32Max)
            return false;
    }
    return true;
}

} // namespace

// The result is 64-bit because rounding can leave the 32-bit range: 2147483647 gives 2147483648. A
// width of 10 gives 10 - 2 + 4 = 12.
std::int64_t round_up4(std::int32_t x)
{
    const std::int32_t r = x % 4;
    return r == 0 ? x : std::int64_t{x} - r + 4;
}

// |n| counts from 1 and the sum covers the defined layers before it, so 1 gives 0 and 9 gives the
// total. A reference takes 2 bytes and stands for 4 tiles, hence the halving: a layer 10 wide and
// 3 high takes 12 * 3 / 2 = 18 bytes.
std::int64_t layer_offset(const LayerTable& table, int n)
{
    // Each term is below 2^61 in size, but eight of them can leave the
    // 64-bit range too: a table that read_level_info has not judged yet
    // must not make the sum overflow. Such a sum ends at the limit on its
    // side, which no data4 size can equal.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t offset = 0;
    for (int i = 0; i < n - 1; ++i) {
        if (table.defined[static_cast<std::size_t>(i)] == 0)
            continue;
        const std::int64_t term = layer_product(table, static_cast<std::size_t>(i)) / 2;
        // Subtracting from the limit keeps the test itself from overflowing, which adding first
        // would not.
        if (term > 0 && offset > kMax - term)
            return kMax;
        if (term < 0 && offset < kMin - term)
            return kMin;
        offset += term;
    }
    return offset;
}

// An unknown format leaves |info| and |table| untouched. The later refusals leave them filled with
// the refused values, so use them only after done.
Outcome read_level_info(LevelInfo& info, LayerTable& table, const FileHeader& level,
                        const Sink* sink)
{
    const Stream& data1 = *level.streams[0];
    const Stream& data4 = *level.streams[3];
    sink_printf(sink, message_progress, "The version of this level is %X.\n",
                static_cast<unsigned>(std::int32_t{level.version}));

    const LevelFormat* format = find_format(level.version, data1.uncompressed_size);
    if (format == nullptr) {
        report_error(sink, "Bad level stream 1 or LEVL version support not implemented");
        return Outcome::level_format;
    }
    info.animated_offset = format->animated_offset;
    info.tile_limit = format->tile_limit;

    const std::uint8_t* d = data1.data.get();
    info.animated_start = static_cast<std::int16_t>(load_le16(d + kAnimatedStartOffset));
    // The field's 32nd byte counts as its terminator whatever it holds.
    std::memcpy(info.tileset_name, d + kTilesetNameOffset, kTextFieldSize - 1);
    info.tileset_name[kTextFieldSize - 1] = '\0';

    std::memcpy(table.defined.data(), d + kDefinedOffset, table.defined.size());
    read_int32s(table.width, d + kWidthOffset);
    read_int32s(table.related_width, d + kRelatedWidthOffset);
    read_int32s(table.height, d + kHeightOffset);

    if (!is_plain_file_name(info.tileset_name)) {
        report_error(sink, "Bad level stream 1 (the tileset name is not a plain file name)");
        return Outcome::tileset_name_refused;
    }
    // This comes before the size test because a negative layer's term could cancel a positive one
    // and still total data4's size.
    if (!layer_dimensions_sound(table)) {
        report_error(sink, "Bad level stream 1 (invalid layer dimensions)");
        return Outcome::layer_dimensions;
    }
    // 9 is one past the last layer, so the sum takes in all defined layers. build_tile_array reads
    // its references from data4 without a bounds test of its own and depends on this match.
    if (layer_offset(table, 9) != data4.uncompressed_size) {
        report_data_error(sink, "Bad level stream 4 (unexpected size)");
        return Outcome::stream4_size;
    }

    for (std::size_t i = 0; i < 8; ++i)
        sink_printf(sink, message_progress,
                    "Layer %i dimensions are: %i by %i, related %i, is defined: %s\n",
                    static_cast<int>(i + 1), table.width[i], table.height[i],
                    table.related_width[i], table.defined[i] != 0 ? "yes" : "no");
    sink_text(sink, message_progress, "\n");
    return Outcome::done;
}

// The caller owns the returned buffer; null means that the allocation failed. The room is enough
// for the directory part, which is no longer than |level_path|, 31 characters of name and the
// terminator.
char* tileset_path(const LevelInfo& info, const char* level_path, const Sink* sink)
{
    const std::size_t length = std::strlen(level_path);
    auto* path = check_alloc(
        sink, static_cast<char*>(allocate_zeroed(std::uint64_t{length} + kTextFieldSize, 1)));
    if (path == nullptr)
        return nullptr;
    const std::size_t name_at = directory_part_length(level_path);
    std::memcpy(path, level_path, name_at);
    const std::size_t name_length = strnlen(info.tileset_name, kTextFieldSize - 1);
    std::memcpy(path + name_at, info.tileset_name, name_length);
    path[name_at + name_length] = '\0';
    return path;
}

bool same_name_but_case(std::string_view a, std::string_view b)
{
    // Only a to z are folded, whatever the locale; other bytes must be equal as they are.
    const auto fold = [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    // The sizes are compared first because std::equal reads as many characters from |b| as |a|
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

// An exact match wins even if other spellings exist: for "a.t", the names "A.T" and "a.t" give
// exact at 1, while "a.T" is ambiguous between them. The index means something only for exact and
// other_case.
TilesetChoice choose_tileset(std::string_view name, std::span<const std::string> names)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return {TilesetMatch::exact, i};
    TilesetChoice choice{TilesetMatch::none, 0};
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!same_name_but_case(names[i], name))
            continue;
        if (choice.match == TilesetMatch::other_case)
            return {TilesetMatch::ambiguous, 0};
        choice = {TilesetMatch::other_case, i};
    }
    return choice;
}

std::string ambiguous_tileset_text(std::string_view name, std::span<const std::string> names)
{
    std::vector<std::string_view> matches;
    for (const std::string& candidate : names)
        if (same_name_but_case(candidate, name))
            matches.emplace_back(candidate);
    // Sorting makes the text independent of the order in which the names were given.
    std::sort(matches.begin(), matches.end());
    std::string text = "Several files match the tileset name in other letter cases:";
    for (std::size_t i = 0; i < matches.size(); ++i) {
        text += i == 0 ? " " : ", ";
        text += matches[i];
    }
    return text;
}
