#pragma once
// Pictures as pixels: reading one the way a camera meant it to be seen, encoding it as PNG
// or JPEG, and shrinking it until its image parameter fits the limit. Uses QtGui's QImage
// and nothing of the window.

#include <QImage>
#include <QSize>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace pv {

// The name ends in one of the picture filter's patterns (.jpg .jpeg .png .bmp), in any
// letter case.
bool IsPictureFileName(const std::filesystem::path& file);

// Qt recognises the file's content as a picture it can read, and its size (from the header)
// is one that ReadPicture can decode.
bool CanReadPicture(const std::filesystem::path& file);

// The picture cannot be decoded; what() names the file and Qt's reason.
class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's picture with its EXIF orientation applied; a JPEG with a side over
// kLongestSide is decoded at that size already. Throws PictureError.
QImage ReadPicture(const std::filesystem::path& file);

// The bytes of a PNG file holding the picture; the form a pasted picture is sent in.
std::string PngBytes(const QImage& picture);
// The bytes of a JPEG file at quality 0..100; transparent parts become white.
std::string JpegBytes(const QImage& picture, int quality);

// What the service takes: no side longer than this, none shorter than that.
inline constexpr int kLongestSide = 4096;
inline constexpr int kShortestSide = 15;

// The size of the picture scaled by factor, rounded, within the side rules. A picture so
// narrow that the rules cannot both hold at its own proportions is widened to the shortest
// side allowed.
QSize SizeWithinRules(QSize original, double factor);

struct ShrunkPicture {
    std::string parameter;  // the image parameter of the JPEG, within the limit
    QSize size;
    int quality = 0;
};

// Re-encodes the picture as JPEG until its image parameter is at most limit bytes: quality
// 90 at full size (within the side rules) first, then lower qualities, then smaller sizes
// at the lowest quality. nullopt when stop() turns true between two attempts, or when not
// even the smallest size allowed fits.
std::optional<ShrunkPicture> ShrinkToFit(const QImage& picture, std::size_t limit,
                                         const std::function<bool()>& stop);

}  // namespace pv
