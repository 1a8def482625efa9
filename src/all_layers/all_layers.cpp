#include "all_layers/all_layers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "all_layers/ordered_output.h"
#include "base/file_name.h"
#include "base/platform.h"
#include "container/container.h"
#include "driver/version.h"
#include "run/stages.h"

namespace {

constexpr const char* kProgram = "tolvan2png-all-layers";
// No more pictures are written at once than an interruption can remove.
constexpr unsigned kMaxJobs = kHeldTemporaries;

const char* plural(std::uint64_t n, const char* one, const char* many)
{
    return n == 1 ? one : many;
}

// Where the extension of the level's file name begins (its last '.',
// unless that is the name's first character), or the path's end.
std::size_t extension_at(const std::string& level_path)
{
    const std::size_t name = directory_part_length(level_path.c_str());
    const std::size_t end = level_path.rfind('.');
    return end == std::string::npos || end <= name ? level_path.size() : end;
}

// ---------------------------------------------------------------------------
// The command line.

struct Options {
    bool help = false;
    bool version = false;
    bool wait = false;
    unsigned jobs = 0; // 0: one per processor
    const char* bad_jobs = nullptr;
    const char* unknown = nullptr; // the first option not known
    std::vector<const char*> inputs;
};

// The number of -j: 1 to kMaxJobs, decimal digits alone; 0 when it is not.
unsigned parse_jobs(const char* text)
{
    unsigned n = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9')
            return 0;
        n = n * 10 + static_cast<unsigned>(*c - '0');
        if (n > kMaxJobs)
            return 0;
    }
    return n;
}

// The options, each standing alone; -j takes its number.
constexpr std::string_view kFlags[] = {"--", "--help", "--version", "--wait"};

// Before a "--", every argument that begins with '-' is an option: one of
// kFlags, or "-j" with its number ("-j N" or "-jN"); any other such is
// refused. A level whose name begins with '-' comes after "--". A lone
// "-" is a name.
Options parse_options(int argc, const char* const* argv)
{
    Options options;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (ended || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(argv[i]);
            continue;
        }
        const bool jobs =
            arg == "-j" || (arg.substr(0, 2) == "-j" &&
                            arg.find_first_not_of("0123456789", 2) == std::string_view::npos);
        if (!jobs && std::find(std::begin(kFlags), std::end(kFlags), arg) == std::end(kFlags)) {
            if (options.unknown == nullptr)
                options.unknown = argv[i];
            continue;
        }
        ended = arg == "--";
        options.help = options.help || arg == "--help";
        options.version = options.version || arg == "--version";
        options.wait = options.wait || arg == "--wait";
        if (jobs) {
            const char* number = arg.size() > 2 ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : "");
            options.jobs = parse_jobs(number);
            if (options.jobs == 0 && options.bad_jobs == nullptr)
                options.bad_jobs = number;
        }
    }
    return options;
}

void print_usage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: tolvan2png-all-layers [-j N] [--wait] [--] <level or folder>...\n"
                 "\n"
                 "Draws every layer that each level defines into a PNG picture beside the\n"
                 "level, named \"<level name>-layer<N>.png\", with tolvan2png's own checks and\n"
                 "messages. Each level's tileset must lie in the level's own folder. A folder\n"
                 "stands for every level in it and its subfolders. On Windows, levels and\n"
                 "folders can also be dropped on tolvan2png-all-layers.exe. More: --help.\n");
}

void print_help()
{
    std::printf("Usage: tolvan2png-all-layers [-j N] [--wait] [--] <level or folder>...\n"
                "\n"
                "Draws every layer that each level defines into a PNG picture beside the\n"
                "level, named \"<level name>-layer<N>.png\", with tolvan2png's own checks and\n"
                "messages. Each level's tileset must lie in the level's own folder. A folder\n"
                "is searched, with its subfolders, for every file that is a level, whatever\n"
                "its name. On Windows, level files and folders can also be dropped on\n"
                "tolvan2png-all-layers.exe.\n"
                "\n"
                "  -j N       draw N layers at once (1 to %u; by default one per processor)\n"
                "  --wait     wait for a key at the end, when run in a terminal\n"
                "  --help     print this text\n"
                "  --version  print the version\n"
                "  --         end the options: every argument after it is a level or folder\n",
                kMaxJobs);
}

// ---------------------------------------------------------------------------
// What to draw: the levels given, and those found in the folders given.

// What a file that is not a level is, told from its first bytes, in the
// words of a player who dropped it: one line names each kind met.
enum class OtherKind { tileset, zip, picture, empty, other };

