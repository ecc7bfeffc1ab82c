// "记住密钥" against a real Secret Service: gnome-keyring-daemon on a private session bus that
// each case starts (support/PrivateKeyring.h), with the window and pellavine-cli as a user
// meets them, and a local token service.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/BatchWindow.h"
#include "app/main/Unit1.h"
#include "support/ChildProcess.h"
#include "support/GuiTestMain.h"
#include "support/HttpsFixture.h"
#include "support/MessageRecorder.h"
#include "support/PrivateKeyring.h"
#include "support/TempDir.h"
#include "support/Timing.h"
#include "token/Keyring.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pvtest::Answer;
using pvtest::PrivateKeyring;
using testing::HasSubstr;
using testing::Not;

// Typed with blanks around them, which are never kept; characters that JSON and form bodies
// treat specially, and Chinese.
const QString kTypedApiKey = " AK-remembered ";
const QString kTypedSecretKey = "\tSK&x=\"密钥\" ";
const std::string kApiKey = "AK-remembered";
const std::string kSecretKey = "SK&x=\"密钥\"";

constexpr std::chrono::milliseconds kWait = 5s;

#define START_KEYRING(keyring)               \
    if (!(keyring).Problem().empty()) {      \
        GTEST_SKIP() << (keyring).Problem(); \
    }                                        \
    (keyring).UseInThisProcess()

// Every message Qt logs (the program's warnings included), to look for the keys in.
std::vector<std::string>& Log() {
    static std::vector<std::string> lines;
    return lines;
}
void Note(QtMsgType /*type*/, const QMessageLogContext& /*context*/, const QString& text) {
    Log().push_back(text.toStdString());
}

// The settings folder of a portable copy whose config.cfg points at a local token service.
// Its answers are dated long ago, so the cached token has expired by the next start and
// every token needs the keys again.
struct Program {
    Program() {
        pvtest::WriteTestCa(dir.path());
        dir.Write("config.cfg", pvtest::ServiceConfig(server.HostPort(), "test-ca.pem"));
        server.SetAnswer("/oauth/2.0/token",
                         Answer(200, R"({"access_token":"24.kept","expires_in":2592000})",
                                {{"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}}));
        server.SetAnswer(Answer(200, R"({"log_id":1,"words_result_num":0,"words_result":[]})"));
        // Anything that would keep the keys in a settings file instead lands here.
        setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        qInstallMessageHandler(Note);
    }
    ~Program() { qInstallMessageHandler(nullptr); }

    std::unique_ptr<TForm1> Start() const {
        auto form = pvtest::MakeForm(dir.path());
        form->keyringLimit = pvtest::Scaled(std::chrono::milliseconds(3s));
        return form;
    }

    // The keys typed, "记住密钥" as given, and a token obtained with them.
    static void GetToken(TForm1& form, bool remember) {
        form.Edit_Api_Key->setText(kTypedApiKey);
        form.Edit_Secret_Key->setText(kTypedSecretKey);
        if (form.CheckBox_remember_keys->isChecked() != remember) {
            form.CheckBox_remember_keys->click();
        }
        form.Button5->click();
        EXPECT_EQ(form.Edit_tok->text(), "24.kept");
    }

    // No file under these folders, nor a line of the log, holds either key.
    void ExpectNoKeyWritten(const std::vector<fs::path>& more = {}) const {
        std::vector<fs::path> roots = {dir.path(), home.path()};
        roots.insert(roots.end(), more.begin(), more.end());
        for (const fs::path& root : roots) {
            for (const auto& entry : fs::recursive_directory_iterator(root)) {
                if (entry.is_regular_file()) {
                    const std::string content = pvtest::ReadFile(entry.path());
                    EXPECT_THAT(content, Not(HasSubstr(kApiKey))) << entry.path();
                    EXPECT_THAT(content, Not(HasSubstr("SK&x="))) << entry.path();
                }
            }
        }
        for (const std::string& line : Log()) {
            EXPECT_THAT(line, Not(HasSubstr(kApiKey)));
            EXPECT_THAT(line, Not(HasSubstr("SK&x=")));
        }
    }

    pvtest::TempDir dir;
    pvtest::TempDir home;
    pvtest::HttpsServer server;
};

bool WaitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, static_cast<int>(pvtest::Scaled(kWait).count()));
}

token::KeyringOutcome ReadKept() {
    return token::ReadStoredKeysNow(pvtest::Scaled(kWait));
}

TEST(RememberKeys, KeptOnceATokenIsObtainedAndFilledInAtTheNextStart) {
    PrivateKeyring keyring;
    START_KEYRING(keyring);
    pvtest::MessageRecorder recorder;
    Program program;

    auto form = program.Start();
    EXPECT_FALSE(form->CheckBox_remember_keys->isChecked());
    // Unchecked, a token keeps nothing.
    Program::GetToken(*form, false);
    EXPECT_TRUE(keyring.Entries(token::kKeyringService).empty());

    Program::GetToken(*form, true);
    ASSERT_TRUE(WaitFor([&] { return !keyring.Entries(token::kKeyringService).empty(); }));
    const auto entries = keyring.Entries(token::kKeyringService);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].label, "Pellavine");  // whose they are, for a user looking
    EXPECT_THAT(entries[0].secret, HasSubstr(kApiKey));
    EXPECT_THAT(entries[0].secret, HasSubstr("SK&x=\\\"密钥\\\""));
    // A second token with the same keys replaces the entry rather than adding one.
    form->Button5->click();
    EXPECT_EQ(ReadKept().status, token::KeyringOutcome::Status::Done);  // after the store
    EXPECT_EQ(keyring.Entries(token::kKeyringService).size(), 1U);

