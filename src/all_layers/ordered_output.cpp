/*
 * Lets several workers report on numbered entries at once while the text still comes out in entry
 * order. Text for the live entry is printed straight away, and text for any other is held in its
 * slot. When the live entry finishes, the turn passes on and the held text of the entries it
 * reaches is released. The public calls take the lock; put, hold, release and blank_progress take
 * none and count on their caller holding it.
 */
#include "all_layers/ordered_output.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <new>

namespace {

std::int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A progress line unchanged is drawn again after this long, so that a
// layer whose rows take long still shows that it goes on.
constexpr std::int64_t kRedrawMs = 1000;

} // namespace

OrderedOutput::OrderedOutput(std::size_t entries, bool terminal)
    : slots_(entries), terminal_(terminal)
{}

void OrderedOutput::put(OutputStream stream, std::string_view text) noexcept
{
    blank_progress();
    if (stream == OutputStream::err) {
        // Standard output is buffered, so without this flush an error could show up ahead of lines
        // written before it.
        std::fflush(stdout);
        std::fwrite(text.data(), 1, text.size(), stderr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (terminal_)
        std::fflush(stdout);
}

void OrderedOutput::hold(Slot& slot, OutputStream stream, std::string_view text) noexcept
{
    try {
        // Only neighbouring pieces of one stream are joined, so the order between the two streams
        // survives the replay.
        if (!slot.held.empty() && slot.held.back().stream == stream)
            slot.held.back().text.append(text);
        else
            slot.held.push_back({stream, std::string(text)});
    } catch (const std::bad_alloc&) {
        ++slot.lost;
    }
}

void OrderedOutput::release(Slot& slot) noexcept
{
    for (const Chunk& chunk : slot.held)
        put(chunk.stream, chunk.text);
    if (slot.lost > 0) {
        char line[96];
        std::snprintf(line, sizeof line, "  (%" PRIu64 " more lines left out: memory ran out)\n",
                      slot.lost);
        put(OutputStream::err, line);
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<Chunk>().swap(slot.held);
    slot.lost = 0;
}

void OrderedOutput::write(std::size_t entry, OutputStream stream, std::string_view text) noexcept
{
    const WorkerLockHold hold_lock(lock_);
    if (entry == live_)
        put(stream, text);
    else
        hold(slots_[entry], stream, text);
}

void OrderedOutput::finish(std::size_t entry) noexcept
{
    const WorkerLockHold hold_lock(lock_);
    Slot& slot = slots_[entry];
    slot.finished = true;
    // An entry that finishes early is only marked; its text stays held until the loop below
    // reaches it.
    if (entry != live_)
        return;
    blank_progress();
    release(slot);
    // The entries after it that have finished go out whole; the first one
    // still being drawn goes out as far as it got, and is live from now on.
    for (++live_; live_ < slots_.size(); ++live_) {
        // With 0 live, 1 finished and 2 still drawing, finishing 0 prints 1 whole and what 2 has
        // so far, then stops with 2 live.
        release(slots_[live_]);
        if (!slots_[live_].finished)
            break;
    }
}

void OrderedOutput::progress(std::size_t entry, int layer, std::uint64_t done,
                             std::uint64_t total) noexcept
{
    if (!terminal_ || total == 0)
        return;
    const WorkerLockHold hold_lock(lock_);
    if (entry != live_)
        return;
    const std::uint64_t percent = done >= total ? 100 : done * 100 / total;
    const std::int64_t now = now_ms();
    // A blanked line has length 0 and so is redrawn at once, whatever the percentage.
    if (shown_length_ > 0 && layer == shown_layer_ && percent == shown_percent_ &&
        now - shown_at_ < kRedrawMs)
        return;
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "\r  layer %d: %" PRIu64 " %%", layer, percent);
    if (length <= 0)
        return;
    std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
    // A shorter line than the one before leaves none of it behind.
    for (std::size_t i = static_cast<std::size_t>(length) - 1; i < shown_length_; ++i)
        std::fputc(' ', stdout);
    std::fflush(stdout);
    // The leading '\r' takes no column, hence the 1 subtracted. The maximum keeps the padding
    // counted: 16 columns at "100 %", then 14 at "0 %", still leaves 16 to blank.
    shown_length_ = std::max(shown_length_, static_cast<std::size_t>(length) - 1);
    shown_layer_ = layer;
    shown_percent_ = percent;
    shown_at_ = now;
}

void OrderedOutput::blank_progress() noexcept
{
    if (shown_length_ == 0)
        return;
    std::fputc('\r', stdout);
    for (std::size_t i = 0; i < shown_length_; ++i)
        std::fputc(' ', stdout);
    std::fputc('\r', stdout);
    std::fflush(stdout);
    shown_length_ = 0;
}
