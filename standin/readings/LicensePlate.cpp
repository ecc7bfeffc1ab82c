/*
 * Finds licence plates by colour and by text, and measures those found by text. PlateRegions uses
 * pixels alone, grouping cells of one plate colour into areas of a plate's shape. FindPlates uses
 * the recognised glyphs alone and matches them against the pattern of a plate number. MeasurePlate
 * brings the two together: it needs a plate whose characters are already located, in the same
 * coordinates as the pixels, and reads colour and outline around them. Both pixel paths classify
 * through HueOf, so a changed threshold there moves the regions as well as the measured colours.
 */
#include "standin/readings/LicensePlate.h"

#include <algorithm>
#include <array>

namespace standin {
namespace {

constexpr std::string_view kProvinces =
    "京津沪渝冀豫云辽黑湘皖鲁新苏浙赣鄂桂甘晋蒙陕吉闽贵粤青藏川宁琼";

bool IsProvince(const std::string& s) {
    // Each province character takes three bytes in UTF-8, so a true match starts at a multiple of
    // 3; the remainder test refuses bytes that straddle two characters.
    return s.size() == 3 && kProvinces.find(s) != std::string_view::npos &&
           kProvinces.find(s) % 3 == 0;
}

bool IsSeparator(const std::string& s) {
    return s == "·" || s == "•" || s == "." || s == "-" || s == "・" || s == "。" || s == " " ||
           s == "∙" || s == "‧";
}

// A plate letter or digit in upper case; plates have no I or O, so those are 1 and 0.
char PlateChar(const std::string& s, bool letterOnly) {
    if (s.size() != 1) {
        return 0;
    }
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    if (letterOnly) {
        return c >= 'A' && c <= 'Z' ? c : 0;
    }
    c = c == 'O' ? '0' : c == 'I' ? '1' : c;
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : 0;
}

// The first five values index kHueNames, and MeasurePlate casts between the two, so both keep the
// same order. Other has no name and must stay last.
enum class Hue : std::uint8_t { Blue, Yellow, Green, White, Black, Other };
constexpr std::array<const char*, 5> kHueNames = {"blue", "yellow", "green", "white", "black"};

// Reads three bytes in the order red, green, blue. Dark and grey pixels are sorted out first,
// which also leaves a chroma of at least 8, so the divisions below never meet zero.
Hue HueOf(const std::uint8_t* p) {
    const int r = p[0], g = p[1], b = p[2];
    const int max = std::max({r, g, b});
    const int min = std::min({r, g, b});
    if (max < 70) {
        return Hue::Black;
    }
    const int chroma = max - min;
    if (chroma < max / 8) {
        return max > 170 ? Hue::White : Hue::Other;
    }
    // The usual hue circle in whole degrees. For (30, 80, 200) blue is the maximum and chroma is
    // 170, giving 240 - 17 = 223, which counts as Blue.
    int hue = 0;  // degrees
    if (max == r) {
        hue = (60 * (g - b) / (max - min) + 360) % 360;
    } else if (max == g) {
        hue = 120 + 60 * (b - r) / (max - min);
    } else {
        hue = 240 + 60 * (r - g) / (max - min);
    }
    // A new-energy plate's light green is paler than the other plates' colours.
    if (chroma < max / 4) {
        return hue >= 75 && hue < 170 ? Hue::Green : max > 170 ? Hue::White : Hue::Other;
    }
    if (hue >= 35 && hue < 75) {
        return Hue::Yellow;
    }
    if (hue >= 75 && hue < 170) {
        return Hue::Green;
    }
    if (hue >= 180 && hue < 260) {
        return Hue::Blue;
    }
    return Hue::Other;
}

struct Counter {
    const Pixels& px;
    // How many pixels of the rectangle have hue, and how many there are.
    std::pair<int, int> Count(int left, int top, int right, int bottom, Hue hue) const {
        // Clamping to the picture lets callers pass rectangles that stick out of it; one wholly
        // outside gives 0 of 0.
        left = std::max(left, 0);
        top = std::max(top, 0);
        right = std::min(right, px.width);
        bottom = std::min(bottom, px.height);
        int n = 0, all = 0;
        for (int y = top; y < bottom; ++y) {
            for (int x = left; x < right; ++x) {
                n += HueOf(&px.rgb[(static_cast<std::size_t>(y) * px.width + x) * 3]) == hue;
                ++all;
            }
        }
        return {n, all};
    }
    bool Mostly(int left, int top, int right, int bottom, Hue hue) const {
        const auto [n, all] = Count(left, top, right, bottom, hue);
        // A strict majority is needed, and an empty rectangle never has one.
        return all > 0 && 2 * n > all;
    }
};

}  // namespace

std::vector<Box> PlateRegions(const Pixels& pixels) {
    // Cells of kStep × kStep pixels, each of the hue of its centre.
    constexpr int kStep = 4;
    const int cols = pixels.width / kStep;
    const int rows = pixels.height / kStep;
    // A picture narrower or lower than one cell gives no cells, so the loops below do not run and
    // nothing is divided by a cols of zero.
    std::vector<Hue> cells(static_cast<std::size_t>(cols) * rows);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y * kStep + kStep / 2) * pixels.width +
                                    x * kStep + kStep / 2) *
                                   3;
            cells[static_cast<std::size_t>(y) * cols + x] = HueOf(&pixels.rgb[at]);
        }
    }
    std::vector<bool> seen(cells.size(), false);
    std::vector<std::pair<int, Box>> found;  // area, region
    for (std::size_t start = 0; start < cells.size(); ++start) {
        const Hue hue = cells[start];
        if (seen[start] || (hue != Hue::Blue && hue != Hue::Yellow && hue != Hue::Green)) {
            continue;
        }
        int left = cols, top = rows, right = -1, bottom = -1, area = 0;
        // Gathers the cells of one hue that touch by a side, tracking their bounds in cells. An
        // explicit stack avoids deep recursion on large areas, and marking a cell as seen when it
        // is pushed keeps it from being counted twice.
        std::vector<std::size_t> stack = {start};
        seen[start] = true;
        while (!stack.empty()) {
            const std::size_t c = stack.back();
            stack.pop_back();
            const int x = static_cast<int>(c % cols), y = static_cast<int>(c / cols);
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
            ++area;
            const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            for (int k = 0; k < 4; ++k) {
                const int nx = x + dx[k], ny = y + dy[k];
                if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) {
                    continue;
                }
                const std::size_t n = static_cast<std::size_t>(ny) * cols + nx;
                if (!seen[n] && cells[n] == hue) {
                    seen[n] = true;
                    stack.push_back(n);
                }
            }
        }
        const int w = right - left + 1, h = bottom - top + 1;
        // A plate is about three times as wide as high and mostly its colour (the letters
        // and a pale gradient take the rest).
        if (w * kStep < 60 || w < 2 * h || w > 6 * h || area * 10 < w * h * 3) {
            continue;
        }
        // Inside the frame. A green plate pales towards its top: what is missing of a
        // plate's height (a third of its width) is taken back above.
        const int insetX = w * kStep / 30 + kStep;
        const int insetY = h * kStep / 12 + kStep;
        const int lacking = 10 * h < 3 * w ? (w * 3 / 10 - h) * kStep : 0;
        const int y0 = std::max(0, top * kStep + insetY - lacking);
        const int y1 = std::min(pixels.height, (bottom + 1) * kStep - insetY);
        found.emplace_back(area, Box{left * kStep + insetX, y0, w * kStep - 2 * insetX, y1 - y0});
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Box> regions;
    for (const auto& [area, box] : found) {
        regions.push_back(box);
    }
    return regions;
}

