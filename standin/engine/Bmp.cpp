/*
 * Decodes a BMP file held in memory into a 32-bit Leptonica image. DecodeBmp has ReadHeader fill a
 * Header with the sides, depth, channel masks, palette and pixel offset, checks the sides, and
 * only then allocates the image. ReadRle or ReadUncompressed then walks the pixel data and writes
 * through Canvas, which turns the file's row order into the image's. The Bytes accessors do not
 * check bounds, so each reader first asks Has for the range it is about to read.
 */
#include "standin/engine/Bmp.h"

#include <array>
#include <bit>
#include <cstdint>

namespace standin {
namespace {

// These are the numbers stored in the header's compression field, which ReadHeader compares
// directly, so they must not be renumbered.
enum Compression : std::uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kAlphaBitFields = 6,
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Little-endian access to the file. U8, U16 and U32 require that the caller has already checked
// the range with Has.
class Bytes {
public:
    explicit Bytes(std::string_view b) : b_(b) {}
    bool Has(std::size_t offset, std::size_t count) const {
        // Written as a subtraction because offset + count could wrap around with sizes taken from
        // the file.
        return offset <= b_.size() && count <= b_.size() - offset;
    }
    std::uint8_t U8(std::size_t at) const { return static_cast<std::uint8_t>(b_[at]); }
    std::uint16_t U16(std::size_t at) const {
        return static_cast<std::uint16_t>(U8(at) | U8(at + 1) << 8);
    }
    std::uint32_t U32(std::size_t at) const {
        // The upper half is widened to unsigned before the shift, since shifting it as an int
        // could reach the sign bit.
        return U16(at) | static_cast<std::uint32_t>(U16(at + 2)) << 16;
    }
    std::size_t Size() const { return b_.size(); }

private:
    std::string_view b_;
};

// One channel of a bit-field pixel, scaled to 0..255.
class Channel {
public:
    // The shift is the number of zero bits below the mask, and the maximum is the mask moved down
    // by it: 0x03E0 gives shift 5 and maximum 31. An empty mask stands for an absent channel.
    explicit Channel(std::uint32_t mask = 0)
        : mask_(mask),
          shift_(mask == 0 ? 0 : std::countr_zero(mask)),
          max_(mask == 0 ? 0 : (mask >> shift_)) {}
    bool Present() const { return mask_ != 0; }
    std::uint8_t Of(std::uint32_t pixel) const {
        // An absent channel reads as 0, which also keeps the division below from dividing by zero.
        if (max_ == 0) {
            return 0;
        }
        const std::uint64_t v = (pixel & mask_) >> shift_;
        // Half the maximum is added to round to the nearest value: 16 of 31 gives (4080 + 15) / 31
        // = 132. The 64-bit type leaves room for the product with wide masks.
        return static_cast<std::uint8_t>((v * 255 + max_ / 2) / max_);
    }

private:
    std::uint32_t mask_;
    int shift_;
    std::uint64_t max_;
};

struct Header {
    // 64 bits wide, so that negating the lowest 32-bit height in ReadHeader cannot overflow.
    std::int64_t width = 0, height = 0;
    bool topDown = false;
    int bpp = 0;
    std::uint32_t compression = kRgb;
    std::array<Channel, 4> masks;  // red, green, blue, alpha
    std::vector<Rgba> palette;
    std::size_t pixels = 0;  // offset of the pixel data
};

bool SideOk(std::int64_t side) {
    return side >= kMinSide && side <= kMaxSide;
}

// The header and palette; false for a variant this reader does not know.
bool ReadHeader(const Bytes& b, Header& h) {
    // 18 bytes cover the 14-byte file header and the size field of the header that follows it.
    if (!b.Has(0, 18) || b.U8(0) != 'B' || b.U8(1) != 'M') {
        return false;
    }
    h.pixels = b.U32(10);
    const std::uint32_t size = b.U32(14);
    // With the whole declared header known to be present, the fields below are read after a test
    // of size alone: the colour count at 46 ends at byte 50, which is 14 + 36.
    if (!b.Has(14, size)) {
        return false;
    }
    std::size_t paletteEntry = 4;
    std::uint32_t colours = 0;
    if (size == 12) {
        // OS/2 1.x: 16-bit unsigned sides, palette entries of three bytes.
        h.width = b.U16(18);
        h.height = b.U16(20);
        h.bpp = b.U16(24);
        paletteEntry = 3;
    } else if (size >= 16 && size <= 124) {
        // The sides are signed here: a negative height marks rows stored top-down, and a negative
        // width is refused by DecodeBmp.
        h.width = static_cast<std::int32_t>(b.U32(18));
        h.height = static_cast<std::int32_t>(b.U32(22));
        h.bpp = b.U16(28);
        h.compression = size >= 20 ? b.U32(30) : kRgb;
        colours = size >= 36 ? b.U32(46) : 0;
        // OS/2 2.x reuses 3 and 4 for Huffman and RLE24, which nobody writes any more.
        if (size == 64 && (h.compression == 3 || h.compression == 4)) {
            return false;
        }
    } else {
        return false;
    }
    if (h.height < 0) {
        h.topDown = true;
        h.height = -h.height;
    }

    std::size_t paletteAt = 14 + size;
    if (h.compression == kBitFields || h.compression == kAlphaBitFields) {
        const std::size_t count = h.compression == kAlphaBitFields ? 4 : 3;
        // Version 3 headers keep the masks after the header; later ones inside it.
        const std::size_t at = 14 + 40;
        // With a 40-byte header the masks lie between header and palette, so the palette starts 12
        // or 16 bytes later.
        if (size == 40) {
            paletteAt += 4 * count;
        }
        if (!b.Has(at, 4 * count) || (size > 40 && size < 40 + 4 * count)) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            h.masks[i] = Channel(b.U32(at + 4 * i));
        }
        // A header this long has room for an alpha mask, which is read even when the compression
        // names only three masks.
        if (size >= 56) {
            h.masks[3] = Channel(b.U32(at + 12));
        }
    } else if (h.bpp == 16) {
        // Without explicit masks, 16-bit pixels hold five bits per colour and the top bit is
        // ignored. The empty fourth channel makes them opaque.
        h.masks = {Channel(0x7C00), Channel(0x03E0), Channel(0x001F), Channel()};
    } else if (h.bpp == 32) {
        h.masks = {Channel(0xFF0000), Channel(0xFF00), Channel(0xFF), Channel()};
    }

