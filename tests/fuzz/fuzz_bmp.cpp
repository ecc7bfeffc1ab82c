// The stand-in's own BMP decoder on whatever bytes a client sends: palettes, RLE4 and RLE8
// runs, OS/2 headers, bit fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "standin/engine/Bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto decoded = standin::DecodeBmp(bytes);
    if (const auto* pix = std::get_if<standin::PixPtr>(&decoded)) {
        // A decoded picture has sides in range and 32 bits a pixel.
        const int width = pixGetWidth(pix->get());
        const int height = pixGetHeight(pix->get());
        if (width < standin::kMinSide || width > standin::kMaxSide || height < standin::kMinSide ||
            height > standin::kMaxSide || pixGetDepth(pix->get()) != 32) {
            std::abort();
        }
    }
    return 0;
}
