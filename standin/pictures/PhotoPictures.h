#pragma once
// Pictures made into photos as a phone takes them: the page a little turned on a table,
// the light falling off toward one corner, slightly out of focus, with sensor noise, saved
// as JPEG declaring the resolution phones write (72 dpi) or shrinking tools write (96 dpi).

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <array>
#include <string_view>

namespace standin {

struct Camera {
    double angle = 3;       // the page's turn, degrees clockwise
    double falloff = 0.45;  // share of the light lost at the far corner
    double blur = 1.0;      // Gaussian sigma in pixels of the photo
    double noise = 5;       // standard deviation of the sensor noise, grey levels
    QSize size;             // of the photo; empty: the subject's size and a margin
    unsigned seed = 21;     // the same seed makes the same photo
};

// The subject (a page, a card on a table) photographed with camera: scaled to fill most
// of the frame, turned, lit unevenly, blurred and noisy.
QImage Photograph(const QImage& subject, const Camera& camera = {});

// JPEG bytes of image, declaring dpi dots per inch.
QByteArray JpegBytes(const QImage& image, int dpi, int quality = 90);

// A printed page of Chinese and English lines, as a recognition should read it.
inline constexpr std::array<std::string_view, 8> kPageLines = {
    "光学字符识别把图片中的文字变成文本", "The quick brown fox jumps over the lazy dog",
    "手机拍摄的照片常有倾斜和阴影",       "Invoice 2024-0815 Total 1360.50 CNY",
    "本地服务也能读懂手机照片",           "Phone 010 6552 9988 Room 301",
    "上海市浦东新区世纪大道100号",        "Pellavine reads photos of printed pages",
};

// The page: the lines black on a white sheet of A4 proportions, characters pixelSize
// pixels high. Needs a
// QGuiApplication (the offscreen platform does).
QImage RenderPage(int pixelSize = 40);

// The page as the tests and the benchmark photograph it: a phone's photo saved at 72 dpi,
// one shrunk by a tool that writes 96 dpi, and a full 12 MP camera photo (4000 × 3000).
enum class PagePhoto { Phone, Shrunk, TwelveMegapixel };
QByteArray PagePhotoJpeg(PagePhoto which);

}  // namespace standin
