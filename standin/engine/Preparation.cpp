#include "standin/engine/Preparation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

namespace standin {
namespace {

struct PixaDeleter {
    void operator()(PIXA* pixa) const { pixaDestroy(&pixa); }
};

// Whether a component w × h of a picture width × height is shaped like a character or a
// part of one, rather than a speck, a rule, a frame or a picture. A picture of one line
// may be little higher than its characters.
bool CharacterShaped(int w, int h, int width, int height) {
    return h >= 4 && h * 10 <= height * 9 && w * 4 <= width && w * 8 >= h && w <= 4 * h;
}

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
// Characters measured higher than this are measured again on a copy half the size.
constexpr int kMeasuredEnough = 40;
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

// The median height of the components of binary (1 for dark) shaped like characters or
// parts of them; 0 when there are too few to tell.
int MedianHeight(Pix* binary) {
    const BoxaPtr boxes(pixConnCompBB(binary, 8));
    if (!boxes) {
        return 0;
    }
    const int width = pixGetWidth(binary), height = pixGetHeight(binary);
    std::vector<int> heights;
    for (int i = 0; i < boxaGetCount(boxes.get()); ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h);
        if (CharacterShaped(w, h, width, height)) {
            heights.push_back(h);
        }
    }
    if (heights.size() < 5) {
        return 0;
    }
    const auto upper = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() * 3 / 4);
    std::nth_element(heights.begin(), upper, heights.end());
    return *upper;
}

}  // namespace

PixPtr Binarized(Pix* grey) {
    const int w = pixGetWidth(grey), h = pixGetHeight(grey);
    // A window a little larger than the characters of a page filling the picture.
    const int half = std::clamp(std::min(w, h) / 60, 7, 40);
    if (w < 2 * half + 3 || h < 2 * half + 3 || pixGetDepth(grey) != 8) {
        return PixPtr(pixConvertTo1(grey, 128));
    }
    PixPtr binary(pixCreate(w, h, 1));
    if (!binary) {
        return nullptr;
    }
    pixCopyResolution(binary.get(), grey);
    // Sauvola's threshold, mean * (1 - k (1 - deviation / 128)) over the window around each
    // pixel, the picture mirrored at its edges, as Leptonica's pixSauvolaBinarize makes it;
    // here with running integer sums over columns and along the row, several times cheaper
    // than its sums in doubles over the whole picture, and in memory of a row.
    constexpr float kFactor = 0.34f;
    const int window = 2 * half + 1;
    const float perPixel = 1.0f / static_cast<float>(window * window);
    const auto mirrored = [](int i, int n) { return i < 0 ? -i - 1 : i >= n ? 2 * n - 1 - i : i; };
    std::vector<int> columnOf(static_cast<std::size_t>(w + window));
    for (int x = -half; x < w + half + 1; ++x) {
        columnOf[static_cast<std::size_t>(x + half)] = mirrored(x, w);
    }
    const l_uint32* data = pixGetData(grey);
    const int wpl = pixGetWpl(grey);
    const auto row = [&](int y) {
        return data + static_cast<std::ptrdiff_t>(mirrored(y, h)) * wpl;
    };
    // Sums of the window's rows for each padded column: values and squares.
    std::vector<std::uint32_t> sums(columnOf.size(), 0), squares(columnOf.size(), 0);
    // The window moves down a row: the row above it leaves, the row below enters (unsigned
    // sums wrap and come back).
    const auto moveDown = [&](const l_uint32* leaving, const l_uint32* entering) {
        for (std::size_t c = 0; c < columnOf.size(); ++c) {
            const std::uint32_t out = leaving ? GET_DATA_BYTE(leaving, columnOf[c]) : 0;
            const std::uint32_t in = GET_DATA_BYTE(entering, columnOf[c]);
            sums[c] += in - out;
            squares[c] += in * in - out * out;
        }
    };
    for (int y = -half; y <= half; ++y) {
        moveDown(nullptr, row(y));
    }
    l_uint32* out = pixGetData(binary.get());
    const int outWpl = pixGetWpl(binary.get());
    for (int y = 0; y < h; ++y) {
        const l_uint32* line = data + static_cast<std::ptrdiff_t>(y) * wpl;
        l_uint32* outLine = out + static_cast<std::ptrdiff_t>(y) * outWpl;
        std::uint32_t sum = 0, square = 0;
        for (int c = 0; c < window; ++c) {
            sum += sums[static_cast<std::size_t>(c)];
            square += squares[static_cast<std::size_t>(c)];
        }
        for (int x = 0; x < w; ++x) {
            const float mean = static_cast<float>(sum) * perPixel;
            const float variance = static_cast<float>(square) * perPixel - mean * mean;
            const float deviation = std::sqrt(std::max(variance, 0.0f));
            const int threshold =
                static_cast<int>(mean * (1.0f - kFactor * (1.0f - deviation / 128.0f)));
            if (static_cast<int>(GET_DATA_BYTE(line, x)) < threshold) {
                SET_DATA_BIT(outLine, x);
            }
            const auto leaving = static_cast<std::size_t>(x);
            const auto entering = static_cast<std::size_t>(x + window);
            if (entering < sums.size()) {
                sum += sums[entering] - sums[leaving];
                square += squares[entering] - squares[leaving];
            }
        }
        if (y + 1 < h) {
            moveDown(row(y - half), row(y + half + 1));
        }
    }
    return binary;
}

