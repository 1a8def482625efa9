// make_seeds: writes the seed corpora of the fuzz targets.
//
//   make_seeds <dir> [<level-file> <tileset-file>]...
//
// Into <dir>/fuzz_job go framed inputs of fuzz_job (framing.h): small levels of a
// few tiles built with the fixture library, one per path through the
// job worth starting from (both level and tileset versions, flipped and
// animated tiles, every repair the tool makes, its refusals), and each
// given level and tileset pair (the sample generator's) framed once per
// layer with the picture read back, once with "/D" and once writing to
// /dev/full; and each of those once more for the thumbnailer (bit 6), as
// <name>-thumbnail. Into <dir>/fuzz_container go the level and tileset files alone, for
// fuzz_container, with a few damaged containers and a level cut short in
// each field of its header, in its size table and in its first block.
// Into <dir>/fuzz_page go the same level and tileset pairs, each framed
// with the requests of a view as the page's worker makes them (open, the
// layer, an overview, pixels, a cell, tiles, the cells of a slot, names,
// a render), and a few with a listing of hostile names of their own. Into
// <dir>/fuzz_names and <dir>/fuzz_tileset_choice go the names the
// project's tests hold hostile or typical: paths that climb or start at
// the root, drives, device names, control bytes, line and paragraph
// separators, bidirectional controls, invalid UTF-8, long names; and
// folders whose names choose a tileset in each way.
// The output depends on nothing but the arguments.
//
// Without level and tileset files, what it writes is the kept regression
// set (fuzz/regressions/): every input of it is small, and each takes one
// repair or refusal of the tool, or one kind of hostile name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixture/fixture.h"
#include "framing.h"

