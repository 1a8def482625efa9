// The helper's output when several levels are drawn at once: each entry's
// lines (a level's, a folder's) appear whole and in the order of the
// entries, whichever order they are drawn in, exactly as one after another
// would print them.
//
// The first entry not yet finished is the live one: what it writes goes
// out at once, standard output and standard error in the order written
// (standard output flushed before each write to standard error). What a
// later entry writes is held in memory until every entry before it has
// finished; held text that memory cannot be found for is counted and
// replaced by one line saying so. On a terminal the live entry's progress
// is one line, redrawn in place ("  layer 2: 37 %") and blanked before
// anything else is written; elsewhere progress is never shown.
//
// Every function may be called from any of the workers at once, and none
// throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

enum class OutputStream { out, err };

class OrderedOutput {
public:
    // For |entries| entries; |terminal|: standard output is a terminal.
    // Throws std::bad_alloc when memory for the entries' records runs out.
    OrderedOutput(std::size_t entries, bool terminal);
    OrderedOutput(const OrderedOutput&) = delete;
    OrderedOutput& operator=(const OrderedOutput&) = delete;

    // Writes |text| for |entry| on |stream|.
    void write(std::size_t entry, OutputStream stream, std::string_view text) noexcept;

    // |done| of |total| rows of tiles of |layer| of |entry| drawn.
    void progress(std::size_t entry, int layer, std::uint64_t done, std::uint64_t total) noexcept;

    // |entry| has written everything: the entries after it that are held
    // follow it out, up to the next one that has not finished.
    void finish(std::size_t entry) noexcept;

private:
    struct Chunk {
        OutputStream stream;
        std::string text;
    };
    struct Slot {
        std::vector<Chunk> held;
        std::uint64_t lost = 0; // writes that no memory could be had for
        bool finished = false;
    };

    void put(OutputStream stream, std::string_view text) noexcept;
    static void hold(Slot& slot, OutputStream stream, std::string_view text) noexcept;
    void release(Slot& slot) noexcept;
    void blank_progress() noexcept;

    WorkerLock lock_;
    std::vector<Slot> slots_;
    std::size_t live_ = 0;
    const bool terminal_;
    // The progress line on the screen: its length (0 when none), layer and
    // percentage, and when it was drawn (steady clock, milliseconds).
    std::size_t shown_length_ = 0;
    int shown_layer_ = 0;
    std::uint64_t shown_percent_ = 0;
    std::int64_t shown_at_ = 0;
};
