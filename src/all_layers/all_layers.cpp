#include "all_layers/all_layers.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "all_layers/ordered_output.h"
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

// ---------------------------------------------------------------------------
// The command line.

struct Options {
    bool help = false;
    bool version = false;
    bool wait = false;
    unsigned jobs = 0; // 0: one per processor
    const char* bad_jobs = nullptr;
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

// The options that stand alone.
constexpr std::string_view kFlags[] = {"--", "--help", "--version", "--wait"};

// Only the arguments named here are options (kFlags, and "-j" with its
// number, or "-j" and digits); any other is a level or a folder, so that a
// level's name that begins with '-' is drawn as before.
Options parse_options(int argc, const char* const* argv)
{
    Options options;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool jobs =
            arg == "-j" || (arg.size() > 2 && arg.substr(0, 2) == "-j" &&
                            arg.find_first_not_of("0123456789", 2) == std::string_view::npos);
        if (ended ||
            (std::find(std::begin(kFlags), std::end(kFlags), arg) == std::end(kFlags) && !jobs)) {
            options.inputs.push_back(argv[i]);
            continue;
        }
        ended = arg == "--";
        options.help = options.help || arg == "--help";
        options.version = options.version || arg == "--version";
        options.wait = options.wait || arg == "--wait";
        if (jobs) {
            const char* number = arg.size() > 2 ? argv[i] + 2 : (i + 1 < argc ? argv[++i] : "");
            options.jobs = parse_jobs(number);
            if (options.jobs == 0)
                options.bad_jobs = number;
        }
    }
    return options;
}

void print_usage()
{
    std::printf("Usage: tolvan2png-all-layers <level path>...\n"
                "\n"
                "Draws every layer that each level defines into a PNG picture beside the\n"
                "level, named \"<level name>-layer<N>.png\", with tolvan2png's own checks and\n"
                "messages. Each level's tileset must lie in the level's own folder. On\n"
                "Windows, level files can also be dropped on tolvan2png-all-layers.exe.\n");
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
                "  -j N       draw N levels at once (1 to %u; by default one per processor)\n"
                "  --wait     wait for a key at the end, when run in a terminal of its own\n"
                "  --help     print this text\n"
                "  --version  print the version\n"
                "  --         end the options: every argument after it is a level or folder\n",
                kMaxJobs);
}

// ---------------------------------------------------------------------------
// What to draw: the levels given, and those found in the folders given.

struct Unreadable {
    std::string path;
    int error;
};

struct Entry {
    bool folder = false;
    std::string path;
    // A folder's: the levels found in it, and what else it held.
    std::uint64_t levels = 0;
    std::uint64_t others = 0;
    std::vector<Unreadable> unreadable;
};

// Walks the folder |root| and its subfolders, depth first and each
// folder's names in byte order, so that the levels come in the order of
// their paths: the folder's entry, then one entry for each file that holds
// a level's magic. A folder met again (through a link) is not entered a
// second time. Throws std::bad_alloc when memory runs out.
void walk(const std::string& root, std::vector<Entry>& entries)
{
    const std::size_t folder = entries.size();
    entries.push_back({true, root, 0, 0, {}});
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
            entries[folder].unreadable.push_back({path, error});
            return;
        }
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
        switch (path_kind(path.c_str())) {
        case PathKind::directory:
            enter(path);
            break;
        case PathKind::file:
            if (holds_magic(path.c_str(), FileKind::level)) {
                entries.push_back({false, std::move(path), 0, 0, {}});
                ++entries[folder].levels;
                break;
            }
            [[fallthrough]];
        default:
            ++entries[folder].others;
            break;
        }
    }
}

