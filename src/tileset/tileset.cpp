/*
 * Recognises a tileset by its version and declared data1 size together, and takes from the
 * matching format the slot count that places the tile offset table inside data1. One path hands
 * out views of the palette, table and images in the streams; the other picks the images of data2
 * that the slots can draw and rewrites the table in data1 to match. Both compute the table's place
 * alike, so a layout read after the rewrite sees the new offsets.
 */
#include "tileset/tileset.h"

#include "base/byte_order.h"

namespace {

struct TilesetFormat {
    std::int16_t version;
    std::int32_t data1_size;
    std::uint32_t slots;
};

// A format with more slots than kMostTileSlots would overrun TileImagePlan::offsets, which has one
// entry per slot plus one for offset 0.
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
    // For version 0x200 this is 1024 + 4 + 2 * 1024 = 3076, and the table's 4096 bytes end at
    // 7172, well within the 27652 of data1.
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

bool plan_tile_images(FileHeader& tileset, std::size_t stream, void* context, StreamPieces& pieces)
{
    const TilesetFormat* format = find_tileset_format(tileset);
    // The sign is tested before the cast below, which would turn a negative size into a huge one.
    if (stream != 1 || format == nullptr || tileset.streams[1]->uncompressed_size < 0)
        return false;
    const auto declared = static_cast<std::uint64_t>(tileset.streams[1]->uncompressed_size);
    const std::span<std::uint8_t> data1 = tileset.streams[0]->bytes();
    const std::size_t table_at = kPaletteBytes + 4 + 2 * std::size_t{format->slots};
    if (declared < kTileBytes || data1.size() < table_at + 4 * std::size_t{format->slots})
        return false;
    const std::span<std::uint8_t> table = data1.subspan(table_at, 4 * std::size_t{format->slots});
    const auto inside = [&](std::size_t slot) {
        // The subtraction cannot wrap, as declared is at least kTileBytes here.
        return load_le32(table.data() + 4 * slot) <= declared - kTileBytes;
    };
    // Starts at 1 for the image at offset 0. Slots that share an offset are counted, and later
    // stored, once each.
    std::uint64_t images = 1;
    for (std::size_t slot = 0; slot < format->slots; ++slot)
        images += inside(slot) ? 1 : 0;
    // Only where it saves memory; it also keeps every offset outside data2
    // outside the gathered images (it exceeds declared - kTileBytes, which
    // is then at least their size less one image).
    if (images * kTileBytes >= declared)
        return false;
    // Every refusal lies above this point, so a false return leaves table, plan and pieces
    // untouched.
    auto& plan = *static_cast<TileImagePlan*>(context);
    plan.offsets[0] = 0;
    std::size_t next = 1;
    for (std::size_t slot = 0; slot < format->slots; ++slot) {
        if (!inside(slot))
            continue;
        // The old offset must be saved before the next line overwrites it: the first slot inside
        // data2 gets 1024, the second 2048.
        plan.offsets[next] = load_le32(table.data() + 4 * slot);
        store_le32(table.data() + 4 * slot, static_cast<std::uint32_t>(next * kTileBytes));
        ++next;
    }
    pieces.piece_bytes = kTileBytes;
    // This span points into the caller's plan, which must outlive the use of pieces.
    pieces.offsets = std::span<const std::uint64_t>(plan.offsets.data(), next);
    return true;
}