std::vector<Plate> FindPlates(const std::vector<Line>& lines) {
    std::vector<Plate> plates;
    for (const Line& line : lines) {
        // Indices of the glyphs that are not separators. Matching runs over this list, so
        // "京A·12345" reads as seven characters in a row while each one can still be traced to its
        // glyph.
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
            if (!IsSeparator(line.glyphs[i].text)) {
                kept.push_back(i);
            }
        }
        for (std::size_t s = 0; s + 7 <= kept.size(); ++s) {
            if (!IsProvince(line.glyphs[kept[s]].text) ||
                PlateChar(line.glyphs[kept[s + 1]].text, true) == 0) {
                continue;
            }
            Plate plate;
            plate.number = line.glyphs[kept[s]].text;
            plate.number += PlateChar(line.glyphs[kept[s + 1]].text, true);
            std::size_t n = s + 2;
            // Takes up to six characters after the letter, the longer form when a sixth fits.
            // Fewer than five drops the candidate, and the search goes on from the next glyph.
            for (; n < kept.size() && n < s + 8; ++n) {
                const char c = PlateChar(line.glyphs[kept[n]].text, false);
                if (c == 0) {
                    break;
                }
                plate.number += c;
            }
            if (n - s < 7) {
                continue;
            }
            // The glyphs keep their text as recognised, so an O read for a zero stays O in chars
            // while number has 0.
            std::vector<Line> chars;
            for (std::size_t k = s; k < n; ++k) {
                chars.push_back(Slice(line, kept[k], kept[k] + 1));
            }
            plate.chars = Joined(chars);
            plate.outline = plate.chars.box;
            plates.push_back(std::move(plate));
            // Together with the loop's own step this resumes right after the plate, so plates on
            // one line do not share characters.
            s = n - 1;
        }
    }
    return plates;
}

