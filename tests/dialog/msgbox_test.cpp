// The message dialog: how each kind ends for each key, and its font setting.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <optional>

#include "dialog/MsgBox.h"
#include "support/TempDir.h"

namespace {

// Runs the message dialog without a user and checks how it ends and what it shows. For the key
// tests, a KeyCase sets the dialog's kind, a timer callback performs its Act once the modal loop
// is running, and the test then compares MyReturn with the expected result. The other two tests
// never start that loop: they read the widgets after Prepare, or right after construction for the
// font size.
enum class Act { Y, N, Esc, Enter, CloseBox };

// An empty result sets two expectations at once: MyError with N must leave the dialog visible, and
// the close that follows must then give NO.
struct KeyCase {
    TBtnMsgBox kind;
    Act act;
    // nullopt: the dialog stays open (it is then closed with the close box, giving NO).
    std::optional<TInfReturn> result;
};

void Perform(TfrmMsgbox& dlg, Act act) {
    switch (act) {
        case Act::Y:
            QTest::keyClick(&dlg, Qt::Key_Y);
            break;
        case Act::N:
            QTest::keyClick(&dlg, Qt::Key_N);
            break;
        case Act::Esc:
            QTest::keyClick(&dlg, Qt::Key_Escape);
            break;
        case Act::Enter:
            // Return goes to the widget holding the focus, as it would from a real keyboard, so
            // these cases also depend on where the dialog puts its focus. The dialog itself gets
            // the key only when nothing has the focus.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg,
                            Qt::Key_Return);
            break;
        case Act::CloseBox:
            dlg.close();
            break;
    }
}

class MsgBoxKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MsgBoxKeys, ClosesWithTheResultOfTheKey) {
    const KeyCase c = GetParam();
    pvtest::TempDir dir;
    TfrmMsgbox dlg(nullptr, dir.path());
    dlg.Prepare("提示", "    请选择图片！", c.kind);

    bool stillOpen = false;
    // exec blocks until the dialog ends, so the action has to be queued beforehand; the zero timer
    // fires once exec's event loop runs. The captured locals outlive the callback's use of them
    // because exec returns only after it.
    QTimer::singleShot(0, &dlg, [&] {
        // focusWidget gives null while no window of the application is active, so activation has
        // to come before Perform.
        dlg.activateWindow();
        QApplication::setActiveWindow(&dlg);
        Perform(dlg, c.act);
        // Lets events queued by the action take effect before visibility is read.
        QCoreApplication::processEvents();
        stillOpen = dlg.isVisible();
        // Without this close, a key that the dialog ignores would leave exec waiting forever.
        if (stillOpen) {
            dlg.close();
        }
    });
    dlg.exec();

    EXPECT_EQ(stillOpen, !c.result.has_value());
    EXPECT_EQ(dlg.MyReturn, c.result.value_or(TInfReturn::NO));
}

// YESNO gives NO for Esc, while MyError ignores both N and Esc. The close box gives NO for both
// kinds, so a dialog with only an OK button can still return something other than OkOnly.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, MsgBoxKeys,
    ::testing::Values(KeyCase{TBtnMsgBox::YESNO, Act::Y, TInfReturn::YES},
                      KeyCase{TBtnMsgBox::YESNO, Act::N, TInfReturn::NO},
                      KeyCase{TBtnMsgBox::YESNO, Act::Esc, TInfReturn::NO},
                      KeyCase{TBtnMsgBox::YESNO, Act::Enter, TInfReturn::YES},
                      KeyCase{TBtnMsgBox::YESNO, Act::CloseBox, TInfReturn::NO},
                      KeyCase{TBtnMsgBox::MyError, Act::Y, TInfReturn::OkOnly},
                      KeyCase{TBtnMsgBox::MyError, Act::N, std::nullopt},
                      KeyCase{TBtnMsgBox::MyError, Act::Esc, std::nullopt},
                      KeyCase{TBtnMsgBox::MyError, Act::Enter, TInfReturn::OkOnly},
                      KeyCase{TBtnMsgBox::MyError, Act::CloseBox, TInfReturn::NO},
                      KeyCase{TBtnMsgBox::MyWarning, Act::Enter, TInfReturn::OkOnly},
                      KeyCase{TBtnMsgBox::MyInforMation, Act::Y, TInfReturn::OkOnly}));

TEST(MsgBox, ShowsTitleMessageButtonsAndIconOfTheKind) {
    pvtest::TempDir dir;
    {
        TfrmMsgbox dlg(nullptr, dir.path());
        dlg.Prepare("提示", "    文字识别失败！", TBtnMsgBox::MyError);
        EXPECT_EQ(dlg.windowTitle(), "提示");
        EXPECT_EQ(dlg.sysmsg->text(), "\n    文字识别失败！");  // begins on the second line
        // isHidden looks at the button's own state, whereas isVisible also needs the dialog to be
        // on screen, and this test does not call exec or show.
        EXPECT_FALSE(dlg.btnok->isHidden());
        EXPECT_TRUE(dlg.btnyes->isHidden());
        EXPECT_TRUE(dlg.btnno->isHidden());
        EXPECT_FALSE(dlg.Img_inf->pixmap().isNull());
        EXPECT_EQ(dlg.btnok->text(), "确定");
        EXPECT_EQ(dlg.size(), QSize(328, 136));
        EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());  // not resizable
    }
    {
        TfrmMsgbox dlg(nullptr, dir.path());
        dlg.Prepare("", "", TBtnMsgBox::YESNO);
        EXPECT_EQ(dlg.windowTitle(), "");
        // The leading line break is added to an empty message too.
        EXPECT_EQ(dlg.sysmsg->text(), "\n");
        EXPECT_FALSE(dlg.btnyes->isHidden());
        EXPECT_FALSE(dlg.btnno->isHidden());
        EXPECT_TRUE(dlg.btnok->isHidden());
        EXPECT_EQ(dlg.btnno->text(), "取消");
    }
}

// The size is 9 when the file, section or key is missing or the value is not a number. Numbers
// outside the range move to its nearer end: 12 gives 10 and 7 gives 8. Section and key names match
// in either case.
TEST(MsgBox, FontSizeComesFromConfigClampedToEightToTen) {
    struct Case {
        const char* config;  // nullptr: no config.cfg
        int size;
    };
    const Case cases[] = {
        {nullptr, 9},
        {"[par]\r\nsize=12\r\n", 10},
        {"[par]\r\nsize=7\r\n", 8},
        {"[par]\r\nsize=10\r\n", 10},
        {"[par]\r\nsize=8\r\n", 8},
        {"[PAR]\nSize=10\n", 10},
        {"[par]\r\nsize=abc\r\n", 9},
        {"[par]\r\nsize=9.5\r\n", 9},
        {"[other]\r\nsize=10\r\n", 9},
        {"[par]\r\n", 9},
    };
    for (const Case& c : cases) {
        pvtest::TempDir dir;
        if (c.config != nullptr) {
            dir.Write("config.cfg", c.config);
        }
        // config.cfg has to be written before this line: no other dialog method is called before
        // the checks, so construction alone must apply the size.
        TfrmMsgbox dlg(nullptr, dir.path());
        const std::string label = c.config ? c.config : "(no file)";
        EXPECT_EQ(dlg.MyFontSize, c.size) << label;
        for (QWidget* w :
             std::initializer_list<QWidget*>{dlg.sysmsg, dlg.btnyes, dlg.btnok, dlg.btnno}) {
            EXPECT_EQ(w->font().pointSize(), c.size) << label;
        }
    }
}

}  // namespace
