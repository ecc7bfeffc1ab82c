// The main window: initial state, the keyboard, resizing and the default error display.

#include <gtest/gtest.h>

#include <QAbstractProxyModel>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "app/Application.h"
#include "app/FileDialogSeam.h"
#include "recognition/RequestType.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"

namespace {

// What the code sets up beyond the form file. Captions and places are the form file's.
TEST(MainWindow, InitialState) {
    pvtest::TempDir dir;
    auto form = pvtest::MakeForm(dir.path(), /*show=*/false);
    TForm1& f = *form;

    EXPECT_EQ(f.size(), QSize(680, 590));
    EXPECT_EQ(f.font().family(), "Tahoma");
    EXPECT_TRUE(f.Fstr_TYWZ.empty());

    // The request list holds the catalogue's names in order, the first selected: a run
    // finds its kind by the name shown.
    const auto names = pv::DisplayNames();
    ASSERT_EQ(f.ComboBox_RequestType->count(), static_cast<int>(names.size()));
    for (int i = 0; i < f.ComboBox_RequestType->count(); ++i) {
        EXPECT_EQ(f.ComboBox_RequestType->itemText(i).toStdString(), names[i]) << i;
    }
    EXPECT_EQ(f.ComboBox_RequestType->currentIndex(), 0);

    // The option lists hold the panel's texts, in this order.
    const auto items = [](const QComboBox* box) {
        QStringList texts;
        for (int i = 0; i < box->count(); ++i) {
            texts << box->itemText(i);
        }
        return texts;
    };
    EXPECT_EQ(items(f.ComboBox_language_type), (QStringList{"CHN_ENG", "ENG", "POR", "FRE", "GER",
                                                            "ITA", "SPA", "RUS", "JAP", "KOR"}));
    EXPECT_EQ(items(f.ComboBox_id_card_side), (QStringList{"正面", "反面"}));
    EXPECT_EQ(items(f.ComboBox_vehicle_license_side), (QStringList{"正页", "副页"}));

    // Option lists start without a selection, so their text is empty.
    for (QComboBox* box :
         {f.ComboBox_language_type, f.ComboBox_id_card_side, f.ComboBox_vehicle_license_side}) {
        EXPECT_EQ(box->currentIndex(), -1) << box->objectName().toStdString();
        EXPECT_TRUE(box->currentText().isEmpty());
    }
    for (QCheckBox* box : f.Panel_wz->findChildren<QCheckBox*>()) {
        EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    }
    for (QLineEdit* edit : f.findChildren<QLineEdit*>()) {
        EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
    }
    EXPECT_EQ(f.Edit_Secret_Key->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f.PageControl1->currentWidget(), f.TabSheet1);
}

// The keyboard alone reaches every control of the page in the layout's order: the first
// one has the focus at start, and Tab leaves the text boxes of several lines.
TEST(MainWindow, TabFollowsTheLayoutsOrder) {
    pvtest::TempDir dir;
    auto form = pvtest::MakeForm(dir.path());
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    TForm1& f = *form;

    EXPECT_EQ(QApplication::focusWidget(), f.PageControl1->focusProxy() != nullptr
                                               ? f.PageControl1->focusProxy()
                                               : f.PageControl1);
    auto tabs = [](int count) {
        QStringList chain;
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            chain << QApplication::focusWidget()->objectName();
        }
        return chain;
    };
    // The first kind shows the picture, the URL, the language and three check boxes; the
    // round ends back at the page tabs.
    const QStringList page = {"Memo_out",
                              "Button3",
                              "Edit_image",
                              "Button1",
                              "Button_capture",
                              "CheckBox_detect_language",
                              "CheckBox_probability",
                              "CheckBox_detect_direction",
                              "Edit_url",
                              "Button_url",
                              "ComboBox_language_type",
                              "Button2",
                              "Button_batch",
                              "ComboBox_RequestType",
                              "Edit_Api_Key",
                              "Edit_Secret_Key",
                              "CheckBox_remember_keys",
                              "qt_tabwidget_tabbar"};
    const QStringList chain = tabs(static_cast<int>(page.size()));
    EXPECT_EQ(chain, page);
    EXPECT_EQ(f.Memo_out->toPlainText(), "");  // no tab character typed on the way

