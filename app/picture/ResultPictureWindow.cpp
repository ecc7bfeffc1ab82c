/*
 * Turns a finished run into a picture with selectable text boxes. ShowRun decodes the run's image
 * parameter, finds the boxes in its answer and hands both to the canvas, which paints them at one
 * zoom and turns mouse input into a selection. The canvas reports a changed selection through a
 * callback that refreshes the status line, while the window owns the zooming, the shortcuts and
 * the notice shown when something is missing. Box positions stay in picture pixels and are
 * multiplied by the zoom only for drawing, so zooming never alters them. A picture must reach the
 * canvas before it is fitted, since fitting reads its size.
 */
#include "app/picture/ResultPictureWindow.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImageReader>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace pv {

namespace {

const QColor kLineColour(0x1E, 0x88, 0xE5);   // blue
const QColor kFieldColour(0xF5, 0x7C, 0x00);  // orange
const QColor kEdgeColour(0, 0, 0, 170);       // the rims that keep the boxes seen on any picture
const QColor kLightEdgeColour(255, 255, 255, 220);
// Both limits keep the zoom above zero, which the canvas relies on when it divides by it.
constexpr double kMinZoom = 0.02;
constexpr double kMaxZoom = 16;
constexpr double kLongestCanvas = 30000;  // pixels; beyond this zooming in stops
constexpr double kZoomStep = 1.25;
// A canvas of 3000 by 2000 is exactly at this limit and is still kept as one scaled copy; anything
// larger is scaled piecewise at each paint.
constexpr double kLargestScaledCopy = 6e6;  // pixels of the picture kept scaled to the zoom
// Beyond this many boxes in view, each is drawn plainly: rims could not be told apart, and
// drawing them would hold the window up.
constexpr std::size_t kMostDetailed = 3000;

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// Undoes the encoding of the image parameter in reverse order: percent-decoding first, then
// Base64, then the picture format. A failure at the Base64 or picture step gives a null image, the
// one sign of failure a caller has to test.
QImage PictureOfParameter(const std::string& parameter) {
    const QByteArray base64 = QByteArray::fromPercentEncoding(
        QByteArray::fromRawData(parameter.data(), static_cast<qsizetype>(parameter.size())));
    // The percent-decoding has to come first: a leftover "%2B" in place of "+" is not Base64, and
    // this strict mode rejects the whole input instead of skipping such characters.
    auto bytes = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) {
        return {};
    }
    // The buffer reads from bytes without owning it, so bytes has to stay alive and unchanged
    // until the reader is done.
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The service measures the picture as stored, so the boxes fit it unturned.
    reader.setAutoTransform(false);
    return reader.read();
}

