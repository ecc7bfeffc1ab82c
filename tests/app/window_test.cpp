// The main window: controls, initial state, resizing and the default error display.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <optional>
#include <stdexcept>

#include "app/Application.h"
#include "app/FileDialogSeam.h"
#include "recognition/RequestType.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"

namespace {

// These tests make the main form in a temporary folder and compare it with fixed values, first as
// it stands after creation and then after resizing. The others check how errors and messages reach
// the user, through a recorder or through the real boxes. A real box blocks its caller until it is
// closed, so a timer that reads and closes the box has to be set before the call that shows it.
// Each test that needs a form makes its own, so changes to one do not reach the next test.
TEST(MainWindow, InitialState) {
    pvtest::TempDir dir;
    auto form = pvtest::MakeForm(dir.path(), /*show=*/false);
    TForm1& f = *form;

    EXPECT_EQ(f.windowTitle(), "Pellavine");
    EXPECT_EQ(f.size(), QSize(680, 590));
    EXPECT_EQ(f.font().family(), "Tahoma");
    EXPECT_TRUE(f.Fstr_TYWZ.empty());

    // The request list: 34 names in order, the first selected, no typing.
    ASSERT_EQ(f.ComboBox_RequestType->count(), 34);
    const auto names = pv::DisplayNames();
    for (int i = 0; i < 34; ++i) {
        // The index is added to the message, so a failure tells which entry is out of place.
        EXPECT_EQ(f.ComboBox_RequestType->itemText(i).toStdString(), names[i]) << i;
    }
    EXPECT_EQ(f.ComboBox_RequestType->currentIndex(), 0);
    EXPECT_FALSE(f.ComboBox_RequestType->isEditable());

    // Option lists start without a selection, so their text is empty.
    for (QComboBox* box :
         {f.ComboBox_language_type, f.ComboBox_id_card_side, f.ComboBox_vehicle_license_side}) {
        EXPECT_EQ(box->currentIndex(), -1) << box->objectName().toStdString();
        EXPECT_TRUE(box->currentText().isEmpty());
        EXPECT_FALSE(box->isEditable());
    }
    EXPECT_EQ(f.ComboBox_language_type->count(), 10);
    EXPECT_EQ(f.ComboBox_language_type->itemText(9), "KOR");
    EXPECT_EQ(f.ComboBox_id_card_side->itemText(1), "反面");
    EXPECT_EQ(f.ComboBox_vehicle_license_side->itemText(0), "正页");

    // findChildren searches all levels, so check boxes inside nested panels are covered as well.
    for (QCheckBox* box : f.Panel_wz->findChildren<QCheckBox*>()) {
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    }
    // Takes in the line edits of both pages, so a new one that starts with a text fails here
    // without being listed.
    for (QLineEdit* edit : f.findChildren<QLineEdit*>()) {
        EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
    }
    EXPECT_EQ(f.Edit_Secret_Key->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(f.Edit_tok->isReadOnly());
    EXPECT_TRUE(f.Edit_image->isReadOnly());
    EXPECT_FALSE(f.Edit_url->isReadOnly());
    EXPECT_FALSE(f.Memo_out->isReadOnly());

    EXPECT_EQ(f.PageControl1->currentWidget(), f.TabSheet1);
    EXPECT_EQ(f.PageControl1->tabText(0), "文字识别");
    EXPECT_EQ(f.PageControl1->tabText(1), "鉴权认证");
    EXPECT_EQ(f.Button2->text(), "开始识别");
    EXPECT_EQ(f.Button5->text(), "获取Access Token");
    EXPECT_EQ(f.GroupBox1->title(), "输出");
    EXPECT_EQ(f.Label2->text(), "Secret Key(密钥)");
    EXPECT_EQ(f.CheckBox_probability->text(), "probability(返回识别结果中每一行的置信度)");

    // Places and sizes, as laid out.
    EXPECT_EQ(f.Edit_Api_Key->geometry(), QRect(125, 7, 164, 21));
    // A geometry is relative to the parent widget, not to the window, so positions can be compared
    // only between controls of the same parent.
    EXPECT_EQ(f.Edit_Secret_Key->geometry(), QRect(421, 7, 245, 21));
    EXPECT_EQ(f.Panel_image->geometry(), QRect(10, 2, 349, 30));
    // "截图" right of the picture's "清除", the URL row moved over for it.
    EXPECT_EQ(f.Button_capture->text(), "截图");
    EXPECT_EQ(f.Button_capture->geometry(), QRect(314, 3, 31, 23));
    // Both panels are direct children of Panel_wz. Panel_image ends at 10 + 349 = 359, so this one
    // starts 4 pixels after it and ends at 363 + 305 = 668. Widening either means moving the
    // other.
    EXPECT_EQ(f.Panel_url->geometry(), QRect(363, 2, 305, 30));
    EXPECT_EQ(f.CheckBox_location->geometry(), QRect(530, 100, 134, 17));
    EXPECT_EQ(f.Edit_tok->geometry(), QRect(125, 8, 528, 21));
    EXPECT_EQ(f.Button2->geometry(), QRect(461, 6, 77, 27));
    // pointSize() gives -1 for a font whose size was set in pixels, so these checks also hold the
    // fonts to point sizes.
    EXPECT_EQ(f.Button2->font().pointSize(), 12);
    EXPECT_EQ(f.Label8->font().pointSize(), 12);
    EXPECT_EQ(f.Label4->font().pointSize(), 8);

    // The option panel's seventeen direct children, in order.
    const QStringList expected = {"Panel_image",
                                  "CheckBox_detect_language",
                                  "CheckBox_probability",
                                  "CheckBox_accuracy",
                                  "CheckBox_detect_direction",
                                  "CheckBox_recognize_granularity",
                                  "CheckBox_vertexes_location",
                                  "CheckBox_detect_risk",
                                  "CheckBox_words_type",
                                  "Panel_url",
                                  "Panel_language_type",
                                  "Panel_id_card_side",
                                  "CheckBox_unified_valid_period",
                                  "Panel_vehicle_license_side",
                                  "CheckBox_multi_detect",
                                  "CheckBox_rkv_business",
                                  "CheckBox_location"};
    QStringList children;
    // Controls inside the nested panels are left out. The list comes in the order of the parent's
    // children, which is the order of creation unless a widget is raised or lowered, so either
    // change can break the comparison.
    for (QWidget* w : f.Panel_wz->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        children << w->objectName();
    }
    EXPECT_EQ(children, expected);
}

// Walks the focus chain itself instead of pressing Tab, because the form is not shown and so
// cannot take the focus.
TEST(MainWindow, TabOrderFollowsTheLayout) {
    pvtest::TempDir dir;
    auto form = pvtest::MakeForm(dir.path(), /*show=*/false);
    const QStringList expected = {"Button3", "Edit_image", "Button1", "Button_capture",
                                  "CheckBox_detect_language"};
    QStringList chain;
    QWidget* w = form->Button3;
    for (int i = 0; i < expected.size(); ++i, w = w->nextInFocusChain()) {
        // Steps over widgets that have no name or cannot take the focus, such as labels. The chain
        // is a ring and contains Button3, which passes both tests, so the loop ends. Hidden
        // controls are not skipped.
        while (w->objectName().isEmpty() || w->focusPolicy() == Qt::NoFocus) {
            w = w->nextInFocusChain();
        }
        chain << w->objectName();
    }
    EXPECT_EQ(chain, expected);
    // The same step for the key boxes: whatever lies between them in the chain must not take the
    // focus.
    QWidget* next = form->Edit_Api_Key->nextInFocusChain();
    while (next->focusPolicy() == Qt::NoFocus) {
        next = next->nextInFocusChain();
    }
    EXPECT_EQ(next, form->Edit_Secret_Key);
}

TEST(MainWindow, EnlargingGrowsOnlyTheOutputBox) {
    pvtest::TempDir dir;
    auto form = pvtest::MakeForm(dir.path());
    const QRect memo = form->Memo_out->geometry();
    const QRect optionPanel = form->Panel_wz->geometry();
    const QRect buttons = form->Panel_button->geometry();
    const QRect keys = form->Panel_tilte->geometry();
    const QRect check = form->CheckBox_detect_direction->geometry();

    // From 680 by 590, this adds 900 - 680 = 220 to the width and 800 - 590 = 210 to the height.
    // The output box must take up all of both.
    form->resize(900, 800);
    // Lets the layout handle the resize before the sizes are read.
    QCoreApplication::processEvents();

    EXPECT_EQ(form->Memo_out->width(), memo.width() + 220);
    EXPECT_EQ(form->Memo_out->height(), memo.height() + 210);
    EXPECT_EQ(form->Panel_wz->height(), optionPanel.height());
    // The fixed number is checked besides the comparison, since that one would also pass with a
    // panel that had the wrong height from the start.
    EXPECT_EQ(form->Panel_wz->height(), 190);
    EXPECT_EQ(form->Panel_button->height(), buttons.height());
    EXPECT_EQ(form->Panel_button->height(), 35);
    EXPECT_EQ(form->Panel_tilte->height(), keys.height());
    EXPECT_EQ(form->Panel_tilte->height(), 41);
    EXPECT_EQ(form->CheckBox_detect_direction->geometry(), check);
}

// An object whose event handler fails, like a handler meeting bad input.
class Throwing : public QObject {
public:
    // Only the User event fails. The others go to QObject, which needs them for its own work.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            // Holds a line break and text beyond ASCII, both of which must reach the display
            // unchanged.
            throw std::runtime_error("第1行第1列:无效 \r\n行:x");
        }
        return QObject::event(e);
    }
};

