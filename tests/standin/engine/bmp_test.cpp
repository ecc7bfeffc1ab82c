// BMP pictures in each variant that common tools write, made byte by byte here, decoded
// pixel for pixel; and the ones that must be refused.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/engine/Picture.h"

namespace standin {
namespace {

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

// Every colour is exact in 5 and 6 bits as in 8.
const std::vector<Colour> kPalette = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 255}};
constexpr int kWidth = 37;  // odd: rows need padding, RLE4 ends on half a byte
constexpr int kHeight = 20;

// Stripes for runs, with lone pixels sprinkled in for literal stretches.
int IndexAt(int x, int y, int bpp) {
    // Stripes are five pixels wide and shift every three rows. At (0, 0) the stripe gives 0, and
    // since 0 % 11 is 0 the pixel moves on to 1; (1, 0) gives 7 % 11 and stays 0. Each row has
    // such a pixel every 11 columns.
    int index = (x / 5 + y / 3) % 4;
    if ((x * 7 + y * 3) % 11 == 0) {
        index = (index + 1) % 4;
    }
    // One bit can name just the first two palette entries, so the four indexes fold to their
    // parity.
    return bpp == 1 ? index % 2 : index;
}

// These values go into the header's compression field as they are. With the 64-byte OS/2 header, 3
// means Huffman coding instead, which the refusal test uses.
enum : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

// At 16 and 32 bits the masks also lay out the pixels when compression is kRgb. A 40-byte header
// then doesn't carry them, so they must equal the layout a reader assumes for that depth.
struct Variant {
    const char* name;
    std::uint32_t headerSize;  // 12 OS/2 1.x, 40 Windows 3, 64 OS/2 2.x, 124 Windows 5
    int bpp;
    std::uint32_t compression;
    bool topDown;
    std::array<std::uint32_t, 4> masks;  // red, green, blue, alpha
};

// BMP numbers are little-endian, so the low byte goes first.
void Put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Scales each 8-bit channel to the width of its mask, rounding to nearest. With the red mask
// 0xF800 the shift is 11 and the maximum 31, so 255 becomes 31 and lands as 0xF800.
std::uint32_t Pack(const Colour& c, const std::array<std::uint32_t, 4>& masks) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t mask = masks[static_cast<std::size_t>(i)];
        // A zero mask means the channel is absent, and __builtin_ctz is undefined for 0.
        if (mask == 0) {
            continue;
        }
        const int shift = __builtin_ctz(mask);
        const std::uint32_t max = mask >> shift;
        // The palette has no alpha, so a fourth mask gets full opacity.
        const std::uint32_t channel = i < 3 ? c[static_cast<std::size_t>(i)] : 255;
        v |= ((channel * max + 127) / 255) << shift;
    }
    return v;
}

std::string UncompressedRow(const Variant& v, int y) {
    std::string row;
    if (v.bpp <= 8) {
        int bits = 0;
        unsigned byte = 0;
        for (int x = 0; x < kWidth; ++x) {
            // The leftmost pixel ends up in the highest bits. Depths of 1, 4 and 8 divide a byte
            // evenly, so bits reaches exactly 8.
            byte = byte << v.bpp | static_cast<unsigned>(IndexAt(x, y, v.bpp));
            bits += v.bpp;
            if (bits == 8) {
                row += static_cast<char>(byte);
                bits = 0;
                byte = 0;
            }
        }
        // The last pixels move up to the high end of their byte: at 1 bit, 37 pixels leave 5 over,
        // shifted by 3.
        if (bits > 0) {
            row += static_cast<char>(byte << (8 - bits));
        }
    } else {
        for (int x = 0; x < kWidth; ++x) {
            const Colour& c = kPalette[static_cast<std::size_t>(IndexAt(x, y, v.bpp))];
            if (v.bpp == 24) {
                // The file stores blue first, the palette here red first.
                row += {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0])};
            } else if (v.bpp == 16) {
                Put16(row, Pack(c, v.masks));
            } else {
                Put32(row, Pack(c, v.masks));
            }
        }
    }
    // Rows fill whole groups of four bytes: 37 pixels at 24 bits take 111 bytes and grow to 112.
    row.resize((row.size() + 3) / 4 * 4, '\0');
    return row;
}

