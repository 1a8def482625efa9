// Unit tests of the picture module: the PNG writer on its own, then the
// composition of a layer by build_picture. Every written picture is read
// back with libpng and compared pixel by pixel with a picture that the test
// works out itself from the tile images, so a tile drawn from the wrong
// slot, the wrong offset or the wrong side shows up as a pixel mismatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "container/container.h"
#include "fixture/fixture.h"
#include "level/level.h"
#include "picture/overview.h"
#include "picture/picture.h"
#include "picture/png_writer.h"
#include "picture/tile_source.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

using support::capture;
using support::Output;
using support::stream_of;

using fixture::palette_bytes;
using fixture::picture_palette;

// Pixel (x, y) differs from its neighbours in both directions.
Bytes test_pixels(std::uint32_t width, std::uint32_t height)
{
    Bytes pixels(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            pixels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(x * 7 + y * 13);
    return pixels;
}

// Writes a whole picture through the three calls, |band| rows per
// picture_write_rows. 0, or the call that failed: 1 picture_begin,
// 2 picture_write_rows (the picture is then abandoned), 3 picture_end.
int write_picture(const fs::path& path, const Bytes& source, std::uint32_t width,
                  std::uint32_t height, const Bytes& pixels, std::uint32_t band = 32)
{
    PngContext context{stdio_sink(), nullptr};
    png_structp png = nullptr;
    png_infop info = nullptr;
    if (picture_begin(support::narrow(path).c_str(), picture_colours(source).data(), width, height,
                      &context, &png, &info) != 0)
        return 1;
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels.data() + std::size_t{y} * width);
    for (std::uint32_t y = 0; y < height; y += band) {
        if (picture_write_rows(png, rows.data() + y, std::min(band, height - y)) != 0) {
            picture_abandon(png, info);
            return 2;
        }
    }
    return picture_end(png, info) == 0 ? 0 : 3;
}

// What stood at a picture path before: nothing, or an earlier picture
// (any bytes will do; they must come through unchanged).
struct Before {
    const char* what;
    bool old_picture;
};
const Before kBefore[] = {{"no picture before", false}, {"an old picture before", true}};
const Bytes kOldPicture(2000, 0xA5);

void put_before(const fs::path& path, const Before& before)
{
    if (before.old_picture)
        fixture::write_file(path, kOldPicture);
}

std::vector<std::string> names_in(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// |dir| holds only what |path| held before, if anything: no temporary file.
void expect_as_before(const fs::path& dir, const fs::path& path, const Before& before)
{
    if (before.old_picture) {
        EXPECT_EQ(names_in(dir), std::vector<std::string>{path.filename().string()});
        EXPECT_EQ(support::read_file(path), kOldPicture);
    } else {
        EXPECT_TRUE(names_in(dir).empty());
    }
}

// ---------------------------------------------------------------------------
// The PNG writer on its own.

TEST(PngWriter, WritesHeaderPaletteImageDataAndEndOnly)
{
    support::TempDir dir;
    const fs::path path = dir / "p.png";
    const fixture::Palette palette = fixture::distinct_palette();
    const Bytes pixels = test_pixels(96, 80);
    Output o =
        capture([&] { EXPECT_EQ(write_picture(path, palette_bytes(palette), 96, 80, pixels), 0); });
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");

    // The signature, then IHDR: 96 × 80, depth 8, colour type 3 (palette),
    // compression 0, filter 0, interlace 0; then a PLTE of 768 bytes.
    const Bytes file = support::read_file(path);
    const Bytes head(file.begin(), file.begin() + 41);
    const Bytes
        expected_head = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,  0, 0,
                         13,   'I', 'H', 'D', 'R',  0,    0,    0,    96, 0, 0,
                         0,    80,  8,   3,   0,    0,    0,    0,    0,  0, 0, // CRC, not compared
                         0,    0,   3,   0,   'P',  'L',  'T',  'E'};
    ASSERT_EQ(head.size(), expected_head.size());
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (i >= 29 && i < 33)
            continue;
        EXPECT_EQ(head[i], expected_head[i]) << "byte " << i;
    }

    const support::Png png = support::decode_png(path);
    ASSERT_GE(png.chunks.size(), 4u);
    EXPECT_EQ(png.chunks.front(), "IHDR");
    EXPECT_EQ(png.chunks[1], "PLTE");
    for (std::size_t i = 2; i + 1 < png.chunks.size(); ++i)
        EXPECT_EQ(png.chunks[i], "IDAT") << "chunk " << i;
    EXPECT_EQ(png.chunks.back(), "IEND");
    EXPECT_EQ(png.width, 96u);
    EXPECT_EQ(png.height, 80u);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE);
    EXPECT_EQ(png.pixels, pixels);
    EXPECT_EQ(png.palette, picture_palette(palette));
}

TEST(PngWriter, PaletteEntryZeroIsFixedAndTheRestComesFromTheSource)
{
    support::TempDir dir;
    fixture::Palette palette = fixture::distinct_palette();
    palette[0] = {1, 2, 3, 4};
    palette[255] = {250, 251, 252, 253};
    ASSERT_EQ(write_picture(dir / "p.png", palette_bytes(palette), 32, 32, test_pixels(32, 32)), 0);
    const support::Png png = support::decode_png(dir / "p.png");
    ASSERT_EQ(png.palette.size(), 768u);
    EXPECT_EQ(Bytes(png.palette.begin(), png.palette.begin() + 3), (Bytes{87, 0, 203}));
    EXPECT_EQ(Bytes(png.palette.end() - 3, png.palette.end()), (Bytes{250, 251, 252}));
    EXPECT_EQ(png.palette, picture_palette(palette));
}

TEST(PngWriter, FourthPaletteBytesAndEntryZeroDoNotReachTheFile)
{
    support::TempDir dir;
    fixture::Palette a = fixture::distinct_palette();
    fixture::Palette b = a;
    b[0] = {9, 8, 7, 6};
    for (std::size_t i = 0; i < 256; ++i)
        b[i].unused = static_cast<std::uint8_t>(a[i].unused ^ (i + 1));
    const Bytes pixels = test_pixels(64, 32);
    ASSERT_EQ(write_picture(dir / "a.png", palette_bytes(a), 64, 32, pixels), 0);
    ASSERT_EQ(write_picture(dir / "b.png", palette_bytes(b), 64, 32, pixels), 0);
    EXPECT_EQ(support::decode_png(dir / "a.png").pixels, pixels);
    EXPECT_EQ(support::read_file(dir / "a.png"), support::read_file(dir / "b.png"));
}