    // Each compression is accepted only with the depths that the pixel readers handle, which also
    // means bpp is never 0 below.
    switch (h.compression) {
        case kRgb:
            if (h.bpp != 1 && h.bpp != 2 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 &&
                h.bpp != 24 && h.bpp != 32) {
                return false;
            }
            break;
        case kRle8:
            if (h.bpp != 8) {
                return false;
            }
            break;
        case kRle4:
            if (h.bpp != 4) {
                return false;
            }
            break;
        case kBitFields:
        case kAlphaBitFields:
            if (h.bpp != 16 && h.bpp != 32) {
                return false;
            }
            break;
        default:
            return false;
    }

    if (h.bpp <= 8) {
        const std::size_t most = std::size_t{1} << h.bpp;
        std::size_t count = colours == 0 ? most : std::min<std::size_t>(colours, most);
        // Some writers leave the palette short; the pixel data starts where it says.
        if (h.pixels > paletteAt) {
            // The palette cannot run into the pixel data: with entries of 4 bytes from 54 and
            // pixels at 118, at most 16 entries are read.
            count = std::min(count, (h.pixels - paletteAt) / paletteEntry);
        }
        // Only the three colour bytes, stored blue, green, red, have to be present; a fourth byte
        // is skipped unread.
        for (std::size_t i = 0; i < count && b.Has(paletteAt + i * paletteEntry, 3); ++i) {
            const std::size_t at = paletteAt + i * paletteEntry;
            h.palette.push_back(Rgba{b.U8(at + 2), b.U8(at + 1), b.U8(at), 255});
        }
        // At least one colour is required, so entry 0 exists when DecodeBmp uses it as the RLE
        // background.
        if (h.palette.empty()) {
            return false;
        }
    }
    return true;
}

class Canvas {
public:
    Canvas(Pix* pix, const Header& h)
        : data_(pixGetData(pix)),
          wpl_(pixGetWpl(pix)),
          width_(h.width),
          height_(h.height),
          topDown_(h.topDown) {}
    // row counts in the file's order.
    void Set(std::int64_t x, std::int64_t row, Rgba c) {
        // RLE runs and jumps can lead outside the picture; such pixels are dropped here, before
        // they could be written outside the image's memory.
        if (x < 0 || x >= width_ || row < 0 || row >= height_) {
            return;
        }
        // Bottom-up is the usual order: in a picture three rows high, file row 0 goes to y = 2.
        const std::int64_t y = topDown_ ? row : height_ - 1 - row;
        l_uint32 pixel = 0;
        composeRGBAPixel(c.r, c.g, c.b, c.a, &pixel);
        data_[y * wpl_ + x] = pixel;
    }

private:
    l_uint32* data_;
    std::int64_t wpl_, width_, height_;
    bool topDown_;
};

Rgba PaletteColour(const Header& h, std::size_t index) {
    // Pixels may name an index beyond a short palette; they come out black.
    return index < h.palette.size() ? h.palette[index] : Rgba{0, 0, 0, 255};
}

bool ReadUncompressed(const Bytes& b, const Header& h, Canvas& canvas, bool& anyAlpha) {
    // Rows are padded to whole 32-bit words: 10 pixels of 24 bits are 240 bits, and (240 + 31) /
    // 32 * 4 gives 32 bytes.
    const std::uint64_t stride = (static_cast<std::uint64_t>(h.width) * h.bpp + 31) / 32 * 4;
    // One check covers all rows, so the loops below read without further tests.
    if (!b.Has(h.pixels, stride * static_cast<std::uint64_t>(h.height))) {
        return false;
    }
    for (std::int64_t row = 0; row < h.height; ++row) {
        const std::size_t line = h.pixels + row * stride;
        for (std::int64_t x = 0; x < h.width; ++x) {
            Rgba c;
            switch (h.bpp) {
                case 1:
                case 2:
                case 4:
                case 8: {
                    const std::size_t bit = static_cast<std::size_t>(x) * h.bpp;
                    // The leftmost pixel sits in the highest bits: at 4 bits per pixel, x = 0
                    // gives shift 4 and x = 1 gives shift 0.
                    const unsigned shift = 8 - h.bpp - bit % 8;
                    const unsigned index = (b.U8(line + bit / 8) >> shift) & ((1u << h.bpp) - 1);
                    c = PaletteColour(h, index);
                    break;
                }
                case 24: {
                    const std::size_t at = line + 3 * x;
                    c = Rgba{b.U8(at + 2), b.U8(at + 1), b.U8(at), 255};
                    break;
                }
                default: {
                    const std::uint32_t v = h.bpp == 16 ? b.U16(line + 2 * x) : b.U32(line + 4 * x);
                    c = Rgba{h.masks[0].Of(v), h.masks[1].Of(v), h.masks[2].Of(v),
                             h.masks[3].Present() ? h.masks[3].Of(v) : std::uint8_t{255}};
                    // Remembers whether any pixel has a non-zero alpha; DecodeBmp uses it to
                    // decide whether the alpha channel counts.
                    anyAlpha = anyAlpha || c.a != 0;
                }
            }
            canvas.Set(x, row, c);
        }
    }
    return true;
}

// Runs of one index, literal stretches, line ends and jumps. Pixels that the data skips
// keep the first palette colour. Data cut short leaves the rest of the picture so.
void ReadRle(const Bytes& b, const Header& h, Canvas& canvas) {
    const bool four = h.compression == kRle4;
    std::size_t at = h.pixels;
    std::int64_t x = 0, row = 0;
    while (b.Has(at, 2) && row < h.height) {
        const unsigned count = b.U8(at), value = b.U8(at + 1);
        at += 2;
        if (count > 0) {
            // Drawing is clipped to the row, but x still advances by the full count, so later runs
            // on the same row are dropped too.
            const std::int64_t n =
                std::min<std::int64_t>(count, std::max<std::int64_t>(0, h.width - x));
            for (std::int64_t i = 0; i < n; ++i) {
                // An RLE4 run alternates two indexes: count 3 with value 0x12 draws 1, 2, 1.
                const unsigned index = four ? (i % 2 == 0 ? value >> 4 : value & 15) : value;
                canvas.Set(x + i, row, PaletteColour(h, index));
            }
            x += count;
        } else if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            if (!b.Has(at, 2)) {
                return;
            }
            // A jump moves right and onward in file order by unsigned bytes, so it never goes
            // back.
            x += b.U8(at);
            row += b.U8(at + 1);
            at += 2;
        } else {
            // RLE4 packs two pixels in a byte: five pixels take 3 bytes, and with the padding the
            // position moves on by 4.
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (!b.Has(at, bytes)) {
                return;
            }
            for (unsigned i = 0; i < value; ++i) {
                const unsigned index =
                    four ? (i % 2 == 0 ? b.U8(at + i / 2) >> 4 : b.U8(at + i / 2) & 15)
                         : b.U8(at + i);
                canvas.Set(x + i, row, PaletteColour(h, index));
            }
            x += value;
            // Literal stretches end on a 16-bit boundary.
            at += bytes + bytes % 2;
        }
    }
}

}  // namespace