Thresholded Threshold(Pix* grey) {
    Thresholded t;
    t.grey = Reduced(grey, t.factor);
    if (t.grey) {
        t.binary = Binarized(t.grey.get());
    }
    return t;
}

int TypicalTextHeight(const Thresholded& t) {
    int factor = t.factor;
    PixPtr small(t.grey ? pixClone(t.grey.get()) : nullptr);
    PixPtr binary(t.binary ? pixClone(t.binary.get()) : nullptr);
    // Sauvola's window is about a sixtieth of the picture: strokes wider than it come out
    // hollow and large characters in pieces, so large text is measured again on a copy
    // reduced until its characters are small beside the window.
    for (;;) {
        if (!small || !binary) {
            return 0;
        }
        const int parts = MedianHeight(binary.get());
        if (parts == 0) {
            return 0;
        }
        // A Chinese character is often several components stacked (字, 言, 二): closed up
        // across gaps a third of a part's height, each counts at its whole height.
        const PixPtr joined(pixCloseBrick(nullptr, binary.get(), 1, std::max(3, parts / 3)));
        const int whole = joined ? MedianHeight(joined.get()) : parts;
        // Much higher than its parts, a "character" is a column of them: text turned a quarter.
        const int height = whole * 5 <= parts * 8 ? std::max(parts, whole) : parts;
        if (height <= kMeasuredEnough ||
            std::min(pixGetWidth(small.get()), pixGetHeight(small.get())) < 120) {
            return height * factor;
        }
        small.reset(pixScaleAreaMap(small.get(), 0.5f, 0.5f));
        binary = small ? Binarized(small.get()) : nullptr;
        factor *= 2;
    }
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

float SkewOf(const Thresholded& t) {
    if (!t.binary) {
        return 0;
    }
    l_float32 angle = 0, confidence = 0;
    // Cards and plates are photographed turned as far as pages are, and further.
    constexpr float kSweep = 10.0f;
    if (pixFindSkewSweepAndSearch(t.binary.get(), &angle, &confidence, 4, 2, kSweep, 1.0f, 0.01f) !=
            0 ||
        confidence < kMinSkewConfidence || std::abs(angle) < kMinSkew) {
        return 0;
    }
    return angle;
}

std::vector<Box> DarkGrounds(Pix* grey) {
    const int width = pixGetWidth(grey), height = pixGetHeight(grey);
    // At most this many pixels a side: a ground is many characters large.
    constexpr int kSide = 256;
    const int factor = std::max(1, (std::max(width, height) + kSide - 1) / kSide);
    const float s = 1.0f / static_cast<float>(factor);
    const PixPtr small(factor > 1 ? pixScaleAreaMap(grey, s, s) : pixClone(grey));
    // Darker than this is ground, not light: the red of a banner is about 80, black text
    // spread over a reduced pixel lighter.
    constexpr int kDark = 110;
    const PixPtr dark(small ? pixThresholdToBinary(small.get(), kDark) : nullptr);
    if (!dark) {
        return {};
    }
    PIXA* parts = nullptr;
    const BoxaPtr boxes(pixConnComp(dark.get(), &parts, 8));
    const std::unique_ptr<PIXA, PixaDeleter> owned(parts);
    std::vector<Box> grounds;
    if (!boxes || !owned) {
        return grounds;
    }
    for (int i = 0; i < boxaGetCount(boxes.get()); ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h);
        // Strokes of dark text are thin and leave their box mostly light; a ground is filled
        // but for its text. A frame (a page's dark desk) fills little of its box.
        if (w < 6 || h < 4 || w * h < 96) {
            continue;
        }
        const PixPtr part(pixaGetPix(owned.get(), i, L_CLONE));
        l_int32 count = 0;
        if (!part || pixCountPixels(part.get(), &count, nullptr) != 0 || count * 10 < w * h * 6) {
            continue;
        }
        // A ground that reaches the small copy's edge reaches the picture's: the rows and
        // columns that the reduction left out would stay a dark bar along it.
        const int left = x * factor, top = y * factor;
        const int right = x + w >= pixGetWidth(small.get()) ? width : (x + w) * factor;
        const int bottom = y + h >= pixGetHeight(small.get()) ? height : (y + h) * factor;
        grounds.push_back(
            Box{left, top, std::min(right, width) - left, std::min(bottom, height) - top});
    }
    return grounds;
}