TEST(PngWriter, ReplacesAnExistingFile)
{
    support::TempDir dir;
    const Bytes source = palette_bytes(fixture::distinct_palette());
    const Bytes pixels = test_pixels(32, 64);
    fixture::write_file(dir / "old.png", Bytes(200000, 0xFF));
    ASSERT_EQ(write_picture(dir / "old.png", source, 32, 64, pixels), 0);
    ASSERT_EQ(write_picture(dir / "new.png", source, 32, 64, pixels), 0);
    EXPECT_EQ(support::read_file(dir / "old.png"), support::read_file(dir / "new.png"));
}

// Until picture_end succeeds the picture is written under a temporary
// name, ".<name>.XXXXXX", beside its path, which keeps what it had.
TEST(PngWriter, WritesUnderATemporaryNameUntilTheEnd)
{
    const Bytes source = palette_bytes(fixture::distinct_palette());
    const Bytes pixels = test_pixels(64, 64);
    std::vector<png_bytep> rows(64);
    for (std::size_t y = 0; y < 64; ++y)
        rows[y] = const_cast<png_bytep>(pixels.data() + y * 64);
    for (const Before& before : kBefore) {
        SCOPED_TRACE(before.what);
        support::TempDir dir;
        const fs::path path = dir / "p.png";
        put_before(path, before);
        PngContext context{stdio_sink(), nullptr};
        png_structp png = nullptr;
        png_infop info = nullptr;
        ASSERT_EQ(picture_begin(support::narrow(path).c_str(), picture_colours(source).data(), 64,
                                64, &context, &png, &info),
                  0);
        ASSERT_EQ(picture_write_rows(png, rows.data(), 32), 0);

        const std::vector<std::string> names = names_in(dir.path());
        ASSERT_EQ(names.size(), before.old_picture ? 2u : 1u);
        const std::string& temporary = names[0];
        EXPECT_EQ(temporary.size(), 13u) << temporary;
        EXPECT_EQ(temporary.rfind(".p.png.", 0), 0u) << temporary;
        EXPECT_TRUE(std::all_of(temporary.begin() + 7, temporary.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
        })) << temporary;
        if (before.old_picture) {
            EXPECT_EQ(names[1], "p.png");
            EXPECT_EQ(support::read_file(path), kOldPicture);
        }

        ASSERT_EQ(picture_write_rows(png, rows.data() + 32, 32), 0);
        EXPECT_EQ(picture_end(png, info), 0);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.png"});
        EXPECT_EQ(support::decode_png(path).pixels, pixels);
    }
}

// A picture refused by libpng, or abandoned half-way, leaves its path as it
// was, and no temporary file.
TEST(PngWriter, AnUnfinishedPictureLeavesThePathAsItWas)
{
    const Bytes source = palette_bytes(fixture::distinct_palette());
    const Bytes pixels = test_pixels(32, 64);
    std::vector<png_bytep> rows(32);
    for (std::size_t y = 0; y < 32; ++y)
        rows[y] = const_cast<png_bytep>(pixels.data() + y * 32);
    const struct {
        const char* what;
        std::uint32_t height;
        const char* err;
    } cases[] = {
        {"refused by libpng", 0,
         "libpng warning: Image height is zero in IHDR\nlibpng error: Invalid IHDR data\n"},
        {"abandoned after its first band", 64, ""},
    };
    for (const auto& c : cases) {
        for (const Before& before : kBefore) {
            SCOPED_TRACE(std::string(c.what) + ", " + before.what);
            support::TempDir dir;
            const fs::path path = dir / "p.png";
            put_before(path, before);
            // 1: refused at the start; 0: abandoned after a band written.
            const auto r = capture([&] {
                PngContext context{stdio_sink(), nullptr};
                png_structp png = nullptr;
                png_infop info = nullptr;
                if (picture_begin(support::narrow(path).c_str(), picture_colours(source).data(), 32,
                                  c.height, &context, &png, &info) != 0)
                    return 1;
                const int written = picture_write_rows(png, rows.data(), 32);
                picture_abandon(png, info);
                return written;
            });
            EXPECT_EQ(r.value, c.height == 0 ? 1 : 0);
            const Output o{r.out, r.err};
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, c.err);
            expect_as_before(dir.path(), path, before);
        }
    }
}

