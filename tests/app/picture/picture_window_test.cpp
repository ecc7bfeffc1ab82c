// The picture window "识别结果图片": opening it on the last run, hovering, selecting and
// copying boxes, zooming, and following the runs.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "app/picture/ResultPictureWindow.h"
#include "image/ImageParameter.h"
#include "image/PictureEncoding.h"
#include "support/GuiTestMain.h"
#include "support/HttpsFixture.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"

namespace {

using pv::BoxPoint;

// These tests drive the main form against a local HTTPS server that gives a preset answer, and
// check the window that draws the answer's lines as boxes on the picture. Line and ParameterOf
// make the two inputs, the answer's JSON and the encoded picture. The fixture puts both in place,
// clicks Button2 and opens the window with Ctrl+I, so a test must make a run before it asks for
// the window. Mouse positions are given as picture points and turned into canvas points by the
// window itself, which keeps them right at whatever zoom the picture has.
std::string Line(const std::string& words, int left, int top, int width, int height) {
    return R"({"words":")" + words + R"(","location":{"left":)" + std::to_string(left) +
           R"(,"top":)" + std::to_string(top) + R"(,"width":)" + std::to_string(width) +
           R"(,"height":)" + std::to_string(height) + "}}";
}

// Three lines on a 400×300 picture, the way the service answers "通用文字识别（含位置信息版）".
const std::string kThreeLines =
    R"({"log_id":1,"words_result_num":3,"words_result":[)" + Line("first", 20, 20, 300, 40) + "," +
    Line("second", 20, 100, 200, 40) + "," + Line("third", 20, 180, 250, 40) + "]}";

// Fills the picture because a new QImage of a given size has undefined pixels, then encodes it as
// PNG. The span only views the bytes in png, so that string has to live until the encoding call
// returns.
std::string ParameterOf(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const std::string png = pv::PngBytes(picture);
    return pv::ImageParameterOf(std::as_bytes(std::span(png)));
}

// The rectangles that a widget is asked to paint.
class PaintRecorder : public QObject {
public:
    // The widget does not own its event filter. Qt drops the filter by itself when the recorder is
    // destroyed, so the recorder may live on a test's stack.
    explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
    std::vector<QRect> rects;

protected:
    // Returning false lets the event go on to the widget, which still paints as usual. The
    // recorded rectangle is the bounding one, so two small areas far apart count as one large
    // area.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        }
        return false;
    }
};

// Each test gets its own folder, server, message recorder and form, so no run or selection carries
// over from one test to the next.
class PictureWindow : public ::testing::Test {
protected:
    // The certificate and the config that names it and the server's port are written before the
    // form is made on the same folder, so they are in place whenever the form reads them.
    void SetUp() override {
        const auto ca = pvtest::WriteTestCa(dir.path());
        dir.Write("config.cfg", pvtest::ServiceConfig(server.HostPort(), ca.string()));
        form = pvtest::MakeForm(dir.path());
        // findText gives -1 for a name that is not in the list, and that would leave the combo box
        // without a selection.
        form->ComboBox_RequestType->setCurrentIndex(
            form->ComboBox_RequestType->findText("通用文字识别（含位置信息版）"));
        // Qt sends activated() only for a user's choice, not for setCurrentIndex, so the handler
        // is called directly here.
        form->ComboBox_RequestTypeSelect(form->ComboBox_RequestType);
        form->Edit_tok->setText("24.token");
    }

    // One run of the window with that picture (or URL) and answer.
    void RunWith(QSize picture, const std::string& answer, const std::string& url = {}) {
        // A default QSize is -1 by -1 and counts as empty, which stands for a run by URL: both the
        // path and the picture data are then blanked, so nothing stays from the run before. The
        // path is only text; the picture itself goes in through Fstr_TYWZ.
        form->Edit_image->setText(picture.isEmpty() ? "" : "/pictures/a.png");
        form->Fstr_TYWZ = picture.isEmpty() ? "" : ParameterOf(picture);
        form->Edit_url->setText(QString::fromStdString(url));
        server.SetAnswer(pvtest::Answer(200, answer));
        // The answer is set before the click. The tests look at the window right after this call
        // without waiting, so they rely on click() returning only when the run is finished.
        form->Button2->click();
    }

