// The whole product: the window (offscreen) against the stand-in, as a user of ./run works
// it: a token with the demo keys, the demo picture chosen, "开始识别", the words shown.

#include <gtest/gtest.h>

#include <QString>

#include "StandinHarness.h"
#include "app/FileDialogSeam.h"
#include "support/GuiTestMain.h"
#include "support/MessageRecorder.h"

namespace standintest {
namespace {

TEST(StandinEndToEnd, WindowRecognisesTheDemoPictureThroughTheStandin) {
    Harness standin;
    pvtest::TempDir programDir;
    const std::string host = "127.0.0.1:" + std::to_string(standin.Port());
    programDir.Write("config.cfg", "[service]\r\ntoken_host=" + host + "\r\nocr_host=" + host +
                                       "\r\nca_file=" + TestCerts().ca.string() + "\r\n");
    const auto picture = programDir.Write("demo-picture.png", DemoPng());

    pvtest::MessageRecorder messages;
    const auto form = pvtest::MakeForm(programDir.path());
    // The secret holds "+", "&" and "=", which must reach the service as typed.
    form->Edit_Api_Key->setText(QString::fromStdString(kApiKey));
    form->Edit_Secret_Key->setText(QString::fromStdString(kSecretKey));
    form->Button5->click();
    EXPECT_TRUE(form->Edit_tok->text().startsWith("24.")) << form->Edit_tok->text().toStdString();

    pv::SetOpenFileAnswer([&](const QString&) { return QString::fromStdString(picture.string()); });
    form->Button3->click();
    pv::SetOpenFileAnswer({});
    EXPECT_EQ(form->Edit_image->text().toStdString(), picture.string());

    ASSERT_EQ(form->ComboBox_RequestType->currentText(), "通用文字识别");
    form->Button2->click();
    const QString shown = form->Memo_out->toPlainText();
    EXPECT_TRUE(shown.contains("\"words\":\"欢迎使用文字识别\"")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\"words\":\"Hello Pellavine OCR\"")) << shown.toStdString();
    EXPECT_TRUE(messages.Briefs().empty()) << ::testing::PrintToString(messages.Briefs());
}

}  // namespace
}  // namespace standintest