TEST(PngWriter, PathInAMissingDirectoryFailsSilently)
{
    support::TempDir dir;
    const fs::path path = dir / "missing" / "p.png";
    const Bytes source = palette_bytes(fixture::distinct_palette());
    PngContext context{stdio_sink(), nullptr};
    png_structp png = nullptr;
    png_infop info = nullptr;
    int result = -1;
    Output o = capture([&] {
        result = picture_begin(support::narrow(path).c_str(), picture_colours(source).data(), 32,
                               32, &context, &png, &info);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(png, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(PngWriter, SizesThatLibpngRefusesFailWithItsMessages)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        const char* err;
    };
    const Case cases[] = {
        // No columns.
        {0, 32, "libpng warning: Image width is zero in IHDR\nlibpng error: Invalid IHDR data\n"},
        // No rows.
        {32, 0, "libpng warning: Image height is zero in IHDR\nlibpng error: Invalid IHDR data\n"},
        // One column past libpng's default limit of a million.
        {1000001, 32,
         "libpng warning: Image width exceeds user limit in IHDR\nlibpng error: Invalid IHDR "
         "data\n"},
        // One row past it.
        {32, 1000001,
         "libpng warning: Image height exceeds user limit in IHDR\nlibpng error: Invalid IHDR "
         "data\n"},
    };
    const Bytes source = palette_bytes(fixture::distinct_palette());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        support::TempDir dir;
        PngContext context{stdio_sink(), nullptr};
        png_structp png = nullptr;
        png_infop info = nullptr;
        int result = -1;
        Output o = capture([&] {
            result = picture_begin(support::narrow(dir / "p.png").c_str(),
                                   picture_colours(source).data(), c.width, c.height, &context,
                                   &png, &info);
        });
        EXPECT_EQ(result, 2);
        EXPECT_EQ(png, nullptr);
        EXPECT_EQ(info, nullptr);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(names_in(dir.path()).empty());
    }
}

TEST(PngWriter, FullDiskFailsAtTheEnd)
{
    // A small picture fits the buffers: the failure shows when the file is
    // flushed and closed.
    const Bytes source = palette_bytes(fixture::distinct_palette());
    int result = -1;
    Output o =
        capture([&] { result = write_picture("/dev/full", source, 32, 32, test_pixels(32, 32)); });
    EXPECT_EQ(result, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "Error writing the picture file: No space left on device\n");
}

TEST(PngWriter, FullDiskFailsWhileWritingRows)
{
    // Pixels that do not compress overflow libpng's and stdio's buffers
    // within the first band, so the write fails inside libpng.
    const std::uint32_t width = 4096;
    Bytes pixels(std::size_t{width} * 32);
    std::uint32_t seed = 12345;
    for (std::uint8_t& p : pixels) {
        seed = seed * 1103515245u + 12345u;
        p = static_cast<std::uint8_t>(seed >> 24);
    }
    const Bytes source = palette_bytes(fixture::distinct_palette());
    int result = -1;
    Output o = capture([&] { result = write_picture("/dev/full", source, width, 32, pixels); });
    EXPECT_EQ(result, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(
        o.err,
        "libpng error: Write Error\nError writing the picture file: No space left on device\n");
}

// ---------------------------------------------------------------------------
// Composition.

constexpr int kLayer = 3;
constexpr std::size_t kTile = fixture::kTileImageSize;

// |count| tile images packed from offset 0, each a distinct pattern whose
// rows hold 32 different bytes, then |tail| more bytes.
Bytes images(std::size_t count, std::size_t tail = 0)
{
    Bytes out;
    for (std::size_t n = 0; n < count; ++n) {
        const fixture::TileImage t = fixture::pattern_tile(static_cast<std::uint8_t>(11 + 101 * n));
        out.insert(out.end(), t.begin(), t.end());
    }
    for (std::size_t k = 0; k < tail; ++k)
        out.push_back(static_cast<std::uint8_t>(200 + 3 * k));
    return out;
}

// One layer to draw and the level and tileset around it.
struct Scene {
    std::uint16_t tile_limit = 1024; // 1024: a 0x202 level, 4096: 0x203
    std::int16_t animated_start = 1024;
    std::vector<std::uint16_t> animations; // tile number of record k
    std::int16_t tileset_version = fixture::kTilesetV2;
    std::optional<std::size_t> tileset_data1_size; // default: that of the version
    std::vector<std::uint32_t> offsets;            // the rest of the table is 0
    Bytes data2;
    std::int32_t rw = 1;
    std::int32_t h = 1;
    std::vector<std::uint16_t> tiles;
};

std::size_t slots_of(std::int16_t version)
{
    return version == fixture::kTilesetV3 ? 4096 : 1024;
}

// The records build_picture is handed, made in memory from a Scene.
struct Composition {
    explicit Composition(const Scene& s) : tiles(s.tiles)
    {
        const bool v3 = s.tile_limit == 4096;
        fixture::LevelData1Recipe level_recipe;
        level_recipe.version = v3 ? fixture::kLevelV3 : fixture::kLevelV2;
        level_recipe.animated_start = s.animated_start;
        level_recipe.animations = s.animations;
        level.version = level_recipe.version;
        level.streams[0] = stream_of(fixture::level_data1(level_recipe));
        for (int i = 1; i < 4; ++i)
            level.streams[i] = stream_of({});

        info = LevelInfo{};
        info.animated_offset =
            static_cast<std::int32_t>(fixture::animation_table(level_recipe.version));
        info.animated_start = s.animated_start;
        info.tile_limit = static_cast<std::int16_t>(s.tile_limit);

        // Every other layer is defined with another size: drawing the wrong
        // one gives a picture of the wrong size.
        for (std::size_t i = 0; i < 8; ++i) {
            table.defined[i] = 1;
            table.width[i] = 7;
            table.related_width[i] = 7;
            table.height[i] = 9;
        }
        table.width[kLayer - 1] = s.rw;
        table.related_width[kLayer - 1] = s.rw;
        table.height[kLayer - 1] = s.h;

        fixture::TilesetData1Recipe tileset_recipe;
        tileset_recipe.slots = slots_of(s.tileset_version);
        tileset_recipe.size = s.tileset_data1_size;
        tileset_recipe.palette = fixture::distinct_palette();
        tileset_recipe.offsets = s.offsets;
        tileset_recipe.filler = 0x5A;
        tileset.version = s.tileset_version;
        tileset.streams[0] = stream_of(fixture::tileset_data1(tileset_recipe));
        tileset.streams[1] = stream_of(s.data2);
        for (int i = 2; i < 4; ++i)
            tileset.streams[i] = stream_of({});
    }

    Outcome run(const fs::path& path, Output& o)
    {
        Outcome result = Outcome::done;
        o = capture([&] {
            result = build_picture(support::narrow(path).c_str(), info, table, kLayer, level,
                                   tileset, tiles.data(), stdio_sink());
        });
        return result;
    }

    // The tile offset table as it now stands in tileset data1.
    std::vector<std::uint32_t> offset_table(std::size_t slots) const
    {
        return fixture::read_tileset_data1(tileset.streams[0]->bytes(), slots).offsets;
    }

    LevelInfo info;
    LayerTable table{};
    FileHeader level;
    FileHeader tileset;
    std::vector<std::uint16_t> tiles;
};

// What one tile of the picture must show: the image at |offset| of
// tileset data2, mirrored left to right when |flipped|.
struct Cell {
    std::uint32_t offset;
    bool flipped = false;
};

Bytes expected_pixels(const Bytes& data2, std::int32_t rw, std::int32_t h,
                      const std::vector<Cell>& cells)
{
    const std::size_t width = std::size_t(rw) * 32;
    Bytes pixels(width * std::size_t(h) * 32);
    for (std::size_t y = 0; y < std::size_t(h) * 32; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            const Cell& cell = cells.at((y / 32) * std::size_t(rw) + x / 32);
            const std::size_t col = cell.flipped ? 31 - x % 32 : x % 32;
            pixels[y * width + x] = data2.at(cell.offset + 32 * (y % 32) + col);
        }
    return pixels;
}

// The progress lines of a complete drawing, one dot per row of tiles.
std::string progress(const Scene& s, std::size_t data1_size)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "version: %X, tileset data1 size: %zu\n"
                  "Tile width is %d, pixel width is %d.\n"
                  "Animated tiles: numbering starts at %d, reading from lvl data1 offset %d.\n"
                  "Cycling for %d tiles.\n",
                  static_cast<unsigned>(s.tileset_version), data1_size, s.rw, s.rw * 32,
                  s.animated_start,
                  static_cast<int>(fixture::animation_table(
                      s.tile_limit == 4096 ? fixture::kLevelV3 : fixture::kLevelV2)),
                  s.rw * s.h);
    return text + std::string(static_cast<std::size_t>(s.h), '.');
}