bool HoldsPlate(const std::vector<Glyph>& glyphs) {
    Line line;
    // Filling in the glyphs alone is enough, because FindPlates reads neither the words nor the
    // box of the line it is given.
    line.glyphs = glyphs;
    return !FindPlates({line}).empty();
}

void MeasurePlate(const Pixels& pixels, Plate& plate) {
    const Box& b = plate.chars.box;
    if (pixels.width == 0 || b.width <= 0 || b.height <= 0) {
        return;
    }
    const Counter counter{pixels};
    const int left = b.left, top = b.top, right = b.left + b.width, bottom = b.top + b.height;
    // Pixels of hue Other are not counted, so they cannot win. On a tie max_element returns the
    // first, the hue that comes earlier in the enum.
    std::array<int, 5> counts{};
    for (std::size_t h = 0; h < counts.size(); ++h) {
        counts[h] = counter.Count(left, top, right, bottom, static_cast<Hue>(h)).first;
    }
    const auto best =
        static_cast<std::size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    const Hue hue = static_cast<Hue>(best);
    plate.color = kHueNames[best];

    // Grow the box while the row or column beyond it is mostly background, as far as a
    // plate's margins go (less than a character's height).
    int l = left, t = top, r = right, btm = bottom;
    const int reach = b.height;
    // Each step tests one strip a pixel wide against the box as grown so far. The sides grow
    // first, so the rows tested above and below already span the widened box. No side moves
    // further than the characters' height, nor past the picture's edge.
    while (l > std::max(0, left - reach) && counter.Mostly(l - 1, t, l, btm, hue)) {
        --l;
    }
    while (r < std::min(pixels.width, right + reach) && counter.Mostly(r, t, r + 1, btm, hue)) {
        ++r;
    }
    while (t > std::max(0, top - reach) && counter.Mostly(l, t - 1, r, t, hue)) {
        --t;
    }
    while (btm < std::min(pixels.height, bottom + reach) &&
           counter.Mostly(l, btm, r, btm + 1, hue)) {
        ++btm;
    }
    plate.outline = Box{l, t, r - l, btm - t};
}

}  // namespace standin