std::variant<PixPtr, ErrorCode> DecodeBmp(std::string_view bytes) {
    const Bytes b(bytes);
    Header h;
    if (!ReadHeader(b, h) || h.width <= 0) {
        return ErrorCode::ImageFormat;
    }
    if (!SideOk(h.width) || !SideOk(h.height)) {
        return ErrorCode::ImageSize;
    }
    // ReadRle reports no failure, so an offset past the end has to be refused before it is called.
    if (h.pixels >= b.Size()) {
        return ErrorCode::ImageFormat;
    }
    PixPtr pix(pixCreate(static_cast<l_int32>(h.width), static_cast<l_int32>(h.height), 32));
    if (!pix) {
        return ErrorCode::ImageFormat;
    }
    Canvas canvas(pix.get(), h);
    bool anyAlpha = false;
    if (h.compression == kRle4 || h.compression == kRle8) {
        const Rgba background = PaletteColour(h, 0);
        l_uint32 pixel = 0;
        composeRGBAPixel(background.r, background.g, background.b, 255, &pixel);
        // The background is laid down first because ReadRle writes only the pixels that the data
        // mentions.
        pixSetAllArbitrary(pix.get(), pixel);
        ReadRle(b, h, canvas);
    } else if (!ReadUncompressed(b, h, canvas, anyAlpha)) {
        return ErrorCode::ImageFormat;
    }
    // Many writers leave the alpha byte zero: a picture wholly transparent is taken as
    // having no alpha at all.
    pixSetSpp(pix.get(), h.masks[3].Present() && anyAlpha ? 4 : 3);
    return pix;
}

}  // namespace standin