const std::string kBadOffset = "Invalid tile offset. Replacing with offset 0.\n";
const std::string kBadNumber = "Invalid tile number. Replacing with tile 0.\n";
const std::string kBadAnimated = "Invalid animated tile. Replacing with tile 0.\n";

std::vector<std::uint32_t> offsets_with(std::vector<std::uint32_t> offsets, std::size_t slot,
                                        std::uint32_t value)
{
    if (offsets.size() <= slot)
        offsets.resize(slot + 1);
    offsets[slot] = value;
    return offsets;
}

struct DrawCase {
    const char* name;
    Scene scene;
    std::vector<Cell> cells;         // row by row
    std::string err;                 // the repairs reported
    std::vector<std::size_t> zeroed; // slots whose offset is set to 0
};

std::vector<DrawCase> draw_cases()
{
    std::vector<DrawCase> cases;
    {
        // Plain references, tile 0 among them, drawn where they stand.
        Scene s;
        s.data2 = images(6);
        s.offsets = fixture::sequential_offsets(6);
        s.rw = 3;
        s.h = 2;
        s.tiles = {0, 1, 2, 3, 4, 5};
        cases.push_back({"plain", s, {{0}, {1024}, {2048}, {3072}, {4096}, {5120}}, "", {}});
    }
    {
        // The flip bit alone is tile 0 mirrored; a flipped tile beside the
        // same tile unflipped.
        Scene s;
        s.data2 = images(3);
        s.offsets = fixture::sequential_offsets(3);
        s.rw = 4;
        s.tiles = {1024, 1024 | 2, 2, 1};
        cases.push_back({"flipped", s, {{0, true}, {2048, true}, {2048}, {1024}}, "", {}});
    }
    {
        // animated_start itself uses record 0, one below is drawn directly;
        // a flipped animated tile mirrors the tile its record names.
        Scene s;
        s.data2 = images(6);
        s.offsets = fixture::sequential_offsets(6);
        s.animated_start = 5;
        s.animations = {3, 1};
        s.rw = 2;
        s.h = 2;
        s.tiles = {5, 4, 6, 6 | 1024};
        cases.push_back({"animated", s, {{3072}, {4096}, {1024}, {1024, true}}, "", {}});
    }
    {
        // A record holding 1025 with T = 1024: no flip bit is taken from it,
        // and a 1024-slot tileset has no such slot; reported once.
        Scene s;
        s.data2 = images(2);
        s.offsets = fixture::sequential_offsets(2);
        s.animated_start = 5;
        s.animations = {1025};
        s.rw = 3;
        s.tiles = {5, 1, 5};
        cases.push_back({"animation record past the slots", s, {{0}, {1024}, {0}}, kBadNumber, {}});
    }
    {
        // The same record with a 4096-slot tileset: slot 1025 is drawn
        // unmirrored.
        Scene s;
        s.tileset_version = fixture::kTilesetV3;
        s.data2 = images(3);
        s.offsets = offsets_with(fixture::sequential_offsets(2), 1025, 2048);
        s.animated_start = 5;
        s.animations = {1025};
        s.rw = 2;
        s.tiles = {5, 1};
        cases.push_back(
            {"animation record with the flip bit's value", s, {{2048}, {1024}}, "", {}});
    }
    {
        // data2 of 3077 bytes: offset 2053 ends on its last byte, 2054 is
        // one too far. Two tiles of the bad slot, one message, both drawn
        // from offset 0, and the entry mended in data1.
        Scene s;
        s.data2 = images(3, 5);
        s.offsets = {0, 2053, 2054};
        s.rw = 2;
        s.h = 2;
        s.tiles = {1, 2, 0, 2};
        cases.push_back({"offset bounds", s, {{2053}, {0}, {0}, {0}}, kBadOffset, {2}});
    }
    {
        // data2 of exactly one image: offset 0 is the only valid one.
        Scene s;
        s.data2 = images(1);
        s.offsets = {0, 1};
        s.rw = 2;
        s.tiles = {0, 1};
        cases.push_back({"data2 of one image", s, {{0}, {0}}, kBadOffset, {1}});
    }
    {
        // A 0x203 level (T = 4096) over a 1024-slot tileset: bit 12 flips,
        // bit 10 is part of the number. 1023 is the last slot; 1027 twice
        // and 1024 once give one message per number.
        Scene s;
        s.tile_limit = 4096;
        s.animated_start = 4096;
        s.data2 = images(4);
        s.offsets = offsets_with(fixture::sequential_offsets(4), 1023, 2048);
        s.rw = 3;
        s.h = 2;
        s.tiles = {4096 | 3, 1024 | 3, 1023, 1024, 1027, 3};
        cases.push_back({"tile limit 4096 over 1024 slots",
                         s,
                         {{3072, true}, {0}, {2048}, {0}, {0}, {3072}},
                         kBadNumber + kBadNumber,
                         {}});
    }
    {
        // The last record that lies wholly inside a 33517-byte data1 is
        // 127; record 128 would end past it. Tile 228 twice and 229 once
        // give one message per number.
        Scene s;
        s.data2 = images(3);
        s.offsets = fixture::sequential_offsets(3);
        s.animated_start = 100;
        s.animations.assign(128, 1);
        s.animations[127] = 2;
        s.rw = 4;
        s.tiles = {227, 228, 228, 229};
        cases.push_back({"animation record past level data1",
                         s,
                         {{2048}, {0}, {0}, {0}},
                         kBadAnimated + kBadAnimated,
                         {}});
    }
    {
        // A 0x201 tileset with a 0x203 level: 4096 slots, the offset table
        // after 1028 + 2 × 4096 bytes, the last slot drawn, bit 12 flips.
        Scene s;
        s.tile_limit = 4096;
        s.animated_start = 4096;
        s.tileset_version = fixture::kTilesetV3;
        s.data2 = images(4);
        s.offsets = offsets_with(fixture::sequential_offsets(3), 4095, 3072);
        s.rw = 3;
        s.tiles = {4095, 4096 | 1, 2};
        cases.push_back({"4096 slots", s, {{3072}, {1024, true}, {2048}}, "", {}});
    }
    {
        // One tile wide and four high: four bands, four dots.
        Scene s;
        s.data2 = images(4);
        s.offsets = fixture::sequential_offsets(4);
        s.h = 4;
        s.tiles = {3, 2, 1, 0};
        cases.push_back({"one column", s, {{3072}, {2048}, {1024}, {0}}, "", {}});
    }
    return cases;
}

