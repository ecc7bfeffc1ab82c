// The option panel and the recognition run in the window, against a local HTTPS server.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <map>
#include <set>
#include <sstream>

#include "support/GuiTestMain.h"
#include "support/HttpsFixture.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"

namespace {

// The status, content type and body are set here, and whatever else a CannedAnswer holds keeps its
// default.
pvtest::CannedAnswer Answer(int status, std::string contentType, std::string body) {
    pvtest::CannedAnswer a;
    a.status = status;
    a.contentType = std::move(contentType);
    a.body = std::move(body);
    return a;
}

// Collects the object names of the controls shown directly in Panel_wz. isHidden() asks whether
// the widget itself was hidden, so the result does not depend on its parents being on screen. Just
// direct children are looked at: a group such as Panel_url counts once under its own name, and the
// fields inside it are not listed.
std::set<std::string> VisibleOptions(TForm1& f) {
    std::set<std::string> names;
    for (QWidget* w : f.Panel_wz->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!w->isHidden()) {
            names.insert(w->objectName().toStdString());
        }
    }
    return names;
}

// setCurrentIndex never emits Qt's activated signal, which a user's choice would, so the select
// handler is called by hand to bring the panel in line with the new position.
void Select(TForm1& f, int position) {
    f.ComboBox_RequestType->setCurrentIndex(position);
    f.ComboBox_RequestTypeSelect(f.ComboBox_RequestType);
}

TEST(OptionPanel, ShowsExactlyTheControlsOfEachEntry) {
    // Short codes for the object names, to keep the table below readable. They are looked up with
    // at(), which throws on an unknown code, so a typing slip fails the test instead of dropping a
    // control from the expectation.
    const std::map<std::string, std::string> control = {
        {"u", "Panel_url"},
        {"lt", "Panel_language_type"},
        {"ic", "Panel_id_card_side"},
        {"vl", "Panel_vehicle_license_side"},
        {"dd", "CheckBox_detect_direction"},
        {"dl", "CheckBox_detect_language"},
        {"pr", "CheckBox_probability"},
        {"ac", "CheckBox_accuracy"},
        {"rg", "CheckBox_recognize_granularity"},
        {"vx", "CheckBox_vertexes_location"},
        {"dr", "CheckBox_detect_risk"},
        {"wt", "CheckBox_words_type"},
        {"uv", "CheckBox_unified_valid_period"},
        {"md", "CheckBox_multi_detect"},
        {"rk", "CheckBox_rkv_business"},
        {"lo", "CheckBox_location"},
    };
    // The index is the position in ComboBox_RequestType, so the rows must stay in the order of its
    // entries. An empty row expects the picture panel alone. Row 5, "ic dd dr", expects
    // Panel_image, Panel_id_card_side, CheckBox_detect_direction and CheckBox_detect_risk.
    const char* rows[34] = {
        "u lt dd dl pr",
        "dd pr",
        "u lt dd dl pr rg vx",
        "dd pr rg vx",
        "rg wt",
        "ic dd dr",
        "",
        "dd ac",
        "",
        "",
        "",
        "",
        "",
        "",
        "dd pr ac rg",
        "",
        "dd pr ac rg",
        "ac",
        "",
        "",
        "",
        "dd uv",
        "vl dd ac",
        "md",
        "",
        "",
        "",
        "",
        "dd rg",
        "u dd dl",
        "rg",
        "rk",
        "lo",
        "",
    };
    pvtest::TempDir dir;
    auto form = pvtest::MakeForm(dir.path());
    // One form goes through all positions in turn, so a control left over from the entry before
    // shows up as an extra name. Comparing whole sets catches missing and surplus controls alike.
    for (int i = 0; i < 34; ++i) {
        Select(*form, i);
        std::set<std::string> expected = {"Panel_image"};
        std::istringstream codes(rows[i]);
        for (std::string code; codes >> code;) {
            expected.insert(control.at(code));
        }
        EXPECT_EQ(VisibleOptions(*form), expected) << i;
        // A hidden Panel_wz would not show in the set above, because isHidden() on a child says
        // nothing about its parent.
        EXPECT_FALSE(form->Panel_wz->isHidden());
    }
}