struct OtherWords {
    OtherKind kind;
    const char* one;  // one file of the kind: "<name>: <one>"
    const char* many; // several: "<name> and <n> more: <many>"
};

constexpr OtherWords kOtherWords[] = {
    {OtherKind::tileset, "a tileset, drawn with its levels", "tilesets, drawn with their levels"},
    {OtherKind::zip, "a ZIP archive: unpack it first (Extract All), then drop the folder",
     "ZIP archives: unpack them first (Extract All), then drop the folders"},
    {OtherKind::picture, "a picture", "pictures"},
    {OtherKind::empty, "an empty file", "empty files"},
    {OtherKind::other, "not a level", "not levels"},
};

// The first bytes of the other kinds that a drop holds besides levels and
// tilesets (whose magic, at byte 180, the container's holds_magic knows):
// a ZIP archive (its first entry, or an empty archive's end record) and a
// PNG picture.
struct Signature {
    OtherKind kind;
    std::string_view bytes;
};
constexpr Signature kSignatures[] = {
    {OtherKind::zip, {"PK\x03\x04", 4}},
    {OtherKind::zip, {"PK\x05\x06", 4}},
    {OtherKind::picture, {"\x89PNG\r\n\x1a\n", 8}},
};

enum class FileType { level, other, unreadable };

struct Examined {
    FileType type = FileType::other;
    OtherKind kind = OtherKind::other; // for other
    int error = 0;                     // for unreadable: the errno
};

// What the file at |path| is, from its bytes: a level (its magic), another
// kind, or a file that cannot be opened or read, with the system's reason.
Examined examine_file(const char* path)
{
    if (holds_magic(path, FileKind::level))
        return {FileType::level};
    errno = 0;
    std::FILE* file = open_for_reading(path);
    if (file == nullptr)
        return {FileType::unreadable, OtherKind::other, errno != 0 ? errno : EIO};
    char head[8];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    const bool failed = std::ferror(file) != 0;
    const int error = errno != 0 ? errno : EIO;
    std::fclose(file);
    if (failed)
        return {FileType::unreadable, OtherKind::other, error};
    if (got == 0)
        return {FileType::other, OtherKind::empty};
    if (holds_magic(path, FileKind::tileset))
        return {FileType::other, OtherKind::tileset};
    const std::string_view bytes(head, got);
    for (const Signature& s : kSignatures)
        if (bytes.substr(0, s.bytes.size()) == s.bytes)
            return {FileType::other, s.kind};
    return {FileType::other, OtherKind::other};
}

struct Unreadable {
    const char* what; // "the folder", "the file", "the entry"
    std::string path;
    int error;
};

struct Other {
    std::string path;
    OtherKind kind;
};

enum class EntryType { level, folder, others };

struct Entry {
    EntryType type = EntryType::level;
    std::string path;
    // A folder's: the levels found in it, and what else it held. The
    // files given that are not levels (others): how many levels were
    // given, and those files.
    std::uint64_t levels = 0;
    std::uint64_t others = 0;
    std::vector<Unreadable> unreadable;
    std::vector<Other> files;
};

Entry make_entry(EntryType type, std::string path = {})
{
    Entry entry;
    entry.type = type;
    entry.path = std::move(path);
    return entry;
}

// Walks the folder |root| and its subfolders, depth first and each
// folder's names in byte order, so that the levels come in the order of
// their paths: the folder's entry, then one entry for each file that holds
// a level's magic. A folder met again (through a link) is not entered a
// second time; what cannot be examined or read is named with the system's
// reason, never counted as another file. Throws std::bad_alloc when memory
// runs out.
void walk(const std::string& root, std::vector<Entry>& entries)
{
    const std::size_t folder = entries.size();
    entries.push_back(make_entry(EntryType::folder, root));
    struct Frame {
        std::string path;
        std::vector<std::string> names;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    std::set<FileIdentity> visited;
    const auto enter = [&](const std::string& path) {
        FileIdentity identity;
        if (file_identity(path.c_str(), identity) && !visited.insert(identity).second)
            return;
        Frame frame{path, {}};
        if (const int error = list_directory(path.c_str(), frame.names); error != 0) {
            entries[folder].unreadable.push_back({"the folder", path, error});
            return;
        }
        // Byte order, whatever the system listed them in: "B" before "a",
        // "level10" before "level2".
        std::sort(frame.names.begin(), frame.names.end());
        stack.push_back(std::move(frame));
    };
    enter(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.names.size()) {
            stack.pop_back();
            continue;
        }
        std::string path = join_path(frame.path, frame.names[frame.next++]);
        errno = 0;
        switch (path_kind(path.c_str())) {
        case PathKind::directory:
            enter(path);
            break;
        case PathKind::none:
            entries[folder].unreadable.push_back({"the entry", path, errno != 0 ? errno : EIO});
            break;
        case PathKind::file:
            if (const Examined e = examine_file(path.c_str()); e.type == FileType::level) {
                entries.push_back(make_entry(EntryType::level, std::move(path)));
                ++entries[folder].levels;
                break;
            } else if (e.type == FileType::unreadable) {
                entries[folder].unreadable.push_back({"the file", path, e.error});
                break;
            }
            [[fallthrough]];
        case PathKind::other:
            ++entries[folder].others;
            break;
        }
    }
}

