/*
 * Turns the four decompressed streams into files one after another: each name is formatted,
 * compared with the input files, then created, written and closed before the next number is tried.
 * The first failure ends the sequence, and dumps already finished stay on disk. The header must
 * hold four non-null streams, since each is dereferenced untested.
 */
#include "container/dump.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/output_file.h"
#include "base/platform.h"
#include "base/report.h"

namespace {

// Writes |stream| to |name|. A write that falls short, or a flush or
// close that fails, is reported after the "Written" line, so that a full
// disk never passes for a complete dump.
Outcome dump_one(const Stream& stream, const char* name, const Sink* sink)
{
    std::FILE* file = std::fopen(name, "wb");
    if (file == nullptr) {
        report_error(sink, "Could not open file for level data dump.");
        return Outcome::cannot_create;
    }
    const auto data = stream.bytes();
    // Cleared so that a short write which sets no errno is not explained by an older error.
    errno = 0;
    const std::size_t written = std::fwrite(data.data(), 1, data.size(), file);
    const bool short_write = written != data.size();
    int failure = short_write ? errno : 0;
    // The file is closed even after a short write, but an errno from the write takes precedence
    // over one from the close.
    if (const int closed = close_output_file(file); failure == 0)
        failure = closed;
    sink_printf(sink, message_progress, "Written: %u bytes into %s\n",
                static_cast<unsigned>(written), name);
    // Both tests are needed: a short write may have left failure at 0.
    if (short_write || failure != 0) {
        // The close and the progress line may have changed errno, which the report describes.
        errno = failure;
        report_system_error(sink, "Could not write file for level data dump.");
        return Outcome::write_failed;
    }
    return Outcome::done;
}

bool replaces_input(const char* name, std::span<const char* const> inputs, const Sink* sink)
{
    const bool replaces = std::any_of(inputs.begin(), inputs.end(),
                                      [name](const char* input) { return same_file(name, input); });
    if (replaces)
        report_error(sink, "The dump would replace the level or the tileset file.");
    return replaces;
}

} // namespace

Outcome dump_streams(const FileHeader& header, const char* name_format,
                     std::span<const char* const> inputs, const Sink* sink)
{
    for (int n = 1; n <= 4; ++n) {
        char name[128];
        std::snprintf(name, sizeof name, name_format, n);
        // Must come before dump_one, whose "wb" open empties an existing file at once.
        if (replaces_input(name, inputs, sink))
            return Outcome::would_replace_input;
        if (const Outcome dumped = dump_one(*header.streams[n - 1], name, sink);
            dumped != Outcome::done)
            return dumped;
    }
    return Outcome::done;
}