TEST(OptionPanel, StartsWithTheFirstEntryAndKeepsHiddenValues) {
    pvtest::TempDir dir;
    auto form = pvtest::MakeForm(dir.path());
    TForm1& f = *form;
    // Nothing has been selected yet, so this is the state the form opens with. It equals row 0 of
    // the table in the test above.
    EXPECT_EQ(VisibleOptions(f),
              (std::set<std::string>{"Panel_image", "Panel_url", "Panel_language_type",
                                     "CheckBox_detect_direction", "CheckBox_detect_language",
                                     "CheckBox_probability"}));

    // Both values belong to entry 0. Position 23 shows neither control, so coming back to 0 proves
    // that hiding a control does not reset it.
    f.CheckBox_detect_direction->setChecked(true);
    f.Edit_url->setText("http://x.test/p.jpg");
    Select(f, 23);  // 车牌识别
    EXPECT_TRUE(f.CheckBox_detect_direction->isHidden());
    EXPECT_TRUE(f.Panel_url->isHidden());
    EXPECT_FALSE(f.Edit_url->isHidden());  // groups hide as a whole, not control by control
    Select(f, 0);
    EXPECT_FALSE(f.CheckBox_detect_direction->isHidden());
    EXPECT_TRUE(f.CheckBox_detect_direction->isChecked());
    EXPECT_EQ(f.Edit_url->text(), "http://x.test/p.jpg");
}

// A window pointed at a local server, with a token already in place.
class Run : public ::testing::Test {
protected:
    void SetUp() override {
        // The config file names the local server's address and the test CA that vouches for its
        // certificate. It is written before the form is made from the same directory.
        const auto ca = pvtest::WriteTestCa(dir.path());
        dir.Write("config.cfg", pvtest::ServiceConfig(server.HostPort(), ca.string()));
        form = pvtest::MakeForm(dir.path());
        // QApplication::focusWidget() reports a widget of the active window, so without this step
        // the focus checks below would have nothing to compare.
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
        // With a token in the box the run need not fetch one, so the recognition call is the first
        // request the server sees. The "+", "/" and "=" show how the token travels in the query.
        form->Edit_tok->setText("24.tok+en/=");
    }

    // Puts the form in the state of a chosen picture without reading a file. The text in param
    // goes into the request body as it stands, so a test that cares about encoding must pass it
    // already percent-encoded.
    void ChoosePicture(const std::string& param) {
        form->Edit_image->setText("/pictures/a.png");
        form->Fstr_TYWZ = param;
    }

    std::string MemoText() const { return form->Memo_out->toPlainText().toStdString(); }

    static std::string Lines(std::string display) {
        std::string out;
        for (std::size_t i = 0; i < display.size(); ++i) {
            if (display[i] == '\r' && i + 1 < display.size() && display[i + 1] == '\n') {
                continue;
            }
            out += display[i];
        }
        return out;
    }

    // Members are destroyed in reverse order, so the form goes before the server and the directory
    // it works with. The recorder is declared last but still exists before SetUp() makes the form,
    // so it also catches messages shown while the window opens.
    pvtest::TempDir dir;
    pvtest::HttpsServer server;
    std::unique_ptr<TForm1> form;
    pvtest::MessageRecorder recorder;
};

TEST_F(Run, InputChecksStopTheRunBeforeAnythingIsSent) {
    struct Case {
        int position;
        bool picture;
        std::string url;
        int side;  // -1: none chosen
        std::string message;
        // Picks the widget expected to hold the focus from the form passed in. The lambdas capture
        // nothing, which is what lets them convert to a plain function pointer.
        QWidget* (*focus)(TForm1&);
    };
    // Positions 0 and 29 accept a picture or a URL, so their message names both, and a URL of two
    // spaces counts as none. Position 5 asks for the picture first. The card side is asked for
    // once a picture is there, as the last two cases show.
    const Case cases[] = {
        {1, false, "", -1, "    请选择图片！", [](TForm1& f) -> QWidget* { return f.Edit_image; }},
        {0, false, "  ", -1, "    请选择图片或者填入URL！",
         [](TForm1& f) -> QWidget* { return f.Edit_image; }},
        {29, false, "", -1, "    请选择图片或者填入URL！",
         [](TForm1& f) -> QWidget* { return f.Edit_image; }},
        {5, false, "", 0, "    请选择图片！", [](TForm1& f) -> QWidget* { return f.Edit_image; }},
        {5, true, "", -1, "    请选择身份证正反面！",
         [](TForm1& f) -> QWidget* { return f.ComboBox_id_card_side; }},
    };
    for (const Case& c : cases) {
        recorder.Clear();
        Select(*form, c.position);
        form->Edit_image->setText(c.picture ? "/pictures/a.png" : "");
        form->Edit_url->setText(QString::fromStdString(c.url));
        form->ComboBox_id_card_side->setCurrentIndex(c.side);
        // Old text in the box and the focus on the button make both later checks meaningful: an
        // empty box and a moved focus can then come only from the run.
        form->Memo_out->setPlainText("previous answer");
        form->Button2->setFocus();

        form->Button2->click();

        // This must be an ASSERT, since the lines after it read messages[0].
        ASSERT_EQ(recorder.messages.size(), 1u) << c.message;
        EXPECT_EQ(recorder.messages[0].title, "提示");
        EXPECT_EQ(recorder.messages[0].button, TBtnMsgBox::MyError);
        EXPECT_EQ(recorder.messages[0].text.toStdString(), c.message);
        EXPECT_TRUE(MemoText().empty()) << c.message;
        EXPECT_EQ(QApplication::focusWidget(), c.focus(*form)) << c.message;
    }
    // One check after the loop covers every case, because the server keeps its requests across
    // them.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Run, WithoutTokenAndWithoutKeysNothingIsSentAndTheOutputStays) {
    form->Edit_tok->clear();
    form->Memo_out->setPlainText("previous answer");
    ChoosePicture("P");

    form->Button2->click();

    // The missing key is reported first and the failed token after it. Unlike the input checks,
    // which leave the box empty, this failure keeps the previous answer.
    EXPECT_EQ(recorder.Briefs(),
              (std::vector<std::string>{"msgbox:    Api Key(应用公钥)为空！",
                                        "msgbox:    tok(Access Token)获取失败！"}));
    EXPECT_EQ(MemoText(), "previous answer");
    EXPECT_TRUE(server.Requests().empty());
}

