#pragma once
// Received picture bytes to an image that Tesseract takes.

#include <leptonica/allheaders.h>

#include <memory>
#include <string>
#include <variant>

#include "standin/api/Api.h"

namespace standin {

struct PixDeleter {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;
struct BoxaDeleter {
    void operator()(BOXA* boxa) const { boxaDestroy(&boxa); }
};
using BoxaPtr = std::unique_ptr<BOXA, BoxaDeleter>;

// JPEG, PNG or BMP bytes to a 1-, 8- or 32-bit image without colour map or transparency.
// The sides are checked from the header before anything is decoded, so a small file that
// claims a huge image costs nothing. ImageFormat for bytes that do not decode, ImageSize
// for a side outside kMinSide..kMaxSide.
std::variant<PixPtr, ErrorCode> DecodePicture(const std::string& bytes);

}  // namespace standin
