#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "base/byte_order.h"
#include "base/memory.h"
#include "base/report.h"
#include "base/status.h"
#include "level/level.h"

namespace {

constexpr std::size_t kWordBytes = 8;
constexpr std::size_t kTilesPerWord = 4;

} // namespace

int build_tile_array(TilesPtr& tiles, const LayerTable& table, int layer, FileHeader& level)
{
    const auto index = static_cast<std::size_t>(layer - 1);
    // read_level_info has refused negative dimensions of a defined layer.
    const auto rw = static_cast<std::size_t>(table.related_width[index]);
    const auto h = static_cast<std::size_t>(table.height[index]);
    // data3 is judged before the array is made, so that a refused layer
    // costs none of the memory its dimensions ask for.
    const std::span<std::uint8_t> data3 = level.streams[2]->bytes();
    const std::span<std::uint8_t> data4 = level.streams[3]->bytes();
    if (data3.empty() || data3.size() % kWordBytes != 0) {
        report_data_error("Bad level stream 3 (the size is not a positive number multiple of 4)");
        return kFailure;
    }

    // The count can exceed a 32-bit size_t: it is judged in 64 bits, and a
    // count that does not fit is memory that cannot be had. An empty layer
    // still gets a buffer, and is no failure.
    const std::uint64_t count = std::uint64_t{rw} * h;
    tiles.reset(
        check_alloc(static_cast<std::uint16_t*>(allocate_zeroed(count, sizeof(std::uint16_t)))));
    if (!tiles)
        return kOutOfMemory;
    const auto bytes = static_cast<std::size_t>(count * sizeof(std::uint16_t));
    const auto end = reinterpret_cast<std::uintptr_t>(tiles.get()) + bytes;
    std::printf("To variable \"tiles\" %zu bytes are reserved - until address %0*" PRIXPTR "\n",
                bytes, static_cast<int>(2 * sizeof end), end);

    const std::size_t word_count = data3.size() / kWordBytes;
    const auto words_per_row =
        static_cast<std::size_t>(round_up4(table.related_width[index])) / kTilesPerWord;
    const std::size_t wasted = words_per_row * kTilesPerWord - rw;
    std::printf("Words per row: %zu, wasted tiles: %zu\n", words_per_row, wasted);
    std::printf("We have %zu words.\n", word_count);

    const auto first = static_cast<std::size_t>(layer_offset(table, layer));
    const std::size_t references = words_per_row * h;
    std::uint16_t* out = tiles.get();
    for (std::size_t k = 0; k < references; ++k) {
        std::uint8_t* reference = data4.data() + first + 2 * k;
        std::size_t word = load_le16(reference);
        if (word >= word_count) {
            report_error("Invalid word reference. Replacing with word 0.");
            store_le16(reference, 0);
            word = 0;
        }
        const bool last_of_row = (k + 1) % words_per_row == 0;
        const std::size_t take = last_of_row ? kTilesPerWord - wasted : kTilesPerWord;
        const std::uint8_t* source = data3.data() + word * kWordBytes;
        for (std::size_t t = 0; t < take; ++t)
            *out++ = load_le16(source + 2 * t);
    }
    return kSuccess;
}
