// Interpreting a level: its general information, the tileset it names and
// the tile references of one layer.
//
// Level data1, as read (offsets in the decompressed stream, little-endian):
//
//   offset  size  contents
//       51    32  tileset file name, NUL-terminated, 31 characters at most
//     8443     8  defined flag of layers 1..8 (zero: not defined)
//     8451    32  width of layers 1..8           (signed 32-bit each)
//     8483    32  related width of layers 1..8   (tile columns)
//     8515    32  height of layers 1..8          (tile rows)
//     8811     2  animated_start: first tile number of an animated tile
//   15981 or 37485  animation table, 137-byte records; the uint16 at
//                 offset 9 of record k is the tile drawn for tile number
//                 animated_start + k
//
//   version  data1 size      animated_offset  tile_limit
//   0x202    33517 or 34029  15981            1024
//   0x203    73069           37485            4096
//
// Level data3 is a table of words, four uint16 tile references each.
// A word reference is 16 bits, so no more than kLevelData3Reachable bytes
// of data3 can ever be read, whatever its size.
// Level data4 holds, for each defined layer in order, round_up4(rw) / 4
// uint16 word references per row, row after row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/file_name.h"
#include "base/memory.h"
#include "container/container.h"

inline constexpr std::size_t kLevelData3Reachable = std::size_t{65536} * 8;

struct LevelInfo {
    char tileset_name[32];
    std::int32_t animated_offset;
    std::int16_t animated_start;
    std::int16_t tile_limit;
};

// Layer n (1 to 8) is element n - 1 of each array.
struct LayerTable {
    std::array<std::uint8_t, 8> defined;
    std::array<std::int32_t, 8> width;
    std::array<std::int32_t, 8> related_width;
    std::array<std::int32_t, 8> height;
};

using TilesPtr = std::unique_ptr<std::uint16_t[], FreeMemory>;

// Fills |info| and |table| from level data1 and checks that data4 is as
// long as the layer table says, then lists the eight layers. done on
// success; otherwise a failure already reported:
//   level_format          version and data1 size match no known format
//                         ("Bad level stream 1 or LEVL version support not
//                         implemented"; the records stay untouched)
//   tileset_name_refused  the tileset name is not a plain file name
//                         (is_plain_file_name)
//   layer_dimensions      a defined layer with a negative related width or
//                         height, or sizes whose byte counts leave the
//                         signed 32-bit range
//   stream4_size          data4 of another size ("Bad level stream 4
//                         (unexpected size)")
Outcome read_level_info(LevelInfo& info, LayerTable& table, const FileHeader& level,
                        const Sink* sink);

// x rounded up to a multiple of 4 with truncating remainder semantics:
// 0 -> 0, 1 -> 4, 5 -> 8, -1 -> 4, -4 -> -4, -5 -> 0. Computed wide, so no
// input overflows.
std::int64_t round_up4(std::int32_t x);

// Byte offset in data4 where the word references of layer n (1 to 9)
// begin: the sum over the defined layers before n of
// round_up4(related_width) * height / 2. layer_offset(table, 9) is the size
// data4 must have. Computed in 64 bits; read_level_info has refused every
// table for which the result would not fit 32 bits. On a table not judged
// yet, a sum beyond the 64-bit range comes back as INT64_MAX (or INT64_MIN
// for one below it), never as undefined behaviour.
std::int64_t layer_offset(const LayerTable& table, int n);

// The tileset's path: the level path's directory part (directory_part_length)
// followed by the tileset name. The caller owns the string (free()); null
// when memory ran out, already reported.
char* tileset_path(const LevelInfo& info, const char* level_path, const Sink* sink);

// Which file of the level's folder is the tileset, given the name the
// level stores and the names the folder holds (list_directory's, or the
// page's listing of its folder): one rule for every front end.
//   exact       the folder holds the name as the level spells it
//   other_case  it does not, but exactly one name matches in another
//               letter case, as Windows compares names: that file
//   none        no name matches: the name as spelled, which is then not
//               found
//   ambiguous   no exact name, and two or more match in other letter
//               cases: none is taken, the tileset is not found
// Letter case is folded for the ASCII letters only; bytes from 0x80 up
// (names in the game's code page, or UTF-8) must be equal as they are,
// where Windows would also fold other alphabets' letters.
enum class TilesetMatch : std::uint8_t { exact, other_case, none, ambiguous };
struct TilesetChoice {
    TilesetMatch match;
    std::size_t index; // into the names: exact and other_case only, else 0
};
TilesetChoice choose_tileset(std::string_view name, std::span<const std::string> names);

// Whether |a| and |b| are one name in choose_tileset's sense: equal once
// the ASCII letters are folded to one case.
bool same_name_but_case(std::string_view a, std::string_view b);

// The line that names the files of an ambiguous choice, sorted by their
// bytes: "Several files match the tileset name in other letter cases:
// SAMPLE.TST, Sample.tst". Throws std::bad_alloc when memory runs out.
std::string ambiguous_tileset_text(std::string_view name, std::span<const std::string> names);

// Expands layer |layer| (1 to 8, defined) into |tiles|, related_width *
// height tile references row by row, replacing every invalid word
// reference of the layer in data4 with 0 (reported each time). The array
// is made, and the line "To variable "tiles" ..." printed, before data3 is
// judged. data3 is judged by its declared size (uncompressed_size), and
// need hold only its first kLevelData3Reachable bytes (Stream::held).
//   done           success
//   stream3_size   data3 is empty or not a whole number of words (reported)
//   out_of_memory  the array could not be allocated (reported)
// Whatever is stored in |tiles| is the caller's, whatever the result.
Outcome build_tile_array(TilesPtr& tiles, const LayerTable& table, int layer, FileHeader& level,
                         const Sink* sink);