    // Returns null when there is no picture window, and the caller has to check. The form must be
    // active for the shortcut to reach it, and the new window must be active before a test sends
    // it keys. EXPECT is used since ASSERT cannot leave a function that returns a value.
    pv::ResultPictureWindow* OpenWindow() {
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_I, Qt::ControlModifier);
        auto* window = form->findChild<pv::ResultPictureWindow*>();
        if (window != nullptr) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
        }
        return window;
    }

    // The centre of a box in the canvas's coordinates.
    static QPoint Centre(const pv::ResultPictureWindow& w, std::size_t box) {
        // at() throws for a box that does not exist, so a wrong index fails the test instead of
        // reading past the end. The second line, 20 to 220 across and 100 to 140 down, gives about
        // (120, 120) in the picture.
        const pv::BoxRect& b = w.Boxes().boxes.at(box).bounds;
        return w.CanvasPoint({(b.left + b.right) / 2, (b.top + b.bottom) / 2});
    }

    pvtest::TempDir dir;
    pvtest::HttpsServer server;
    pvtest::MessageRecorder recorder;
    // Declared last and so destroyed first: the form goes while the server, the recorder and the
    // folder are still there.
    std::unique_ptr<TForm1> form;
};

TEST_F(PictureWindow, OpensOnTheLastRunOnlyAfterOne) {
    // No run has been made yet, so the shortcut must not even create a window. It would be found
    // as a child of the form.
    QTest::keyClick(form.get(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(form->findChild<pv::ResultPictureWindow*>(), nullptr);
    // Finds the entry by its caption and gives null if it is missing. The ASSERT after the first
    // use guards the later dereferences.
    auto entry = [&](const QMenu& menu) -> QAction* {
        for (QAction* a : menu.actions()) {
            if (a->text() == "查看图片") {
                return a;
            }
        }
        return nullptr;
    };
    std::unique_ptr<QMenu> menu = form->OutputMenu();
    ASSERT_NE(entry(*menu), nullptr);
    EXPECT_FALSE(entry(*menu)->isEnabled());
    EXPECT_EQ(entry(*menu)->shortcut(), QKeySequence("Ctrl+I"));
    // Right below the two copies of the text, "复制识别文字" and "复制为段落".
    const auto actions = menu->actions();
    EXPECT_EQ(actions.at(actions.indexOf(entry(*menu)) - 2)->text(), "复制识别文字");
    EXPECT_EQ(actions.at(actions.indexOf(entry(*menu)) - 1)->text(), "复制为段落");

    RunWith({400, 300}, kThreeLines);
    // The assignment destroys the first menu, so the action pointers collected above must not be
    // used from here on.
    menu = form->OutputMenu();
    EXPECT_TRUE(entry(*menu)->isEnabled());
    entry(*menu)->trigger();
    auto* window = form->findChild<pv::ResultPictureWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->windowTitle(), "识别结果图片");
    EXPECT_TRUE(recorder.Briefs().empty());
}

TEST_F(PictureWindow, BoxesAreHoveredSelectedAndCopied) {
    RunWith({400, 300}, kThreeLines);
    pv::ResultPictureWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->Boxes().boxes.size(), 3U);
    EXPECT_TRUE(window->Notice().isEmpty());
    EXPECT_TRUE(window->Fitted());
    // Fitted: the whole picture in the view, one side filling it.
    const QSize canvas = window->Canvas()->size();
    const QSize view = window->View()->size();
    EXPECT_TRUE(canvas.width() <= view.width() && canvas.height() <= view.height());
    EXPECT_TRUE(canvas.width() == view.width() || canvas.height() == view.height());
    QWidget* c = window->Canvas();

    // Hover: the line's words.
    QHelpEvent help(QEvent::ToolTip, Centre(*window, 1), c->mapToGlobal(Centre(*window, 1)));
    // Sent directly, which avoids waiting for the delay Qt puts before a tooltip.
    QApplication::sendEvent(c, &help);
    EXPECT_EQ(QToolTip::text(), "second");
    QHelpEvent nowhere(QEvent::ToolTip, window->CanvasPoint({390, 290}),
                       c->mapToGlobal(window->CanvasPoint({390, 290})));
    QApplication::sendEvent(c, &nowhere);
    // A tooltip may stay up for a moment after it is told to hide, so this looks every 20 ms for
    // at most 2 seconds instead of checking once.
    QDeadlineTimer soon(2000);
    while (QToolTip::isVisible() && !soon.hasExpired()) {
        QTest::qWait(20);
    }
    EXPECT_FALSE(QToolTip::isVisible());

    // Click, Ctrl+click, a click beside the boxes.
    QTest::mouseClick(c, Qt::LeftButton, {}, Centre(*window, 0));
    EXPECT_EQ(window->Selected(), (std::vector<std::size_t>{0}));
    QTest::mouseClick(c, Qt::LeftButton, Qt::ControlModifier, Centre(*window, 2));
    EXPECT_EQ(window->Selected(), (std::vector<std::size_t>{0, 2}));
    QTest::mouseClick(c, Qt::LeftButton, Qt::ControlModifier, Centre(*window, 0));
    // Ctrl+click toggles: the first box was selected already, so the second click on it takes it
    // out of {0, 2} and leaves {2}.
    EXPECT_EQ(window->Selected(), (std::vector<std::size_t>{2}));
    // (390, 290) is clear of all boxes: the widest ends at 20 + 300 = 320 and the lowest at 180 +
    // 40 = 220.
    QTest::mouseClick(c, Qt::LeftButton, {}, window->CanvasPoint({390, 290}));
    EXPECT_TRUE(window->Selected().empty());

    // Dragging over the second line alone, from right to left, then Ctrl+C.
    QTest::mousePress(c, Qt::LeftButton, {}, window->CanvasPoint({250, 110}));
    QTest::mouseMove(c, window->CanvasPoint({150, 120}));
    QTest::mouseRelease(c, Qt::LeftButton, {}, window->CanvasPoint({60, 130}));
    // The drag covers 60 to 250 across and 110 to 130 down. That lies partly over the second box
    // (20 to 220, 100 to 140) without enclosing it, so touching a box is enough. The first ends at
    // 60 and the third starts at 180, both outside.
    EXPECT_EQ(window->Selected(), (std::vector<std::size_t>{1}));
    // A known text goes in first, so a copy that does nothing cannot pass on what the clipboard
    // held before.
    QGuiApplication::clipboard()->setText("before");
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "second");

    // A drag upwards over the first two lines; then Ctrl+A: all three, in reading order.
    QTest::mousePress(c, Qt::LeftButton, {}, window->CanvasPoint({100, 150}));
    // The drag goes straight up from the gap under the second box into the first, so its rectangle
    // has next to no width and must still select what it crosses.
    QTest::mouseMove(c, window->CanvasPoint({100, 50}));
    QTest::mouseRelease(c, Qt::LeftButton, {}, window->CanvasPoint({100, 50}));
    EXPECT_EQ(window->Selected(), (std::vector<std::size_t>{0, 1}));
    // Clears the selection, so that the three lines copied below come from Ctrl+A alone.
    QTest::mouseClick(c, Qt::LeftButton, {}, window->CanvasPoint({390, 290}));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "first\nsecond\nthird");
}