namespace {

using fixture::Bytes;
using fixture::ContainerRecipe;
using fixture::TileGrid;

constexpr std::uint8_t kDump = tolvan_fuzz::kDumpFlag;
constexpr std::uint8_t kFullDisk = tolvan_fuzz::kFullDiskFlag;
constexpr std::uint8_t kCheck = tolvan_fuzz::kCheckPictureFlag;
constexpr std::uint16_t kFlipV2 = fixture::kTileLimitV2;
constexpr std::uint16_t kFlipV3 = fixture::kTileLimitV3;

constexpr std::uint8_t layer(int n)
{
    return static_cast<std::uint8_t>(n - 1);
}

std::vector<fixture::TileImage> images(int count)
{
    std::vector<fixture::TileImage> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        out.push_back(fixture::pattern_tile(static_cast<std::uint8_t>(40 * i + 1)));
    return out;
}

fixture::LevelData1Recipe level_data1(std::int16_t version)
{
    fixture::LevelData1Recipe d1;
    d1.version = version;
    d1.tileset_name = "t.tst";
    d1.animated_start = version == fixture::kLevelV3 ? 3000 : 900;
    d1.animations = {2, 1};
    return d1;
}

// A level whose layer |n| is |rw| x |h| with the given tiles.
fixture::LevelRecipe one_layer(fixture::LevelData1Recipe d1, int n, std::int32_t rw, std::int32_t h,
                               TileGrid tiles)
{
    std::array<TileGrid, 8> grids{};
    d1.layers[static_cast<std::size_t>(n - 1)] = {1, rw, rw, h};
    grids[static_cast<std::size_t>(n - 1)] = std::move(tiles);
    return fixture::level_with_tiles(d1, grids);
}

ContainerRecipe tileset(int count, std::int16_t version = fixture::kTilesetV2)
{
    return fixture::tileset_file(fixture::tileset_with_tiles(images(count), version));
}

struct Seed {
    std::string name;
    std::uint8_t flags;
    Bytes level;
    Bytes tileset;
};

std::vector<Seed> fixture_seeds()
{
    std::vector<Seed> seeds;
    auto add = [&](std::string name, std::uint8_t flags, const ContainerRecipe& level,
                   const ContainerRecipe& tiles) {
        seeds.push_back({std::move(name), flags, fixture::container_bytes(level),
                         fixture::container_bytes(tiles)});
    };
    const auto v2 = level_data1(fixture::kLevelV2);
    const auto v3 = level_data1(fixture::kLevelV3);

    // 2 x 2 tiles: plain, flipped, animated, flipped and animated.
    const auto basic =
        fixture::level_file(one_layer(v2, 1, 2, 2, {0, 1 | kFlipV2, 900, 901 | kFlipV2}));
    add("v2-basic", layer(1) | kCheck, basic, tileset(3));
    add("v2-basic-dump", layer(1) | kDump, basic, tileset(3));
    add("v2-basic-full-disk", layer(1) | kFullDisk, basic, tileset(3));
    add("v2-basic-not-defined", layer(5), basic, tileset(3));

    // The longer v2 data1; layer 3 after two defined layers, five tiles wide
    // so that each row ends in a partly used word.
    {
        auto d1 = v2;
        d1.size = fixture::kLevelData1SizeV2Long;
        d1.layers[0] = {1, 1, 1, 1};
        d1.layers[1] = {0, 9, 9, 9};
        d1.layers[2] = {1, 5, 5, 2};
        std::array<TileGrid, 8> grids{};
        grids[0] = {2};
        grids[2] = {0, 1, 2, 1 | kFlipV2, 900, 2, 1, 0, 901, 2 | kFlipV2};
        const auto level = fixture::level_file(fixture::level_with_tiles(d1, grids));
        add("v2-long-layer3", layer(3) | kCheck, level, tileset(3));
        add("v2-long-layer1-dump", layer(1) | kDump, level, tileset(3));
    }

    // Version 3 level and tileset: 4096 slots, flip bit 4096.
    const auto v3_level =
        fixture::level_file(one_layer(v3, 2, 2, 2, {0, 5 | kFlipV3, 3000, 3001 | kFlipV3}));
    add("v3-basic", layer(2) | kCheck, v3_level, tileset(6, fixture::kTilesetV3));
    add("v3-basic-dump-full-disk", layer(2) | kDump | kFullDisk, v3_level,
        tileset(6, fixture::kTilesetV3));
    // A v3 level's tile 2000 in a 1024-slot tileset: repaired to tile 0.
    add("v3-level-v2-tileset", layer(1), fixture::level_file(one_layer(v3, 1, 2, 1, {2000, 1})),
        tileset(3));

    // Repairs: a word reference past the words, an animation record past
    // data1, a tile offset past data2.
    {
        auto recipe = one_layer(v2, 1, 2, 1, {1, 2});
        recipe.refs[0][0][0] = 77;
        add("v2-bad-word", layer(1), fixture::level_file(recipe), tileset(3));
        auto d1 = v2;
        d1.animated_start = 10;
        add("v2-bad-animated", layer(1), fixture::level_file(one_layer(d1, 1, 2, 1, {10, 1000})),
            tileset(3));
        auto tiles = fixture::tileset_with_tiles(images(3));
        tiles.data1.offsets[1] = 0xFFFFFF00u;
        add("v2-bad-offset", layer(1), fixture::level_file(one_layer(v2, 1, 2, 1, {1, 2})),
            fixture::tileset_file(tiles));
    }

    // Refusals.
    add("v2-tile-beyond-limit", layer(1), fixture::level_file(one_layer(v2, 1, 1, 1, {2048})),
        tileset(3));
    // Height 0: one band of related_width * 1024 bytes is asked for, which
    // cannot be had for a width of 2^31 - 1; for 40000 tiles it can, and
    // libpng refuses the picture's width.
    // (With one word in data3, which the tool checks first.)
    for (const auto& [name, rw] :
         {std::pair{"v2-height0-huge-width", 0x7FFFFFFF}, std::pair{"v2-height0-wide", 40000}}) {
        auto recipe = one_layer(v2, 1, rw, 0, {});
        recipe.words = {fixture::Word{1, 2, 1, 2}};
        add(name, layer(1), fixture::level_file(recipe), tileset(3));
    }
    add("v2-width0", layer(1), fixture::level_file(one_layer(v2, 1, 0, 3, {})), tileset(3));
    {
        fixture::LevelRecipe negative;
        negative.data1 = v2;
        negative.data1.layers[0] = {1, 2, 2, -1};
        negative.words = {fixture::Word{1, 2, 1, 2}};
        add("v2-negative-height", layer(1), fixture::level_file(negative), tileset(3));
    }
    {
        // Three layers, each within the 32-bit range, that together need
        // more data4 than a 32-bit size can declare. (Layer 4 is chosen,
        // since the harness skips a selected layer of that many tiles.)
        fixture::LevelRecipe recipe;
        recipe.data1 = v2;
        for (std::size_t i = 0; i < 3; ++i)
            recipe.data1.layers[i] = {1, 65536, 65536, 32767};
        recipe.words = {fixture::Word{1, 2, 1, 2}};
        add("v2-layers-beyond-32-bits", layer(4), fixture::level_file(recipe), tileset(3));
    }
    {
        auto d1 = v2;
        d1.tileset_name = "sub/t.tst";
        add("v2-name-with-slash", layer(1), fixture::level_file(one_layer(d1, 1, 1, 1, {0})),
            tileset(3));
        auto recipe = one_layer(v2, 1, 2, 1, {1, 2});
        recipe.words.clear();
        add("v2-empty-data3", layer(1), fixture::level_file(recipe), tileset(3));
        recipe = one_layer(v2, 1, 2, 1, {1, 2});
        recipe.refs[0].push_back({0});
        add("v2-data4-too-long", layer(1), fixture::level_file(recipe), tileset(3));
        auto tiles = fixture::tileset_with_tiles(images(3));
        tiles.data2.resize(1000);
        add("v2-short-data2", layer(1), basic, fixture::tileset_file(tiles));
        tiles = fixture::tileset_with_tiles(images(3));
        tiles.version = fixture::kTilesetV3;
        add("v2-tileset-version-mismatch", layer(1), basic, fixture::tileset_file(tiles));
    }

    // Damaged containers.
    {
        auto level = basic;
        level.streams[3].compressed_size = 5000; // more than the file holds
        add("level-block-past-end", layer(1), level, tileset(3));
        level = basic;
        level.streams[2].uncompressed_size =
            static_cast<std::int32_t>(level.streams[2].raw.size() + 1);
        add("level-data3-longer-than-declared", layer(1), level, tileset(3));
        level = basic;
        level.streams[1].compressed_size = -1;
        add("level-negative-size", layer(1), level, tileset(3));
        level = basic;
        level.streams[0].uncompressed_size = 0x7FFFFFFF;
        add("level-data1-declared-2g", layer(1), level, tileset(3));
        auto tiles = tileset(3);
        tiles.magic = {'L', 'E', 'V', 'L'};
        add("tileset-wrong-magic", layer(1), basic, tiles);
        level = basic;
        level.magic = {'T', 'I', 'L', 'E'};
        add("level-wrong-magic", layer(1), level, tileset(3));
        level = basic;
        level.version = 0x204;
        add("level-unknown-version", layer(1), level, tileset(3));
        tiles = tileset(3);
        tiles.streams[1].block = Bytes{0x78, 0x9c, 0x01, 0x02};
        add("tileset-damaged-zlib", layer(1), basic, tiles);
    }
    return seeds;
}

// A valid level cut short: in each field of the header (offsets 180 to
// 229), in the size table, right after it and inside the first block.
std::vector<std::pair<std::string, Bytes>> cut_levels(const Bytes& level)
{
    static constexpr std::pair<const char*, std::size_t> kCuts[] = {
        {"cut-in-magic", 182},       {"cut-in-password-hash", 185}, {"cut-in-hide-level", 187},
        {"cut-in-level-name", 200},  {"cut-in-version", 221},       {"cut-in-file-size", 224},
        {"cut-in-checksum", 228},    {"cut-in-size-table", 241},    {"cut-before-blocks", 262},
        {"cut-in-first-block", 270},
    };
    std::vector<std::pair<std::string, Bytes>> out;
    for (const auto& [name, length] : kCuts)
        out.emplace_back(name,
                         Bytes(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(length)));
    return out;
}

// Names as levels, packs and drops give them, typical and hostile.
std::vector<std::string> hostile_names()
{
    return {
        "levels/battle1.tvl",
        "sample.tst",
        "sample-layer1.png",
        "sample (2).tvl",
        "a/../b.tvl",
        "../../etc/passwd",
        "/absolute/level.tvl",
        "C:\\Games\\level.tvl",
        "C:level.tvl",
        "level.tvl:stream",
        "CON",
        "con.txt",
        "COM1.tst",
        "LPT9 .tvl",
        "CONIN$",
        "a/NUL/b",
        "a.",
        "a ",
        ".",
        "..",
        "",
        "///",
        "a//b/",
        ".hidden",
        "no extension",
        "a.b.c",
        "line\nbreak.tvl",
        "cr\rlf.tvl",
        "tab\there",
        std::string("nul\0byte.tvl", 12),
        "del\x7f.tvl",
        "quote\"d\\back.tvl",
        "wild*card?.tvl",
        "<b>x</b>|pipe.tvl",
        "niveaux \xc3\xa9t\xc3\xa9; 1.zip",
        "evil\xe2\x80\xaegnp.tvl",
        "line\xe2\x80\xa8separator.tvl",
        "para\xe2\x80\xa9separator.tvl",
        "next\xc2\x85line.tvl",
        "isolate\xe2\x81\xa6x\xe2\x81\xa9.tvl",
        "mark\xe2\x80\x8e.tvl",
        "invalid\xff\xfe.tvl",
        "cut\xe2\x80",
        "overlong\xc0\xaf.tvl",
        "surrogate\xed\xa0\x80.tvl",
        std::string(300, 'a') + ".tvl",
        "folder/" + std::string(254, 'b') + "\xc3\xa9.tvl",
        [] {
            std::string deep;
            for (int i = 0; i < 12; ++i)
                deep += std::string(90, static_cast<char>('c' + i)) + "/";
            return deep + "level.tvl";
        }(),
    };
}

// fuzz_names' inputs: the number of numbered_name, then the name.
std::vector<std::pair<std::string, Bytes>> name_seeds()
{
    std::vector<std::pair<std::string, Bytes>> out;
    const std::vector<std::string> names = hostile_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        Bytes input{static_cast<std::uint8_t>(i % 7)};
        input.insert(input.end(), names[i].begin(), names[i].end());
        out.emplace_back("name-" + std::to_string(i), input);
    }
    return out;
}