TEST(BuildPicture, DrawsEveryTileAsResolved)
{
    for (const DrawCase& c : draw_cases()) {
        SCOPED_TRACE(c.name);
        support::TempDir dir;
        const fs::path path = dir / "layer.png";
        Composition comp(c.scene);
        const std::size_t slots = slots_of(c.scene.tileset_version);
        std::vector<std::uint32_t> offsets = c.scene.offsets;
        offsets.resize(slots);
        ASSERT_EQ(comp.offset_table(slots), offsets);

        Output o;
        EXPECT_EQ(comp.run(path, o), Outcome::done);
        EXPECT_EQ(o.out, progress(c.scene, fixture::tileset_data1_size(slots)));
        EXPECT_EQ(o.err, c.err);
        for (std::size_t slot : c.zeroed)
            offsets[slot] = 0;
        EXPECT_EQ(comp.offset_table(slots), offsets);

        const support::Png png = support::decode_png(path);
        EXPECT_EQ(png.width, std::uint32_t(c.scene.rw) * 32);
        EXPECT_EQ(png.height, std::uint32_t(c.scene.h) * 32);
        EXPECT_EQ(png.palette, picture_palette(fixture::distinct_palette()));
        EXPECT_TRUE(png.pixels == expected_pixels(c.scene.data2, c.scene.rw, c.scene.h, c.cells))
            << "the picture differs from the expected one";
    }
}

TEST(BuildPicture, PrintsProgressAndOneDotPerBand)
{
    Scene s;
    s.data2 = images(2);
    s.offsets = fixture::sequential_offsets(2);
    s.rw = 2;
    s.h = 3;
    s.tiles = {0, 1, 1, 0, 0, 0};
    support::TempDir dir;
    Composition comp(s);
    Output o;
    EXPECT_EQ(comp.run(dir / "layer.png", o), Outcome::done);
    EXPECT_EQ(o.out,
              "version: 200, tileset data1 size: 27652\n"
              "Tile width is 2, pixel width is 64.\n"
              "Animated tiles: numbering starts at 1024, reading from lvl data1 offset 15981.\n"
              "Cycling for 6 tiles.\n"
              "...");
    EXPECT_EQ(o.err, "");
}