// The entries of the arguments, in their order. The regular files given
// that are not levels are one entry, where the first of them was given.
// Anything else (a file that cannot be read, a device, a FIFO, a path that
// names nothing) is drawn as a level, whose reading then says what stops
// it, with the system's reason.
std::vector<Entry> entries_of(const std::vector<const char*>& inputs)
{
    std::vector<Entry> entries;
    std::size_t others = std::string::npos;
    std::uint64_t given_levels = 0;
    for (const char* input : inputs) {
        const PathKind kind = path_kind(input);
        if (kind == PathKind::directory) {
            walk(input, entries);
            continue;
        }
        const Examined e = kind == PathKind::file ? examine_file(input) : Examined{};
        if (kind != PathKind::file || e.type != FileType::other) {
            entries.push_back(make_entry(EntryType::level, input));
            ++given_levels;
            continue;
        }
        if (others == std::string::npos) {
            others = entries.size();
            entries.push_back(make_entry(EntryType::others));
        }
        entries[others].files.push_back({input, e.kind});
    }
    if (others != std::string::npos) {
        entries[others].levels = given_levels;
        entries[others].others = entries[others].files.size();
    }
    return entries;
}

// ---------------------------------------------------------------------------
// Drawing a level.

// A layer's messages, held until the layer's own line is printed: only so
// many bytes of them, since a damaged level can make millions of repairs.
constexpr std::size_t kHeldBytes = std::size_t{16} * 1024;

struct Held {
    MessageKind kind;
    std::string text;
};

// The sink of a level's run: progress goes to the ordered output, the
// messages worth showing are held for the layer (or the level's reading).
struct LevelMessages {
    OrderedOutput* output;
    std::size_t entry;
    int layer = 0;
    std::vector<Held> held;
    std::size_t bytes = 0;
    std::uint64_t left_out = 0;

    void start(int next_layer)
    {
        layer = next_layer;
        held.clear();
        bytes = 0;
        left_out = 0;
    }
};

// Called from the core, its C parts included: never throws.
void take_message(void* context, MessageKind kind, const char* text, std::size_t length) noexcept
{
    if (kind == message_progress || kind == message_row_done)
        return;
    auto& messages = *static_cast<LevelMessages*>(context);
    if (length > kHeldBytes - messages.bytes) {
        ++messages.left_out;
        return;
    }
    try {
        messages.held.push_back({kind, std::string(text, length)});
        messages.bytes += length;
    } catch (const std::bad_alloc&) {
        ++messages.left_out;
    }
}

void take_progress(void* context, std::uint64_t done, std::uint64_t total) noexcept
{
    const auto& messages = *static_cast<const LevelMessages*>(context);
    messages.output->progress(messages.entry, messages.layer, done, total);
}