void InvertIn(Pix* grey, const std::vector<Box>& boxes) {
    for (const Box& b : boxes) {
        pixRasterop(grey, b.left, b.top, b.width, b.height, PIX_NOT(PIX_DST), nullptr, 0, 0);
    }
}

std::vector<Box> TextRows(const Thresholded& t) {
    const BoxaPtr boxes(t.binary ? pixConnCompBB(t.binary.get(), 8) : nullptr);
    if (!boxes) {
        return {};
    }
    const int factor = t.factor;
    const int width = pixGetWidth(t.binary.get()), height = pixGetHeight(t.binary.get());
    struct Row {
        int count = 0;
        int left = std::numeric_limits<int>::max();
        int right = 0;
    };
    std::vector<Row> rows(static_cast<std::size_t>(height));
    for (int i = 0; i < boxaGetCount(boxes.get()); ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h);
        if (!CharacterShaped(w, h, width, height)) {
            continue;
        }
        for (int r = y; r < y + h && r < height; ++r) {
            Row& row = rows[static_cast<std::size_t>(r)];
            ++row.count;
            row.left = std::min(row.left, x);
            row.right = std::max(row.right, x + w);
        }
    }
    // A band is text when at least this many characters (or parts) stand in it.
    constexpr int kCharacters = 3;
    std::vector<Box> bands;
    int top = -1, most = 0, left = width, right = 0;
    for (int r = 0; r <= height; ++r) {
        const bool ink = r < height && rows[static_cast<std::size_t>(r)].count > 0;
        if (ink) {
            const Row& row = rows[static_cast<std::size_t>(r)];
            top = top < 0 ? r : top;
            most = std::max(most, row.count);
            left = std::min(left, row.left);
            right = std::max(right, row.right);
            continue;
        }
        if (top >= 0 && most >= kCharacters) {
            bands.push_back(
                Box{left * factor, top * factor, (right - left) * factor, (r - top) * factor});
        }
        top = -1;
        most = 0;
        left = width;
        right = 0;
    }
    return bands;
}

PixPtr Turned(Pix* pix, float degrees) {
    return PixPtr(pixRotate(pix, degrees * std::numbers::pi_v<float> / 180.0f, L_ROTATE_AREA_MAP,
                            L_BRING_IN_WHITE, 0, 0));
}

}  // namespace standin