    form.reset();
    form = program.Start();
    ASSERT_TRUE(WaitFor([&] { return form->CheckBox_remember_keys->isChecked(); }));
    EXPECT_EQ(form->Edit_Api_Key->text().toStdString(), kApiKey);
    EXPECT_EQ(form->Edit_Secret_Key->text().toStdString(), kSecretKey);
    EXPECT_EQ(form->Edit_Secret_Key->echoMode(), QLineEdit::Password);
    // The keys filled in get a token as typed ones do.
    form->Button5->click();
    EXPECT_EQ(form->Edit_tok->text(), "24.kept");
    EXPECT_THAT(program.server.Requests().back().body, HasSubstr("client_id=AK-remembered&"));

    EXPECT_THAT(recorder.Briefs(), testing::ElementsAre());
    program.ExpectNoKeyWritten();
}

TEST(RememberKeys, UncheckingErasesThem) {
    PrivateKeyring keyring;
    START_KEYRING(keyring);
    pvtest::MessageRecorder recorder;
    Program program;
    auto form = program.Start();
    Program::GetToken(*form, true);
    ASSERT_TRUE(WaitFor([&] { return !keyring.Entries(token::kKeyringService).empty(); }));

    form.reset();
    form = program.Start();
    ASSERT_TRUE(WaitFor([&] { return form->CheckBox_remember_keys->isChecked(); }));
    form->CheckBox_remember_keys->click();
    ASSERT_TRUE(WaitFor([&] { return keyring.Entries(token::kKeyringService).empty(); }));
    EXPECT_EQ(ReadKept().status, token::KeyringOutcome::Status::NotFound);
    // The keys typed stay in the boxes for this run.
    EXPECT_EQ(form->Edit_Api_Key->text().toStdString(), kApiKey);
    EXPECT_THAT(recorder.Briefs(), testing::ElementsAre());
}