    f.PageControl1->setCurrentWidget(f.TabSheet3);
    f.Edit_tok->setFocus();
    EXPECT_EQ(tabs(3), (QStringList{"Memo_tok_in", "Memo_tok_out", "Button5"}));
    EXPECT_EQ(f.Memo_tok_in->toPlainText(), "");
}

TEST(MainWindow, EnlargingGrowsOnlyTheOutputBox) {
    pvtest::TempDir dir;
    auto form = pvtest::MakeForm(dir.path());
    const QRect memo = form->Memo_out->geometry();
    const QRect optionPanel = form->Panel_wz->geometry();
    const QRect buttons = form->Panel_button->geometry();
    const QRect keys = form->Panel_tilte->geometry();
    const QRect check = form->CheckBox_detect_direction->geometry();

    form->resize(900, 800);
    QCoreApplication::processEvents();

    EXPECT_EQ(form->Memo_out->width(), memo.width() + 220);
    EXPECT_EQ(form->Memo_out->height(), memo.height() + 210);
    EXPECT_EQ(form->Panel_wz->height(), optionPanel.height());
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
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            throw std::runtime_error("第1行第1列:无效 \r\n行:x");
        }
        return QObject::event(e);
    }
};

TEST(MainWindow, AnEscapedErrorIsShownAndTheProgramGoesOn) {
    pvtest::MessageRecorder recorder;
    pv::Guarded([] { throw std::runtime_error("Unable to write to /x/Token.ini"); });

    Throwing target;
    QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
    QCoreApplication::processEvents();

    EXPECT_EQ(recorder.Briefs(), (std::vector<std::string>{"error:Unable to write to /x/Token.ini",
                                                           "error:第1行第1列:无效 \r\n行:x"}));
}

// Texts from outside (a status line from a server, a file name) are shown as they are: a
// tag in them must not turn into markup or a link to click.
TEST(MainWindow, PlainAndErrorBoxesShowTheirTextUnformatted) {
    const QString text = QStringLiteral("HTTP/1.1 500 <a href=\"https://x.test/\">Retry</a>");
    for (void (*show)(const QString&) : {&pv::ShowPlainMessage, &pv::ShowErrorMessage}) {
        std::optional<Qt::TextFormat> format;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    format = box->textFormat();
                    EXPECT_EQ(box->text(), text);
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
    form->resize(400, 300);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->size(), QSize(680, 590));
    EXPECT_TRUE(form->Button2->isVisible());
}

// The standard dialogs speak the window's language, and the filter names each pattern once.
TEST(MainWindow, StandardDialogsAreInChinese) {
    pvtest::TempDir dir;
    auto form = pvtest::MakeForm(dir.path());
    // A folder's type and a file's date, in the open-file dialog's list of the folder.
    std::filesystem::create_directory(dir / "sub");
    const auto file = dir.Write("a.png", "x");
    const QDateTime modified(QDate(2026, 12, 16), QTime(8, 30));
    {
        QFile touched(QString::fromStdString(file.string()));
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touched.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    {
        const auto listing = pv::MakeOpenFileDialog(form.get(), pv::PictureFilter());
        listing->setDirectory(QString::fromStdString(dir.path().string()));
        auto* model = listing->findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        ASSERT_NE(listing->proxyModel(), nullptr);
        const QString root = QString::fromStdString(dir.path().string());
        QTRY_VERIFY(model->index(root + "/sub").isValid() &&
                    model->index(root + "/a.png").isValid());
        // As the dialog's list shows them.
        auto shown = [&](const QString& path, int column) {
            return listing->proxyModel()
                ->mapFromSource(model->index(path, column))
                .data()
                .toString();
        };
        EXPECT_EQ(shown(root + "/sub", 2), "文件夹");
        const QString date = shown(root + "/a.png", 3);
        EXPECT_EQ(
            date,
            QLocale(QLocale::Chinese, QLocale::China).toString(modified, QLocale::ShortFormat));
        EXPECT_FALSE(date.contains("Dec"));
    }
    const auto dialog = pv::MakeOpenFileDialog(form.get(), pv::PictureFilter());
    dialog->show();
    QCoreApplication::processEvents();
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 1);
    EXPECT_EQ(types->itemText(0), "图片文件(*.jpg,*.jpeg,*.png,*.bmp,*.pdf)");
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text(), "打开(&O)");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), "取消");
    dialog->hide();

    QString ok;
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
