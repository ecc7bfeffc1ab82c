// The token request (Button5Click, Get_Token, HttpPost_tok) and the OCR service call
// (HttpPost) of the main window, against real local servers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>

#include "app/main/Unit1.h"
#include "platform/Ini.h"
#include "support/GuiTestMain.h"
#include "support/HttpsFixture.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "token/TokenCache.h"

// Reaches the form's non-public service calls.
class TForm1TestAccess {
public:
    // The class stands outside the unnamed namespace below because a friend declaration in a
    // header could not name a class declared in there. The wrapper passes on just the text of the
    // call's result.
    static QString HttpPost(TForm1& form, pv::TRequestType type, const QString& token,
                            const std::string& body) {
        return form.HttpPost(type, token, body).text;
    }
};

namespace {

using pvtest::Answer;
using pvtest::CannedAnswer;
using pvtest::HttpsServer;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Matcher;
using testing::StartsWith;

// The expected strings are compared whole with what the recorder's Briefs() returns, so the prefix
// before the colon and the blanks after it count as much as the message.
const std::string kApiEmpty = "msgbox:    Api Key(应用公钥)为空！";
const std::string kSecretEmpty = "msgbox:    Secret Key(密钥)为空！";
const std::string kNoToken = "msgbox:    tok(Access Token)获取失败！";
// Sent as the answer's Date header and expected back character for character from the cache, so
// the tests need no date parsing and do not depend on the clock.
const char* kDate = "Tue, 15 Dec 2026 12:00:00 GMT";

// The body holds a complete token answer on purpose. If a silent or cut connection were ever taken
// for a success, "24.never" would turn up in Edit_tok, where the table expects an empty box.
CannedAnswer Delivered(CannedAnswer::Delivery delivery) {
    CannedAnswer a = Answer(200, R"({"access_token":"24.never","expires_in":1})");
    a.delivery = delivery;
    return a;
}

// A program folder whose config.cfg points both services at one local server.
struct Program {
    // Declared before the form, so it is destroyed after it: the folder outlives the window that
    // works in it.
    pvtest::TempDir dir;
    std::unique_ptr<TForm1> form;

    // The certificate and config.cfg are written before the form is made, so both are in place
    // whenever the form reads them.
    explicit Program(const std::string& hostPort) {
        pvtest::WriteTestCa(dir.path());
        dir.Write("config.cfg", pvtest::ServiceConfig(hostPort, "test-ca.pem"));
        form = pvtest::MakeForm(dir.path());
        // Short limits keep the silent-server cases to about a second. The expected messages quote
        // "1000 ms", so this number and those texts have to change together.
        form->tokenLimits.connectMs = form->tokenLimits.readMs = 1000;
        form->ocrLimits.connectMs = form->ocrLimits.readMs = 1000;
        // The user is on the authentication page, with the window active.
        form->PageControl1->setCurrentWidget(form->TabSheet3);
        form->activateWindow();
        QApplication::setActiveWindow(form.get());
        // Gives the focus check a known start: click() called from code does not move the focus,
        // so whatever holds it afterwards was put there by the handler. The events are processed
        // first, so that the activation is settled before a test clicks.
        form->Button5->setFocus();
        QApplication::processEvents();
    }