// No token shown: the run obtains one with the keys. A Token.ini that cannot keep it is
// reported once, and the run goes on with the new token.
TEST_F(Run, ATokenThatCannotBeCachedStillServesTheRun) {
    form->Edit_tok->clear();
    form->Edit_Api_Key->setText("AK");
    form->Edit_Secret_Key->setText("SK");
    // A directory under the name of the cache file makes opening it for writing fail, while the
    // rest of the program directory stays usable.
    std::filesystem::create_directory(dir / "Token.ini");
    // The answer given with a path serves the token call, and the one set without a path serves
    // the recognition call that follows.
    server.SetAnswer(
        "/oauth/2.0/token",
        Answer(200, "application/json", R"({"access_token":"24.new","expires_in":2592000})"));
    server.SetAnswer(Answer(200, "application/json", R"({"log_id":1,"words_result_num":0})"));
    ChoosePicture("P");

    form->Button2->click();

    EXPECT_EQ(recorder.Briefs(),
              std::vector<std::string>{"plain:Unable to write to " + (dir / "Token.ini").string()});
    EXPECT_EQ(form->Edit_tok->text(), "24.new");
    EXPECT_TRUE(form->Memo_tok_out->toPlainText().isEmpty());
    const auto requests = server.Requests();
    // The first request fetched the token and the second is the recognition, which already carries
    // the new token although it could not be stored.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/rest/2.0/ocr/v1/general_basic?access_token=24.new");
    EXPECT_EQ(MemoText(), "{\n  \"log_id\":1,\n  \"words_result_num\":0\n}");
}