// The batch window's run asks for its token with the main window's keys: a success keeps
// them as the main window's own request does.
TEST(RememberKeys, ABatchRunsTokenKeepsThemToo) {
    PrivateKeyring keyring;
    START_KEYRING(keyring);
    pvtest::MessageRecorder recorder;
    Program program;
    auto form = program.Start();
    form->Edit_Api_Key->setText(kTypedApiKey);
    form->Edit_Secret_Key->setText(kTypedSecretKey);
    form->CheckBox_remember_keys->click();
    QImage picture(32, 16, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QString path = QString::fromStdString((program.dir / "a.png").string());
    ASSERT_TRUE(picture.save(path, "PNG"));

    BatchWindow* batch = form->OpenBatchWindow({path});
    batch->Button_start->click();
    ASSERT_TRUE(WaitFor([&] { return !batch->Running(); }));
    EXPECT_EQ(form->Edit_tok->text(), "24.kept");
    ASSERT_TRUE(WaitFor([&] { return !keyring.Entries(token::kKeyringService).empty(); }));
    EXPECT_EQ(ReadKept().keys.secretKey, kSecretKey);
    EXPECT_THAT(recorder.Briefs(), testing::Each(Not(HasSubstr("密钥环"))));  // the run's own
    program.ExpectNoKeyWritten();
}

// Answers nothing at all: a keyring stuck behind a prompt that nobody answers.
class SilentService : public QDBusVirtualObject {
public:
    QString introspect(const QString& /*path*/) const override { return {}; }
    bool handleMessage(const QDBusMessage& /*message*/,
                       const QDBusConnection& /*connection*/) override {
        return true;  // taken, never answered
    }
};

// A keyring that cannot keep the keys keeps nothing anywhere else: the window says so once,
// with the keyring's reason, unchecks the box, and goes on with its token.
TEST(RememberKeys, AKeyringThatCannotKeepThemKeepsNothingAndSaysSo) {
    PrivateKeyring keyring;
    START_KEYRING(keyring);
    pvtest::MessageRecorder recorder;
    Program program;
    SilentService silent;
    QDBusConnection impostor("");

    const struct {
        const char* name;
        std::function<void()> before;
        const char* reason;
    } cases[] = {
        {"locked", [&] { ASSERT_TRUE(keyring.Lock()); }, "locked"},
        {"no Secret Service on the bus", [&] { keyring.StopService(); }, "org.freedesktop.secrets"},
        {"no answer in time",
         [&] {
             impostor = QDBusConnection::connectToBus(
                 QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), "impostor");
             ASSERT_TRUE(impostor.registerService("org.freedesktop.secrets"));
             ASSERT_TRUE(impostor.registerVirtualObject("/", &silent, QDBusConnection::SubPath));
         },
         "no answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        recorder.Clear();
        auto form = program.Start();
        form->keyringLimit = pvtest::Scaled(std::chrono::milliseconds(300));
        Program::GetToken(*form, true);
        ASSERT_TRUE(WaitFor([&] { return !recorder.messages.empty(); }));
        QCoreApplication::processEvents();
        ASSERT_EQ(recorder.messages.size(), 1U);
        EXPECT_TRUE(recorder.messages[0].text.startsWith("系统密钥环不可用，密钥未保存。\n"))
            << recorder.Briefs()[0];
        EXPECT_THAT(recorder.Briefs()[0], HasSubstr(c.reason));
        EXPECT_FALSE(form->CheckBox_remember_keys->isChecked());
        EXPECT_EQ(form->Edit_tok->text(), "24.kept");  // the program goes on as before
    }
    QDBusConnection::disconnectFromBus("impostor");
    EXPECT_TRUE(fs::is_empty(program.home.path()));
    program.ExpectNoKeyWritten();
}

// Without keys in the environment, the cli requests its token with the keys kept; told
// --no-keyring, it does not look there.
TEST(RememberKeys, TheCliFindsTheKeptKeysUnlessTold) {
    PrivateKeyring keyring;
    START_KEYRING(keyring);
    Program program;
    token::KeyringOutcome stored;
    QObject context;
    token::StoreKeys(&context, {.apiKey = kApiKey, .secretKey = kSecretKey}, pvtest::Scaled(kWait),
                     [&](const token::KeyringOutcome& outcome) { stored = outcome; });
    ASSERT_TRUE(WaitFor([&] { return stored.status == token::KeyringOutcome::Status::Done; }))
        << stored.reason;

    const fs::path cli = program.dir / "pellavine-cli";
    fs::copy_file(PELLAVINE_CLI_PATH, cli);
    QImage picture(32, 16, QImage::Format_RGB32);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(QString::fromStdString((program.dir / "a.png").string()), "PNG"));
    pvtest::TempDir logs;
    const auto run = [&](std::vector<std::string> args) {
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (!std::string_view(*e).starts_with("PELLAVINE_")) {
                env.emplace_back(*e);
            }
        }
        env.push_back(keyring.BusVariable());
        args.insert(args.begin(), cli.string());
        args.push_back((program.dir / "a.png").string());
        pvtest::ChildOptions options;
        options.argv = std::move(args);
        options.env = std::move(env);
        options.stdoutFile = logs / "out";
        options.stderrFile = logs / "err";
        pvtest::ChildProcess child(options);
        const int status = child.Wait();
        fs::remove(program.dir / "Token.ini");  // the next run needs the keys again
        return std::pair(status, pvtest::ReadFile(logs / "err"));
    };

    const auto [status, err] = run({});
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(err, "pellavine-cli: keys from the system keyring\n");
    ASSERT_EQ(program.server.Requests().size(), 2U);
    EXPECT_THAT(program.server.Requests()[0].body, HasSubstr("client_id=AK-remembered&"));

    const auto [ignored, told] = run({"--no-keyring"});
    EXPECT_EQ(ignored, 3);
    EXPECT_THAT(told, HasSubstr("no valid cached token; set PELLAVINE_API_KEY"));
    EXPECT_THAT(told, Not(HasSubstr("keyring")));
    EXPECT_EQ(program.server.Requests().size(), 2U);  // nothing more sent
    program.ExpectNoKeyWritten({logs.path()});
}

}  // namespace