// The picture with its boxes at one zoom; picks boxes with the mouse.
class BoxCanvas : public QWidget {
public:
    // Mouse tracking delivers moves with no button held, which hovering needs. The opaque
    // attribute stops Qt from clearing the background, so paintEvent has to cover every exposed
    // pixel itself.
    explicit BoxCanvas(QWidget* parent) : QWidget(parent) {
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    // Replaces picture and boxes together and drops all state that refers to the old ones:
    // selection, hover and a drag in progress hold indices or positions that would be wrong for
    // the new boxes. The selection callback is not called, so the caller refreshes whatever
    // depends on it.
    void Show(QImage picture, AnswerBoxes boxes) {
        picture_ = std::move(picture);
        scaled_ = {};
        // No real zoom is 0, so the next paint rebuilds the scaled copy even when the new picture
        // is shown at the same zoom as the old one.
        scaledZoom_ = 0;
        boxes_ = std::move(boxes);
        // Keeps one flag per box; the code below indexes both lists with the same number without
        // checking again.
        selected_.assign(boxes_.boxes.size(), false);
        hovered_ = -1;
        pressed_ = dragging_ = false;
        Resize();
        update();
    }

    const AnswerBoxes& Boxes() const { return boxes_; }
    const QImage& Picture() const { return picture_; }
    double Zoom() const { return zoom_; }
    // Leaves the scaled copy alone; paintEvent notices that its zoom no longer matches and
    // rebuilds it then. The caller keeps the value within the zoom limits.
    void SetZoom(double zoom) {
        zoom_ = zoom;
        Resize();
        update();
    }

    // Gives indices into Boxes().boxes in ascending order, whatever order the boxes were picked
    // in.
    std::vector<std::size_t> Selected() const {
        std::vector<std::size_t> picked;
        for (std::size_t i = 0; i < selected_.size(); ++i) {
            if (selected_[i]) {
                picked.push_back(i);
            }
        }
        return picked;
    }
    void SelectAll() {
        selected_.assign(selected_.size(), true);
        update();
        emit_();
    }
    void OnSelectionChanged(std::function<void()> f) { emit_ = std::move(f); }

    QPointF ToCanvas(BoxPoint p) const { return {p.x * zoom_, p.y * zoom_}; }
    // The inverse of ToCanvas: at zoom 0.5 the canvas point (100, 50) is the picture point (200,
    // 100).
    BoxPoint ToPicture(QPointF p) const { return {p.x() / zoom_, p.y() / zoom_}; }

protected:
    // Paints from the bottom up: background, picture, parts, boxes, labels, and last the selection
    // band. Everything is limited to the exposed area, because hovering and dragging ask for small
    // repaints very often.
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().color(QPalette::Dark));
        if (picture_.isNull()) {
            return;
        }
        const QRectF target = QRectF(event->rect()) & QRectF(rect());
        // Judged by the size of the canvas, not of the picture, since the scaled copy is as large
        // as the canvas.
        if (static_cast<double>(width()) * height() <= kLargestScaledCopy) {
            // Scaled once per zoom, so that hovering and dragging repaint at once.
            if (scaledZoom_ != zoom_) {
                scaled_ = QPixmap::fromImage(
                    picture_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                scaledZoom_ = zoom_;
            }
            // The copy has the canvas's own size, so the same rectangle serves as source and
            // target and nothing is scaled here.
            painter.drawPixmap(target, scaled_, target);
        } else {
            // Zoomed far in: only the exposed part is scaled.
            const QRectF source(target.x() / zoom_, target.y() / zoom_, target.width() / zoom_,
                                target.height() / zoom_);
            // The exposed area is mapped back to picture pixels: at zoom 4 a strip starting at x
            // 400 and 200 wide comes from x 100, 50 wide.
            painter.drawImage(target, picture_, source);
        }

        // Only what the exposed part shows: hovering repaints two boxes' places, not every
        // box of an answer of many thousands.
        std::vector<std::size_t> shown;
        for (std::size_t i = 0; i < boxes_.boxes.size(); ++i) {
            if (Extent(boxes_.boxes[i]).intersects(target)) {
                shown.push_back(i);
            }
        }
        if (shown.size() > kMostDetailed) {
            DrawPlain(painter, shown);
        } else {
            painter.setRenderHint(QPainter::Antialiasing);
            // Parts go beneath the boxes, thinner and without rims or fill, so that they do not
            // compete with the boxes that can be selected.
            for (const TextBox& part : boxes_.parts) {
                if (Extent(part).intersects(target)) {
                    DrawOutline(painter, part, kLineColour, 1.0, false, 0);
                }
            }
            for (const std::size_t i : shown) {
                const TextBox& box = boxes_.boxes[i];
                const QColor colour = box.kind == BoxKind::Field ? kFieldColour : kLineColour;
                DrawOutline(painter, box, colour, 2.0, true, FillAlpha(i));
            }
            // Labels need a pass of their own: drawn together with the boxes, a label could be
            // crossed by the outline of a later neighbour.
            for (const std::size_t i : shown) {
                const TextBox& box = boxes_.boxes[i];
                if (box.kind == BoxKind::Field && !box.name.empty()) {
                    DrawLabel(painter, box, target);
                }
            }
        }
        if (dragging_) {
            QPen band(palette().color(QPalette::Highlight), 1, Qt::DashLine);
            painter.setPen(band);
            QColor fill = palette().color(QPalette::Highlight);
            fill.setAlpha(40);
            painter.setBrush(fill);
            painter.drawRect(Band());
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(event);
            return;
        }
        // Only remembers where the press began. The selection changes on release, when it is known
        // whether this was a click or a drag.
        pressed_ = true;
        dragging_ = false;
        pressPos_ = dragPos_ = event->position();
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (pressed_) {
            // The band's old place is taken before dragPos_ moves; the repaint covers old and new
            // together, or a shrinking band would leave traces behind.
            const QRectF before = Band();
            dragPos_ = event->position();
            // Small movements of the hand still count as a click. Once the threshold is passed the
            // gesture stays a drag, even if the mouse returns to its start.
            if (!dragging_ &&
                (dragPos_ - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
                dragging_ = true;
            }
            if (dragging_) {
                update(before.united(Band()).toAlignedRect().adjusted(-2, -2, 2, 2));
            }
            // No hovering while the button is down; the highlight stays where it was until the
            // next move after release.
            return;
        }
        // The index is -1 when no box lies under the mouse. Only a change of box causes
        // repainting, of the box left and the box entered.
        const int under = BoxAt(boxes_.boxes, ToPicture(event->position()));
        if (under != hovered_) {
            UpdateBox(hovered_);
            hovered_ = under;
            UpdateBox(hovered_);
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // The second test also covers a press that Show() has cancelled because a new picture
        // arrived before the release.
        if (event->button() != Qt::LeftButton || !pressed_) {
            QWidget::mouseReleaseEvent(event);
            return;
        }
        pressed_ = false;
        const bool adding = (event->modifiers() & Qt::ControlModifier) != 0;
        if (dragging_) {
            dragging_ = false;
            // The corners may come in any order, as the drag can run in any direction; the area is
            // in picture pixels like the boxes.
            const BoxRect area =
                BoxRect::Spanning(ToPicture(pressPos_), ToPicture(event->position()));
            // Without Ctrl the band replaces the selection. With Ctrl it only adds: boxes already
            // selected stay so, unlike a Ctrl+click, which toggles.
            if (!adding) {
                selected_.assign(selected_.size(), false);
            }
            for (const std::size_t i : BoxesTouching(boxes_.boxes, area)) {
                selected_[i] = true;
            }
        } else {
            const int hit = BoxAt(boxes_.boxes, ToPicture(event->position()));
            if (adding) {
                if (hit >= 0) {
                    selected_[hit] = !selected_[hit];
                }
            } else {
                // A plain click leaves at most one box selected, and a click beside all boxes
                // clears the selection.
                selected_.assign(selected_.size(), false);
                if (hit >= 0) {
                    selected_[hit] = true;
                }
            }
        }
        // The whole canvas is repainted, as boxes anywhere may have lost their selection and the
        // band has to disappear.
        update();
        emit_();
    }

    // No further move events come once the mouse is outside, so the highlight has to be removed
    // here.
    void leaveEvent(QEvent* event) override {
        if (hovered_ >= 0) {
            UpdateBox(hovered_);
            hovered_ = -1;
        }
        QWidget::leaveEvent(event);
    }

    // Tooltips are answered here because their text depends on the box under the mouse. The box's
    // rectangle goes along with the text, so that the tip vanishes when the mouse leaves that box.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            const auto* help = static_cast<QHelpEvent*>(event);
            const int hit = BoxAt(boxes_.boxes, ToPicture(help->pos()));
            if (hit >= 0 && !boxes_.boxes[hit].words.empty()) {
                const TextBox& box = boxes_.boxes[hit];
                const QRect area = QRectF(ToCanvas({box.bounds.left, box.bounds.top}),
                                          ToCanvas({box.bounds.right, box.bounds.bottom}))
                                       .toAlignedRect();
                QToolTip::showText(help->globalPos(), Q(box.words), this, area);
            } else {
                QToolTip::hideText();
                event->ignore();
            }
            return true;
        }
        return QWidget::event(event);
    }

private:
    // Rounds up so that no fraction of the last row or column is cut off: 1001 pixels at zoom 0.5
    // give 501. Without a picture the canvas shrinks to nothing.
    void Resize() {
        const QSize size = picture_.isNull()
                               ? QSize(0, 0)
                               : QSize(static_cast<int>(std::ceil(picture_.width() * zoom_)),
                                       static_cast<int>(std::ceil(picture_.height() * zoom_)));
        resize(size);
    }