TEST(MainWindow, AnEscapedErrorIsShownAndTheProgramGoesOn) {
    pvtest::MessageRecorder recorder;
    // Were the exception to leave Guarded, the test would end here as failed.
    pv::Guarded([] { throw std::runtime_error("Unable to write to /x/Token.ini"); });

    Throwing target;
    // The second error arises while Qt delivers an event, not inside the call above. The queue
    // owns the event, and it is delivered below while target still exists.
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::processEvents();

    // One entry for each error, in the order thrown; the second also shows that the first did not
    // stop the program.
    EXPECT_EQ(recorder.Briefs(), (std::vector<std::string>{"error:Unable to write to /x/Token.ini",
                                                           "error:第1行第1列:无效 \r\n行:x"}));
}

// Texts from outside (a status line from a server, a file name) are shown as they are: a
// tag in them must not turn into markup or a link to click.
TEST(MainWindow, PlainAndErrorBoxesShowTheirTextUnformatted) {
    const QString text = QStringLiteral("HTTP/1.1 500 <a href=\"https://x.test/\">Retry</a>");
    for (void (*show)(const QString&) : {&pv::ShowPlainMessage, &pv::ShowErrorMessage}) {
        // Stays empty if no box is found, and an empty optional is not equal to PlainText, so the
        // check below cannot pass by accident.
        std::optional<Qt::TextFormat> format;
        // show() returns only when its box is closed, so the timer is started first and fires in
        // the box's own event loop. The captured references stay valid because they outlive that
        // call.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    format = box->textFormat();
                    EXPECT_EQ(box->text(), text);
                    // Ends the box's event loop. Without it show() would wait for a user.
                    box->done(0);
                }
            }
        });
        show(text);
        EXPECT_EQ(format, Qt::PlainText);
    }
}