// The held messages, each line indented under its layer's line; where the
// tileset was looked for only when |with_location|.
std::string indented(const LevelMessages& messages, bool with_location)
{
    std::string text;
    for (const Held& held : messages.held) {
        if (held.kind == message_tileset_location && !with_location)
            continue;
        std::string_view rest = held.text;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            if (end > 0)
                ((text += "    ") += rest.substr(0, end)) += '\n';
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    if (messages.left_out > 0) {
        char line[64];
        std::snprintf(line, sizeof line, "    (%" PRIu64 " more messages left out)\n",
                      messages.left_out);
        text += line;
    }
    return text;
}

// What a layer's failure is put down to, in words a player can act on,
// by the outcome: what it names after the words.
enum class Detail {
    none,
    tileset,        // the tileset's path
    tileset_reason, // the tileset's path and the system's reason
    picture,        // the picture's path
    picture_reason, // the picture's path and the system's reason
    tile_limit,     // the level's tile limit
    layer,          // the layer's number
};

struct Cause {
    Outcome outcome;
    bool tileset; // the tileset is the cause: every layer fails alike
    const char* words;
    Detail detail;
};

constexpr Cause kCauses[] = {
    {Outcome::cannot_open, true, "the tileset could not be read", Detail::tileset_reason},
    {Outcome::read_failed, true, "the tileset could not be read", Detail::tileset_reason},
    {Outcome::wrong_magic, true, "the tileset is not a Tolvan tileset", Detail::tileset},
    {Outcome::stream_damaged, true, "the tileset is damaged", Detail::tileset},
    {Outcome::stream_short, true, "the tileset is damaged", Detail::tileset},
    {Outcome::tileset_ambiguous, true,
     "several files in the level's folder have the tileset's name in other letter cases",
     Detail::tileset},
    {Outcome::tileset_format, true, "the tileset is of an unknown format", Detail::tileset},
    {Outcome::tileset_no_image, true, "the tileset holds no tile image", Detail::tileset},
    {Outcome::would_replace_input, false, "the picture would replace the level or its tileset",
     Detail::picture},
    {Outcome::cannot_create, false, "the picture could not be written", Detail::picture_reason},
    {Outcome::write_failed, false, "the picture could not be written", Detail::picture_reason},
    {Outcome::library_error, false, "the PNG library refused the picture", Detail::picture},
    {Outcome::beyond_limit, false, "the layer uses a tile number at or above", Detail::tile_limit},
    {Outcome::layer_not_defined, false, "the level does not define layer", Detail::layer},
    {Outcome::out_of_memory, false, "memory ran out", Detail::none},
    {Outcome::record_not_allocated, false, "memory ran out", Detail::none},
};

// A layer of no tile across or down is refused by libpng (a picture of
// width or height 0): said so instead.
constexpr Cause kEmptyLayer{Outcome::library_error, false,
                            "the layer has no tiles across or down: there is nothing to draw",
                            Detail::none};
constexpr Cause kOtherCause{Outcome::done, false, "the run ended in", Detail::none};

const Cause& cause_of(Outcome outcome, const Run& run, int layer)
{
    const auto index = static_cast<std::size_t>(layer - 1);
    if (outcome == Outcome::library_error && run.layers &&
        (run.layers->related_width[index] == 0 || run.layers->height[index] == 0))
        return kEmptyLayer;
    for (const Cause& cause : kCauses)
        if (cause.outcome == outcome)
            return cause;
    return kOtherCause;
}

// The cause's words, and what they name.
std::string cause_text(const Cause& cause, Outcome outcome, const Run& run, int layer,
                       const std::string& picture)
{
    std::string line = cause.words;
    const char* tileset = run.tileset_path ? run.tileset_path.get() : "?";
    const auto reason = [&](std::string& to) {
        if (run.error != 0)
            (to += ": ") += system_error_text(run.error);
    };
    switch (cause.detail) {
    case Detail::none:
        if (&cause == &kOtherCause)
            (line += ' ') += outcome_name(outcome);
        break;
    case Detail::tileset:
        (line += ": ") += tileset;
        break;
    case Detail::tileset_reason:
        (line += ": ") += tileset;
        reason(line);
        break;
    case Detail::picture:
        (line += ": ") += picture;
        break;
    case Detail::picture_reason:
        (line += ": ") += picture;
        reason(line);
        break;
    case Detail::tile_limit:
        ((line += ' ') += std::to_string(run.info ? run.info->tile_limit : 0)) +=
            ", the level's limit";
        break;
    case Detail::layer:
        (line += ' ') += std::to_string(layer);
        break;
    }
    return line;
}

// What a layer's run came to, and for the run's end the cause of a
// failure in one line (the cause's words without their indentation).
struct LayerResult {
    bool drawn = false;
    bool failed = false;
    std::string cause;
};

// A level's: the layer 1 run, which also reads and reports the level for
// all of them, says whether the level could be read, and why not.
struct LevelResult {
    std::array<LayerResult, 8> layers;
    bool unreadable = false;
    std::string cause;
};

// Why a level could not be read, in a player's words, by the outcome;
// those that name the system's reason take it from the run.
struct LevelCause {
    Outcome outcome;
    const char* words;
};

constexpr LevelCause kLevelCauses[] = {
    {Outcome::cannot_open, "the level could not be read"},
    {Outcome::read_failed, "the level could not be read"},
    {Outcome::wrong_magic, "the file is not a Tolvan level"},
    {Outcome::stream_damaged, "the level is damaged"},
    {Outcome::stream_short, "the level is damaged"},
    {Outcome::level_format, "the level is of an unknown format"},
    {Outcome::tileset_name_refused, "the level's tileset name is refused"},
    {Outcome::layer_dimensions, "the level is damaged"},
    {Outcome::stream4_size, "the level is damaged"},
    {Outcome::stream3_size, "the level is damaged"},
    {Outcome::out_of_memory, "memory ran out"},
    {Outcome::record_not_allocated, "memory ran out"},
};

std::string level_cause(Outcome outcome, const Run& run)
{
    std::string text = "the level could not be read";
    for (const LevelCause& cause : kLevelCauses)
        if (cause.outcome == outcome)
            text = cause.words;
    if (run.error != 0 && (outcome == Outcome::cannot_open || outcome == Outcome::read_failed))
        (text += ": ") += system_error_text(run.error);
    return text;
}

// The first layer that |layers| defines (1 to 8), or 0.
int first_defined(const LayerTable& layers)
{
    for (int layer = 1; layer <= 8; ++layer)
        if (layers.defined[static_cast<std::size_t>(layer - 1)] != 0)
            return layer;
    return 0;
}

// One layer of a level, as the tool's own run of that layer: the level
// read, the tileset read afresh (drawing repairs its offset table in
// memory), the tile array and the picture, all of this run's own, so that
// the layers of one level are drawn at once by several workers. The run
// of layer 1 also starts the level's lines and reports its reading; the
// others leave that to it. A tileset that cannot be drawn from fails every
// layer alike: its messages are shown at the first layer the level
// defines, and the others say "as layer N".
void draw_layer(OrderedOutput& output, std::size_t slot, std::size_t entry,
                const std::string& level, int layer, unsigned picture_number,
                LevelResult& level_result)
{
    LayerResult& result = level_result.layers[static_cast<std::size_t>(layer - 1)];
    LevelMessages messages{&output, slot, layer, {}, 0, 0};
    const Sink sink{&messages, take_message, take_progress};
    Run run;
    run.sink = &sink;
    const Outcome read = read_level_stage(run, level.c_str(), false);
    if (layer == 1) {
        std::string head = entry > 0 ? "\n" : "";
        ((head += "Level \"") += level) += "\":\n";
        output.write(slot, OutputStream::out, head);
        if (read != Outcome::done) {
            output.write(slot, OutputStream::err,
                         "  the level could not be read:\n" + indented(messages, false));
            level_result.unreadable = true;
            level_result.cause = level_cause(read, run);
            return;
        }
        if (!messages.held.empty() || messages.left_out > 0)
            output.write(slot, OutputStream::err, indented(messages, false));
    }
    if (read != Outcome::done)
        return;

    const std::string number = std::to_string(layer);
    if (run.layers->defined[static_cast<std::size_t>(layer - 1)] == 0) {
        output.write(slot, OutputStream::out, "  layer " + number + " not defined\n");
        return;
    }
    messages.start(layer);
    run.error = 0;
    const std::string picture = layer_picture_path(level, layer, picture_number);
    Outcome outcome = read_tileset_stage(run, level.c_str(), layer, false);
    if (outcome == Outcome::done)
        outcome = tile_array_stage(run, layer);
    if (outcome == Outcome::done)
        outcome = picture_stage(run, level.c_str(), layer, picture.c_str());
    if (outcome == Outcome::done) {
        output.write(slot, OutputStream::out,
                     "  layer " + number + " drawn into " +
                         picture.substr(directory_part_length(picture.c_str())) + "\n");
        if (!messages.held.empty() || messages.left_out > 0)
            output.write(slot, OutputStream::err, indented(messages, false));
        result.drawn = true;
        return;
    }
    const Cause& cause = cause_of(outcome, run, layer);
    result.failed = true;
    result.cause = cause_text(cause, outcome, run, layer, picture);
    const int first = first_defined(*run.layers);
    if (cause.tileset && first < layer) {
        output.write(slot, OutputStream::err,
                     "  layer " + number + " could not be drawn, as layer " +
                         std::to_string(first) + "\n");
        return;
    }
    output.write(slot, OutputStream::err,
                 "  layer " + number + " could not be drawn:\n" +
                     indented(messages, cause.tileset) + "  " + result.cause + "\n");
}

void show_folder(OrderedOutput& output, std::size_t slot, std::size_t entry, const Entry& folder)
{
    char counts[128];
    std::snprintf(counts, sizeof counts, "\": %" PRIu64 " %s, %" PRIu64 " other %s left out.\n",
                  folder.levels, plural(folder.levels, "level", "levels"), folder.others,
                  plural(folder.others, "file", "files"));
    output.write(slot, OutputStream::out,
                 std::string(entry > 0 ? "\n" : "") + "Folder \"" + folder.path + counts);
    for (const Unreadable& u : folder.unreadable)
        output.write(slot, OutputStream::err,
                     std::string("  ") + u.what + " could not be read: " + u.path + ": " +
                         system_error_text(u.error) + "\n");
}

// The files given that are not levels: counted as a folder's are, then
// one line for each kind, naming its first file.
void show_others(OrderedOutput& output, std::size_t slot, std::size_t entry, const Entry& others)
{
    char counts[128];
    std::snprintf(counts, sizeof counts,
                  "Files given: %" PRIu64 " %s, %" PRIu64 " other %s left out.\n", others.levels,
                  plural(others.levels, "level", "levels"), others.others,
                  plural(others.others, "file", "files"));
    std::string text = std::string(entry > 0 ? "\n" : "") + counts;
    for (const OtherWords& words : kOtherWords) {
        std::uint64_t count = 0;
        const Other* first = nullptr;
        for (const Other& file : others.files) {
            if (file.kind != words.kind)
                continue;
            first = first != nullptr ? first : &file;
            ++count;
        }
        if (count == 1)
            ((((text += "  ") += first->path) += ": ") += words.one) += '\n';
        else if (count > 1)
            ((((((text += "  ") += first->path) += " and ") += std::to_string(count - 1)) +=
              " more: ") += words.many) += '\n';
    }
    output.write(slot, OutputStream::out, text);
}

std::string lower_case(std::string text)
{
    for (char& c : text)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// How the levels' pictures are named and drawn.
struct Pictures {
    // Each level's group: the next level of it, or npos.
    std::vector<std::size_t> next;
    // Each level's pictures' number (layer_picture_path): 1, or from 2.
    std::vector<unsigned> number;
};

// Levels whose pictures have the same names (the same level given twice,
// or "a.tvl" and "a.dat" in one folder) have each layer drawn one after
// another by one worker, in their order, so that the pictures are those of
// the last, as one level at a time leaves them, and no two workers ever
// write one picture. Levels whose names are not the same, but whose
// pictures' names become one when shortened to what a file system holds
// (two 300-byte names that differ only near their end), are different
// levels: the later one's pictures are numbered apart, by the first number
// that gives names no other level's pictures in the folder have. Names are
// compared in any letter case, as Windows compares them.
Pictures pictures_of(const std::vector<Entry>& entries)
{
    constexpr std::size_t npos = std::string::npos;
    Pictures pictures{std::vector<std::size_t>(entries.size(), npos),
                      std::vector<unsigned>(entries.size(), 1)};
    // By the pictures' names before they are shortened: a level's stem.
    std::map<std::pair<FileIdentity, std::string>, std::size_t> last;
    // The names of layer 1's pictures given out, in each folder.
    std::set<std::pair<FileIdentity, std::string>> taken;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type != EntryType::level)
            continue;
        const std::string& path = entries[i].path;
        const std::size_t name = directory_part_length(path.c_str());
        std::string folder = path.substr(0, name);
        std::string stem = path.substr(name, extension_at(path) - name);
        FileIdentity identity{~std::uint64_t{0}, ~std::uint64_t{0}};
        const bool there = file_identity(folder.empty() ? "." : folder.c_str(), identity);
        if (!there)
            stem = path; // a folder that is not there: the level fails
        const auto [at, first] = last.try_emplace({identity, lower_case(std::move(stem))}, i);
        if (!first) {
            pictures.next[at->second] = i;
            pictures.number[i] = pictures.number[at->second];
            at->second = i;
            continue;
        }
        unsigned& n = pictures.number[i];
        while (there &&
               !taken.insert({identity, lower_case(layer_picture_path(path, 1, n).substr(name))})
                    .second)
            ++n;
    }
    return pictures;
}

