#include "container/dump.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/output_file.h"
#include "base/platform.h"
#include "base/report.h"

namespace {

// Writes |stream| to |name|, through a temporary file beside it that is
// moved over the name once complete (begin_output_file_at_name): whatever
// someone put under the name first, a link or a file they can read, is
// replaced, never written through. A write that falls short, or a flush,
// close or move that fails, is reported after the "Written" line, so that
// a full disk never passes for a complete dump; the name then keeps what
// it had.
Outcome dump_one(const Stream& stream, const char* name, const Sink* sink)
{
    OutputFile* file = begin_output_file_at_name(name);
    if (file == nullptr) {
        report_error(sink, "Could not open file for level data dump.");
        return Outcome::cannot_create;
    }
    const auto data = stream.bytes();
    errno = 0;
    const std::size_t written = std::fwrite(data.data(), 1, data.size(), output_file_stream(file));
    const bool short_write = written != data.size();
    int failure = short_write ? errno : 0;
    if (!short_write)
        failure = commit_output_file(file);
    else if (const int closed = discard_output_file(file); failure == 0)
        failure = closed != 0 ? closed : EIO;
    sink_printf(sink, message_progress, "Written: %u bytes into %s\n",
                static_cast<unsigned>(written), name);
    if (failure != 0) {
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