TEST(MainWindow, CannotShrinkBelowItsDesignSize) {
    pvtest::TempDir dir;
    auto form = pvtest::MakeForm(dir.path());
    // Smaller than allowed both ways. Button2 alone reaches to 461 + 77 = 538 within its parent,
    // so a width of 400 would cut it off.
    form->resize(400, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), QSize(680, 590));
    EXPECT_TRUE(form->Button2->isVisible());
}

// The standard dialogs speak the window's language, and the filter names each pattern once.
TEST(MainWindow, StandardDialogsAreInChinese) {
    pvtest::TempDir dir;
    auto form = pvtest::MakeForm(dir.path());
    const auto dialog = pv::MakeOpenFileDialog(form.get(), pv::PictureFilter());
    dialog->show();
    QCoreApplication::processEvents();
    // The object names used here and for the button box belong to Qt's own file dialog. A dialog
    // drawn by the platform has no such children, and the null checks would stop the test.
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    // One entry holds all the patterns, so the user sees every supported kind of file without
    // switching the filter.
    ASSERT_EQ(types->count(), 1);
    EXPECT_EQ(types->itemText(0), "图片文件(*.jpg,*.jpeg,*.png,*.bmp,*.pdf)");
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    // The ampersand marks the access key and is part of the text that is compared.
    EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text(), "打开(&O)");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), "取消");
    dialog->hide();

    QString ok;
    // The button's text is copied while the box is open, as it can no longer be read once
    // ShowPlainMessage returns. If no box is found, ok stays empty and the check fails.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                ok = box->button(QMessageBox::Ok)->text();
                box->done(0);
            }
        }
    });
    pv::ShowPlainMessage("x");
    EXPECT_EQ(ok, "确定");
}

}  // namespace