// Runs of two or more as runs, stretches of three or more lone pixels as literals.
std::string RleRow(const Variant& v, int y) {
    const bool four = v.compression == kRle4;
    std::vector<int> px;
    for (int x = 0; x < kWidth; ++x) {
        px.push_back(IndexAt(x, y, v.bpp));
    }
    std::string out;
    // A run is a count and a value byte. In RLE4 that byte holds two alternating pixels, so the
    // index goes into both halves: 2 becomes 0x22. A row of 37 keeps the count within a byte.
    const auto run = [&](int count, int index) {
        out += static_cast<char>(count);
        out += static_cast<char>(four ? index << 4 | index : index);
    };
    std::size_t i = 0;
    while (i < px.size()) {
        std::size_t same = 1;
        while (i + same < px.size() && px[i + same] == px[i]) {
            ++same;
        }
        if (same >= 2) {
            run(static_cast<int>(same), px[i]);
            i += same;
            continue;
        }
        std::size_t lone = 1;
        // The stretch stops before a pixel that equals its successor, as a run starts there; the
        // row's last pixel still belongs to it. In row 0, pixels 10 to 14 are 2 3 2 2 2, so it is
        // two long.
        while (i + lone < px.size() &&
               (i + lone + 1 >= px.size() || px[i + lone] != px[i + lone + 1])) {
            ++lone;
        }
        // After a zero byte, counts 0, 1 and 2 would be read as end of line, end of bitmap and a
        // position jump, so short stretches are written as runs of one.
        if (lone < 3) {
            for (std::size_t k = 0; k < lone; ++k) {
                run(1, px[i + k]);
            }
        } else {
            out += '\0';
            out += static_cast<char>(lone);
            std::string data;
            for (std::size_t k = 0; k < lone; ++k) {
                if (!four) {
                    data += static_cast<char>(px[i + k]);
                } else if (k % 2 == 0) {
                    data += static_cast<char>(px[i + k] << 4);
                } else {
                    data.back() = static_cast<char>(data.back() | px[i + k]);
                }
            }
            // Literal data must take an even number of bytes, not counting its two leading ones.
            data.resize(data.size() + data.size() % 2, '\0');
            out += data;
        }
        i += lone;
    }
    return out;
}

// Info header and palette are built first, because the 14-byte file header in front needs their
// size.
std::string MakeBmp(const Variant& v, int width = kWidth, int height = kHeight) {
    std::string header;
    // This header has 16-bit sides and no compression field, and topDown is not looked at.
    if (v.headerSize == 12) {
        Put32(header, 12);
        Put16(header, static_cast<std::uint32_t>(width));
        Put16(header, static_cast<std::uint32_t>(height));
        Put16(header, 1);
        Put16(header, static_cast<std::uint32_t>(v.bpp));
    } else {
        Put32(header, v.headerSize);
        Put32(header, static_cast<std::uint32_t>(width));
        // A negative height marks rows stored from the top: -20 goes out as 0xFFFFFFEC.
        Put32(header, static_cast<std::uint32_t>(v.topDown ? -height : height));
        Put16(header, 1);
        Put16(header, static_cast<std::uint32_t>(v.bpp));
        Put32(header, v.compression);
        // Zero colours used stands for the full palette of the depth, which is what gets written
        // below.
        header += std::string(20, '\0');  // image size, resolution, colours used, important
        // From 56 bytes on, the masks lie inside the header. A 40-byte header has three of them
        // after it, and the resize below allows 12 bytes more so as not to cut them off.
        if (v.headerSize >= 56) {
            for (const std::uint32_t m : v.masks) {
                Put32(header, m);
            }
        } else if (v.compression == kBitFields) {
            for (int i = 0; i < 3; ++i) {
                Put32(header, v.masks[static_cast<std::size_t>(i)]);
            }
        }
        header.resize(v.headerSize + (v.headerSize == 40 && v.compression == kBitFields ? 12 : 0),
                      '\0');
    }
    if (v.bpp <= 8) {
        // All 2^bpp entries are written, repeating the four colours; at 1 bit that leaves black
        // and white.
        for (std::size_t i = 0; i < (std::size_t{1} << v.bpp); ++i) {
            const Colour c = kPalette[i % kPalette.size()];
            header += {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0])};
            if (v.headerSize != 12) {
                header += '\0';
            }
        }
    }
    std::string pixels;
    // Any other size gets no rows, so a test of huge sides stays small.
    for (int row = 0; row < height && (width == kWidth && height == kHeight); ++row) {
        // Without topDown the first row stored is the bottom one, y = 19.
        const int y = v.topDown ? row : height - 1 - row;
        if (v.compression == kRle4 || v.compression == kRle8) {
            pixels += RleRow(v, y);
            // 00 00 ends a line and 00 01 the bitmap. The explicit lengths keep the zero bytes.
            pixels += std::string("\0\0", 2);
        } else {
            pixels += UncompressedRow(v, y);
        }
    }
    if (v.compression == kRle4 || v.compression == kRle8) {
        pixels += std::string("\0\1", 2);
    }
    std::string file = "BM";
    // Total size and pixel offset: the plain 24-bit picture has 20 rows of 112 bytes after 54
    // bytes of headers, so 2294 and 54.
    Put32(file, static_cast<std::uint32_t>(14 + header.size() + pixels.size()));
    Put32(file, 0);
    Put32(file, static_cast<std::uint32_t>(14 + header.size()));
    return file + header + pixels;
}

