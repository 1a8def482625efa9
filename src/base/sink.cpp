/*
 * Turns message events into calls through a sink's function pointers, and supplies two ready-made
 * sinks: one that writes to the standard streams and one that discards. Text is measured or
 * formatted first, then handed over with its kind and length. The writing sink looks the kind up
 * in a constant table to choose its stream. Both sinks are constants with static lifetime, so
 * their pointers stay valid and must not be freed.
 */
#include "base/sink.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct KindEntry {
    const char* name;
    int stream;
};

#define TOLVAN_MESSAGE_KIND_ENTRY(name, stream) {#name, stream},
// Indexed directly by MessageKind, which works because the enum expands from the same list in the
// same order.
constexpr KindEntry kKinds[] = {TOLVAN_MESSAGE_KINDS(TOLVAN_MESSAGE_KIND_ENTRY)};
#undef TOLVAN_MESSAGE_KIND_ENTRY
static_assert(sizeof kKinds / sizeof kKinds[0] == message_kind_count);

bool is_kind(MessageKind kind)
{
    // The unsigned cast lets one comparison reject negatives too: -1 becomes a huge number, well
    // above the count.
    return static_cast<unsigned>(kind) < static_cast<unsigned>(message_kind_count);
}

void stdio_message(void* /*context*/, MessageKind kind, const char* text, std::size_t length)
{
    // A number that is no kind yields 0 here, so its text goes to standard output.
    if (message_kind_stream(kind) == 2) {
        // Progress printed before a failure stays before it, pipe or
        // terminal alike.
        std::fflush(stdout);
        std::fwrite(text, 1, length, stderr);
        return;
    }
    std::fwrite(text, 1, length, stdout);
}

void null_message(void* /*context*/, MessageKind /*kind*/, const char* /*text*/,
                  std::size_t /*length*/)
{}

constexpr Sink kStdioSink{nullptr, stdio_message, nullptr};
constexpr Sink kNullSink{nullptr, null_message, nullptr};

} // namespace

const char* message_kind_name(MessageKind kind)
{
    return is_kind(kind) ? kKinds[kind].name : "unknown";
}

int message_kind_stream(MessageKind kind)
{
    return is_kind(kind) ? kKinds[kind].stream : 0;
}

const Sink* stdio_sink(void)
{
    return &kStdioSink;
}

const Sink* null_sink(void)
{
    return &kNullSink;
}

void sink_text(const Sink* sink, MessageKind kind, const char* text)
{
    sink->message(sink->context, kind, text, std::strlen(text));
}

void sink_printf(const Sink* sink, MessageKind kind, const char* format, ...)
{
    char text[1024];
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    // The first vsnprintf uses up args, so formatting a second time needs its own copy, taken
    // beforehand.
    va_copy(again, args);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // n leaves out the terminator: 1023 bytes still fit in text, while 1024 take the heap path.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof text) {
        sink->message(sink->context, kind, text, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        // A long path: room for it, or, when even that cannot be had, as
        // much of it as fits.
        auto* room = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + 1));
        if (room != nullptr) {
            std::vsnprintf(room, static_cast<std::size_t>(n) + 1, format, again);
            sink->message(sink->context, kind, room, static_cast<std::size_t>(n));
            std::free(room);
        } else {
            sink->message(sink->context, kind, text, sizeof text - 1);
        }
    }
    va_end(again);
}

void sink_progress(const Sink* sink, std::uint64_t done, std::uint64_t total)
{
    if (sink->progress != nullptr)
        sink->progress(sink->context, done, total);
}