TEST_F(Run, PostsTheBodyAndShowsTheFormattedAnswer) {
    const std::string answer =
        R"({"log_id":8416385800509612722,"words_result_num":2,)"
        R"("words_result":[{"words":"TSINGTAO"},{"words":"\u9752\u5cf6\u5564\u9152"}]})";
    server.SetAnswer(Answer(200, "application/json;charset=utf-8", answer));
    ChoosePicture("iVBOR%2B%3D");
    form->ComboBox_language_type->setCurrentIndex(0);
    form->CheckBox_probability->setChecked(true);
    form->CheckBox_location->setChecked(true);  // hidden for this kind: not sent

    form->Button2->click();

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The token appears in the query exactly as it stands in the box, with "+", "/" and "=" not
    // escaped.
    EXPECT_EQ(requests[0].target, "/rest/2.0/ocr/v1/general_basic?access_token=24.tok+en/=");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // The picture parameter is not encoded a second time: "%2B" stays "%2B". Index 0 of the
    // language box gives CHN_ENG, and the unchecked boxes of this entry add no field.
    EXPECT_EQ(requests[0].body, "image=iVBOR%2B%3D&language_type=CHN_ENG&probability=true");
    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(MemoText(),
              "{\n"
              "  \"log_id\":8416385800509612722,\n"
              "  \"words_result_num\":2,\n"
              "  \"words_result\":[\n"
              "    {\n"
              "      \"words\":\"TSINGTAO\"\n"
              "    },\n"
              "    {\n"
              "      \"words\":\"青島啤酒\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST_F(Run, PathKeepsTheMemberNameAndTheUrlIsEncoded) {
    // The same answer serves both runs. Its content does not matter here, since the test looks at
    // the requests alone.
    server.SetAnswer(Answer(200, "application/json", R"({"error_code":110})"));
    ChoosePicture("P");
    Select(*form, 12);  // 港澳通行证识别
    form->Button2->click();

    Select(*form, 29);  // 网络图片文字识别, URL only
    // Both the picture's path and its parameter are emptied, so nothing but the URL can satisfy
    // the input check, and the body must hold no image field.
    form->Edit_image->clear();
    form->Fstr_TYWZ.clear();
    form->Edit_url->setText("  https://x.test/a b.png?x=1&y=2  ");
    form->Button2->click();

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/rest/2.0/ocr/v1/HK_Macau_exitentrypermit");
    EXPECT_EQ(requests[0].body, "image=P");
    EXPECT_EQ(requests[1].path, "/rest/2.0/ocr/v1/webimage");
    // The outer spaces are trimmed before encoding. The space inside becomes "+", and ":", "/",
    // "?", "=" and "&" become percent escapes, so the URL's own "&y=2" cannot be read as a further
    // form field.
    EXPECT_EQ(requests[1].body, "url=https%3A%2F%2Fx.test%2Fa+b.png%3Fx%3D1%26y%3D2");
}

TEST_F(Run, DisplaysEveryKindOfAnswer) {
    struct Case {
        pvtest::CannedAnswer answer;
        std::vector<std::string> messages;
        std::string memo;
    };
    const Case cases[] = {
        // A service error is displayed like any answer.
        {Answer(200, "application/json",
                R"({"error_code":216201,"error_msg":"image format error"})"),
         {},
         "{\n  \"error_code\":216201,\n  \"error_msg\":\"image format error\"\n}"},
        // Not JSON: the reader's message, and the raw answer stays visible.
        {Answer(200, "text/html", "<html>busy</html>"),
         {"error:第1行第1列:当前内容不是有效的JSON字符串。 \r\n行:<html>busy</html>"},
         "<html>busy</html>"},
        // A blank answer is a failed recognition, shown as received.
        {Answer(200, "application/json", "  \r\n "), {"msgbox:    文字识别失败！"}, "  \n "},
        // A failed call: the status line, then the run's own message; nothing shown.
        {Answer(500, "application/json", R"({"error":"x"})"),
         {"plain:HTTP/1.1 500 Internal Server Error", "msgbox:    文字识别失败！"},
         ""},
        // Bytes that are not UTF-8: no answer at all.
        {Answer(200, "application/json", "{\"a\":\"\xff\xfe\"}"),
         {"msgbox:    文字识别失败！"},
         ""},
    };
    ChoosePicture("P");
    // The box is not emptied between cases. The empty text expected after the 500 answer therefore
    // shows that the run itself clears what the blank answer left there.
    for (const Case& c : cases) {
        recorder.Clear();
        server.SetAnswer(c.answer);
        form->Button2->click();
        EXPECT_EQ(recorder.Briefs(), c.messages) << c.answer.body;
        // QPlainTextEdit keeps "\r\n" as one line break and returns it as "\n", which is why the
        // blank answer "  \r\n " reads back as "  \n ".
        EXPECT_EQ(MemoText(), c.memo) << c.answer.body;
    }
}

TEST_F(Run, TheBoxShowsTheRawAnswerOnlyWhenItIsNotJson) {
    struct Case {
        std::string answer;
        std::vector<std::string> shown;  // every text the box held, in order
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        // A valid answer goes straight to its formatted form: the raw line is never laid out.
        {R"({"words_result":[{"words":"A"}]})",
         {"", "{\n  \"words_result\":[\n    {\n      \"words\":\"A\"\n    }\n  ]\n}"},
         {}},
        // Not JSON: the raw text is shown, then the reader's message.
        {"not json",
         {"", "not json"},
         {"error:第1行第1列:当前内容不是有效的JSON字符串。 \r\n行:not json"}},
    };
    ChoosePicture("P");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        recorder.Clear();
        // This is set before the watch is connected, so it is not recorded itself. The leading ""
        // in each expected list is then the run clearing this old text.
        form->Memo_out->setPlainText("previous answer");
        server.SetAnswer(Answer(200, "application/json", c.answer));
        std::vector<std::string> shown;
        const auto watch = QObject::connect(form->Memo_out, &QPlainTextEdit::textChanged,
                                            [&] { shown.push_back(MemoText()); });
        form->Button2->click();
        // The lambda refers to the local list, which ends with this round while the form lives on,
        // so the connection must be cut before the next case changes the box.
        QObject::disconnect(watch);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(recorder.Briefs(), c.messages);
        // The fill keeps no undo copy of the answer.
        EXPECT_FALSE(form->Memo_out->document()->isUndoAvailable());
    }
}

}  // namespace