TEST(StandinBmp, ReadsEveryCommonVariantPixelForPixel) {
    const std::array<std::uint32_t, 4> none{};
    const std::vector<Variant> variants = {
        {"8-bit palette", 40, 8, kRgb, false, none},
        {"8-bit palette, top-down", 40, 8, kRgb, true, none},
        {"4-bit palette", 40, 4, kRgb, false, none},
        {"1-bit palette", 40, 1, kRgb, false, none},
        {"RLE8", 40, 8, kRle8, false, none},
        {"RLE4", 40, 4, kRle4, false, none},
        {"OS/2 1.x header, palette of three-byte entries", 12, 8, kRgb, false, none},
        {"OS/2 2.x header, 24-bit", 64, 24, kRgb, false, none},
        {"24-bit", 40, 24, kRgb, false, none},
        {"16-bit 5-5-5", 40, 16, kRgb, false, {0x7C00, 0x03E0, 0x001F, 0}},
        {"16-bit bit fields 5-6-5", 40, 16, kBitFields, false, {0xF800, 0x07E0, 0x001F, 0}},
        {"32-bit", 40, 32, kRgb, false, {0xFF0000, 0xFF00, 0xFF, 0}},
        {"32-bit bit fields with alpha, version 5 header, top-down",
         124,
         32,
         kBitFields,
         true,
         {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        auto decoded = DecodePicture(MakeBmp(v));
        // The message is evaluated only on failure, when the variant does hold an ErrorCode.
        ASSERT_TRUE(std::holds_alternative<PixPtr>(decoded))
            << "error " << static_cast<int>(std::get<ErrorCode>(decoded));
        // decoded still owns the picture, so it must outlive this pointer.
        Pix* pix = std::get<PixPtr>(decoded).get();
        ASSERT_EQ(pixGetWidth(pix), kWidth);
        ASSERT_EQ(pixGetHeight(pix), kHeight);
        ASSERT_EQ(pixGetDepth(pix), 32);
        // Counting gives one failure per variant instead of up to 740.
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                l_int32 r = 0, g = 0, b = 0;
                pixGetRGBPixel(pix, x, y, &r, &g, &b);
                const Colour& want = kPalette[static_cast<std::size_t>(IndexAt(x, y, v.bpp))];
                if (r != want[0] || g != want[1] || b != want[2]) {
                    ++wrong;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(StandinBmp, RefusesWhatItCannotReadAndSidesOutOfRange) {
    const std::array<std::uint32_t, 4> none{};
    const std::string plain = MakeBmp({"24-bit", 40, 24, kRgb, false, none});
    struct Case {
        const char* name;
        std::string bytes;
        ErrorCode code;
    };
    // The picture of 30 bytes ends inside its info header, which runs to byte 54. The last two
    // rows send no pixels yet must give ImageSize, so the sides have to be judged before missing
    // data is.
    const std::vector<Case> cases = {
        {"pixel data cut short", plain.substr(0, plain.size() - 5), ErrorCode::ImageFormat},
        {"OS/2 Huffman compression", MakeBmp({"", 64, 24, 3, false, none}), ErrorCode::ImageFormat},
        {"RLE8 at 24 bits", MakeBmp({"", 40, 24, kRle8, false, none}), ErrorCode::ImageFormat},
        {"unknown header size", MakeBmp({"", 200, 24, kRgb, false, none}), ErrorCode::ImageFormat},
        {"header only", plain.substr(0, 30), ErrorCode::ImageFormat},
        {"4097 pixels wide, no pixels sent", MakeBmp({"", 40, 24, kRgb, false, none}, 4097, 20),
         ErrorCode::ImageSize},
        {"14 pixels high, no pixels sent", MakeBmp({"", 40, 24, kRgb, false, none}, 40, 14),
         ErrorCode::ImageSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = DecodePicture(c.bytes);
        // std::get would throw if a picture had been decoded, so the kind is settled first.
        ASSERT_TRUE(std::holds_alternative<ErrorCode>(decoded));
        EXPECT_EQ(std::get<ErrorCode>(decoded), c.code);
    }
}

}  // namespace
}  // namespace standin
