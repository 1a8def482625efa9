// Tests of the core's interface as a front end sees it: the stages report
// each message to the run's sink with its kind and the picture's progress
// as rows of tiles done, and every outcome has one name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/outcome.h"
#include "base/sink.h"
#include "fixture/fixture.h"
#include "run/stages.h"
#include "small_level.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using support::small_level;
using support::small_tiles;
using support::small_tileset;
using support::write_container;

// A front end's sink: every event kept, in order.
struct Recording {
    std::vector<std::pair<MessageKind, std::string>> messages;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;

    Sink sink()
    {
        return Sink{this,
                    [](void* context, MessageKind kind, const char* text, std::size_t length) {
                        static_cast<Recording*>(context)->messages.emplace_back(
                            kind, std::string(text, length));
                    },
                    [](void* context, std::uint64_t done, std::uint64_t total) {
                        static_cast<Recording*>(context)->progress.emplace_back(done, total);
                    }};
    }
};

// The tile array's line holds an address that changes from run to run.
std::string masked(const std::string& text)
{
    const std::string marker = "until address ";
    const std::size_t at = text.find(marker);
    return at == std::string::npos ? text : text.substr(0, at + marker.size()) + "<address>\n";
}

// The stages for |layer| of the level at |level| into |picture|, as the
// command line runs them, until the first that fails.
Outcome run_stages(Run& run, const std::string& level, int layer, const std::string& picture)
{
    Outcome outcome = read_level_stage(run, level.c_str(), false);
    if (outcome == Outcome::done)
        outcome = read_tileset_stage(run, level.c_str(), layer, false);
    if (outcome == Outcome::done)
        outcome = tile_array_stage(run, layer);
    if (outcome == Outcome::done)
        outcome = picture_stage(run, level.c_str(), layer, picture.c_str());
    return outcome;
}

using Messages = std::vector<std::pair<MessageKind, std::string>>;

const Messages kListing = {
    {message_progress, "The version of this level is 202.\n"},
    {message_progress, "Layer 1 dimensions are: 70 by 2, related 2, is defined: yes\n"},
    {message_progress, "Layer 2 dimensions are: 9 by 9, related 9, is defined: no\n"},
    {message_progress, "Layer 3 dimensions are: 5 by 1, related 5, is defined: yes\n"},
    {message_progress, "Layer 4 dimensions are: 0 by 0, related 0, is defined: no\n"},
    {message_progress, "Layer 5 dimensions are: 0 by 0, related 0, is defined: no\n"},
    {message_progress, "Layer 6 dimensions are: 0 by 0, related 0, is defined: no\n"},
    {message_progress, "Layer 7 dimensions are: 0 by 0, related 0, is defined: no\n"},
    {message_progress, "Layer 8 dimensions are: 0 by 0, related 0, is defined: no\n"},
    {message_progress, "\n"},
    {message_progress, "\nThe tileset is small.tst.\n"},
};

const Messages kDrawing = {
    {message_progress, "To variable \"tiles\" 8 bytes are reserved - until address <address>\n"},
    {message_progress, "Words per row: 1, wasted tiles: 2\n"},
    {message_progress, "We have 4 words.\n"},
    {message_progress, "version: 200, tileset data1 size: 27652\n"},
    {message_progress, "Tile width is 2, pixel width is 64.\n"},
    {message_progress,
     "Animated tiles: numbering starts at 5, reading from lvl data1 offset 15981.\n"},
    {message_progress, "Cycling for 4 tiles.\n"},
};