std::vector<Entry> entries_of(const std::vector<const char*>& inputs)
{
    std::vector<Entry> entries;
    for (const char* input : inputs) {
        if (path_kind(input) == PathKind::directory)
            walk(input, entries);
        else
            entries.push_back({false, input, 0, 0, {}});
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
    {Outcome::over_budget, true, "the tileset is too large", Detail::tileset},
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

std::string cause_line(const Cause& cause, Outcome outcome, const Run& run, int layer,
                       const std::string& picture)
{
    std::string line = "  ";
    line += cause.words;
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
    return line + '\n';
}

struct LevelResult {
    int drawn = 0;
    int failed = 0;
};

void draw_level(OrderedOutput& output, std::size_t entry, const std::string& level,
                LevelResult& result)
{
    std::string head = entry > 0 ? "\n" : "";
    ((head += "Level \"") += level) += "\":\n";
    output.write(entry, OutputStream::out, head);

    LevelMessages messages{&output, entry, 0, {}, 0, 0};
    const Sink sink{&messages, take_message, take_progress};
    Run run;
    run.sink = &sink;
    if (read_level_stage(run, level.c_str(), false) != Outcome::done) {
        output.write(entry, OutputStream::err,
                     "  the level could not be read:\n" + indented(messages, false));
        return;
    }
    if (!messages.held.empty() || messages.left_out > 0)
        output.write(entry, OutputStream::err, indented(messages, false));

    // A tileset that cannot be drawn from fails every layer alike: its
    // messages are shown once, at the first layer that met them.
    int tileset_failed = 0;
    for (int layer = 1; layer <= 8; ++layer) {
        const std::string number = std::to_string(layer);
        if (run.layers->defined[static_cast<std::size_t>(layer - 1)] == 0) {
            output.write(entry, OutputStream::out, "  layer " + number + " not defined\n");
            continue;
        }
        if (tileset_failed != 0) {
            output.write(entry, OutputStream::err,
                         "  layer " + number + " could not be drawn, as layer " +
                             std::to_string(tileset_failed) + "\n");
            ++result.failed;
            continue;
        }
        // Each layer as the tool's own run of it: the tileset read afresh,
        // since drawing repairs its offset table in memory.
        messages.start(layer);
        run.tiles.reset();
        run.tileset.reset();
        run.error = 0;
        const std::string picture = layer_picture_path(level, layer);
        Outcome outcome = read_tileset_stage(run, level.c_str(), layer, false);
        if (outcome == Outcome::done)
            outcome = tile_array_stage(run, layer);
        if (outcome == Outcome::done)
            outcome = picture_stage(run, level.c_str(), layer, picture.c_str());
        if (outcome == Outcome::done) {
            output.write(entry, OutputStream::out,
                         "  layer " + number + " drawn into " +
                             picture.substr(directory_part_length(picture.c_str())) + "\n");
            if (!messages.held.empty() || messages.left_out > 0)
                output.write(entry, OutputStream::err, indented(messages, false));
            ++result.drawn;
            continue;
        }
        const Cause& cause = cause_of(outcome, run, layer);
        output.write(entry, OutputStream::err,
                     "  layer " + number + " could not be drawn:\n" +
                         indented(messages, cause.tileset) +
                         cause_line(cause, outcome, run, layer, picture));
        ++result.failed;
        if (cause.tileset)
            tileset_failed = layer;
    }
}

void show_folder(OrderedOutput& output, std::size_t index, const Entry& folder)
{
    char counts[128];
    std::snprintf(counts, sizeof counts, "\": %" PRIu64 " %s, %" PRIu64 " other %s left out.\n",
                  folder.levels, plural(folder.levels, "level", "levels"), folder.others,
                  plural(folder.others, "file", "files"));
    output.write(index, OutputStream::out,
                 std::string(index > 0 ? "\n" : "") + "Folder \"" + folder.path + counts);
    for (const Unreadable& u : folder.unreadable)
        output.write(index, OutputStream::err,
                     "  the folder could not be read: " + u.path + ": " +
                         system_error_text(u.error) + "\n");
}

// Levels whose pictures have the same names (the same level given twice,
// or "a.tvl" and "a.dat" in one folder) are drawn one after another by one
// worker, in their order, so that the pictures are those of the last, as
// one level at a time leaves them, and no two workers ever write one
// picture. Names are compared in any letter case, as Windows compares
// them. Each level's group: the next level of it, or npos.
std::vector<std::size_t> groups_of(const std::vector<Entry>& entries)
{
    constexpr std::size_t npos = std::string::npos;
    std::vector<std::size_t> next(entries.size(), npos);
    std::map<std::pair<FileIdentity, std::string>, std::size_t> last;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].folder)
            continue;
        const std::string& path = entries[i].path;
        const std::size_t name = directory_part_length(path.c_str());
        std::string folder = path.substr(0, name);
        std::string stem = layer_picture_path(path, 1).substr(name);
        FileIdentity identity{~std::uint64_t{0}, ~std::uint64_t{0}};
        if (!file_identity(folder.empty() ? "." : folder.c_str(), identity))
            stem = path; // a folder that is not there: the level fails
        for (char& c : stem)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        const auto [at, first] = last.try_emplace({identity, std::move(stem)}, i);
        if (!first) {
            next[at->second] = i;
            at->second = i;
        }
    }
    return next;
}