TEST_F(PictureWindow, HoverAndDragRepaintOnlyWhereTheyChangeSomething) {
    // With an answer of many thousand boxes, a repaint of the whole picture at every move of
    // the mouse would hold the window up.
    RunWith({400, 300}, kThreeLines);
    pv::ResultPictureWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    QWidget* c = window->Canvas();
    const int whole = c->width() * c->height();
    PaintRecorder painted(c);
    // Runs the action on a canvas with no paint pending and returns the first rectangle painted
    // afterwards. If nothing is painted it returns the whole canvas, which makes the size checks
    // below fail too.
    auto paintedAfter = [&](const std::function<void()>& action) {
        c->repaint();  // nothing left to paint from before
        painted.rects.clear();
        action();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !painted.rects.empty(); }));
        return painted.rects.empty() ? c->rect() : painted.rects.front();
    };

    const QRect hovered = paintedAfter([&] {
        // Sent, not simulated: a move without a button is not delivered in the offscreen
        // platform's simulation.
        QMouseEvent move(QEvent::MouseMove, Centre(*window, 0), c->mapToGlobal(Centre(*window, 0)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(c, &move);
    });
    EXPECT_TRUE(hovered.contains(Centre(*window, 0))) << hovered.x() << "," << hovered.y();
    // The first box is 300 by 40 on a picture of 400 by 300, a tenth of it, so half leaves ample
    // room for borders while a full repaint still fails.
    EXPECT_LT(hovered.width() * hovered.height(), whole / 2);

    const QPoint from = window->CanvasPoint({380, 280});
    // Pressed before the measurement, so that only the move's own repaint is recorded.
    QTest::mousePress(c, Qt::LeftButton, {}, from);
    const QPoint to = window->CanvasPoint({340, 250});
    const QRect band = paintedAfter([&] { QTest::mouseMove(c, to); });
    // The drag goes up and to the left, so its end is the top left corner and its start the bottom
    // right one. It spans 40 by 30 picture points, about a hundredth of the picture, and reaches
    // no box, hence the empty selection at the end.
    EXPECT_TRUE(band.contains(QRect(to, from))) << band.x() << "," << band.y();
    EXPECT_LT(band.width() * band.height(), whole / 4);
    QTest::mouseRelease(c, Qt::LeftButton, {}, to);
    EXPECT_TRUE(window->Selected().empty());
}

TEST_F(PictureWindow, ZoomKeepsThePointUnderTheCursor) {
    RunWith({400, 300}, kThreeLines);
    pv::ResultPictureWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    // The size is fixed and the resize handled before the fitted zoom is read, since the fit
    // depends on the size of the view.
    window->resize(500, 400);
    QCoreApplication::processEvents();
    const double fit = window->Zoom();
    QWidget* viewport = window->View()->viewport();

    // The picture point under a viewport point.
    auto under = [&](QPointF at) {
        // The canvas's position holds the scroll offset. With the canvas at (-50, -20) and a zoom
        // of 2, viewport point (100, 80) is canvas point (150, 100) and picture point (75, 50).
        const QPointF inCanvas = at - QPointF(window->Canvas()->pos());
        return QPointF(inCanvas.x() / window->Zoom(), inCanvas.y() / window->Zoom());
    };
    auto wheel = [&](QPointF at, int delta, Qt::KeyboardModifiers keys = Qt::ControlModifier) {
        QWheelEvent e(at, viewport->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, keys,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &e);
    };
    for (const QPointF at : {QPointF(100, 80), QPointF(300, 250), QPointF(20, 30)}) {
        const QPointF before = under(at);
        // 360 is three wheel notches of 120. With the 1.25 that a key press gives below, three
        // steps make 1.25³ = 1.953, just over the 1.9 asked for.
        wheel(at, 360);
        EXPECT_GT(window->Zoom(), fit * 1.9);
        EXPECT_FALSE(window->Fitted());
        const QPointF after = under(at);
        // Scroll bars move in whole pixels, so the point can be kept only nearly; one picture
        // pixel is allowed.
        EXPECT_NEAR(after.x(), before.x(), 1.0) << at.x();
        EXPECT_NEAR(after.y(), before.y(), 1.0) << at.y();
        // Larger than the view: it scrolls.
        EXPECT_GT(window->View()->horizontalScrollBar()->maximum(), 0);
        // Back to the fitted zoom, so that each of the three points starts from the same state.
        QTest::keyClick(window, Qt::Key_0, Qt::ControlModifier);
        EXPECT_DOUBLE_EQ(window->Zoom(), fit);
    }

    QTest::keyClick(window, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_NEAR(window->Zoom(), fit * 1.25, 1e-9);
    QTest::keyClick(window, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(window, Qt::Key_Minus, Qt::ControlModifier);
    // One step in and two out leave one step below the fit: 1.25 / 1.25 / 1.25 = 1 / 1.25.
    EXPECT_NEAR(window->Zoom(), fit / 1.25, 1e-9);
    // A wheel without Ctrl scrolls, it does not zoom.
    wheel({100, 100}, -120, {});
    EXPECT_NEAR(window->Zoom(), fit / 1.25, 1e-9);
    // Selection still hits the right box at another zoom.
    QTest::mouseClick(window->Canvas(), Qt::LeftButton, {}, window->CanvasPoint({100, 200}));
    EXPECT_EQ(window->Selected(), (std::vector<std::size_t>{2}));
}

TEST_F(PictureWindow, FollowsTheRuns) {
    RunWith({400, 300}, kThreeLines);
    pv::ResultPictureWindow* window = OpenWindow();
    ASSERT_NE(window, nullptr);
    // Leaves a box selected, so the first case shows that a new run drops the old selection.
    QTest::mouseClick(window->Canvas(), Qt::LeftButton, {}, Centre(*window, 0));

    // An empty picture size means a run by URL. The notice is compared in full, so an empty one
    // means that the window shows none.
    struct Case {
        const char* what;
        QSize picture;
        std::string url;
        std::string answer;
        std::size_t boxes;
        QString notice;
    };
    const Case cases[] = {
        {"another picture and answer",
         {800, 200},
         "",
         R"({"words_result":[)" + Line("wide", 10, 10, 700, 100) + "]}",
         1,
         ""},
        {"no positions",
         {300, 300},
         "",
         R"({"words_result":[{"words":"x"}]})",
         0,
         "此结果不含位置信息"},
        {"by URL", {}, "https://example.test/p.jpg", kThreeLines, 0, "图片来自网址，无法显示"},
        {"error answer",
         {300, 300},
         "",
         R"({"log_id":1,"error_code":216201,"error_msg":"image format error"})",
         0,
         "识别出错：216201 image format error"},
        {"not JSON", {300, 300}, "", "<html>bad gateway</html>", 0, "此结果不含位置信息"},
        // No picture to show: the error still says why.
        {"error answer by URL",
         {},
         "https://example.test/p.jpg",
         R"({"error_code":282111,"error_msg":"url format illegal"})",
         0,
         "图片来自网址，无法显示；识别出错：282111 url format illegal"},
    };
    for (const Case& c : cases) {
        recorder.Clear();
        RunWith(c.picture, c.answer, c.url);
        EXPECT_EQ(window->Boxes().boxes.size(), c.boxes) << c.what;
        EXPECT_EQ(window->Notice(), c.notice) << c.what;
        EXPECT_TRUE(window->Selected().empty()) << c.what;
        if (c.picture.isEmpty()) {
            // The canvas shrinks to nothing, so the picture of the case before does not stay on
            // show.
            EXPECT_EQ(window->Canvas()->size(), QSize(0, 0)) << c.what;
        } else {
            // The new picture, fitted.
            const QSize canvas = window->Canvas()->size();
            // Only the shape is compared, as the fitted size depends on the view. The tolerance is
            // for whole pixels: at 640 by 160, half a pixel of height shifts the ratio 4 by
            // 0.0125.
            EXPECT_NEAR(static_cast<double>(canvas.width()) / canvas.height(),
                        static_cast<double>(c.picture.width()) / c.picture.height(), 0.02)
                << c.what;
        }
    }

    // A picture that does not decode: an error answer still says why.
    form->Edit_image->setText("/pictures/a.png");
    // Set by hand, since RunWith can only make pictures that decode.
    form->Fstr_TYWZ = "bm90IGEgcGljdHVyZQ%3D%3D";  // "not a picture"
    // The last case left a URL in the box; it is cleared so that this run goes by the picture.
    form->Edit_url->clear();
    server.SetAnswer(
        pvtest::Answer(200, R"({"error_code":216201,"error_msg":"image format error"})"));
    form->Button2->click();
    EXPECT_EQ(window->Notice(), "图片无法显示；识别出错：216201 image format error");

    // Closed with Esc, it catches up when opened again.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    RunWith({400, 300}, kThreeLines);
    // Still the state after the failed picture: a closed window does not take in new runs, and the
    // three boxes appear only once it is opened.
    EXPECT_EQ(window->Boxes().boxes.size(), 0U);
    // Closing only hides the window, so the same object comes back and the pointer stays valid.
    ASSERT_EQ(OpenWindow(), window);
    EXPECT_EQ(window->Boxes().boxes.size(), 3U);
}

}  // namespace
