/*
 * Finds the QR codes and barcodes on a picture and returns their type names and contents.
 * ReadCodes converts the picture to 8-bit gray, copies it into a tightly packed buffer, and has
 * ZBar scan that buffer. Each symbol found is copied into a Code, with ServiceName translating its
 * type.
 */
#include "standin/engine/Codes.h"

#include <zbar.h>

#include <memory>

#include "standin/engine/Picture.h"

namespace standin {
namespace {

// zbar.h declares its C interface inside namespace zbar when compiled as C++.
using namespace zbar;

// The deleters tie ZBar's C objects to unique_ptr, so each return path of ReadCodes frees them.
struct ScannerDeleter {
    void operator()(zbar_image_scanner_t* s) const { zbar_image_scanner_destroy(s); }
};
struct ImageDeleter {
    void operator()(zbar_image_t* i) const { zbar_image_destroy(i); }
};

// The service names symbologies in capitals with underscores.
std::string ServiceName(zbar_symbol_type_t type) {
    switch (type) {
        case ZBAR_QRCODE:
            return "QR_CODE";
        case ZBAR_CODE128:
            return "CODE_128";
        case ZBAR_CODE39:
            return "CODE_39";
        case ZBAR_CODE93:
            return "CODE_93";
        case ZBAR_EAN13:
            return "EAN_13";
        case ZBAR_EAN8:
            return "EAN_8";
        case ZBAR_UPCA:
            return "UPC_A";
        case ZBAR_UPCE:
            return "UPC_E";
        case ZBAR_I25:
            return "ITF";
        case ZBAR_CODABAR:
            return "CODABAR";
        case ZBAR_PDF417:
            return "PDF_417";
        default:
            break;
    }
    // Types not listed above take ZBar's own name in capitals with "-" replaced: "DataBar-Exp"
    // would become "DATABAR_EXP".
    std::string name = zbar_get_symbol_name(type);
    for (char& c : name) {
        c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

}  // namespace

std::vector<Code> ReadCodes(Pix* pix) {
    // The conversion yields an image handle of its own, released on return; the caller keeps
    // ownership of pix.
    const PixPtr gray(pixConvertTo8(pix, 0));
    if (!gray) {
        return {};
    }
    const int width = pixGetWidth(gray.get());
    const int height = pixGetHeight(gray.get());
    // Leptonica keeps rows padded and bytes in big-endian words; ZBar wants plain rows.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(width) * height);
    const l_uint32* data = pixGetData(gray.get());
    const int wpl = pixGetWpl(gray.get());
    for (int y = 0; y < height; ++y) {
        // wpl counts 32-bit words, so a row 10 pixels wide occupies 3 words, or 12 bytes, of which
        // 10 are copied.
        const l_uint32* row = data + static_cast<std::ptrdiff_t>(y) * wpl;
        for (int x = 0; x < width; ++x) {
            bytes[static_cast<std::size_t>(y) * width + x] =
                static_cast<unsigned char>(GET_DATA_BYTE(row, x));
        }
    }

    const std::unique_ptr<zbar_image_scanner_t, ScannerDeleter> scanner(
        zbar_image_scanner_create());
    // ZBAR_NONE in place of a symbology applies the setting to all of them.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
    const std::unique_ptr<zbar_image_t, ImageDeleter> image(zbar_image_create());
    // Y800 is one gray byte per pixel without padding, the layout of the buffer filled above.
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    // No clean-up handler: bytes outlives the image.
    zbar_image_set_data(image.get(), bytes.data(), bytes.size(), nullptr);

    std::vector<Code> codes;
    // Zero means that nothing was found and a negative result that the scan failed; both give an
    // empty list.
    if (zbar_scan_image(scanner.get(), image.get()) <= 0) {
        return codes;
    }
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image.get()); s != nullptr;
         s = zbar_symbol_next(s)) {
        // The symbols belong to the image, so their data is copied before it is destroyed. The
        // explicit length keeps zero bytes inside a code.
        codes.push_back(Code{ServiceName(zbar_symbol_get_type(s)),
                             std::string(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s))});
    }
    return codes;
}

}  // namespace standin
