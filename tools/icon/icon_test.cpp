// The icon files as Windows reads them: the directory, each image's
// header, colours and mask; and the two programs' icons told apart at
// every size.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
        const int side = ico[entry];
        EXPECT_EQ(ico[entry + 1], side);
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

// Each icon holds 16, 32 and 48 pixels, in that order; every pixel's mask
// bit is set exactly where it is transparent, and a transparent pixel is
// black.
TEST(Icon, FilesHoldEachSizeWithItsMask)
{
    for (Program program : {Program::tool, Program::all_layers}) {
        const Bytes ico = icon::ico_file(program);
        const std::vector<Bytes> images = images_of(ico);
        ASSERT_EQ(images.size(), icon::kSides.size());
        for (std::size_t i = 0; i < images.size(); ++i) {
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

// The two programs differ at every size, in most of their pixels, not in
// a detail that a small icon would lose.
TEST(Icon, TheTwoProgramsDifferAtEverySize)
{
    for (int side : icon::kSides) {
        SCOPED_TRACE(std::to_string(side) + " pixels");
        const icon::Picture tool = icon::draw(Program::tool, side);
        const icon::Picture helper = icon::draw(Program::all_layers, side);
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
        {{"tolvan2png.exe", (dir / "other.ico").string()}, 1},
        {{"tolvan2png"}, 1},
        {{"tolvan2png", (dir / "no-such-dir" / "x.ico").string()}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(support::run_helper(TOLVAN_ICON_EXE, c.args).status, c.status) << c.args[0];
    EXPECT_EQ(support::read_file(dir / "tool.ico"), icon::ico_file(Program::tool));
    EXPECT_EQ(support::read_file(dir / "helper.ico"), icon::ico_file(Program::all_layers));
    EXPECT_FALSE(std::filesystem::exists(dir / "other.ico"));
}

} // namespace
