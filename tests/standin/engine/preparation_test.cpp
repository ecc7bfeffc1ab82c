// The measurements that prepare a picture for the engine, on drawn pages: rows of dark
// blocks standing in for characters.

#include <gtest/gtest.h>

#include "standin/engine/Preparation.h"

namespace standin {
namespace {

// A white 8-bit page with rows of black blocks w × h, a block's width apart.
PixPtr Page(int width, int height, int w, int h) {
    PixPtr page(pixCreate(width, height, 8));
    pixSetAll(page.get());
    for (int top = h; top + h < height - h; top += 2 * h) {
        for (int left = w; left + w < width - w; left += 2 * w) {
            pixRasterop(page.get(), left, top, w, h, PIX_CLR, nullptr, 0, 0);
        }
    }
    return page;
}

TEST(StandinPreparation, MeasuresTheTextAndItsSkew) {
    struct Case {
        int width, height, w, h;
    };
    for (const Case& c :
         {Case{800, 600, 14, 20}, Case{1600, 1200, 40, 60}, Case{3200, 2400, 70, 100}}) {
        SCOPED_TRACE(c.h);
        const PixPtr page = Page(c.width, c.height, c.w, c.h);
        const Thresholded measured = Threshold(page.get());
        EXPECT_NEAR(TypicalTextHeight(measured), c.h, c.h / 10 + 2);
        EXPECT_EQ(SkewOf(measured), 0);
        // Turned clockwise, it is to be turned back.
        const PixPtr turned = Turned(page.get(), 3);
        ASSERT_TRUE(turned);
        EXPECT_NEAR(SkewOf(Threshold(turned.get())), -3, 0.3);
    }
    // A blank page has no text to measure.
    const PixPtr blank(pixCreate(400, 300, 8));
    pixSetAll(blank.get());
    const Thresholded measured = Threshold(blank.get());
    EXPECT_EQ(TypicalTextHeight(measured), 0);
    EXPECT_EQ(SkewOf(measured), 0);
}

TEST(StandinPreparation, ScalesLargeTextDownTinyTextUpAndHugePicturesDown) {
    struct Case {
        int textHeight, width, height;
        float scale;
    };
    const std::vector<Case> cases = {
        {30, 1600, 1200, 1.0f},   // near the best size: as it is
        {0, 1600, 1200, 1.0f},    // nothing measured: as it is
        {72, 1600, 1200, 0.5f},   // large text: to 36 pixels
        {6, 800, 600, 2.0f},      // tiny text: up, twice at most
        {40, 4000, 4000, 0.71f},  // 16 MP: within 8 MP whatever the text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textHeight);
        EXPECT_NEAR(WorkScale(c.textHeight, c.width, c.height), c.scale, 0.01);
    }
    EXPECT_EQ(ResolutionFor(30), 300);
    EXPECT_EQ(ResolutionFor(0), 300);
    EXPECT_EQ(ResolutionFor(3), 100);
}

}  // namespace
}  // namespace standin