// What the workers hand out, one at a time and in the order of the
// output: a folder's or the other files' lines, or one layer of a level
// (with that layer of every level of its group). Each writes to its slot
// of the ordered output: a level has eight, one per layer.
struct Task {
    std::size_t entry;
    int layer; // 1 to 8; 0 for an entry that is not a level
};

struct Job {
    OrderedOutput* output;
    const std::vector<Entry>* entries;
    std::vector<LevelResult>* results;
    std::vector<Task> tasks;
    std::vector<std::size_t> first_slot; // each entry's
    Pictures pictures;
    std::vector<bool> follows; // drawn after another of its group
    std::atomic<std::size_t> next{0};
};

void run_task(Job& job, std::size_t entry, int layer, std::size_t slot)
{
    const Entry& e = (*job.entries)[entry];
    LevelResult& result = (*job.results)[entry];
    try {
        if (e.type == EntryType::folder)
            show_folder(*job.output, slot, entry, e);
        else if (e.type == EntryType::others)
            show_others(*job.output, slot, entry, e);
        else
            draw_layer(*job.output, slot, entry, e.path, layer, job.pictures.number[entry], result);
    } catch (const std::exception&) {
        job.output->write(slot, OutputStream::err, "  memory ran out\n");
        if (e.type == EntryType::level) {
            LayerResult& failed = result.layers[static_cast<std::size_t>(layer - 1)];
            failed.failed = true;
            failed.cause = "memory ran out"; // a short string: no allocation
        }
    }
    job.output->finish(slot);
}

