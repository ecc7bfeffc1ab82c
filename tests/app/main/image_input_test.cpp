// Choosing, replacing and clearing the picture, and clearing the URL, through the buttons.

#include <gtest/gtest.h>

#include <QApplication>
#include <optional>
#include <string>

#include "app/FileDialogSeam.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"

namespace {

// Drives the picture buttons and checks that the encoded parameter in Fstr_TYWZ and the path in
// Edit_image change together: both set, both kept or both cleared. The file dialog is replaced by
// a callback that records the filter it was given and returns the fixture's answer. Choose sets
// that answer and then clicks, so the form's handler has finished when Choose returns and the
// fields can be compared at once.
class ImageInput : public ::testing::Test {
protected:
    void SetUp() override {
        form = pvtest::MakeForm(dir.path());
        form->activateWindow();
        pv::SetOpenFileAnswer([this](const QString& filter) {
            filters.push_back(filter);
            return answer;
        });
    }
    // The callback holds this fixture's address and is set through a free function, so it must be
    // taken out before the fixture is destroyed.
    void TearDown() override { pv::SetOpenFileAnswer({}); }

    // Presses "选择" with the dialog answering path, or cancelling when it is nullopt.
    void Choose(const std::optional<QString>& path) {
        // Set before the click, because the callback reads it while the click is being handled.
        answer = path;
        form->Button3->click();
    }
    static QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

    pvtest::TempDir dir;
    pvtest::MessageRecorder messages;
    std::unique_ptr<TForm1> form;
    std::optional<QString> answer;
    std::vector<QString> filters;
};

TEST_F(ImageInput, ChoosingAFileKeepsItsParameterAndShowsItsPath) {
    // Any name and content are taken; the path is shown as the dialog gave it.
    const QString path = Q(dir.Write("图片 1.txt", "foob"));
    Choose(path);
    // "foob" is Zm9vYg== in Base64, and each = is percent-encoded to %3D, so the value is ready
    // for a form body.
    EXPECT_EQ(form->Fstr_TYWZ, "Zm9vYg%3D%3D");
    EXPECT_EQ(form->Edit_image->text(), path);
    EXPECT_TRUE(messages.Briefs().empty());
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_TRUE(filters[0].startsWith("图片文件(*.jpg,*.jpeg,*.png,*.bmp,*.pdf) ("))
        << filters[0].toStdString();

    // An empty file is a picture too: empty parameter, path shown.
    const QString empty = Q(dir.Write("empty.png", ""));
    Choose(empty);
    EXPECT_EQ(form->Fstr_TYWZ, "");
    EXPECT_EQ(form->Edit_image->text(), empty);
}

TEST_F(ImageInput, SecondChoiceReplacesTheFirst) {
    Choose(Q(dir.Write("a.jpg", "foo")));
    const QString second = Q(dir.Write("b.jpg", "foobar"));
    Choose(second);
    EXPECT_EQ(form->Fstr_TYWZ, "Zm9vYmFy");
    EXPECT_EQ(form->Edit_image->text(), second);
}

TEST_F(ImageInput, OverTheLimitClearsBothAndSaysSo) {
    Choose(Q(dir.Write("a.jpg", "foo")));
    // 1.5 MB of 0xFF: Base64 of nothing but "/", three bytes each after encoding.
    Choose(Q(dir.Write("big.jpg", std::string(1536 * 1024, '\xFF'))));
    // 1,572,864 bytes give 2,097,152 Base64 characters, and as %2F they take 6,291,456. The small
    // picture chosen first shows that the refusal clears the old values instead of keeping them.
    EXPECT_EQ(form->Fstr_TYWZ, "");
    EXPECT_EQ(form->Edit_image->text(), "");
    EXPECT_EQ(messages.Briefs(), std::vector<std::string>{pvtest::kOverLimitMessage});
    EXPECT_EQ(form->focusWidget(), form->Edit_image);
}

TEST_F(ImageInput, CancelKeepsThePreviousPicture) {
    Choose(std::nullopt);
    EXPECT_EQ(form->Fstr_TYWZ, "");
    EXPECT_EQ(form->Edit_image->text(), "");

    const QString path = Q(dir.Write("a.jpg", "foo"));
    Choose(path);
    Choose(std::nullopt);
    EXPECT_EQ(form->Fstr_TYWZ, "Zm9v");
    EXPECT_EQ(form->Edit_image->text(), path);
    EXPECT_TRUE(messages.Briefs().empty());
}

TEST_F(ImageInput, FileThatCannotBeReadIsReportedAndClearsBoth) {
    const QString missing = Q(dir / "gone.jpg");
    const QString folder = Q(dir.path());
    struct Case {
        QString path;
        std::string message;
    };
    // The two rows fail at different steps: the missing file cannot be opened, while a folder
    // opens and fails only when read.
    const Case cases[] = {
        {missing,
         "error:Cannot open file \"" + missing.toStdString() + "\". No such file or directory"},
        {folder, "error:Cannot read file \"" + folder.toStdString() + "\". Is a directory"},
    };
    for (const auto& c : cases) {
        // A good picture is chosen anew for each row, so the empty fields afterwards are the
        // failure's doing.
        Choose(Q(dir.Write("a.jpg", "foo")));
        messages.Clear();
        Choose(c.path);
        EXPECT_EQ(messages.Briefs(), std::vector<std::string>{c.message});
        EXPECT_EQ(form->Fstr_TYWZ, "");
        EXPECT_EQ(form->Edit_image->text(), "");
    }
}

TEST_F(ImageInput, ClearButtons) {
    const QString path = Q(dir.Write("a.jpg", "foo"));
    Choose(path);
    form->Edit_url->setText("https://example.com/a.jpg");

    // Clearing the URL leaves the picture alone.
    form->Button_url->click();
    EXPECT_EQ(form->Edit_url->text(), "");
    EXPECT_EQ(form->Fstr_TYWZ, "Zm9v");
    EXPECT_EQ(form->Edit_image->text(), path);

    form->Button1->click();
    EXPECT_EQ(form->Fstr_TYWZ, "");
    EXPECT_EQ(form->Edit_image->text(), "");
    form->Button1->click();  // nothing chosen: nothing changes
    EXPECT_EQ(form->Edit_image->text(), "");
    EXPECT_TRUE(messages.Briefs().empty());
}

}  // namespace
