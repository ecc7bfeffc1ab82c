// One instance per user and display: the command line, the socket's name and place, and a
// second pellavine that hands its request to the first.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/capture/SingleInstance.h"
#include "support/TempDir.h"

namespace {

TEST(Instance, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::optional<pv::InstanceRequest> expected;
    };
    const Case cases[] = {
        {{"pellavine"}, pv::InstanceRequest::Raise},
        {{"pellavine", "--capture"}, pv::InstanceRequest::Capture},
        {{"pellavine", "--capture", "--capture"}, std::nullopt},
        {{"pellavine", "-capture"}, std::nullopt},
        {{"pellavine", "picture.png"}, std::nullopt},
        {{"pellavine", ""}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<std::string> copy = c.args;
        std::vector<char*> argv;
        for (std::string& a : copy) {
            argv.push_back(a.data());
        }
        EXPECT_EQ(pv::ParseCommandLine(argv), c.expected) << ::testing::PrintToString(c.args);
    }
}

TEST(Instance, NameFromUserAndDisplay) {
    EXPECT_EQ(pv::InstanceName("ana", ":0"), "pellavine-ana-:0");
    EXPECT_EQ(pv::InstanceName("ana", "wayland-0"), "pellavine-ana-wayland-0");
    // A display may be a path or hold a host name; nothing of it leaves the folder.
    EXPECT_EQ(pv::InstanceName("ana", "/run/user/1000/wayland-1"),
              "pellavine-ana-_run_user_1000_wayland-1");
    EXPECT_EQ(pv::InstanceName("a b", "../x"), "pellavine-a_b-.._x");
    EXPECT_EQ(pv::InstanceName("ana", ""), "pellavine-ana-nodisplay");
}

// Sets an environment variable for one scope.
class Env {
public:
    Env(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~Env() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A runtime folder of the test's own, so that no real instance is reached.
struct Runtime {
    Runtime() { ::chmod(dir.path().c_str(), 0700); }
    pvtest::TempDir dir;
    Env runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    Env display{"DISPLAY", ":pvtest"};
    Env wayland{"WAYLAND_DISPLAY", ""};
};

TEST(Instance, SocketOnlyInAFolderOfTheUsersAlone) {
    Runtime r;
    const QString path = pv::InstanceSocketPath();
    EXPECT_TRUE(path.startsWith(QString::fromStdString(r.dir.path().string()) + "/pellavine-"))
        << path.toStdString();
    EXPECT_TRUE(path.endsWith("-:pvtest")) << path.toStdString();

    ::chmod(r.dir.path().c_str(), 0755);
    EXPECT_EQ(pv::InstanceSocketPath(), "");
    {
        Env relative("XDG_RUNTIME_DIR", "run");
        EXPECT_EQ(pv::InstanceSocketPath(), "");
    }
}

TEST(Instance, AStaleSocketIsReplacedALiveOneIsNot) {
    Runtime r;
    const QString path = pv::InstanceSocketPath();
    // A socket file that nobody listens on any more, as a crashed instance leaves it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray bytes = path.toLocal8Bit();
        std::memcpy(addr.sun_path, bytes.constData(), std::size_t(bytes.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    EXPECT_FALSE(pv::HandOver(path, pv::InstanceRequest::Raise, 1000));
    pv::InstanceServer first;
    ASSERT_TRUE(first.Listen(path));
    pv::InstanceServer second;
    EXPECT_FALSE(second.Listen(path));
    // The socket is the user's alone.
    struct stat st {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
}

// A second process, the real program, reaches this one.
TEST(Instance, ASecondPellavineHandsItsRequestOver) {
    Runtime r;
    pv::InstanceServer server;
    ASSERT_TRUE(server.Listen(pv::InstanceSocketPath()));
    QSignalSpy requested(&server, &pv::InstanceServer::Requested);

    const auto run = [](const QStringList& args) {
        QProcess second;
        second.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        second.start(PELLAVINE_EXE, args);
        // Served meanwhile by this event loop.
        (void)QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000);
        return std::tuple(second.exitCode(), QString::fromUtf8(second.readAllStandardOutput()),
                          QString::fromUtf8(second.readAllStandardError()));
    };
    EXPECT_EQ(std::get<0>(run({"--capture"})), 0);
    EXPECT_EQ(std::get<0>(run({})), 0);
    ASSERT_EQ(requested.size(), 2);
    EXPECT_EQ(requested.at(0).at(0).value<pv::InstanceRequest>(), pv::InstanceRequest::Capture);
    EXPECT_EQ(requested.at(1).at(0).value<pv::InstanceRequest>(), pv::InstanceRequest::Raise);

    // Asked for, the usage goes to stdout and is no failure; a wrong argument is one.
    const QString usage = "usage: pellavine [--capture | --help]\n";
    EXPECT_EQ(run({"--help"}), std::tuple(0, usage, QString()));
    EXPECT_EQ(run({"--bogus"}), std::tuple(2, QString(), usage));
    EXPECT_EQ(requested.size(), 2);
}

}  // namespace