// One worker: tasks in turn, as they are handed out, each with the rest
// of its group, until none is left. Nothing thrown leaves it (a thread's
// function must not throw).
void work(void* context)
{
    Job& job = *static_cast<Job*>(context);
    for (;;) {
        const std::size_t i = job.next.fetch_add(1);
        if (i >= job.tasks.size())
            return;
        const Task task = job.tasks[i];
        if (job.follows[task.entry])
            continue;
        for (std::size_t j = task.entry; j != std::string::npos; j = job.pictures.next[j])
            run_task(job, j, task.layer,
                     job.first_slot[j] + static_cast<std::size_t>(std::max(task.layer, 1) - 1));
    }
}

// How many layers the levels of |entries| define, counted as far as
// |enough|: no more workers are started than there are layers to draw, so
// that none waits idle to be joined (which a level of one layer would make
// of every worker but one). Each level is read for it, as each of its
// tasks reads it; one that cannot be read counts nothing.
std::size_t layers_to_draw(const std::vector<Entry>& entries, std::size_t enough)
{
    std::size_t count = 0;
    for (const Entry& entry : entries) {
        if (entry.type != EntryType::level || count >= enough)
            continue;
        Run run;
        run.sink = null_sink();
        if (read_level_stage(run, entry.path.c_str(), false) != Outcome::done)
            continue;
        for (const std::uint8_t defined : run.layers->defined)
            count += defined != 0 ? 1 : 0;
    }
    return count;
}

