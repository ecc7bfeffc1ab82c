/*
 * Makes pictures that look like photos of a printed page, and encodes them as JPEG. RenderPage
 * sets text on a white sheet; Photograph lays a subject on a table, turns it, dims it away from
 * the lamp, then blurs it and adds noise; JpegBytes writes the result with a declared resolution.
 * PagePhotoJpeg runs the three in that order with fixed settings for each kind of photo. Blur and
 * AddNoise work in place and read the pixels as QRgb, so they need a 32-bit image.
 */
#include "standin/pictures/PhotoPictures.h"

#include <QBuffer>
#include <QPainter>
#include <QRadialGradient>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "standin/pictures/DemoPicture.h"

namespace standin {
namespace {

constexpr double kInchesPerMetre = 39.3700787;

// A separable Gaussian blur of an RGB32 image in place, edges repeated.
void Blur(QImage& image, double sigma) {
    if (sigma <= 0.05) {
        return;
    }
    // Three sigmas to each side hold nearly all of the curve's weight: sigma 1.0 gives radius 3
    // and 7 weights.
    const int radius = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
    std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const auto w = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
        kernel[static_cast<std::size_t>(i + radius)] = w;
        sum += w;
    }
    // Scaled to a sum of 1, so that an even area keeps its brightness.
    for (float& w : kernel) {
        w /= sum;
    }
    const int width = image.width(), height = image.height();
    // One pass along rows or columns: line(i) is the i-th pixel of the line being blurred.
    std::vector<QRgb> copy;
    // Each line is copied before it is blurred, because at gives a reference into the image itself
    // and the results overwrite pixels that later sums still need.
    const auto pass = [&](int lines, int length, auto&& at) {
        copy.resize(static_cast<std::size_t>(length));
        for (int l = 0; l < lines; ++l) {
            for (int i = 0; i < length; ++i) {
                copy[static_cast<std::size_t>(i)] = at(l, i);
            }
            for (int i = 0; i < length; ++i) {
                float r = 0, g = 0, b = 0;
                for (int k = -radius; k <= radius; ++k) {
                    // Beyond either end the nearest edge pixel counts again, so borders don't
                    // darken.
                    const QRgb p = copy[static_cast<std::size_t>(std::clamp(i + k, 0, length - 1))];
                    const float w = kernel[static_cast<std::size_t>(k + radius)];
                    r += w * static_cast<float>(qRed(p));
                    g += w * static_cast<float>(qGreen(p));
                    b += w * static_cast<float>(qBlue(p));
                }
                at(l, i) = qRgb(static_cast<int>(std::lround(r)), static_cast<int>(std::lround(g)),
                                static_cast<int>(std::lround(b)));
            }
        }
    };
    // Rows first, then columns over that result. With radius 3 this takes 14 reads per pixel
    // instead of the 49 of a square kernel.
    pass(height, width,
         [&](int y, int x) -> QRgb& { return reinterpret_cast<QRgb*>(image.scanLine(y))[x]; });
    pass(width, height,
         [&](int x, int y) -> QRgb& { return reinterpret_cast<QRgb*>(image.scanLine(y))[x]; });
}

// Sensor noise, mostly in brightness: the same offset on the three channels.
void AddNoise(QImage& image, double sigma, unsigned seed) {
    if (sigma <= 0) {
        return;
    }
    // Seeded by the caller, so the noise can be repeated from run to run.
    std::mt19937 random(seed);
    std::normal_distribution<float> offset(0, static_cast<float>(sigma));
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = static_cast<int>(std::lround(offset(random)));
            const QRgb p = row[x];
            row[x] = qRgb(std::clamp(qRed(p) + n, 0, 255), std::clamp(qGreen(p) + n, 0, 255),
                          std::clamp(qBlue(p) + n, 0, 255));
        }
    }
}

}  // namespace

