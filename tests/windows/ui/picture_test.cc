// Pictures decoded with WIC: premultiplied with the front ends' own rounding, bad bytes refused.
#include "ui/win32/picture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using win32ui::Picture;

// A 3 x 2 RGBA picture: (201,100,50,128) (10,20,30,0) (255,0,128,255) over
// (0,0,0,255) (255,255,255,255) (90,60,30,64).
constexpr std::array<unsigned char, 87> kPng{
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x9d,
    0x74, 0x66, 0x1a, 0x00, 0x00, 0x00, 0x1e, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x38,
    0x99, 0x62, 0xd4, 0xc0, 0x25, 0x22, 0xc7, 0xf0, 0x9f, 0xa1, 0xe1, 0x3f, 0x03, 0x10, 0xfc,
    0x07, 0x81, 0x28, 0x1b, 0x39, 0x07, 0x00, 0x7d, 0x0b, 0x0a, 0x89, 0xf6, 0x0d, 0xc1, 0xca,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Each expected value is the channel times alpha over 255, truncated. The last pixel (90,60,30,64)
// gives 22.6 → 0x16, 15.06 → 0x0F and 7.5 → 0x07, where rounding to the nearest would give 8. The
// cases also show the rows come out top row first.
TEST(PictureTest, PngDecodesTopDownWithColoursPremultipliedRoundedDown) {
    const Picture picture = Picture::FromPng(kPng);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture.Width(), 3);
    ASSERT_EQ(picture.Height(), 2);
    struct Case {
        int x, y;
        uint32_t argb;
    };
    // 201 * 128 / 255 = 100.9: rounded down, never to the nearest.
    constexpr std::array cases{Case{0, 0, 0x80643219u}, Case{1, 0, 0x00000000u},
                               Case{2, 0, 0xFFFF0080u}, Case{0, 1, 0xFF000000u},
                               Case{1, 1, 0xFFFFFFFFu}, Case{2, 1, 0x40160F07u}};
    for (const auto& [x, y, argb] : cases) {
        EXPECT_EQ(picture.Pixel(x, y), argb) << "pixel " << x << "," << y;
    }
}

TEST(PictureTest, BytesThatAreNoPictureGiveAnEmptyOne) {
    std::array<unsigned char, kPng.size()> cut = kPng;
    cut[45] ^= 0xFF;  // inside the compressed pixels
    const std::array<unsigned char, 4> text{'t', 'e', 'x', 't'};
    // Text with no picture signature, an empty span, and the picture cut to its first 40 of 87
    // bytes must each give a picture that tests false.
    EXPECT_FALSE(Picture::FromPng(text));
    EXPECT_FALSE(Picture::FromPng({}));
    EXPECT_FALSE(Picture::FromPng(std::span(kPng.data(), 40)));
    // The test expects resource id 31999 to yield an empty picture too, not a failure.
    EXPECT_FALSE(Picture::FromResource(31999));
}

// Alpha passes through, and each colour channel becomes channel * alpha / 255 rounded down. So
// alpha 0x80 turns 255 into 128, alpha 1 turns 255 into 1, alpha 0xFE turns 255 into 254, and
// alpha 0 clears every channel.
TEST(PictureTest, PremultiplyKeepsAlphaAndScalesEachChannel) {
    struct Case {
        uint32_t straight, premultiplied;
    };
    constexpr std::array cases{Case{0xFF123456u, 0xFF123456u}, Case{0x00FFFFFFu, 0x00000000u},
                               Case{0x80FFFFFFu, 0x80808080u}, Case{0x01FF0000u, 0x01010000u},
                               Case{0xFE0000FFu, 0xFE0000FEu}};
    for (const auto& [straight, premultiplied] : cases) {
        EXPECT_EQ(win32ui::Premultiply(straight), premultiplied) << std::hex << straight;
    }
}

// A move hands over the same GDI bitmap handle, so it must still be a live 4-pixel-wide, 32-bit
// object afterwards, and the source must test false.
TEST(PictureTest, MovedPictureKeepsItsBitmapAndLeavesTheOtherEmpty) {
    Picture first = Picture::Blank(4, 3);
    ASSERT_TRUE(first);
    const HBITMAP bitmap = first.Bitmap();
    Picture second = std::move(first);
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(second.Bitmap(), bitmap);
    BITMAP info{};
    ASSERT_EQ(GetObjectW(bitmap, sizeof(info), &info), static_cast<int>(sizeof(info)));
    EXPECT_EQ(info.bmWidth, 4);
    EXPECT_EQ(info.bmBitsPixel, 32);
}

}  // namespace