// At most this many levels, and folders, are named at the run's end.
constexpr std::size_t kNamedAtEnd = 20;

// The lines after the summary: each level that failed or drew nothing,
// with its cause, and the folders that the pictures went to, each once.
std::string run_end(const std::vector<Entry>& entries, const std::vector<LevelResult>& results)
{
    std::vector<std::string> failures;
    std::vector<std::string> folders;
    std::set<std::string> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].type != EntryType::level)
            continue;
        const std::string& path = entries[i].path;
        const LevelResult& r = results[i];
        int drawn = 0;
        int failed = 0;
        const LayerResult* first = nullptr;
        int first_layer = 0;
        for (int layer = 1; layer <= 8; ++layer) {
            const LayerResult& l = r.layers[static_cast<std::size_t>(layer - 1)];
            drawn += l.drawn ? 1 : 0;
            failed += l.failed ? 1 : 0;
            if (l.failed && first == nullptr) {
                first = &l;
                first_layer = layer;
            }
        }
        if (r.unreadable) {
            failures.push_back(path + ": " + r.cause);
        } else if (first != nullptr) {
            std::string line =
                path + ": layer " + std::to_string(first_layer) + ": " + first->cause;
            if (failed > 1)
                (((line += "; ") += std::to_string(failed - 1)) +=
                 plural(static_cast<std::uint64_t>(failed - 1), " more layer", " more layers")) +=
                    " failed";
            failures.push_back(std::move(line));
        } else if (drawn == 0) {
            failures.push_back(path + ": it defines no layer");
        }
        if (drawn > 0) {
            std::string folder = path.substr(0, directory_part_length(path.c_str()));
            // "levels/" as "levels", but "/" and "C:\" as they are.
            if (folder.size() > 1 && folder[folder.size() - 2] != ':')
                folder.pop_back();
            if (folder.empty())
                folder = ".";
            if (seen.insert(folder).second)
                folders.push_back(std::move(folder));
        }
    }
    std::string text;
    const auto list = [&](const char* title, const std::vector<std::string>& lines) {
        if (lines.empty())
            return;
        text += title;
        for (std::size_t i = 0; i < lines.size() && i < kNamedAtEnd; ++i)
            ((text += "  ") += lines[i]) += '\n';
        if (lines.size() > kNamedAtEnd)
            ((text += "  and ") += std::to_string(lines.size() - kNamedAtEnd)) += " more\n";
    };
    list("Not drawn in full:\n", failures);
    list(folders.size() == 1 ? "The pictures are in the folder:\n"
                             : "The pictures are in the folders:\n",
         folders);
    return text;
}

