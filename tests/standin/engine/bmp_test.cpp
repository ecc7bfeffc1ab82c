// BMP pictures in each variant that common tools write (made in BmpSamples), decoded pixel
// for pixel; and the ones that must be refused.

#include <gtest/gtest.h>

#include "BmpSamples.h"
#include "standin/engine/Picture.h"

namespace standin {
namespace {

using namespace bmpsamples;

TEST(StandinBmp, ReadsEveryCommonVariantPixelForPixel) {
    for (const Variant& v : CommonVariants()) {
        SCOPED_TRACE(v.name);
        auto decoded = DecodePicture(MakeBmp(v));
        ASSERT_TRUE(std::holds_alternative<PixPtr>(decoded))
            << "error " << static_cast<int>(std::get<ErrorCode>(decoded));
        Pix* pix = std::get<PixPtr>(decoded).get();
        ASSERT_EQ(pixGetWidth(pix), kWidth);
        ASSERT_EQ(pixGetHeight(pix), kHeight);
        ASSERT_EQ(pixGetDepth(pix), 32);
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                l_int32 r = 0, g = 0, b = 0;
                pixGetRGBPixel(pix, x, y, &r, &g, &b);
                const Colour& want = kPalette[static_cast<std::size_t>(IndexAt(x, y, v.bpp))];
                if (r != want[0] || g != want[1] || b != want[2]) {
                    ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(StandinBmp, RefusesWhatItCannotReadAndSidesOutOfRange) {
    for (const Refused& c : RefusedBmps()) {
        SCOPED_TRACE(c.name);
        const auto decoded = DecodePicture(c.bytes);
        ASSERT_TRUE(std::holds_alternative<ErrorCode>(decoded));
        EXPECT_EQ(std::get<ErrorCode>(decoded), c.code);
    }
}

}  // namespace
}  // namespace standin
