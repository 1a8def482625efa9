// The icon files as Windows reads them: the directory, each image's
// header, colours and mask; and the two programs' icons told apart at
// every size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <png.h>

#include "icon/icon.h"
#include "support.h"

#ifndef TOLVAN_ICON_EXE
#error "TOLVAN_ICON_EXE must name the tolvan_icon executable"
#endif

namespace {

using fixture::Bytes;
using icon::Program;

uint32_t u16(const Bytes& b, std::size_t at)
{
    return static_cast<uint32_t>(b.at(at) | b.at(at + 1) << 8);
}

uint32_t u32(const Bytes& b, std::size_t at)
{
    return u16(b, at) | u16(b, at + 2) << 16;
}

// The images of an icon file, each checked against its directory entry.
std::vector<Bytes> images_of(const Bytes& ico)
{
    EXPECT_EQ(u16(ico, 0), 0u);
    EXPECT_EQ(u16(ico, 2), 1u) << "an icon, not a cursor";
    const uint32_t count = u16(ico, 4);
    std::vector<Bytes> images;
    std::size_t next = 6 + 16 * count;
    for (uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        const uint32_t size = u32(ico, entry + 8);
        const uint32_t offset = u32(ico, entry + 12);
        EXPECT_EQ(offset, next) << "the images one after another";
        EXPECT_EQ(u16(ico, entry + 4), 1u) << "planes";
        EXPECT_EQ(u16(ico, entry + 6), 32u) << "bits per pixel";
        next = offset + size;
        if (next > ico.size()) {
            ADD_FAILURE() << "image " << i << " beyond the end of the file";
            break;
        }
        images.emplace_back(ico.begin() + static_cast<std::ptrdiff_t>(offset),
                            ico.begin() + static_cast<std::ptrdiff_t>(next));
        // A side of 256 is written 0, and that image is a PNG file.
        const int side = ico[entry] == 0 ? 256 : ico[entry];
        EXPECT_EQ(ico[entry + 1], ico[entry]);
        if (side == 256)
            continue;
        const uint32_t mask_row = (static_cast<uint32_t>(side) + 31) / 32 * 4;
        const Bytes& image = images.back();
        EXPECT_EQ(image.size(), 40 + (4u * side + mask_row) * side);
        EXPECT_EQ(u32(image, 0), 40u);
        EXPECT_EQ(u32(image, 4), static_cast<uint32_t>(side));
        EXPECT_EQ(u32(image, 8), static_cast<uint32_t>(2 * side));
        EXPECT_EQ(u16(image, 14), 32u);
        EXPECT_EQ(u32(image, 16), 0u) << "BI_RGB";
    }
    EXPECT_EQ(next, ico.size()) << "nothing after the last image";
    return images;
}

// A PNG file decoded by libpng as RGBA, or nothing when libpng refuses it.
std::optional<icon::Picture> decode_png(const Bytes& file)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) == 0)
        return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    if (image.width != image.height)
        return std::nullopt;
    icon::Picture picture{static_cast<int>(image.width),
                          std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0)
        return std::nullopt;
    return picture;
}

// The 256-pixel image of each icon file is a PNG of the drawing at that
// size, and so is every PNG of the icon theme at its own.
TEST(Icon, PngImagesHoldTheDrawing)
{
    for (Program program : {Program::tool, Program::all_layers, Program::tileset}) {
        const std::vector<Bytes> images = images_of(icon::ico_file(program));
        ASSERT_EQ(images.size(), icon::kSides.size());
        const std::optional<icon::Picture> large = decode_png(images.back());
        ASSERT_TRUE(large.has_value());
        EXPECT_EQ(large->side, 256);
        EXPECT_TRUE(large->rgba == icon::draw(program, 256).rgba);
        for (const int side : icon::kThemeSides) {
            SCOPED_TRACE(std::to_string(side) + " pixels");
            const icon::Picture drawn = icon::draw(program, side);
            const std::optional<icon::Picture> png = decode_png(icon::png_file(drawn));
            ASSERT_TRUE(png.has_value());
            EXPECT_EQ(png->side, side);
            EXPECT_TRUE(png->rgba == drawn.rgba);
        }
    }
}

// The SVG's rectangles, painted back into 96 x 96 pixels, are the drawing.
TEST(Icon, TheSvgIsTheDrawingsPixels)
{
    for (Program program : {Program::tool, Program::all_layers, Program::tileset}) {
        const std::string svg = icon::svg_file(program);
        EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 96 96\"", 0),
                  0u);
        EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
        std::vector<uint8_t> painted(std::size_t{96} * 96 * 4, 0);
        for (std::size_t at = svg.find("<rect"); at != std::string::npos;
             at = svg.find("<rect", at + 1)) {
            int x = 0, y = 0, width = 0, height = 0;
            unsigned colour = 0;
            ASSERT_EQ(
                std::sscanf(svg.c_str() + at,
                            "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#%6x\"/>",
                            &x, &y, &width, &height, &colour),
                5);
            ASSERT_TRUE(x >= 0 && y >= 0 && width > 0 && height == 1 && x + width <= 96 && y < 96);
            for (int i = x; i < x + width; ++i) {
                uint8_t* p = &painted[static_cast<std::size_t>((y * 96 + i) * 4)];
                p[0] = static_cast<uint8_t>(colour >> 16);
                p[1] = static_cast<uint8_t>(colour >> 8);
                p[2] = static_cast<uint8_t>(colour);
                p[3] = 255;
            }
        }
        EXPECT_TRUE(painted == icon::draw(program, 96).rgba);
    }
}

