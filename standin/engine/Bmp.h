#pragma once
// BMP pictures in the variants that common tools write: Windows headers (version 3 to 5)
// and OS/2 headers (1.x and 2.x), 1 to 32 bits per pixel, palettes, RLE4 and RLE8, bit
// fields for 16 and 32 bits, rows bottom-up or top-down.

#include <string_view>
#include <variant>

#include "standin/engine/Picture.h"

namespace standin {

// A 32-bit image (with alpha when the picture has any). The sides are checked before
// anything is allocated: ImageSize outside kMinSide..kMaxSide, ImageFormat for anything
// that is not a BMP of a known variant or whose pixels are cut short.
std::variant<PixPtr, ErrorCode> DecodeBmp(std::string_view bytes);

}  // namespace standin
