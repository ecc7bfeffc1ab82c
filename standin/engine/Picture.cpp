/*
 * Bytes starting with "BM" go to DecodeBmp, the rest to DecodeWithLeptonica, and both results pass
 * through one chain that removes the colour map, then the alpha, then unsupported depths. Each
 * step replaces pix; one that fails leaves it null, which the later steps test for and the end
 * reports as ImageFormat.
 */
#include "standin/engine/Picture.h"

#include "standin/engine/Bmp.h"

namespace standin {
namespace {

bool SideOk(l_int32 side) {
    return side >= kMinSide && side <= kMaxSide;
}

// JPEG and PNG through Leptonica.
std::variant<PixPtr, ErrorCode> DecodeWithLeptonica(const std::string& bytes) {
    const auto* data = reinterpret_cast<const l_uint8*>(bytes.data());
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    // Leptonica reads more formats than these two, so the format found in the header is checked as
    // well.
    if (pixReadHeaderMem(data, bytes.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 ||
        (format != IFF_JFIF_JPEG && format != IFF_PNG)) {
        return ErrorCode::ImageFormat;
    }
    if (!SideOk(w) || !SideOk(h)) {
        return ErrorCode::ImageSize;
    }
    PixPtr pix(pixReadMem(data, bytes.size()));
    if (!pix) {
        return ErrorCode::ImageFormat;
    }
    return pix;
}

}  // namespace

std::variant<PixPtr, ErrorCode> DecodePicture(const std::string& bytes) {
    // Leptonica's BMP reader knows neither RLE nor OS/2 headers nor bit fields.
    auto decoded = bytes.starts_with("BM") ? DecodeBmp(bytes) : DecodeWithLeptonica(bytes);
    if (const auto* code = std::get_if<ErrorCode>(&decoded)) {
        return *code;
    }
    PixPtr pix = std::move(std::get<PixPtr>(decoded));
    // For a BMP this is the first check of the sides made here; DecodeWithLeptonica has already
    // made it on the header.
    if (!SideOk(pixGetWidth(pix.get())) || !SideOk(pixGetHeight(pix.get()))) {
        return ErrorCode::ImageSize;
    }

    // Must come before the depth test: an 8-bit palette picture would pass that with colour
    // indices standing for greys.
    if (pixGetColormap(pix.get()) != nullptr) {
        pix.reset(pixRemoveColormap(pix.get(), REMOVE_CMAP_BASED_ON_SRC));
    }
    if (pix && pixGetDepth(pix.get()) == 32 && pixGetSpp(pix.get()) == 4) {
        // Transparent pixels are usually black underneath: put the picture on white.
        pix.reset(pixAlphaBlendUniform(pix.get(), 0xffffff00));
    }
    if (pix) {
        const l_int32 depth = pixGetDepth(pix.get());
        // A grey picture of 2 or 4 bits, for example, becomes 8-bit here.
        if (depth != 1 && depth != 8 && depth != 32) {
            pix.reset(pixConvertTo8(pix.get(), 0));
        }
    }
    if (!pix) {
        return ErrorCode::ImageFormat;
    }
    return pix;
}

}  // namespace standin