// Each icon holds 16, 32 and 48 pixels, in that order; every pixel's mask
// bit is set exactly where it is transparent, and a transparent pixel is
// black.
TEST(Icon, FilesHoldEachSizeWithItsMask)
{
    for (Program program : {Program::tool, Program::all_layers}) {
        const Bytes ico = icon::ico_file(program);
        const std::vector<Bytes> images = images_of(ico);
        ASSERT_EQ(images.size(), icon::kSides.size());
        // The bitmaps; the last, of 256 pixels, is a PNG (above).
        for (std::size_t i = 0; i + 1 < images.size(); ++i) {
            const auto side = static_cast<std::size_t>(icon::kSides[i]);
            SCOPED_TRACE(std::to_string(side) + " pixels");
            EXPECT_EQ(ico[6 + 16 * i], side);
            const Bytes& image = images[i];
            const std::size_t mask = 40 + 4 * side * side;
            const std::size_t mask_row = (side + 31) / 32 * 4;
            int transparent = 0;
            for (std::size_t row = 0; row < side; ++row)
                for (std::size_t x = 0; x < side; ++x) {
                    const std::size_t pixel = 40 + 4 * (row * side + x);
                    const bool clear = image[pixel + 3] == 0;
                    const bool masked =
                        (image[mask + row * mask_row + x / 8] & (0x80 >> (x % 8))) != 0;
                    EXPECT_EQ(masked, clear) << "row " << row << ", column " << x;
                    if (clear) {
                        EXPECT_EQ(image[pixel] | image[pixel + 1] | image[pixel + 2], 0);
                        ++transparent;
                    }
                }
            // The map is square and whole; the stack of layers leaves
            // two corners free.
            if (program == Program::tool)
                EXPECT_EQ(transparent, 0);
            else
                EXPECT_GT(transparent, static_cast<int>(side * side / 16));
        }
    }
}

// The three drawings differ at every size, in most of their pixels, not
// in a detail that a small icon would lose.
TEST(Icon, TheThreeDrawingsDifferAtEverySize)
{
    const std::pair<Program, Program> pairs[] = {{Program::tool, Program::all_layers},
                                                 {Program::tool, Program::tileset},
                                                 {Program::all_layers, Program::tileset}};
    for (int side : icon::kThemeSides)
        for (const auto& [one, other] : pairs) {
            SCOPED_TRACE(std::to_string(side) + " pixels");
            const icon::Picture tool = icon::draw(one, side);
            const icon::Picture helper = icon::draw(other, side);
            ASSERT_EQ(tool.rgba.size(), helper.rgba.size());
            int differing = 0;
            for (std::size_t i = 0; i < tool.rgba.size(); i += 4) {
                int distance = 0;
                for (std::size_t c = 0; c < 4; ++c)
                    distance += std::abs(tool.rgba[i + c] - helper.rgba[i + c]);
                differing += distance > 48 ? 1 : 0;
            }
            EXPECT_GT(differing, side * side / 2);
        }
}

// The program writes the library's bytes, and refuses anything but the
// two programs' names.
TEST(Icon, ProgramWritesTheIconFile)
{
    const std::filesystem::path dir = support::fresh_scratch_dir("icon_test");
    std::filesystem::create_directories(dir);
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"tolvan2png", (dir / "tool.ico").string()}, 0},
        {{"tolvan2png-all-layers", (dir / "helper.ico").string()}, 0},
        {{"tileset", "48", (dir / "tileset-48.png").string()}, 0},
        {{"level", "svg", (dir / "level.svg").string()}, 0},
        {{"tolvan2png.exe", (dir / "other.ico").string()}, 1},
        {{"tileset", "257", (dir / "other.ico").string()}, 1},
        {{"tileset", "0", (dir / "other.ico").string()}, 1},
        {{"tileset", "4x", (dir / "other.ico").string()}, 1},
        {{"tolvan2png"}, 1},
        {{"tolvan2png", (dir / "no-such-dir" / "x.ico").string()}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(support::run_helper(TOLVAN_ICON_EXE, c.args).status, c.status) << c.args[0];
    EXPECT_EQ(support::read_file(dir / "tool.ico"), icon::ico_file(Program::tool));
    EXPECT_EQ(support::read_file(dir / "helper.ico"), icon::ico_file(Program::all_layers));
    const icon::Picture tileset = icon::draw(Program::tileset, 48);
    EXPECT_EQ(support::read_file(dir / "tileset-48.png"), icon::png_file(tileset));
    const std::string svg = icon::svg_file(Program::tool);
    EXPECT_EQ(support::read_file(dir / "level.svg"), Bytes(svg.begin(), svg.end()));
    EXPECT_FALSE(std::filesystem::exists(dir / "other.ico"));
}

} // namespace