QImage Photograph(const QImage& subject, const Camera& camera) {
    // Without a valid size the photo is a fifth wider and higher than the subject.
    const QSize size = camera.size.isValid()
                           ? camera.size
                           : QSize(subject.width() * 6 / 5, subject.height() * 6 / 5);
    QImage photo(size, QImage::Format_RGB32);
    photo.fill(QColor(132, 122, 108));  // the table
    QPainter p(&photo);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The smaller ratio keeps the whole subject, before it is turned, within 88% of the frame: a
    // 1000 x 1414 sheet in a 1600 x 1200 photo is scaled by about 0.747 and becomes 1056 pixels
    // high.
    const double fit =
        std::min(0.88 * size.width() / subject.width(), 0.88 * size.height() / subject.height());
    // The painter applies these to a point from last to first: the subject's centre moves to the
    // origin, is scaled and turned there, and lands in the middle of the photo.
    p.translate(size.width() / 2.0, size.height() / 2.0);
    p.rotate(camera.angle);
    p.scale(fit, fit);
    p.translate(-subject.width() / 2.0, -subject.height() / 2.0);
    p.drawImage(0, 0, subject);
    // The light falls on the whole photo, so it must not be turned and scaled with the subject.
    p.resetTransform();

    // The lamp stands beyond the top-left corner: the bottom-right one gets least light.
    const double diagonal = std::hypot(size.width(), size.height());
    QRadialGradient light(QPointF(0, 0), diagonal);
    const auto grey = [&](double share) {
        // share is the part of the falloff reached at a point: with a falloff of 0.5, the far
        // corner gets grey 127, which halves the brightness there when multiplied.
        const int v = static_cast<int>(255 * (1 - camera.falloff * share));
        return QColor(v, v, v);
    };
    light.setColorAt(0, grey(0));
    light.setColorAt(0.4, grey(0.15));
    light.setColorAt(1, grey(1));
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    p.fillRect(photo.rect(), light);
    // Painting has to be finished before the pixels are changed directly below.
    p.end();

    // The noise comes after the blur, which would otherwise smooth it away.
    Blur(photo, camera.blur);
    AddNoise(photo, camera.noise, camera.seed);
    return photo;
}

QByteArray JpegBytes(const QImage& image, int dpi, int quality) {
    QImage declared = image;
    // JPEG's resolution is set here in dots per metre: 72 dpi becomes 2835. It is only declared;
    // the pixels stay as they are.
    const int perMetre = static_cast<int>(std::lround(dpi * kInchesPerMetre));
    declared.setDotsPerMeterX(perMetre);
    declared.setDotsPerMeterY(perMetre);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    declared.save(&buffer, "JPEG", quality);
    return bytes;
}

QImage RenderPage(int pixelSize) {
    QStringList lines;
    for (const std::string_view line : kPageLines) {
        lines << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    }
    // The lines at the top of a sheet in A4's proportions, as printed.
    const QImage text = RenderTextPicture(lines, pixelSize);
    // Text 900 pixels wide gives a sheet of 1200 x 1696, with the text 150 from the left and 112
    // from the top.
    const int width = text.width() * 4 / 3;
    QImage sheet(width, width * 1414 / 1000, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    p.drawImage((width - text.width()) / 2, text.width() / 8, text);
    p.end();
    return sheet;
}

QByteArray PagePhotoJpeg(PagePhoto which) {
    switch (which) {
        case PagePhoto::Phone:
            return JpegBytes(Photograph(RenderPage(), {3, 0.5, 1.0, 5, QSize(1600, 1200), 1}), 72);
        case PagePhoto::Shrunk:
            return JpegBytes(Photograph(RenderPage(), {-2.5, 0.5, 1.2, 6, QSize(2048, 1536), 2}),
                             96, 85);
        case PagePhoto::TwelveMegapixel:
            // Quality 85 keeps it within the service's 4 MB once in Base64.
            return JpegBytes(Photograph(RenderPage(120), {3, 0.45, 2.0, 5, QSize(4000, 3000), 3}),
                             72, 85);
    }
    // Reached only by a value that has no case above; the result is then empty.
    return {};
}

}  // namespace standin
