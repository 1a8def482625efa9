#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "base/byte_order.h"
#include "base/memory.h"
#include "base/report.h"
#include "level/level.h"

namespace {

constexpr std::size_t kWordBytes = 8;
constexpr std::size_t kTilesPerWord = 4;

} // namespace

Outcome build_tile_array(TilesPtr& tiles, const LayerTable& table, int layer, FileHeader& level,
                         const Sink* sink)
{
    const auto index = static_cast<std::size_t>(layer - 1);
    // read_level_info has refused negative dimensions of a defined layer.
    const auto rw = static_cast<std::size_t>(table.related_width[index]);
    const auto h = static_cast<std::size_t>(table.height[index]);

    // The count can exceed a 32-bit size_t: it is judged in 64 bits, and a
    // count that does not fit is memory that cannot be had. An empty layer
    // still gets a buffer, and is no failure. The array comes before the
    // test of data3, and costs no more than four times what data3 and
    // data4 really hold: read_level_info has matched data4's size, which
    // the reader holds only as far as the file really inflates, against
    // the layer's dimensions.
    const std::uint64_t count = std::uint64_t{rw} * h;
    tiles.reset(check_alloc(
        sink, static_cast<std::uint16_t*>(allocate_zeroed(count, sizeof(std::uint16_t)))));
    if (!tiles)
        return Outcome::out_of_memory;
    const auto bytes = static_cast<std::size_t>(count * sizeof(std::uint16_t));
    const auto end = reinterpret_cast<std::uintptr_t>(tiles.get()) + bytes;
    sink_printf(sink, message_progress,
                "To variable \"tiles\" %zu bytes are reserved - until address %0*" PRIXPTR "\n",
                bytes, static_cast<int>(2 * sizeof end), end);

    // data3 is judged by its declared size, which a reader that holds only
    // what references can reach (kLevelData3Reachable) has checked as
    // fully as one that holds it all.
    const std::span<std::uint8_t> data3 = level.streams[2]->bytes();
    const std::span<std::uint8_t> data4 = level.streams[3]->bytes();
    const auto data3_size = static_cast<std::size_t>(level.streams[2]->uncompressed_size);
    if (data3_size == 0 || data3_size % kWordBytes != 0) {
        report_data_error(sink,
                          "Bad level stream 3 (the size is not a positive number multiple of 4)");
        return Outcome::stream3_size;
    }

    const std::size_t word_count = data3_size / kWordBytes;
    const auto words_per_row =
        static_cast<std::size_t>(round_up4(table.related_width[index])) / kTilesPerWord;
    const std::size_t wasted = words_per_row * kTilesPerWord - rw;
    sink_printf(sink, message_progress, "Words per row: %zu, wasted tiles: %zu\n", words_per_row,
                wasted);
    sink_printf(sink, message_progress, "We have %zu words.\n", word_count);

    const auto first = static_cast<std::size_t>(layer_offset(table, layer));
    const std::size_t references = words_per_row * h;
    std::uint16_t* out = tiles.get();
    for (std::size_t k = 0; k < references; ++k) {
        std::uint8_t* reference = data4.data() + first + 2 * k;
        std::size_t word = load_le16(reference);
        if (word >= word_count) {
            report_error(sink, "Invalid word reference. Replacing with word 0.");
            store_le16(reference, 0);
            word = 0;
        }
        const bool last_of_row = (k + 1) % words_per_row == 0;
        const std::size_t take = last_of_row ? kTilesPerWord - wasted : kTilesPerWord;
        const std::uint8_t* source = data3.data() + word * kWordBytes;
        for (std::size_t t = 0; t < take; ++t)
            *out++ = load_le16(source + 2 * t);
    }
    return Outcome::done;
}