    std::filesystem::path Cache() const { return token::TokenIniPath(dir.path()); }
    // The fallback tells a missing entry from an empty one. The row without a Date header expects
    // "" for Date, which an absent entry would fail by reading "<absent>".
    std::string Cached(const char* key) const {
        return ini::IniFile(Cache()).ReadString("Token", key, "<absent>");
    }
};

// What one click of the button leaves behind, as the outcomes of the token request.
struct Outcome {
    // The request box either keeps its earlier text or shows the new request with the secret
    // replaced by asterisks; the clear secret is not an accepted outcome.
    enum class In { Unchanged, Masked } memoIn;
    enum class Out { Unchanged, Emptied, Answer } memoOut;
    enum class Cache { Unchanged, Written, Unwritable } cache;
    bool focusOnEditTok;
};
using In = Outcome::In;
using Out = Outcome::Out;
using Cache = Outcome::Cache;
// The five outcomes follow how far the click gets. A blank key stops it before either box or the
// cache is touched; a failed exchange has already shown the request and emptied the answer box; an
// answer without a token is still shown, but leaves the cache as it was.
const Outcome kKeyMissing{In::Unchanged, Out::Unchanged, Cache::Unchanged, true};
const Outcome kExchangeFails{In::Masked, Out::Emptied, Cache::Unchanged, true};
const Outcome kNoTokenIssued{In::Masked, Out::Answer, Cache::Unchanged, true};
const Outcome kTokenCached{In::Masked, Out::Answer, Cache::Written, false};
// The token has arrived and stays in Edit_tok, yet the answer box ends up empty. The focus remains
// on the button, as after a success, because there is a token to work with.
const Outcome kCacheUnwritable{In::Masked, Out::Emptied, Cache::Unwritable, false};

// The defaults describe an ordinary click with both keys filled in, so a row names only what
// differs. The one-letter keys give the masked request client_id=k and client_secret=*, with a
// single asterisk.
struct Scene {
    QString apiKey = "k";
    QString secretKey = "s";
    HttpsServer::Config server = {};
    CannedAnswer answer = {};
    bool nothingListens = false;
    bool cacheUnwritable = false;  // Token.ini is a folder
};

// Every row gets its own server, folder and form, clicks Button5 once, and then compares the
// messages, both request boxes, the token box, the cache file and the focus.
TEST(TokenRequest, OutcomesOfOneClick) {
    struct Case {
        const char* name;
        Scene scene;
        std::vector<Matcher<std::string>> messages;
        Outcome outcome;
        std::string token;  // in Edit_tok, and in the cache when written
        std::string date = {};
        std::string expiresIn = {};
    };
    // Also the body of the 500 and certificate rows, where a usable token must still be refused.
    // Those rows therefore fail on the status or the certificate, not for want of a token.
    const std::string granted = R"({"access_token":"24.abc","expires_in":2592000})";
    const std::vector<std::pair<std::string, std::string>> dated = {{"Date", kDate}};
    // A failed exchange gives two messages in this order: its own reason, then kNoToken. Rows
    // whose answer parses but holds no token expect kNoToken twice instead, so they do not use
    // this helper.
    auto failed = [](Matcher<std::string> first) {
        return std::vector<Matcher<std::string>>{first, kNoToken};
    };
    using pvtest::ServerCert;
    const Case cases[] = {
        {"API Key blank", {.apiKey = " \t "}, {kApiEmpty, kNoToken}, kKeyMissing, ""},
        {"Secret Key blank", {.secretKey = "  "}, {kSecretEmpty, kNoToken}, kKeyMissing, ""},
        {"rejected",
         {.answer = Answer(401, R"({"error":"invalid_client"})")},
         failed("plain:HTTP/1.1 401 Unauthorized"),
         kExchangeFails,
         ""},
        {"server error",
         {.answer = Answer(500, granted)},
         failed("plain:HTTP/1.1 500 Internal Server Error"),
         kExchangeFails,
         ""},
        {"redirected",
         {.answer = Answer(302, "", {{"Location", "/elsewhere"}})},
         failed("plain:HTTP/1.1 302 Found"),
         kExchangeFails,
         ""},
        {"HTML error page",
         {.answer = Answer(200, "<html><body>Bad Gateway</body></html>")},
         failed(StartsWith("plain:第1行第1列")),
         kExchangeFails,
         ""},
        {"untrusted certificate",
         {.server = {ServerCert::SelfSigned}, .answer = Answer(200, granted)},
         failed(StartsWith("plain:服务器的证书未通过验证，连接已中止。\nSSL peer certificate")),
         kExchangeFails,
         ""},
        {"TLS 1.1 only",
         {.server = {ServerCert::Trusted, true}, .answer = Answer(200, granted)},
         failed(StartsWith("plain:SSL connect error")),
         kExchangeFails,
         ""},
        {"nothing listens",
         {.nothingListens = true},
         failed(StartsWith("plain:无法连接到服务，请检查网络连接和 config.cfg 中的地址。\nCouldn't "
                           "connect to server")),
         kExchangeFails,
         ""},
        {"server falls silent",
         {.answer = Delivered(CannedAnswer::Delivery::Silent)},
         failed("plain:连接服务超时，请检查网络后重试。\nTimeout was reached: no data received for "
                "1000 ms"),
         kExchangeFails,
         ""},
        {"connection closed mid-answer",
         {.answer = Delivered(CannedAnswer::Delivery::CutShort)},
         failed(StartsWith("plain:Transferred a partial file")),
         kExchangeFails,
         ""},
        {"no access_token",
         {.answer = Answer(200, R"({"error":"invalid_client"})")},
         {kNoToken, kNoToken},
         kNoTokenIssued,
         ""},
        {"empty access_token",
         {.answer = Answer(200, R"({"access_token":"","expires_in":2592000})", dated)},
         {kNoToken, kNoToken},
         kNoTokenIssued,
         ""},
        {"null access_token",
         {.answer = Answer(200, R"({"access_token":null})")},
         {kNoToken, kNoToken},
         kNoTokenIssued,
         ""},
        {"token obtained",
         {.answer = Answer(200, granted, dated)},
         {},
         kTokenCached,
         "24.abc",
         kDate,
         "2592000"},
        {"token without Date header",
         {.answer = Answer(200, R"({"access_token":"24.abc"})")},
         {},
         kTokenCached,
         "24.abc"},
        {"cache cannot be written",
         {.answer = Answer(200, granted, dated), .cacheUnwritable = true},
         {StartsWith("plain:Unable to write to ")},
         kCacheUnwritable,
         "24.abc"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene& s = c.scene;
        HttpsServer server(s.server);
        server.SetAnswer("/oauth/2.0/token", s.answer);
        // Created before the program, so that it is already there for a message raised while the
        // form is being made; the Clear() before the click drops those.
        pvtest::MessageRecorder recorder;
        // With nothingListens the form is pointed at a closed port, while the server above still
        // runs but is not contacted.
        Program program(s.nothingListens ? "127.0.0.1:" + std::to_string(pvtest::ClosedPort())
                                         : server.HostPort());
        TForm1& f = *program.form;

        // What a previous click left behind.
        f.Memo_tok_in->setPlainText("earlier request");
        f.Memo_tok_out->setPlainText("earlier answer");
        f.Edit_tok->setText("24.earlier");
        const std::string earlierCache =
            "[Token]\r\naccess_token=24.earlier\r\nDate=x\r\nexpires_in=1\r\nkeep=1\r\n";
        // A folder in the place of Token.ini makes writing fail for any user, root included, which
        // a read-only file would not. The other rows start from a cache whose "keep" entry does
        // not belong to the token.
        if (s.cacheUnwritable) {
            std::filesystem::create_directory(program.Cache());
        } else {
            program.dir.Write(token::kTokenFileName, earlierCache);
        }
        f.Edit_Api_Key->setText(s.apiKey);
        f.Edit_Secret_Key->setText(s.secretKey);

        recorder.Clear();
        f.Button5->click();

        // Matches number and order as well as text, so one message too many fails the row.
        EXPECT_THAT(recorder.Briefs(), ElementsAreArray(c.messages));
        for (const auto& m : recorder.messages) {
            if (m.kind == pvtest::Message::Kind::MsgBox) {
                EXPECT_EQ(m.title, "提示");
                EXPECT_EQ(m.button, TBtnMsgBox::MyError);
            }
        }
        const Outcome& o = c.outcome;
        EXPECT_EQ(f.Memo_tok_in->toPlainText(),
                  o.memoIn == In::Masked
                      ? "grant_type=client_credentials&client_id=k&client_secret=*"
                      : "earlier request");
        EXPECT_EQ(f.Memo_tok_out->toPlainText(),
                  o.memoOut == Out::Unchanged ? QString("earlier answer")
                  : o.memoOut == Out::Emptied ? QString()
                                              : QString::fromStdString(s.answer.body));
        // The box held "24.earlier" before the click, so the empty token of the failing rows means
        // that the old one was cleared, even when a key was blank.
        EXPECT_EQ(f.Edit_tok->text().toStdString(), c.token);
        // Unchanged compares the whole file, line ends included. Written reads single entries, and
        // "keep" must survive: the token's entries are updated in place of the old ones without
        // losing others.
        switch (o.cache) {
            case Cache::Unchanged:
                EXPECT_EQ(pvtest::ReadFile(program.Cache()), earlierCache);
                break;
            case Cache::Written:
                EXPECT_EQ(program.Cached("access_token"), c.token);
                EXPECT_EQ(program.Cached("Date"), c.date);
                EXPECT_EQ(program.Cached("expires_in"), c.expiresIn);
                EXPECT_EQ(program.Cached("keep"), "1");
                break;
            case Cache::Unwritable:
                EXPECT_TRUE(std::filesystem::is_directory(program.Cache()));
                break;
        }
        QWidget* focus = QApplication::focusWidget();
        // The casts give both branches one type, as a line edit and a button pointer have no
        // common one. The focus may be null, hence the check before its name is printed.
        EXPECT_EQ(focus, o.focusOnEditTok ? static_cast<QWidget*>(f.Edit_tok)
                                          : static_cast<QWidget*>(f.Button5))
            << (focus != nullptr ? focus->objectName().toStdString() : "no focus");
    }
}

// The request as the token service receives it: keys trimmed and form-encoded, no
// Content-Type, the secret masked in the view only.
TEST(TokenRequest, RequestAsReceived) {
    HttpsServer server;
    server.SetAnswer("/oauth/2.0/token",
                     Answer(200, R"({"access_token":"24.x","expires_in":1})", {{"Date", kDate}}));
    pvtest::MessageRecorder recorder;
    Program program(server.HostPort());
    TForm1& f = *program.form;
    // The outer blank and tab are trimmed. Inside, the space becomes +, while &, = and + become
    // %26, %3D and %2B; ä is sent as its two UTF-8 bytes, %C3%A4.
    f.Edit_Api_Key->setText(" \tmy key&x=1+ä ");
    f.Edit_Secret_Key->setText("  s&=+ 密钥\t");

    f.Button5->click();
    EXPECT_THAT(recorder.Briefs(), ElementsAre());

    const auto received = server.Requests();
    // An assertion rather than an expectation, since received[0] below would be out of range if
    // nothing had arrived.
    ASSERT_EQ(received.size(), 1u);
    const auto& r = received[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/oauth/2.0/token");
    EXPECT_FALSE(r.HasHeader("Content-Type"));
    EXPECT_EQ(r.body,
              "grant_type=client_credentials&client_id=my+key%26x%3D1%2B%C3%A4"
              "&client_secret=s%26%3D%2B+%E5%AF%86%E9%92%A5");
    // One asterisk per character of the trimmed secret "s&=+ 密钥".
    EXPECT_EQ(f.Memo_tok_in->toPlainText(),
              "grant_type=client_credentials&client_id=my+key%26x%3D1%2B%C3%A4"
              "&client_secret=*******");
    EXPECT_EQ(f.Edit_tok->text(), "24.x");
}

TEST(OcrCall, RequestAsReceived) {
    HttpsServer server;
    // The log_id is above 2^53, so a number held as a double would lose its last digits. Comparing
    // the raw text shows that the answer comes back without such a detour.
    const std::string answer =
        R"({"log_id":8416385800509612722,"words_result":[{"words":"青島"}]})";
    server.SetAnswer(Answer(200, answer));
    pvtest::MessageRecorder recorder;
    Program program(server.HostPort());

    // The token goes into the query unchanged; the member keeps its letter case.
    const std::string body = "image=iVBOR%2Bw%3D%3D&url=http%3A%2F%2Fx&detect_direction=true";
    const QString result = TForm1TestAccess::HttpPost(
        *program.form, pv::TRequestType::HK_Macau_exitentrypermit, "24.a+b/c=%41", body);
    EXPECT_THAT(recorder.Briefs(), ElementsAre());
    EXPECT_EQ(result, QString::fromStdString(answer));

    const auto received = server.Requests();
    ASSERT_EQ(received.size(), 1u);
    const auto& r = received[0];
    EXPECT_EQ(r.method, "POST");
    // Encoding the token again would turn %41 into %2541, and decoding it would give A; either
    // would fail here.
    EXPECT_EQ(r.target, "/rest/2.0/ocr/v1/HK_Macau_exitentrypermit?access_token=24.a+b/c=%41");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(r.body, body);
}

// Whatever goes wrong, the call yields empty text; its own failures are shown plainly.
TEST(OcrCall, AnswersAndFailures) {
    struct Case {
        const char* name;
        HttpsServer::Config server;
        CannedAnswer answer;
        QString result;
        std::vector<Matcher<std::string>> messages;
    };
    // The byte-order mark comes back as the character U+FEFF. The bytes C0 AF are not valid UTF-8,
    // and that row expects empty text without a message, unlike the failures of the transfer
    // itself. The error rows carry a "{}" body, which must not leak into the result.
    const Case cases[] = {
        {"byte-order mark kept",
         {},
         Answer(200, "\xEF\xBB\xBF{}"),
         QString(QChar(0xFEFF)) + "{}",
         {}},
        {"not UTF-8", {}, Answer(200, "{\"words\":\"\xC0\xAF\"}"), "", {}},
        {"unauthorised", {}, Answer(401, "{}"), "", {"plain:HTTP/1.1 401 Unauthorized"}},
        {"redirected",
         {},
         Answer(302, "{}", {{"Location", "/x"}}),
         "",
         {"plain:HTTP/1.1 302 Found"}},
        {"server error", {}, Answer(500, "{}"), "", {"plain:HTTP/1.1 500 Internal Server Error"}},
        {"certificate for another host",
         {pvtest::ServerCert::OtherHost},
         Answer(200, "{}"),
         "",
         {StartsWith("plain:服务器的证书未通过验证，连接已中止。\nSSL peer certificate")}},
        {"server falls silent",
         {},
         Delivered(CannedAnswer::Delivery::Silent),
         "",
         {"plain:连接服务超时，请检查网络后重试。\nTimeout was reached: no data received for 1000 "
          "ms"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpsServer server(c.server);
        server.SetAnswer(c.answer);
        pvtest::MessageRecorder recorder;
        Program program(server.HostPort());
        // Called directly rather than through a button, so the messages are those of this call
        // alone, with no "msgbox:" line from a handler after them.
        const QString result = TForm1TestAccess::HttpPost(
            *program.form, pv::TRequestType::general_basic, "24.t", "image=x");
        EXPECT_EQ(result, c.result);
        EXPECT_THAT(recorder.Briefs(), ElementsAreArray(c.messages));
    }
}

}  // namespace