    QRectF Band() const { return QRectF(pressPos_, dragPos_).normalized(); }

    // Selection outranks hovering, so a selected box looks the same under the mouse; 0 means no
    // fill is drawn.
    int FillAlpha(std::size_t i) const {
        return selected_[i] ? 80 : (static_cast<int>(i) == hovered_ ? 35 : 0);
    }

    // Too many boxes in view to tell their rims apart: each one's rectangle in a thin line,
    // all in two calls and unsmoothed, the selected and hovered filled; no labels, no parts.
    void DrawPlain(QPainter& painter, const std::vector<std::size_t>& shown) const {
        std::vector<QRectF> lines;
        std::vector<QRectF> fields;
        for (const std::size_t i : shown) {
            const TextBox& box = boxes_.boxes[i];
            // Uses the upright bounds rather than the corners, so a tilted box appears here as the
            // rectangle around it.
            const QRectF r(ToCanvas({box.bounds.left, box.bounds.top}),
                           ToCanvas({box.bounds.right, box.bounds.bottom}));
            const QColor& colour = box.kind == BoxKind::Field ? kFieldColour : kLineColour;
            if (const int alpha = FillAlpha(i); alpha > 0) {
                QColor fill = colour;
                fill.setAlpha(alpha);
                painter.fillRect(r, fill);
            }
            (box.kind == BoxKind::Field ? fields : lines).push_back(r);
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(kLineColour, 1));
        painter.drawRects(lines.data(), static_cast<int>(lines.size()));
        painter.setPen(QPen(kFieldColour, 1));
        painter.drawRects(fields.data(), static_cast<int>(fields.size()));
    }