int draw_all(const Options& options)
{
    const std::vector<Entry> entries = entries_of(options.inputs);
    std::vector<LevelResult> results(entries.size());
    Job job{nullptr,
            &entries,
            &results,
            {},
            {},
            pictures_of(entries),
            std::vector<bool>(entries.size())};
    std::size_t slots = 0;
    std::size_t levels = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        job.first_slot.push_back(slots);
        if (entries[i].type != EntryType::level) {
            job.tasks.push_back({i, 0});
            ++slots;
            continue;
        }
        ++levels;
        for (int layer = 1; layer <= 8; ++layer)
            job.tasks.push_back({i, layer});
        slots += 8;
    }
    for (const std::size_t follower : job.pictures.next)
        if (follower != std::string::npos)
            job.follows[follower] = true;
    OrderedOutput output(slots, stdout_is_terminal());
    job.output = &output;
    const std::size_t wanted =
        options.jobs != 0 ? options.jobs : std::min(processor_count(), kMaxJobs);
    const auto jobs = static_cast<unsigned>(std::clamp<std::size_t>(
        wanted, 1, wanted > 1 ? std::max<std::size_t>(layers_to_draw(entries, wanted), 1) : 1));
    run_workers(jobs, work, &job);

    std::uint64_t drawn = 0;
    std::uint64_t failed = 0;
    std::uint64_t without_picture = 0;
    bool unreadable = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        unreadable = unreadable || !entries[i].unreadable.empty();
        if (entries[i].type != EntryType::level)
            continue;
        std::uint64_t level_drawn = 0;
        for (const LayerResult& l : results[i].layers) {
            level_drawn += l.drawn ? 1 : 0;
            failed += l.failed ? 1 : 0;
        }
        drawn += level_drawn;
        without_picture += level_drawn == 0 ? 1 : 0;
    }
    std::printf("\n%zu %s, %" PRIu64 " %s drawn, %" PRIu64 " failed", levels,
                plural(levels, "level", "levels"), drawn, plural(drawn, "layer", "layers"), failed);
    if (without_picture > 0)
        std::printf(", %" PRIu64 " %s without a picture", without_picture,
                    plural(without_picture, "level", "levels"));
    std::printf(".\n");
    const std::string end = run_end(entries, results);
    std::fwrite(end.data(), 1, end.size(), stdout);
    std::fflush(stdout);
    return levels > 0 && failed == 0 && without_picture == 0 && !unreadable ? 0 : 1;
}

int run_options(const Options& options)
{
    if (options.help) {
        print_help();
        return 0;
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, TOLVAN2PNG_VERSION);
        return 0;
    }
    if (options.bad_jobs != nullptr) {
        std::fprintf(stderr, "-j takes a number of layers from 1 to %u, not \"%s\".\n", kMaxJobs,
                     options.bad_jobs);
        return 1;
    }
    if (options.unknown != nullptr) {
        std::fprintf(
            stderr,
            "Unknown option \"%s\" (a level whose name begins with '-' goes after \"--\").\n\n",
            options.unknown);
        print_usage(stderr);
        return 1;
    }
    if (options.inputs.empty()) {
        print_usage(stdout);
        return 1;
    }
    return draw_all(options);
}

} // namespace

std::string layer_picture_path(const std::string& level_path, int layer, unsigned number)
{
    const std::size_t name = directory_part_length(level_path.c_str());
    std::string picture = bounded_name(level_path.substr(name, extension_at(level_path) - name) +
                                       "-layer" + std::to_string(layer) + ".png");
    if (number > 1)
        picture = numbered_name(picture, number);
    return level_path.substr(0, name) + picture;
}

int run_all_layers(int argc, const char* const* argv)
{
    // Once for the helper's own lines (on Windows, a console then shows
    // the UTF-8 paths as they are).
    guard_standard_streams();
    // A window opened for the helper alone closes when it ends: Explorer's
    // console for levels dropped on it or a double-click, or the terminal
    // that a desktop's "Open With" opens for it (which asks with --wait).
    // It waits for a key first, so that its lines can be read.
    bool wait = waits_for_key(console_process_count());
    int status = 0;
    try {
        const Options options = parse_options(argc, argv);
        wait = wait || options.wait;
        status = run_options(options);
    } catch (const std::bad_alloc&) {
        std::fflush(stdout);
        std::fputs("Could not allocate memory\n", stderr);
        status = 2;
    }
    if (wait)
        wait_for_key(kPressAKey);
    return status;
}
