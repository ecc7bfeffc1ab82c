#pragma once
// The picture to try the service with: Chinese and English lines, black on white.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QStringList>
#include <array>
#include <string_view>

namespace standin {

// The demo picture's lines, as a recognition should return them.
inline constexpr std::array<std::string_view, 3> kDemoLines = {
    "欢迎使用文字识别",
    "Hello Pellavine OCR",
    "Phone 2024 0815 360",
};

// lines rendered in WenQuanYi Micro Hei, pixelSize pixels high, with margins. Needs a
// QGuiApplication (the offscreen platform does).
QImage RenderTextPicture(const QStringList& lines, int pixelSize = 40);
QImage RenderDemoPicture();

// One line of text in font family, pixelSize pixels high, ink on ground, with a margin of
// half the size around it: clean text at any size and in any colours.
QImage RenderTextLine(const QString& text, const QString& family, int pixelSize, const QColor& ink,
                      const QColor& ground);
QByteArray PngBytes(const QImage& image);

}  // namespace standin