struct Job {
    OrderedOutput* output;
    const std::vector<Entry>* entries;
    std::vector<LevelResult>* results;
    std::vector<std::size_t> next_in_group;
    std::vector<bool> follows; // drawn after another of its group
    std::atomic<std::size_t> next{0};
};

void draw_entry(Job& job, std::size_t i)
{
    const Entry& entry = (*job.entries)[i];
    LevelResult& result = (*job.results)[i];
    try {
        if (entry.folder)
            show_folder(*job.output, i, entry);
        else
            draw_level(*job.output, i, entry.path, result);
    } catch (const std::exception&) {
        job.output->write(i, OutputStream::err, "  memory ran out\n");
        ++result.failed;
    }
    job.output->finish(i);
}

// One worker: entries in turn, as they are handed out, each with the rest
// of its group, until none is left. Nothing thrown leaves it (a thread's
// function must not throw).
void work(void* context)
{
    Job& job = *static_cast<Job*>(context);
    for (;;) {
        const std::size_t i = job.next.fetch_add(1);
        if (i >= job.entries->size())
            return;
        if (job.follows[i])
            continue;
        for (std::size_t j = i; j != std::string::npos; j = job.next_in_group[j])
            draw_entry(job, j);
    }
}

int draw_all(const Options& options)
{
    const std::vector<Entry> entries = entries_of(options.inputs);
    std::vector<LevelResult> results(entries.size());
    OrderedOutput output(entries.size(), stdout_is_terminal());
    const auto levels = static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.folder; }));
    const unsigned jobs = static_cast<unsigned>(std::clamp<std::size_t>(
        options.jobs != 0 ? options.jobs : std::min(processor_count(), kMaxJobs), 1,
        std::max<std::size_t>(levels, 1)));
    Job job{&output, &entries, &results, groups_of(entries), std::vector<bool>(entries.size())};
    for (const std::size_t follower : job.next_in_group)
        if (follower != std::string::npos)
            job.follows[follower] = true;
    run_workers(jobs, work, &job);

    std::uint64_t drawn = 0;
    std::uint64_t failed = 0;
    std::uint64_t without_picture = 0;
    bool unreadable = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        drawn += static_cast<std::uint64_t>(results[i].drawn);
        failed += static_cast<std::uint64_t>(results[i].failed);
        without_picture += !entries[i].folder && results[i].drawn == 0 ? 1 : 0;
        unreadable = unreadable || !entries[i].unreadable.empty();
    }
    std::printf("\n%zu %s, %" PRIu64 " %s drawn, %" PRIu64 " failed", levels,
                plural(levels, "level", "levels"), drawn, plural(drawn, "layer", "layers"), failed);
    if (without_picture > 0)
        std::printf(", %" PRIu64 " %s without a picture", without_picture,
                    plural(without_picture, "level", "levels"));
    std::printf(".\n");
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
        std::fprintf(stderr, "-j takes a number of levels from 1 to %u, not \"%s\".\n", kMaxJobs,
                     options.bad_jobs);
        return 1;
    }
    if (options.inputs.empty()) {
        print_usage();
        return 1;
    }
    return draw_all(options);
}

} // namespace

std::string layer_picture_path(const std::string& level_path, int layer)
{
    const std::size_t name = directory_part_length(level_path.c_str());
    std::size_t end = level_path.rfind('.');
    if (end == std::string::npos || end <= name)
        end = level_path.size();
    return level_path.substr(0, end) + "-layer" + std::to_string(layer) + ".png";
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
