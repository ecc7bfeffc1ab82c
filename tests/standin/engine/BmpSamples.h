#pragma once
// BMP pictures in each variant that common tools write, made byte by byte, and the ones a
// decoder must refuse: for the decoder's tests and for its fuzzer's seeds.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/api/Api.h"

namespace standin::bmpsamples {

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

// Every colour is exact in 5 and 6 bits as in 8.
inline const std::vector<Colour> kPalette = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
inline constexpr int kWidth = 37;  // odd: rows need padding, RLE4 ends on half a byte
inline constexpr int kHeight = 20;

// The palette index of a pixel: stripes for runs, with lone pixels sprinkled in for
// literal stretches.
int IndexAt(int x, int y, int bpp);

enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

struct Variant {
    const char* name;
    std::uint32_t headerSize;  // 12 OS/2 1.x, 40 Windows 3, 64 OS/2 2.x, 124 Windows 5
    int bpp;
    std::uint32_t compression;
    bool topDown;
    std::array<std::uint32_t, 4> masks;  // red, green, blue, alpha
};

// The picture of IndexAt in variant v; with other sides, the header alone.
std::string MakeBmp(const Variant& v, int width = kWidth, int height = kHeight);

// Every variant that must decode to IndexAt's picture.
const std::vector<Variant>& CommonVariants();

struct Refused {
    const char* name;
    std::string bytes;
    ErrorCode code;
};
// Pictures that must be refused, with the error of each.
std::vector<Refused> RefusedBmps();

}  // namespace standin::bmpsamples