    // Where a box is drawn on the canvas: its outline with the rims around it (a sharp corner
    // reaches out by three times a rim).
    QRectF Extent(const TextBox& box) const {
        // In screen pixels, whatever the zoom: the widest pen is the 2-pixel line plus 4 for the
        // rims, so 3 * 6 + 2 = 20. Both the repaint area and the test for visible boxes use it;
        // wider lines need a larger value, or remnants stay on screen.
        constexpr double kReach = 3 * 6 + 2;
        return QRectF(ToCanvas({box.bounds.left, box.bounds.top}),
                      ToCanvas({box.bounds.right, box.bounds.bottom}))
            .adjusted(-kReach, -kReach, kReach, kReach);
    }

    // Accepts -1, the value for no box, so that callers can pass the old and the new hover index
    // unchecked.
    void UpdateBox(int i) {
        if (i >= 0) {
            update(Extent(boxes_.boxes[static_cast<std::size_t>(i)]).toAlignedRect());
        }
    }

    QPolygonF Outline(const TextBox& box) const {
        QPolygonF polygon;
        for (const BoxPoint& p : box.corners) {
            polygon << ToCanvas(p);
        }
        return polygon;
    }

    // The outline moved outwards by `by` screen pixels (each edge along its normal, the
    // corners where the moved edges meet), so that the lines drawn on it leave the words
    // inside uncovered.
    static QPolygonF Grown(const QPolygonF& polygon, double by) {
        // Traced for the square (0,0), (10,0), (10,10), (0,10) with by = 3: twice the area is 200,
        // so side is 1. At the first corner the normals are (-1,0) and (0,-1), their sum is
        // (-1,-1) and the cosine 1, and the corner moves to (-3,-3), three pixels from both edges.
        const qsizetype n = polygon.size();
        double twiceArea = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const QPointF& a = polygon[i];
            const QPointF& b = polygon[(i + 1) % n];
            twiceArea += a.x() * b.y() - b.x() * a.y();
        }
        // The sign of the area tells in which direction the corners run; without it, boxes listed
        // the other way round would shrink instead of grow.
        const double side = twiceArea > 0 ? 1 : -1;  // outwards for either winding
        auto normal = [&](qsizetype i) {
            const QPointF d = polygon[(i + 1) % n] - polygon[i];
            const double length = std::hypot(d.x(), d.y());
            // Two equal corners in a row make an edge of no length; its normal is zero, which
            // avoids a division by zero.
            return length > 0 ? QPointF(d.y(), -d.x()) * (side / length) : QPointF();
        };
        QPolygonF grown;
        for (qsizetype i = 0; i < n; ++i) {
            // Adding n before taking the remainder keeps the index of the edge before corner 0
            // from going negative.
            const QPointF before = normal((i + n - 1) % n);
            const QPointF after = normal(i);
            QPointF bisector = before + after;
            const double cosine = QPointF::dotProduct(bisector, after);
            // A sharp corner would throw its point far out: a mitre limit of three.
            if (cosine > 1.0 / 3) {
                // The sum of the two normals has the right direction but not the right length; the
                // division makes it reach exactly to where the moved edges meet. On a straight run
                // the sum has length 2 and the cosine is 2, which gives 1.
                bisector /= cosine;
            } else {
                bisector = after;
            }
            grown << polygon[i] + bisector * by;
        }
        return grown;
    }

    // A coloured line on a light and a dark rim: seen on light and on dark pictures alike.
    void DrawOutline(QPainter& painter, const TextBox& box, const QColor& colour, double width,
                     bool rim, int fillAlpha) const {
        const QPolygonF outline = Outline(box);
        // The fill uses the outline itself, not the grown ring, and goes first so that rims and
        // line lie on top of it.
        if (fillAlpha > 0) {
            QColor fill = colour;
            fill.setAlpha(fillAlpha);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawPolygon(outline);
        }
        painter.setBrush(Qt::NoBrush);
        // Moves out by half the widest pen, so that its inner edge just touches the box: with
        // width 2 and rims that is 2 / 2 + 2 = 3, half of the 6-pixel dark pen.
        const QPolygonF ring = Grown(outline, rim ? width / 2 + 2 : width / 2);
        if (rim) {
            // Dark, then light: one of the two stands out on any picture, even on a plate of
            // the box's own colour.
            painter.setPen(
                QPen(kEdgeColour, width + 4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            // All three strokes follow the same ring, from wide to narrow. At width 2 the pens are
            // 6, 4 and 2 pixels, which leaves one pixel of dark and one of light showing on each
            // side of the coloured line; another order would bury the narrower ones.
            painter.drawPolygon(ring);
            painter.setPen(
                QPen(kLightEdgeColour, width + 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            painter.drawPolygon(ring);
        }
        QColor line = colour;
        if (!rim) {
            line.setAlpha(170);
        }
        painter.setPen(QPen(line, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawPolygon(ring);
    }

    // The field's name on a tab above its box, or inside it at the top of the picture.
    void DrawLabel(QPainter& painter, const TextBox& box, const QRectF& exposed) const {
        QFont small = font();
        // The lower bound also covers a font whose size is set in pixels, for which Qt reports a
        // point size of -1.
        small.setPointSizeF(std::max(8.0, small.pointSizeF() * 0.9));
        painter.setFont(small);
        const QFontMetrics metrics(small);
        const QString name = Q(box.name);
        const QSizeF size(metrics.horizontalAdvance(name) + 6, metrics.height() + 2);
        QPointF at = ToCanvas({box.bounds.left, box.bounds.top});
        at.ry() -= size.height() + 1;
        // With a tab 16 high and a box top at 10, the first place is 10 - 17 = -7, off the canvas;
        // adding 18 puts it at 11, just inside the box.
        if (at.y() < 0) {
            at.ry() += size.height() + 2;
        }
        const QRectF tab(at, size);
        // The extra pixel allows for the tab's own border.
        if (!tab.adjusted(-1, -1, 1, 1).intersects(exposed)) {
            return;
        }
        painter.setPen(QPen(kEdgeColour, 1));
        painter.setBrush(kFieldColour);
        painter.drawRect(tab);
        painter.setPen(Qt::white);
        painter.drawText(tab, Qt::AlignCenter, name);
    }

    QImage picture_;
    QPixmap scaled_;  // picture_ at scaledZoom_
    double scaledZoom_ = 0;
    AnswerBoxes boxes_;
    // Runs parallel to boxes_.boxes and always has the same length.
    std::vector<bool> selected_;
    // Index into boxes_.boxes, or -1 when the mouse is over none.
    int hovered_ = -1;
    double zoom_ = 1;
    bool pressed_ = false;
    // True only while pressed_ is true as well.
    bool dragging_ = false;
    // Both points are in canvas pixels and have a meaning only while the button is held.
    QPointF pressPos_;
    QPointF dragPos_;
    // Does nothing by default, so it can be called before a listener is set.
    std::function<void()> emit_ = [] {};
};

ResultPictureWindow::ResultPictureWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("识别结果图片"));
    setObjectName(QStringLiteral("ResultPictureWindow"));
    resize(800, 600);

    view_ = new QScrollArea(this);
    view_->setAlignment(Qt::AlignCenter);
    view_->setBackgroundRole(QPalette::Dark);
    view_->setFrameShape(QFrame::NoFrame);
    canvas_ = new BoxCanvas(view_);
    view_->setWidget(canvas_);
    // Two filters for two purposes: size changes are watched on the view, wheel turns on its
    // viewport, where wheel events the canvas does not use arrive with positions in viewport
    // coordinates.
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    canvas_->OnSelectionChanged([this] { UpdateStatus(); });

    status_ = new QLabel(this);
    status_->setContentsMargins(6, 3, 6, 3);
    status_->setWordWrap(true);  // a long error message must not widen the window

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(view_, 1);
    layout->addWidget(status_);

    auto key = [this](const QKeySequence& keys, auto action) {
        auto* shortcut = new QShortcut(keys, this);
        // The shortcuts work whichever widget of this window has the focus.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    key(QKeySequence::Copy, [this] { CopySelection(); });
    key(QKeySequence::SelectAll, [this] { SelectAll(); });
    // Plus often shares a key with the equals sign, so both are bound and no Shift is needed.
    key(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { ZoomBy(kZoomStep); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { ZoomBy(kZoomStep); });
    // The exact inverse of zooming in: 1 / 1.25 = 0.8, so one step each way returns to the same
    // zoom.
    key(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { ZoomBy(1 / kZoomStep); });
    key(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { FitToWindow(); });
    key(QKeySequence(Qt::Key_Escape), [this] { close(); });
}

ResultPictureWindow::~ResultPictureWindow() = default;

// A null run empties the window. The same run shown again is ignored, which keeps the user's
// selection and zoom.
void ResultPictureWindow::ShowRun(std::shared_ptr<const RunRecord> run) {
    if (run == run_) {
        return;
    }
    run_ = std::move(run);
    QImage picture;
    AnswerBoxes boxes;
    notice_.clear();
    if (run_) {
        boxes = FindBoxes(run_->answer);
        if (run_->source == RunRecord::Source::Picture) {
            picture = PictureOfParameter(run_->imageParameter);
        }
        // An error answer says why even where there is no picture (a picture the service
        // could not read is often one that cannot be shown here either).
        const QString error =
            boxes.error.empty() ? QString() : QStringLiteral("识别出错：") + Q(boxes.error);
        const auto withError = [&error](const QString& notice) {
            return error.isEmpty() ? notice : notice + QStringLiteral("；") + error;
        };
        // The first matching case wins: picture from a URL, no picture to show, an error in the
        // answer, an empty answer, an answer without boxes. The first two append the error, if
        // there is one, so that it is not hidden by the missing picture.
        if (run_->source == RunRecord::Source::Url) {
            notice_ = withError(QStringLiteral("图片来自网址，无法显示"));
        } else if (run_->source == RunRecord::Source::None || picture.isNull()) {
            notice_ = withError(QStringLiteral("图片无法显示"));
        } else if (!error.isEmpty()) {
            notice_ = error;
        } else if (run_->answer.empty()) {
            notice_ = QStringLiteral("文字识别失败");
        } else if (boxes.boxes.empty()) {
            notice_ = QStringLiteral("此结果不含位置信息");
        }
    }
    if (picture.isNull()) {
        boxes = {};  // no boxes without their picture
    }
    // The order matters: fitting reads the size of the picture just handed over, and the status
    // line counts the boxes the canvas now holds.
    canvas_->Show(std::move(picture), std::move(boxes));
    FitToWindow();
    UpdateStatus();
}

const AnswerBoxes& ResultPictureWindow::Boxes() const {
    return canvas_->Boxes();
}

std::vector<std::size_t> ResultPictureWindow::Selected() const {
    return canvas_->Selected();
}

QString ResultPictureWindow::Notice() const {
    return notice_;
}

double ResultPictureWindow::Zoom() const {
    return canvas_->Zoom();
}

bool ResultPictureWindow::Fitted() const {
    return fitted_;
}

QWidget* ResultPictureWindow::Canvas() const {
    return canvas_;
}

// Rounded to the nearest canvas pixel, and valid only for the current zoom.
QPoint ResultPictureWindow::CanvasPoint(BoxPoint p) const {
    return canvas_->ToCanvas(p).toPoint();
}

void ResultPictureWindow::CopySelection() const {
    const std::string text = SelectionText(canvas_->Boxes().boxes, canvas_->Selected());
    // With nothing to copy, the clipboard keeps what it held.
    if (!text.empty()) {
        QGuiApplication::clipboard()->setText(Q(text));
    }
}

void ResultPictureWindow::SelectAll() {
    canvas_->SelectAll();
}

void ResultPictureWindow::ZoomBy(double factor) {
    const QSize viewport = view_->viewport()->size();
    // The centre of the visible area stays in place, as there is no mouse position to go by.
    ZoomTo(canvas_->Zoom() * factor, QPointF(viewport.width() / 2.0, viewport.height() / 2.0));
}

void ResultPictureWindow::FitToWindow() {
    // Set before the check for a picture, so the window counts as fitted even while empty. From
    // here on a resize fits the picture again, until ZoomTo ends that.
    fitted_ = true;
    const QImage& picture = canvas_->Picture();
    if (picture.isNull()) {
        return;
    }
    // Fitting must not call for scroll bars, so the whole area of the view counts.
    const QSize area = view_->size();
    // A hair under, so that rounding the canvas up cannot call for scroll bars either.
    const double zoom = std::min(static_cast<double>(area.width()) / picture.width(),
                                 static_cast<double>(area.height()) / picture.height()) *
                        (1 - 1e-9);
    // Small pictures are enlarged too, up to kMaxZoom: 10 by 10 pixels in a view of 800 by 600
    // would fit at 60 times but stop at 16.
    canvas_->SetZoom(std::clamp(zoom, kMinZoom, kMaxZoom));
}

// Zooms so that the picture point under the anchor, given in viewport coordinates, stays there.
// With the canvas at (-100,-50), anchor (200,150) and zoom going from 1 to 2, the held point
// (300,200) lands at (600,400), so the bars go to 400 and 250.
void ResultPictureWindow::ZoomTo(double zoom, QPointF anchor) {
    const QImage& picture = canvas_->Picture();
    if (picture.isNull()) {
        return;
    }
    const double longest = std::max(picture.width(), picture.height());
    zoom = std::clamp(zoom, kMinZoom, std::min(kMaxZoom, kLongestCanvas / longest));
    // The picture point under the anchor, before and after.
    const QPointF inCanvas = anchor - QPointF(canvas_->pos());
    // Has to be taken before SetZoom, because the conversion uses the canvas's current zoom.
    const BoxPoint held = canvas_->ToPicture(inCanvas);
    fitted_ = false;
    canvas_->SetZoom(zoom);
    const QPointF now = canvas_->ToCanvas(held);
    // Comes after SetZoom, since the bars' ranges follow the size of the canvas and cut off values
    // beyond them. A canvas smaller than the view has no range and simply stays centred.
    view_->horizontalScrollBar()->setValue(static_cast<int>(std::lround(now.x() - anchor.x())));
    view_->verticalScrollBar()->setValue(static_cast<int>(std::lround(now.y() - anchor.y())));
}

void ResultPictureWindow::UpdateStatus() {
    // A notice takes the place of the counts; they appear only for a run that has nothing to
    // report.
    if (!notice_.isEmpty()) {
        status_->setText(notice_);
    } else if (!run_) {
        status_->clear();
    } else {
        const std::size_t count = canvas_->Boxes().boxes.size();
        const std::size_t chosen = canvas_->Selected().size();
        status_->setText(
            QStringLiteral("%1 个文字框，已选 %2 个。点击或拖动选择，Ctrl+C 复制，Ctrl+滚轮缩放")
                .arg(count)
                .arg(chosen));
    }
}

bool ResultPictureWindow::eventFilter(QObject* watched, QEvent* event) {
    // The view changes size with the window and with the status line's height.
    if (watched == view_ && event->type() == QEvent::Resize && fitted_) {
        // Only while fitted: a zoom chosen by the user survives resizing. The event is not
        // consumed, as the view still has to lay itself out.
        FitToWindow();
    }
    if (watched == view_->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if ((wheel->modifiers() & Qt::ControlModifier) != 0) {
            const int steps = wheel->angleDelta().y();
            if (steps != 0) {
                // One wheel notch is 120 units, and partial turns count in proportion: 240 gives
                // 1.25 squared, about 1.56 times, and -120 gives 0.8.
                ZoomTo(canvas_->Zoom() * std::pow(kZoomStep, steps / 120.0), wheel->position());
            }
            // Consumed even when there is no vertical turn, so that the view never scrolls while
            // Ctrl is held; without Ctrl the wheel scrolls as usual.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace pv