// One byte of length, then the bytes: fuzz_tileset_choice's list, and
// fuzz_page's texts.
void append_text(Bytes& out, std::string_view text)
{
    const std::string_view kept = text.substr(0, 255);
    out.push_back(static_cast<std::uint8_t>(kept.size()));
    out.insert(out.end(), kept.begin(), kept.end());
}

// fuzz_tileset_choice's inputs: the tileset name, then the folder's names,
// one folder for each way of choosing, and the hostile names of a folder
// before, after and between the tileset.
std::vector<std::pair<std::string, Bytes>> choice_seeds()
{
    const std::string nul_name("a\0b.txt", 7);
    const std::vector<std::pair<std::string, std::vector<std::string>>> folders = {
        {"exact", {"sample.tvl", "sample.tst"}},
        {"other-case", {"SAMPLE.TST", "sample.tvl"}},
        {"exact-and-other-case", {"SAMPLE.TST", "sample.tst"}},
        {"ambiguous", {"Sample.tst", "SAMPLE.TST", "readme.txt"}},
        {"none", {"sample.tvl", "sample.ts", "sample.tst.bak"}},
        {"empty-folder", {}},
        {"line-end-before", {"a\nb.txt", "zz.tst"}},
        {"line-end-after", {"ZZ.TST", "a\nb.txt"}},
        {"nul-before", {nul_name, "zz.tst"}},
        {"nul-last", {"zz.tst", "x.tvl", nul_name}},
        {"letters-z", {"Zz.tsT"}},
        {"not-letters", {"@[`{.tst"}},
        {"beyond-ascii", {"\xc3\x89T\xc3\x89.TST"}},
    };
    const std::vector<std::string> names = {"sample.tst",
                                            "sample.tst",
                                            "sample.tst",
                                            "sample.tst",
                                            "sample.tst",
                                            "sample.tst",
                                            "zz.tst",
                                            "zz.tst",
                                            "zz.tst",
                                            "zz.tst",
                                            "zZ.Tst",
                                            "@[`{.tst",
                                            "\xc3\xa9t\xc3\xa9.tst"};
    std::vector<std::pair<std::string, Bytes>> out;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        Bytes input;
        append_text(input, names[i]);
        for (const std::string& name : folders[i].second)
            append_text(input, name);
        out.emplace_back("choice-" + folders[i].first, input);
    }
    return out;
}

