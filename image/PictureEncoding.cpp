#include "image/PictureEncoding.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <span>

#include "image/ImageParameter.h"

namespace pv {
namespace {

QString QtPath(const std::filesystem::path& file) {
    return QFile::decodeName(QByteArray::fromStdString(file.string()));
}

// JPEG has no transparency; without this, transparent parts would turn black.
QImage Opaque(const QImage& picture) {
    if (!picture.hasAlphaChannel()) {
        return picture;
    }
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, picture);
    return flat;
}

std::string Encoded(const QImage& picture, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(picture)) {
        throw PictureError("Cannot encode the picture as " + std::string(format) + ". " +
                           writer.errorString().toStdString());
    }
    return bytes.toStdString();
}

// Quality steps at full size; the last one is kept while the size shrinks, low enough to
// save bytes, high enough that text stays readable.
constexpr std::array kQualities = {90, 80, 70};

// Decoding a picture takes at most this much memory (a 16384 × 16384 picture); Qt's own
// limit, 128 MiB, refuses the 48-megapixel photos of today's phones.
constexpr qint64 kDecodeCapMiB = 1024;

// Sets the reader to decode no larger than the service takes, when its format decodes
// smaller sizes itself (JPEG does it cheaply); the MiB the decoded picture then needs, or -1
// when the header gives no size.
qint64 PrepareDecode(QImageReader& reader) {
    QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        return -1;
    }
    if (std::max(size.width(), size.height()) > kLongestSide &&
        reader.supportsOption(QImageIOHandler::ScaledSize)) {
        size = size.scaled(kLongestSide, kLongestSide, Qt::KeepAspectRatio);
        reader.setScaledSize(size);
    }
    constexpr qint64 kMiB = 1024 * 1024;
    return (qint64{size.width()} * size.height() * 4 + kMiB - 1) / kMiB;
}

}  // namespace

bool IsPictureFileName(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".jpg" || extension == ".jpeg" || extension == ".png" ||
           extension == ".bmp";
}

bool CanReadPicture(const std::filesystem::path& file) {
    QImageReader reader(QtPath(file));
    if (!reader.canRead()) {
        return false;
    }
    const qint64 needed = PrepareDecode(reader);
    return needed > 0 && needed <= kDecodeCapMiB;
}

QImage ReadPicture(const std::filesystem::path& file) {
    QImageReader reader(QtPath(file));
    reader.setAutoTransform(true);
    const qint64 needed = PrepareDecode(reader);
    if (needed > kDecodeCapMiB) {
        throw PictureError("Cannot read the picture \"" + file.string() + "\". It needs " +
                           std::to_string(needed) + " MiB of memory, more than " +
                           std::to_string(kDecodeCapMiB) + " MiB.");
    }
    // Qt's limit holds for every picture read; it is only ever raised, up to the cap.
    if (needed > QImageReader::allocationLimit()) {
        QImageReader::setAllocationLimit(static_cast<int>(needed));
    }
    QImage picture = reader.read();
    if (picture.isNull()) {
        throw PictureError("Cannot read the picture \"" + file.string() + "\". " +
                           reader.errorString().toStdString());
    }
    return picture;
}

std::string PngBytes(const QImage& picture) {
    return Encoded(picture, "png", -1);
}

std::string JpegBytes(const QImage& picture, int quality) {
    return Encoded(Opaque(picture), "jpeg", quality);
}

QSize SizeWithinRules(QSize original, double factor) {
    const auto side = [factor](int length) {
        const long scaled = std::lround(length * factor);
        return static_cast<int>(std::clamp<long>(scaled, kShortestSide, kLongestSide));
    };
    return {side(original.width()), side(original.height())};
}

std::optional<ShrunkPicture> ShrinkToFit(const QImage& picture, std::size_t limit,
                                         const std::function<bool()>& stop) {
    if (picture.isNull()) {
        return std::nullopt;
    }
    const QImage opaque = Opaque(picture);
    const QSize original = picture.size();
    double factor = std::min(
        1.0, static_cast<double>(kLongestSide) / std::max(original.width(), original.height()));
    std::size_t step = 0;
    for (;;) {
        if (stop()) {
            return std::nullopt;
        }
        const QSize size = SizeWithinRules(original, factor);
        const int quality = kQualities[std::min(step, kQualities.size() - 1)];
        const QImage scaled =
            size == original ? opaque
                             : opaque.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const std::string jpeg = JpegBytes(scaled, quality);
        if (auto parameter = ImageParameterOf(std::as_bytes(std::span(jpeg)), limit)) {
            return ShrunkPicture{std::move(*parameter), size, quality};
        }
        ++step;
        if (step < kQualities.size()) {
            continue;
        }
        // The bytes grow with the pixel count: aim a little below the limit (Base64 adds a
        // third, percent-encoding about a sixteenth more), in steps neither tiny nor drastic.
        const double parameterEstimate = static_cast<double>(jpeg.size()) * 4.0 / 3.0 * 1.07;
        const double ratio = static_cast<double>(limit) / parameterEstimate;
        factor *= std::clamp(std::sqrt(ratio) * 0.95, 0.5, 0.9);
        if (SizeWithinRules(original, factor) == size) {
            return std::nullopt;  // both sides at the shortest allowed
        }
    }
}

}  // namespace pv
