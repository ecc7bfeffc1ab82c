#include "standin/engine/Preparation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace standin {
namespace {

// Where the engine reads best: characters (their components, as measured) about this high.
constexpr int kBestHeight = 36;
// Text this much higher than the best is brought down; lower than kTinyHeight, up.
constexpr int kLargeHeight = kBestHeight * 3 / 2;
constexpr int kTinyHeight = 10;
// Work pictures stay within this many pixels (a 12 MP photo of small print is read at a
// little less than full size rather than not at all).
constexpr double kMaxWorkPixels = 8e6;
// Measurements are made on a copy of at most this many pixels.
constexpr double kMaxMeasuredPixels = 2e6;
// A skew found with less confidence, or smaller, is left alone. Leptonica asks for 3, but
// the page edge and the table around a photographed page lower it.
constexpr float kMinSkewConfidence = 2.0f;
constexpr float kMinSkew = 0.1f;

// A copy of grey at most kMaxMeasuredPixels large, and how many times smaller it is.
PixPtr Reduced(Pix* grey, int& factor) {
    factor = 1;
    const double pixels = static_cast<double>(pixGetWidth(grey)) * pixGetHeight(grey);
    while (pixels / (factor * factor) > kMaxMeasuredPixels) {
        factor *= 2;
    }
    if (factor == 1) {
        return PixPtr(pixClone(grey));
    }
    const float s = 1.0f / static_cast<float>(factor);
    return PixPtr(pixScaleAreaMap(grey, s, s));
}

}  // namespace

PixPtr Binarized(Pix* grey) {
    const int w = pixGetWidth(grey), h = pixGetHeight(grey);
    // A window a little larger than the characters of a page filling the picture; tiles
    // keep the sums' memory small on large pictures.
    const int half = std::clamp(std::min(w, h) / 60, 7, 40);
    const int nx = std::clamp(w / 1500, 1, 8);
    const int ny = std::clamp(h / 1500, 1, 8);
    if (w < 2 * half + 3 || h < 2 * half + 3) {
        return PixPtr(pixConvertTo1(grey, 128));
    }
    Pix* binary = nullptr;
    if (pixSauvolaBinarizeTiled(grey, half, 0.34f, nx, ny, nullptr, &binary) != 0) {
        return nullptr;
    }
    return PixPtr(binary);
}

int TypicalTextHeight(Pix* grey) {
    int factor = 1;
    const PixPtr small = Reduced(grey, factor);
    if (!small) {
        return 0;
    }
    const PixPtr binary = Binarized(small.get());
    if (!binary) {
        return 0;
    }
    const BoxaPtr boxes(pixConnCompBB(binary.get(), 8));
    if (!boxes) {
        return 0;
    }
    const int width = pixGetWidth(small.get()), height = pixGetHeight(small.get());
    std::vector<int> heights;
    for (int i = 0; i < boxaGetCount(boxes.get()); ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h);
        // Specks, rules, frames and pictures are not characters.
        if (h >= 4 && h * 4 <= height && w * 4 <= width && w * 8 >= h && w <= 4 * h) {
            heights.push_back(h);
        }
    }
    if (heights.size() < 5) {
        return 0;
    }
    const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
    std::nth_element(heights.begin(), middle, heights.end());
    return *middle * factor;
}

float WorkScale(int textHeight, int width, int height) {
    float scale = 1;
    if (textHeight > kLargeHeight) {
        scale = static_cast<float>(kBestHeight) / static_cast<float>(textHeight);
    } else if (textHeight > 0 && textHeight < kTinyHeight) {
        scale = std::min(2.0f, 1.5f * static_cast<float>(kTinyHeight) / textHeight);
    }
    const double pixels = static_cast<double>(width) * height * scale * scale;
    if (pixels > kMaxWorkPixels) {
        scale *= static_cast<float>(std::sqrt(kMaxWorkPixels / pixels));
    }
    return scale;
}

int ResolutionFor(int textHeight) {
    // Body text of a page scanned at 300 dpi is about 30 pixels high.
    return textHeight > 0 ? std::clamp(textHeight * 10, 100, 600) : 300;
}

float SkewOf(Pix* grey) {
    int factor = 1;
    const PixPtr small = Reduced(grey, factor);
    const PixPtr binary = small ? Binarized(small.get()) : nullptr;
    if (!binary) {
        return 0;
    }
    l_float32 angle = 0, confidence = 0;
    if (pixFindSkew(binary.get(), &angle, &confidence) != 0 || confidence < kMinSkewConfidence ||
        std::abs(angle) < kMinSkew) {
        return 0;
    }
    return angle;
}

PixPtr Turned(Pix* pix, float degrees) {
    return PixPtr(pixRotate(pix, degrees * std::numbers::pi_v<float> / 180.0f, L_ROTATE_AREA_MAP,
                            L_BRING_IN_WHITE, 0, 0));
}

}  // namespace standin