Messages joined(std::initializer_list<Messages> parts)
{
    Messages all;
    for (const Messages& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Each message with its kind, in order, and the progress of the picture
// after each row of tiles, for a whole run and for runs that stop.
TEST(Sink, TheStagesReportEachMessageWithItsKindAndTheRowsDone)
{
    auto beyond = small_tiles();
    beyond[0][2] = 2048; // the first tile of the second row
    const struct {
        const char* what;
        fixture::LevelRecipe level;
        std::vector<std::string> tilesets; // the tileset under these names
        Outcome outcome;
        Messages messages;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
        int error; // run.error: the system's errno of the failure, if any
    } cases[] = {
        {"a whole run: a dot and the progress after each of the two rows",
         small_level(),
         {"small.tst"},
         Outcome::done,
         joined({kListing, kDrawing, {{message_row_done, "."}, {message_row_done, "."}}}),
         {{1, 2}, {2, 2}},
         0},
        {"a tile beyond the limit in the second row stops the drawing",
         small_level(beyond),
         {"small.tst"},
         Outcome::beyond_limit,
         joined({kListing,
                 kDrawing,
                 {{message_row_done, "."},
                  {message_beyond_limit, "tile is 2048\n"},
                  {message_error, "Could not build the picture for the tile array.\n"}}}),
         {{1, 2}},
         0},
        {"no tileset: the failure and the summary line are errors",
         small_level(),
         {},
         Outcome::cannot_open,
         joined({kListing,
                 {{message_error,
                   "Could not open the tileset file for reading: No such file or directory\n"},
                  {message_error,
                   "Could not read the tileset header and decompress its streams.\n"}}}),
         {},
         ENOENT},
        {"two tilesets in other letter cases: none is found",
         small_level(),
         {"SMALL.TST", "Small.tst"},
         Outcome::tileset_ambiguous,
         joined({kListing,
                 {{message_error,
                   "Could not open the tileset file for reading: No such file or directory\n"},
                  {message_error, "Several files match the tileset name in other letter "
                                  "cases: SMALL.TST, Small.tst\n"},
                  {message_error,
                   "Could not read the tileset header and decompress its streams.\n"}}}),
         {},
         ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
#ifdef _WIN32
        if (c.outcome == Outcome::tileset_ambiguous) {
            std::printf("skipped \"%s\": a Windows folder holds one name in any letter case\n",
                        c.what);
            continue;
        }
#endif
        support::TempDir dir;
        write_container(dir / "levels/small.tvl", fixture::level_file(c.level));
        for (const std::string& name : c.tilesets)
            write_container(dir / "levels" / name, fixture::tileset_file(small_tileset()));
        const std::string level = support::narrow(dir / "levels/small.tvl");
        // Where the tileset is looked for: the level's directory.
        const std::string location =
            "Looking for the tileset in " + level.substr(0, level.size() - 9) + "small.tst.\n\n";
        Messages expected = c.messages;
        expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(kListing.size()),
                        {message_tileset_location, location});
        Recording recording;
        const Sink sink = recording.sink();
        ::Run run;
        run.sink = &sink;
        EXPECT_EQ(run_stages(run, level, 1, support::narrow(dir / "out.png")), c.outcome);
        for (auto& [kind, text] : recording.messages)
            text = masked(text);
        EXPECT_EQ(recording.messages, expected);
        EXPECT_EQ(recording.progress, c.progress);
        EXPECT_EQ(run.error, c.error);
    }
}

// The kinds of message, written out here once more with the stream each
// goes to on the command line: every kind has its own name, in the enum's
// order, and only an error goes to standard error, wherever a kind is
// inserted in the list.
TEST(MessageKindName, NamesAndStreamsInTheEnumsOrder)
{
    const struct {
        MessageKind kind;
        std::string name;
        int stream;
    } kinds[] = {
        {message_progress, "progress", 1},
        {message_row_done, "row_done", 1},
        {message_tileset_location, "tileset_location", 1},
        {message_beyond_limit, "beyond_limit", 1},
        {message_error, "error", 2},
    };
    ASSERT_EQ(std::size(kinds), std::size_t{message_kind_count});
    std::set<std::string> seen;
    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        const auto& k = kinds[i];
        SCOPED_TRACE(k.name);
        EXPECT_EQ(static_cast<std::size_t>(k.kind), i);
        EXPECT_EQ(message_kind_name(k.kind), k.name);
        EXPECT_EQ(message_kind_stream(k.kind), k.stream);
        EXPECT_TRUE(seen.insert(message_kind_name(k.kind)).second);
    }
    const auto past = static_cast<MessageKind>(message_kind_count);
    EXPECT_EQ(std::string(message_kind_name(past)), "unknown");
    EXPECT_EQ(message_kind_stream(past), 0);
}

// The names, written out here once more: each value has its own, and no
// value is left without one.
TEST(OutcomeName, NamesEveryValueOnce)
{
    const std::pair<Outcome, std::string> names[] = {
        {Outcome::done, "done"},
        {Outcome::record_not_allocated, "record_not_allocated"},
        {Outcome::out_of_memory, "out_of_memory"},
        {Outcome::cannot_open, "cannot_open"},
        {Outcome::read_failed, "read_failed"},
        {Outcome::wrong_magic, "wrong_magic"},
        {Outcome::stream_damaged, "stream_damaged"},
        {Outcome::stream_short, "stream_short"},
        {Outcome::over_budget, "over_budget"},
        {Outcome::level_format, "level_format"},
        {Outcome::tileset_name_refused, "tileset_name_refused"},
        {Outcome::layer_dimensions, "layer_dimensions"},
        {Outcome::stream4_size, "stream4_size"},
        {Outcome::stream3_size, "stream3_size"},
        {Outcome::layer_not_defined, "layer_not_defined"},
        {Outcome::tileset_ambiguous, "tileset_ambiguous"},
        {Outcome::tileset_format, "tileset_format"},
        {Outcome::tileset_no_image, "tileset_no_image"},
        {Outcome::would_replace_input, "would_replace_input"},
        {Outcome::cannot_create, "cannot_create"},
        {Outcome::write_failed, "write_failed"},
        {Outcome::library_error, "library_error"},
        {Outcome::beyond_limit, "beyond_limit"},
        {Outcome::bad_request, "bad_request"},
        {Outcome::no_layer, "no_layer"},
        {Outcome::layer_empty, "layer_empty"},
        {Outcome::layer_too_large, "layer_too_large"},
    };
    std::set<std::string> seen;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        const auto& [value, name] = names[i];
        SCOPED_TRACE(name);
        // The table holds every value, in order.
        EXPECT_EQ(static_cast<std::size_t>(value), i);
        EXPECT_EQ(outcome_name(value), name);
        EXPECT_TRUE(seen.insert(outcome_name(value)).second);
    }
    // One past the last value is none.
    EXPECT_EQ(std::string(outcome_name(static_cast<Outcome>(std::size(names)))), "unknown");
}

} // namespace
