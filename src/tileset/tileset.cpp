/*
 * Recognises a tileset by its version and data1 size together, then hands out spans into its two
 * streams without copying; the matched row's slot count fixes where the offset table lies.
 */
#include "tileset/tileset.h"

namespace {

struct TilesetFormat {
    std::int16_t version;
    std::int32_t data1_size;
    std::uint32_t slots;
};

// Each size equals 1028 + 26 * slots, as in 1028 + 26 * 1024 = 27652.
constexpr TilesetFormat kTilesetFormats[] = {
    {0x200, 27652, 1024},
    {0x201, 107524, 4096},
};

constexpr std::size_t kPaletteBytes = 1024;

const TilesetFormat* find_tileset_format(const FileHeader& tileset)
{
    for (const TilesetFormat& f : kTilesetFormats)
        if (f.version == tileset.version && f.data1_size == tileset.streams[0]->uncompressed_size)
            return &f;
    return nullptr;
}

} // namespace

const char* tileset_fault_text(TilesetFault fault)
{
    // Any value but format, none included, gets the stream 2 text.
    return fault == TilesetFault::format ? "Bad tileset stream 1" : "Bad tileset stream 2";
}

TilesetFault read_tileset_layout(TilesetLayout& layout, FileHeader& tileset)
{
    const TilesetFormat* format = find_tileset_format(tileset);
    if (format == nullptr)
        return TilesetFault::format;
    const std::span<const std::uint8_t> images = tileset.streams[1]->bytes();
    if (images.size() < kTileBytes)
        return TilesetFault::no_image;
    // With 1024 slots the table starts at 1024 + 4 + 2048 = 3076 and ends at 7172, within the
    // 27652 bytes that the format match demands.
    const std::size_t table_at = kPaletteBytes + 4 + 2 * std::size_t{format->slots};
    const std::span<std::uint8_t> data1 = tileset.streams[0]->bytes();
    layout = TilesetLayout{
        .slots = format->slots,
        .palette = data1.first(kPaletteBytes),
        .offset_table = data1.subspan(table_at, 4 * std::size_t{format->slots}),
        .images = images,
    };
    return TilesetFault::none;
}
