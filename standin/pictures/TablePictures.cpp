/*
 * Holds two sample tables as cell lists and paints tables as ruled pages. RenderTables makes two
 * passes: the first measures the tables with LayoutOf and adds up the page's size, the second
 * draws header, cells and footer from the layouts kept. Both passes must move down by the same
 * amounts, or the tables would not fit the page. TablePhotoJpeg sends the purchase table's page
 * through Photograph and JpegBytes.
 */
#include "standin/pictures/TablePictures.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <array>

#include "standin/pictures/PhotoPictures.h"
#include "standin/pictures/SamplePictures.h"

namespace standin {
namespace {

// A merged cell is listed once, at its top-left position, and the other positions it covers have
// no entry: the note at row 2, column 4 spans two rows, so row 3 stops at column 3. The amounts
// add up to the total: 300 + 360 + 375 + 325 = 1360.
constexpr std::array kPurchaseCells = {
    SampleCell{0, 0, 1, 5, "二季度办公用品采购清单"},
    SampleCell{1, 0, 1, 1, "品名"},
    SampleCell{1, 1, 1, 1, "数量"},
    SampleCell{1, 2, 1, 1, "单价"},
    SampleCell{1, 3, 1, 1, "金额"},
    SampleCell{1, 4, 1, 1, "备注"},
    SampleCell{2, 0, 1, 1, "签字笔"},
    SampleCell{2, 1, 1, 1, "120"},
    SampleCell{2, 2, 1, 1, "2.50"},
    SampleCell{2, 3, 1, 1, "300.00"},
    SampleCell{2, 4, 2, 1, "急用\n三楼"},
    SampleCell{3, 0, 1, 1, "笔记本"},
    SampleCell{3, 1, 1, 1, "45"},
    SampleCell{3, 2, 1, 1, "8.00"},
    SampleCell{3, 3, 1, 1, "360.00"},
    SampleCell{4, 0, 1, 1, "文件夹"},
    SampleCell{4, 1, 1, 1, "30"},
    SampleCell{4, 2, 1, 1, "12.50"},
    SampleCell{4, 3, 1, 1, "375.00"},
    SampleCell{4, 4, 1, 1, ""},
    SampleCell{5, 0, 1, 1, "打印纸"},
    SampleCell{5, 1, 1, 1, "10"},
    SampleCell{5, 2, 1, 1, "32.50"},
    SampleCell{5, 3, 1, 1, "325.00"},
    SampleCell{5, 4, 1, 1, ""},
    SampleCell{6, 0, 1, 3, "合计"},
    SampleCell{6, 3, 1, 1, "1360.00"},
    SampleCell{6, 4, 1, 1, ""},
};

constexpr std::array kStockCells = {
    SampleCell{0, 0, 1, 1, "仓库"},   SampleCell{0, 1, 1, 1, "品名"},
    SampleCell{0, 2, 1, 1, "库存"},   SampleCell{1, 0, 1, 1, "一号库"},
    SampleCell{1, 1, 1, 1, "签字笔"}, SampleCell{1, 2, 1, 1, "500"},
    SampleCell{2, 0, 1, 1, "二号库"}, SampleCell{2, 1, 1, 1, "打印纸"},
    SampleCell{2, 2, 1, 1, "80"},
};

const SampleTable kPurchase{7, 5, kPurchaseCells, "采购部 2024年6月", "制表人 王芳 审核人 李强"};
const SampleTable kStock{3, 3, kStockCells, "库存表", ""};

// Column widths fitting the widest single-column text, and the table's height.
struct Layout {
    std::vector<int> xs;  // column edges, from 0
    std::vector<int> ys;  // row edges, from 0
};

Layout LayoutOf(const SampleTable& table, const QFontMetrics& metrics, int pixelSize) {
    std::vector<int> widths(static_cast<std::size_t>(table.columns), 3 * pixelSize);
    for (const SampleCell& cell : table.cells) {
        // A spanning cell says nothing about the width of one column; counting the title would
        // stretch column 0 to hold all of it. Its text has to fit the columns it covers.
        if (cell.columnSpan != 1) {
            continue;
        }
        for (const QString& line : Utf8(cell.text).split('\n')) {
            auto& w = widths[static_cast<std::size_t>(cell.column)];
            // Leaves one pixelSize of padding on either side. With the starting width of 3 *
            // pixelSize, no column is narrower than 90 pixels at size 30.
            w = std::max(w, metrics.horizontalAdvance(line) + 2 * pixelSize);
        }
    }
    Layout layout;
    layout.xs.push_back(0);
    for (const int w : widths) {
        layout.xs.push_back(layout.xs.back() + w);
    }
    // Multiplies before dividing, as 11 / 5 alone would give 2: size 30 makes rows of 66 pixels.
    const int rowHeight = pixelSize * 11 / 5;
    // One more edge than there are rows, so that row + rowSpan has an entry for cells in the last
    // row too.
    for (int r = 0; r <= table.rows; ++r) {
        layout.ys.push_back(r * rowHeight);
    }
    return layout;
}

}  // namespace

const SampleTable& PurchaseTable() {
    return kPurchase;
}

const SampleTable& StockTable() {
    return kStock;
}

QImage RenderTables(const std::vector<const SampleTable*>& tables, int pixelSize) {
    QFont font("WenQuanYi Micro Hei");
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    const int margin = 2 * pixelSize;
    const int lineStep = metrics.height() * 3 / 2;
    std::vector<Layout> layouts;
    int width = 0;
    int height = margin;
    for (const SampleTable* table : tables) {
        layouts.push_back(LayoutOf(*table, metrics, pixelSize));
        width = std::max({width, layouts.back().xs.back(),
                          metrics.horizontalAdvance(Utf8(table->header)),
                          metrics.horizontalAdvance(Utf8(table->footer))});
        // Must match the steps of top in the drawing loop: a line each for header and footer, kept
        // even when their text is empty, the rows, and two margins of space below.
        height += 2 * lineStep + layouts.back().ys.back() + 2 * margin;
    }
    QImage page(width + 2 * margin, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setFont(font);
    QPen rule(Qt::black);
    rule.setWidth(2);
    int top = margin;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const SampleTable& table = *tables[t];
        const Layout& at = layouts[t];
        p.setPen(Qt::black);
        p.drawText(QRect(margin, top, width, lineStep), Qt::AlignLeft | Qt::AlignVCenter,
                   Utf8(table.header));
        top += lineStep;
        for (const SampleCell& cell : table.cells) {
            const auto x = [&](int i) { return margin + at.xs[static_cast<std::size_t>(i)]; };
            const auto y = [&](int i) { return top + at.ys[static_cast<std::size_t>(i)]; };
            // Both corners come from the edge lists, so a merged cell reaches to a later edge and
            // no rule crosses it: the title, column 0 with span 5, runs from xs[0] to xs[5].
            const QRect box(QPoint(x(cell.column), y(cell.row)),
                            QPoint(x(cell.column + cell.columnSpan), y(cell.row + cell.rowSpan)));
            p.setPen(rule);
            p.drawRect(box);
            p.setPen(Qt::black);
            p.drawText(box, Qt::AlignCenter, Utf8(cell.text));
        }
        top += at.ys.back();
        p.drawText(QRect(margin, top, width, lineStep), Qt::AlignLeft | Qt::AlignVCenter,
                   Utf8(table.footer));
        top += lineStep + 2 * margin;
    }
    p.end();
    return page;
}

QByteArray TablePhotoJpeg() {
    // The braces fill Camera by position: angle, falloff, blur, noise, size, seed.
    return JpegBytes(
        Photograph(RenderTables({&PurchaseTable()}), {2.5, 0.45, 1.0, 5, QSize(1600, 1200), 11}),
        72);
}

}  // namespace standin
