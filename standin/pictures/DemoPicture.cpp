/*
 * Draws text into pictures with Qt and encodes pictures as PNG in memory. Each renderer measures
 * its text with the font's metrics first, since the image's size follows from them, and then
 * paints on a filled RGB32 image. The demo picture is kDemoLines converted from UTF-8 and passed
 * through the renderer for several lines.
 */
#include "standin/pictures/DemoPicture.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>

namespace standin {

QImage RenderTextPicture(const QStringList& lines, int pixelSize) {
    QFont font("WenQuanYi Micro Hei");
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    const int margin = pixelSize;
    const int lineStep = metrics.height() * 3 / 2;
    int width = 0;
    for (const QString& line : lines) {
        width = std::max(width, metrics.horizontalAdvance(line));
    }
    QImage image(width + 2 * margin, static_cast<int>(lines.size()) * lineStep + margin,
                 QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Centres each line in its step, below half a margin. With a margin of 40, a font height of 50
    // and a descent of 10, the step is 75 and the first baseline 20 + 75 - 12 - 10 = 73.
    int baseline = margin / 2 + lineStep - (lineStep - metrics.height()) / 2 - metrics.descent();
    for (const QString& line : lines) {
        painter.drawText(margin, baseline, line);
        baseline += lineStep;
    }
    return image;
}

QImage RenderTextLine(const QString& text, const QString& family, int pixelSize, const QColor& ink,
                      const QColor& ground) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    const int margin = pixelSize / 2;
    QImage image(metrics.horizontalAdvance(text) + 2 * margin, metrics.height() + 2 * margin,
                 QImage::Format_RGB32);
    image.fill(ground);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(ink);
    // drawText takes the baseline, hence the ascent on top of the margin.
    painter.drawText(margin, margin + metrics.ascent(), text);
    return image;
}

QImage RenderDemoPicture() {
    QStringList lines;
    for (const std::string_view line : kDemoLines) {
        lines << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    }
    return RenderTextPicture(lines);
}

QByteArray PngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace standin