TEST(BuildPicture, StopsAtATileNumberNotBelowTheTileLimit)
{
    struct Case {
        std::uint16_t tile_limit;
        std::uint16_t reference;
        const char* line;
    };
    const Case cases[] = {
        // Bit 11 with T = 1024.
        {1024, 2048, "tile is 2048\n"},
        // Bit 11 and the flip bit: the flip bit is dropped first.
        {1024, 2048 | 1024, "tile is 2048\n"},
        // Every bit with T = 4096.
        {4096, 0xFFFF, "tile is 61439\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Scene s;
        s.tile_limit = c.tile_limit;
        s.data2 = images(2);
        s.offsets = fixture::sequential_offsets(2);
        s.rw = 2;
        s.h = 3;
        // The first row is written, the second stops at its first tile.
        s.tiles = {0, 1, c.reference, 1, 0, 1};
        for (const Before& before : kBefore) {
            SCOPED_TRACE(before.what);
            support::TempDir dir;
            const fs::path path = dir / "layer.png";
            put_before(path, before);
            Composition comp(s);
            Output o;
            EXPECT_EQ(comp.run(path, o), Outcome::beyond_limit);
            std::string expected = progress(s, fixture::tileset_data1_size(1024));
            expected.resize(expected.size() - 2); // one dot, not three
            EXPECT_EQ(o.out, expected + c.line);
            EXPECT_EQ(o.err, "");
            // The unfinished picture is given up: the path keeps what it had.
            expect_as_before(dir.path(), path, before);
        }
    }
}

TEST(BuildPicture, RefusesATilesetItCannotDrawFrom)
{
    struct Case {
        std::int16_t version;
        std::size_t data1_size;
        std::size_t data2_size;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        // The 4096-slot size with the 1024-slot version.
        {0x200, 107524, 2048, "version: 200, tileset data1 size: 107524\n",
         "Bad tileset stream 1\n"},
        // The 1024-slot size with the 4096-slot version.
        {0x201, 27652, 2048, "version: 201, tileset data1 size: 27652\n", "Bad tileset stream 1\n"},
        // One byte too many for either.
        {0x200, 27653, 2048, "version: 200, tileset data1 size: 27653\n", "Bad tileset stream 1\n"},
        // A negative version prints widened with its sign.
        {static_cast<std::int16_t>(0x8200), 27652, 2048,
         "version: FFFF8200, tileset data1 size: 27652\n", "Bad tileset stream 1\n"},
        // No tile image at all.
        {0x200, 27652, 0, "version: 200, tileset data1 size: 27652\n", "Bad tileset stream 2\n"},
        // One byte short of a tile image.
        {0x201, 107524, 1023, "version: 201, tileset data1 size: 107524\n",
         "Bad tileset stream 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        Scene s;
        s.tileset_version = c.version;
        s.tileset_data1_size = c.data1_size;
        s.data2 = images(2);
        s.data2.resize(c.data2_size);
        s.tiles = {0};
        support::TempDir dir;
        const fs::path path = dir / "layer.png";
        Composition comp(s);
        Output o;
        EXPECT_EQ(comp.run(path, o), std::string(c.err) == "Bad tileset stream 1\n"
                                         ? Outcome::tileset_format
                                         : Outcome::tileset_no_image);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(BuildPicture, ReportsAPictureThatCannotBeStarted)
{
    struct Case {
        const char* name;
        bool missing_directory;
        std::int32_t h;
        const char* err;
    };
    const Case cases[] = {
        // The file cannot be created: only the caller's line.
        {"missing directory", true, 1, "Error starting to write picture.\n"},
        // A layer with no rows: libpng refuses the header.
        {"no rows", false, 0,
         "libpng warning: Image height is zero in IHDR\nlibpng error: Invalid IHDR data\n"
         "Error starting to write picture.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.data2 = images(1);
        s.rw = 2;
        s.h = c.h;
        s.tiles = {0, 0};
        support::TempDir dir;
        const fs::path path =
            c.missing_directory ? dir / "missing" / "layer.png" : dir / "layer.png";
        Composition comp(s);
        Output o;
        EXPECT_EQ(comp.run(path, o),
                  c.missing_directory ? Outcome::cannot_create : Outcome::library_error);
        EXPECT_EQ(
            o.out,
            "version: 200, tileset data1 size: 27652\n"
            "Tile width is 2, pixel width is 64.\n"
            "Animated tiles: numbering starts at 1024, reading from lvl data1 offset 15981.\n");
        EXPECT_EQ(o.err, c.err);
    }
}

TEST(BuildPicture, ReportsAPictureThatDoesNotReachTheDisk)
{
    // Bytes that do not compress, for a band too large for the buffers.
    Bytes noise(64 * kTile);
    std::uint32_t seed = 777;
    for (std::uint8_t& b : noise) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    std::vector<std::uint16_t> noisy_row(64);
    for (std::size_t n = 0; n < noisy_row.size(); ++n)
        noisy_row[n] = static_cast<std::uint16_t>(n);

    struct Case {
        const char* name;
        Bytes data2;
        std::int32_t rw;
        std::vector<std::uint16_t> tiles;
        std::size_t dots;
        const char* err;
    };
    const Case cases[] = {
        // Two small bands stay buffered: the failure shows on closing.
        {"small",
         images(2),
         2,
         {0, 1},
         2,
         "Error writing the picture file: No space left on device\n"},
        // The first band already overflows the buffers: libpng's write
        // fails, nothing more is drawn, and the close reports it too.
        {"wide", noise, 64, noisy_row, 0,
         "libpng error: Write Error\nError writing the picture file: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        s.data2 = c.data2;
        s.offsets = fixture::sequential_offsets(c.data2.size() / kTile);
        s.rw = c.rw;
        s.h = 2;
        s.tiles = c.tiles;
        s.tiles.insert(s.tiles.end(), c.tiles.begin(), c.tiles.end());
        Composition comp(s);
        Output o;
        EXPECT_EQ(comp.run("/dev/full", o),
                  c.dots == 0 ? Outcome::library_error : Outcome::write_failed);
        std::string expected = progress(s, fixture::tileset_data1_size(1024));
        expected.resize(expected.size() - 2 + c.dots);
        EXPECT_EQ(o.out, expected);
        EXPECT_EQ(o.err, c.err);
    }
}

// The picture that build_picture draws of |scene|, decoded.
support::Png drawn_picture(const Scene& scene)
{
    support::TempDir dir;
    const fs::path path = dir / "layer.png";
    Output o;
    Composition drawn(scene);
    EXPECT_EQ(drawn.run(path, o), Outcome::done);
    return support::decode_png(path);
}

// ---------------------------------------------------------------------------
// What a reference draws, told to every view of a layer.

TEST(ResolveTile, TellsWhatEachReferenceDraws)
{
    Scene s;
    s.data2 = images(4);
    s.offsets = offsets_with(fixture::sequential_offsets(4), 3, 3 * 1024 + 1);
    s.animated_start = 10;
    s.animations = {2, 2000};
    Composition comp(s);
    TileSource src{};
    ASSERT_EQ(make_tile_source(src, comp.info, comp.level, comp.tileset), TilesetFault::none);

    struct Row {
        std::uint16_t reference;
        bool flipped;
        std::uint32_t number;
        bool beyond_limit;
        bool animated;
        std::uint32_t record;
        std::uint32_t drawn;
        std::uint32_t offset;
        std::uint8_t repairs;
    };
    const std::size_t records = (comp.level.streams[0]->bytes().size() - 15981 - 11) / 137;
    const Row rows[] = {
        {1, false, 1, false, false, 0, 1, 1024, kRepairNone},
        {1024 | 2, true, 2, false, false, 0, 2, 2048, kRepairNone},
        // The flip bit alone: tile 0 mirrored.
        {1024, true, 0, false, false, 0, 0, 0, kRepairNone},
        // Record 0 names tile 2; record 1 a number with no slot.
        {10, false, 10, false, true, 0, 2, 2048, kRepairNone},
        {11 | 1024, true, 11, false, true, 1, 0, 0, kRepairNumber},
        // The record's field would end past data1.
        {static_cast<std::uint16_t>(10 + records + 1), false,
         static_cast<std::uint32_t>(10 + records + 1), false, true,
         static_cast<std::uint32_t>(records + 1), 0, 0, kRepairAnimated},
        // Slot 3's image would end past data2: offset 0 is drawn.
        {3, false, 3, false, false, 0, 3, 0, kRepairOffset},
        // Bit 11 with T = 1024: nothing can be drawn.
        {2048 | 5, false, 2053, true, false, 0, 0, 0, kRepairNone},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.reference);
        const ResolvedTile t = resolve_tile(src, r.reference);
        EXPECT_EQ(t.reference, r.reference);
        EXPECT_EQ(t.flipped, r.flipped);
        EXPECT_EQ(t.number, r.number);
        EXPECT_EQ(t.beyond_limit, r.beyond_limit);
        EXPECT_EQ(t.animated, r.animated);
        EXPECT_EQ(t.record, r.record);
        EXPECT_EQ(t.drawn, r.drawn);
        EXPECT_EQ(t.offset, r.offset);
        EXPECT_EQ(t.repairs, r.repairs);
    }
    // Resolving changes nothing: the bad offset is still in the table.
    EXPECT_EQ(comp.offset_table(1024)[3], 3u * 1024 + 1);
}

// Every tile that the picture shows, drawn as indices into a region of any
// size: whole, one tile, and a block inside the layer.
TEST(DrawRegion, IsThePicturesPixels)
{
    for (const DrawCase& c : draw_cases()) {
        SCOPED_TRACE(c.name);
        const support::Png png = drawn_picture(c.scene);
        Composition comp(c.scene);
        TileSource src{};
        ASSERT_EQ(make_tile_source(src, comp.info, comp.level, comp.tileset), TilesetFault::none);
        const auto rw = static_cast<std::uint64_t>(c.scene.rw);
        const auto h = static_cast<std::uint64_t>(c.scene.h);
        const TileRegion regions[] = {
            {0, 0, rw, h},
            {rw - 1, h - 1, 1, 1},
            {rw / 2, h / 2, rw - rw / 2, h - h / 2},
        };
        for (const TileRegion& r : regions) {
            SCOPED_TRACE(testing::Message()
                         << r.left << ", " << r.top << ": " << r.columns << " x " << r.rows);
            const std::size_t stride = r.columns * 32 + 3; // rows need not touch
            Bytes pixels(stride * r.rows * 32, 0xEE);
            EXPECT_EQ(draw_region(pixels.data(), stride, src, comp.tiles, rw, r), 0u);
            for (std::size_t y = 0; y < r.rows * 32; ++y) {
                for (std::size_t x = 0; x < r.columns * 32; ++x) {
                    const std::size_t px = r.left * 32 + x;
                    const std::size_t py = r.top * 32 + y;
                    ASSERT_EQ(pixels[y * stride + x], png.pixels[py * png.width + px])
                        << "at " << px << ", " << py;
                }
                ASSERT_EQ(pixels[y * stride + r.columns * 32], 0xEE) << "past the region's row";
            }
        }
        // Drawing changed nothing: the bad offsets are still in the table.
        std::vector<std::uint32_t> offsets = c.scene.offsets;
        offsets.resize(slots_of(c.scene.tileset_version));
        EXPECT_EQ(comp.offset_table(offsets.size()), offsets);
    }
}

TEST(DrawRegion, FillsATileBeyondTheLimitWithIndexZeroAndCountsIt)
{
    Scene s;
    s.data2 = images(2);
    s.offsets = fixture::sequential_offsets(2);
    s.rw = 3;
    s.tiles = {2048, 1, 2048 | 1024};
    Composition comp(s);
    TileSource src{};
    ASSERT_EQ(make_tile_source(src, comp.info, comp.level, comp.tileset), TilesetFault::none);
    Bytes pixels(std::size_t{3} * 32 * 32, 0xEE);
    EXPECT_EQ(draw_region(pixels.data(), 96, src, comp.tiles, 3, {0, 0, 3, 1}), 2u);
    const Bytes expected = expected_pixels(s.data2, 3, 1, {{0}, {1024}, {0}});
    for (std::size_t y = 0; y < 32; ++y)
        for (std::size_t x = 0; x < 96; ++x)
            ASSERT_EQ(pixels[y * 96 + x], x / 32 == 1 ? expected[y * 96 + x] : 0)
                << "at " << x << ", " << y;
}

// The picture's colours: the palette entry of each pixel, as a viewer of the
// PNG shows it.
Bytes picture_rgba(const support::Png& png)
{
    Bytes out;
    for (std::uint8_t index : png.pixels) {
        for (int c = 0; c < 3; ++c)
            out.push_back(png.palette.at(3 * std::size_t{index} + std::size_t(c)));
        out.push_back(255);
    }
    return out;
}

TEST(PictureRegion, IsThePictureInItsColoursForAnyRegion)
{
    for (const DrawCase& c : draw_cases()) {
        SCOPED_TRACE(c.name);
        const support::Png png = drawn_picture(c.scene);
        const Bytes colours = picture_rgba(png);
        Composition comp(c.scene);
        TileSource src{};
        ASSERT_EQ(make_tile_source(src, comp.info, comp.level, comp.tileset), TilesetFault::none);
        const auto rw = static_cast<std::uint64_t>(c.scene.rw);
        const auto h = static_cast<std::uint64_t>(c.scene.h);
        const OverviewRegion regions[] = {
            {0, 0, rw * 32, h * 32},
            // Not on tile edges, and past the right and bottom edges:
            // clipped to the picture.
            {5, 3, rw * 32, h * 32 + 9},
            {rw * 32 - 1, h * 32 - 2, 1, 2},
            {31, 33, 2, 30},
        };
        for (const OverviewRegion& r : regions) {
            SCOPED_TRACE(testing::Message()
                         << r.left << ", " << r.top << ": " << r.width << " x " << r.height);
            OverviewImage image;
            ASSERT_EQ(make_picture_region(image, src, comp.tiles, rw, h, r), Outcome::done);
            const std::uint64_t width = std::min(r.width, rw * 32 - std::min(r.left, rw * 32));
            const std::uint64_t height = std::min(r.height, h * 32 - std::min(r.top, h * 32));
            ASSERT_EQ(image.width, width);
            ASSERT_EQ(image.height, height);
            EXPECT_EQ(image.scale, 1u);
            EXPECT_EQ(image.beyond_limit, 0u);
            for (std::size_t y = 0; y < height; ++y)
                for (std::size_t x = 0; x < width * 4; ++x)
                    ASSERT_EQ(image.rgba[y * width * 4 + x],
                              colours[((r.top + y) * png.width + r.left) * 4 + x])
                        << "at " << r.left + x / 4 << ", " << r.top + y;
        }
    }
}

TEST(PictureRegion, ShowsATileBeyondTheLimitInEntryZerosColourAndRefusesShortTiles)
{
    Scene s;
    s.data2 = images(1);
    s.offsets = fixture::sequential_offsets(1);
    s.rw = 2;
    s.tiles = {0, 2048};
    Composition comp(s);
    TileSource src{};
    ASSERT_EQ(make_tile_source(src, comp.info, comp.level, comp.tileset), TilesetFault::none);
    OverviewImage image;
    ASSERT_EQ(make_picture_region(image, src, comp.tiles, 2, 1, {40, 0, 10, 1}), Outcome::done);
    EXPECT_EQ(image.beyond_limit, 1u);
    for (std::size_t x = 0; x < 10; ++x) {
        EXPECT_EQ(image.rgba[4 * x], 87);
        EXPECT_EQ(image.rgba[4 * x + 1], 0);
        EXPECT_EQ(image.rgba[4 * x + 2], 203);
        EXPECT_EQ(image.rgba[4 * x + 3], 255);
    }
    EXPECT_EQ(make_picture_region(image, src, std::span(comp.tiles).first(1), 2, 1, {0, 0, 9, 9}),
              Outcome::bad_request);
}

TEST(Overview, IsThePictureAveragedOverSquaresAtEveryScale)
{
    for (const DrawCase& c : draw_cases()) {
        SCOPED_TRACE(c.name);
        const support::Png png = drawn_picture(c.scene);
        // A fresh composition: the overview sees the tileset as read, with
        // its bad offsets, and must repair them as the picture did.
        Composition comp(c.scene);
        TileSource src{};
        ASSERT_EQ(make_tile_source(src, comp.info, comp.level, comp.tileset), TilesetFault::none);
        for (std::uint32_t scale : {2u, 4u, 16u, 32u, 64u, 128u}) {
            SCOPED_TRACE(scale);
            OverviewImage image;
            const auto rw = static_cast<std::uint64_t>(c.scene.rw);
            const auto h = static_cast<std::uint64_t>(c.scene.h);
            ASSERT_EQ(
                make_overview(image, src, comp.tiles, rw, h, scale, {0, 0, 1u << 20, 1u << 20}),
                Outcome::done);
            EXPECT_EQ(image.width, overview_side(rw, scale));
            EXPECT_EQ(image.height, overview_side(h, scale));
            EXPECT_EQ(image.scale, scale);
            EXPECT_EQ(image.beyond_limit, 0u);
            const Bytes got(image.rgba.get(),
                            image.rgba.get() + std::size_t{image.width} * image.height * 4);
            EXPECT_TRUE(got == support::block_means(png, scale, true))
                << "the overview differs from the picture";
        }
    }
}

TEST(Overview, ARegionIsThatPartOfTheWhole)
{
    Scene s;
    s.data2 = images(6);
    s.offsets = fixture::sequential_offsets(6);
    s.rw = 5;
    s.h = 3;
    for (std::uint16_t i = 0; i < 15; ++i)
        s.tiles.push_back(static_cast<std::uint16_t>((i % 6) | (i % 4 == 0 ? 1024 : 0)));
    Composition comp(s);
    TileSource src{};
    ASSERT_EQ(make_tile_source(src, comp.info, comp.level, comp.tileset), TilesetFault::none);
    OverviewImage whole;
    ASSERT_EQ(make_overview(whole, src, comp.tiles, 5, 3, 4, {0, 0, 40, 24}), Outcome::done);
    ASSERT_EQ(whole.width, 40u);
    // A region past the right edge is clipped to it.
    OverviewImage part;
    ASSERT_EQ(make_overview(part, src, comp.tiles, 5, 3, 4, {13, 5, 100, 7}), Outcome::done);
    ASSERT_EQ(part.width, 27u);
    ASSERT_EQ(part.height, 7u);
    for (std::uint32_t y = 0; y < part.height; ++y)
        for (std::uint32_t x = 0; x < part.width * 4; ++x)
            ASSERT_EQ(part.rgba[y * part.width * 4 + x],
                      whole.rgba[(y + 5) * whole.width * 4 + 13 * 4 + x])
                << "at " << x / 4 << ", " << y;
}

TEST(Overview, ShowsAReferenceBeyondTheLimitInEntryZerosColourAndCountsIt)
{
    Scene s;
    s.data2 = images(1);
    s.offsets = fixture::sequential_offsets(1);
    s.rw = 2;
    s.tiles = {2048, 0};
    Composition comp(s);
    TileSource src{};
    ASSERT_EQ(make_tile_source(src, comp.info, comp.level, comp.tileset), TilesetFault::none);
    OverviewImage image;
    ASSERT_EQ(make_overview(image, src, comp.tiles, 2, 1, 32, {0, 0, 2, 1}), Outcome::done);
    EXPECT_EQ(image.beyond_limit, 1u);
    EXPECT_EQ(image.rgba[0], 87);
    EXPECT_EQ(image.rgba[1], 0);
    EXPECT_EQ(image.rgba[2], 203);
}

TEST(Overview, RefusesWhatItCannotDraw)
{
    Scene s;
    s.data2 = images(1);
    s.offsets = fixture::sequential_offsets(1);
    s.rw = 2;
    s.h = 2;
    s.tiles = {0, 0, 0, 0};
    Composition comp(s);
    TileSource src{};
    ASSERT_EQ(make_tile_source(src, comp.info, comp.level, comp.tileset), TilesetFault::none);
    OverviewImage image;
    for (std::uint32_t scale : {0u, 1u, 3u, 48u})
        EXPECT_EQ(make_overview(image, src, comp.tiles, 2, 2, scale, {0, 0, 9, 9}),
                  Outcome::bad_request)
            << scale;
    // Fewer references than the layer has cells.
    EXPECT_EQ(make_overview(image, src, std::span(comp.tiles).first(3), 2, 2, 2, {0, 0, 9, 9}),
              Outcome::bad_request);
}

TEST(Overview, ScaleFitsThePictureInASquare)
{
    struct Row {
        std::uint64_t width, height, max_side;
        std::uint32_t scale;
    };
    const Row rows[] = {
        {32, 32, 256, 2},         // never below 2: a view at 100 % draws the picture itself
        {512, 32, 256, 2},        // exactly 256 wide at 2
        {514, 32, 256, 4},        // 257 at 2 is too wide
        {32768, 32768, 256, 128}, // a 1024 x 1024-tile layer as a thumbnail
        {32, 65536, 100, 1024},   // the longer side decides
        {32, 32, 0, 32},          // a side of 0 is taken as 1
    };
    for (const Row& r : rows)
        EXPECT_EQ(overview_scale(r.width, r.height, r.max_side), r.scale)
            << r.width << " x " << r.height << " in " << r.max_side;
}

} // namespace