// fuzz_page's requests for a view of |level| at layer |n|, as the worker
// gets them from the page.
tolvan_fuzz::PageRequests view_requests(int n)
{
    using tolvan_fuzz::PageRequest;
    tolvan_fuzz::PageRequests r;
    r.request(PageRequest::open).number(0);
    r.request(PageRequest::layer).number(static_cast<unsigned>(n));
    r.request(PageRequest::overview).number(256);
    r.request(PageRequest::pixels).number(1).number(0).number(0).number(256).number(256);
    r.request(PageRequest::pixels).number(4).number(0).number(0).number(64).number(64);
    r.request(PageRequest::cell).number(0).number(0);
    r.request(PageRequest::cell).number(1).number(2);
    r.request(PageRequest::tiles).number(0).number(16);
    r.request(PageRequest::drawing).number(1);
    r.request(PageRequest::mask).number(1).number(0).number(0).number(8).number(8);
    r.request(PageRequest::names).text("levels/level-layer1.png").number(2);
    r.request(PageRequest::render).number(static_cast<unsigned>(n)).number(0);
    return r;
}

// A pack's listing of the level's folder, hostile names around the
// tileset's, given with the open.
tolvan_fuzz::PageRequests listing_requests(const std::string& tileset)
{
    using tolvan_fuzz::PageRequest;
    tolvan_fuzz::PageRequests r;
    r.request(PageRequest::open).number(3).number(4);
    r.text("a\nb.txt").text(std::string("n\0l.txt", 7)).text(tileset).text("\xe2\x80\xa8.tst");
    r.request(PageRequest::names)
        .text("line\xe2\x80\xa8"
              "evil\xe2\x80\xae.tvl")
        .number(3);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: %s <dir> [<level-file> <tileset-file>]...\n",
                     argc > 0 ? argv[0] : "make_seeds");
        return 2;
    }
    try {
        const std::filesystem::path root = argv[1];
        const std::filesystem::path job_dir = root / "fuzz_job";
        const std::filesystem::path container_dir = root / "fuzz_container";
        const std::filesystem::path page_dir = root / "fuzz_page";
        const std::filesystem::path names_dir = root / "fuzz_names";
        const std::filesystem::path choice_dir = root / "fuzz_tileset_choice";
        for (const auto& dir : {job_dir, container_dir, page_dir, names_dir, choice_dir})
            std::filesystem::create_directories(dir);

        std::vector<Seed> seeds = fixture_seeds();
        for (int i = 2; i + 1 < argc; i += 2) {
            const std::string stem =
                std::filesystem::path(argv[i]).stem().string() + "-" + std::to_string(i / 2);
            const Bytes level = fixture::read_file(argv[i]);
            const Bytes tiles = fixture::read_file(argv[i + 1]);
            for (int n = 1; n <= 8; ++n)
                seeds.push_back({stem + "-layer" + std::to_string(n),
                                 static_cast<std::uint8_t>(layer(n) | kCheck), level, tiles});
            seeds.push_back({stem + "-layer1-dump", layer(1) | kDump, level, tiles});
            // A picture larger than the output buffer: writes fail while
            // the rows are still being written.
            seeds.push_back({stem + "-layer1-full-disk", layer(1) | kFullDisk, level, tiles});
        }

        // Equal files are written once into the container corpus. Every
        // job is also framed for the thumbnailer, its layer bits then
        // choosing the thumbnail's size.
        std::map<Bytes, std::string> files;
        std::map<std::pair<Bytes, Bytes>, std::string> views;
        for (const Seed& seed : seeds) {
            fixture::write_file(job_dir / seed.name,
                                tolvan_fuzz::frame(seed.flags, seed.level, seed.tileset));
            const auto thumbnail = static_cast<std::uint8_t>(
                tolvan_fuzz::kThumbnailFlag | (seed.flags & tolvan_fuzz::kLayerBits));
            fixture::write_file(job_dir / (seed.name + "-thumbnail"),
                                tolvan_fuzz::frame(thumbnail, seed.level, seed.tileset));
            files.emplace(seed.level, seed.name + ".level");
            files.emplace(seed.tileset, seed.name + ".tileset");
            // The view of the layer; a layer of each pair is enough for
            // the fixture's levels, which each show their one path.
            if (views.emplace(std::pair(seed.level, seed.tileset), seed.name).second ||
                seed.name.find("-layer") != std::string::npos) {
                const int n = (seed.flags & tolvan_fuzz::kLayerBits) + 1;
                fixture::write_file(
                    page_dir / seed.name,
                    tolvan_fuzz::frame_page(seed.level, seed.tileset, view_requests(n)));
            }
        }
        for (const auto& [bytes, name] : files)
            fixture::write_file(container_dir / name, bytes);
        // The first seed is the basic version 0x202 level.
        for (const auto& [name, bytes] : cut_levels(seeds.front().level))
            fixture::write_file(container_dir / (name + ".level"), bytes);
        const Seed& basic = seeds.front();
        fixture::write_file(
            page_dir / (basic.name + "-listing"),
            tolvan_fuzz::frame_page(basic.level, basic.tileset, listing_requests("t.tst")));

        for (const auto& [name, bytes] : name_seeds())
            fixture::write_file(names_dir / name, bytes);
        for (const auto& [name, bytes] : choice_seeds())
            fixture::write_file(choice_dir / name, bytes);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
