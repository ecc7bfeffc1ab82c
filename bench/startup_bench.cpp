// startup_ratio_vs_bare_qt: process start to the first paint of the main window, over the
// same for a bare QWidget window; both offscreen. The two are measured interleaved, and each
// side's minimum counts: on a busy machine other work only ever adds time, so the minimum is
// the steadiest estimate of the work itself. startup_ratio_spread is half the range of the
// ratio over three blocks of the runs: how far one run of this benchmark may be off.
//
// startup_one_caption_ratio_vs_bare_qt: the same for the bare window with one Chinese label
// in it, measured in the same interleaved runs. It is what Qt alone pays for the first
// caption (fontconfig's set-up, the font database, a CJK fallback font): the floor under
// the main window's figure.

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Application.h"
#include "app/main/Unit1.h"

extern char** environ;

namespace {

// Reports the first paint on the pipe, then ends the process at once.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(int fd) : fd_(fd) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const char byte = 'p';
            (void)!write(fd_, &byte, 1);
            _exit(0);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    int fd_;
};

enum class Window { Main, Bare, OneCaption };

const char* const kModes[] = {"--child-main", "--child-bare", "--child-caption"};

int Child(Window kind, int fd) {
    int argc = 1;
    char name[] = "bench_startup";
    char* argv[] = {name, nullptr};
    FirstPaint spy(fd);
    if (kind == Window::Main) {
        Application app(argc, argv);
        const auto dir = std::filesystem::temp_directory_path() / "pellavine-bench-startup";
        std::filesystem::create_directories(dir);
        TForm1 window(dir);
        window.installEventFilter(&spy);
        window.show();
        return app.exec();
    }
    QApplication app(argc, argv);
    QWidget window;
    window.resize(680, 590);
    if (kind == Window::OneCaption) {
        auto* caption = new QLabel(QStringLiteral("开始识别"), &window);
        caption->move(20, 20);
    }
    window.installEventFilter(&spy);
    window.show();
    return app.exec();
}

double RunOnce(const char* self, Window kind) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const std::string mode = kModes[static_cast<int>(kind)];
    const std::string fd = std::to_string(fds[1]);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>(mode.c_str()),
                    const_cast<char*>(fd.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    close(fds[1]);
    char byte = 0;
    const bool painted = read(fds[0], &byte, 1) == 1;
    const auto end = std::chrono::steady_clock::now();
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!painted) {
        std::fprintf(stderr, "bench_startup: the %s window never painted\n", mode.c_str() + 8);
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Min(const std::vector<double>& v, std::size_t from, std::size_t to) {
    return *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(from),
                             v.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc == 3) {
        const std::string mode = argv[1];
        for (int k = 0; k < 3; ++k) {
            if (mode == kModes[k]) {
                return Child(static_cast<Window>(k), std::atoi(argv[2]));
            }
        }
        return 2;
    }
    const char* self = "/proc/self/exe";
    std::string exe = std::filesystem::read_symlink(self).string();
    const Window kinds[] = {Window::Main, Window::Bare, Window::OneCaption};
    // Warm the file cache for each, then alternate.
    for (const Window kind : kinds) {
        RunOnce(exe.c_str(), kind);
    }
    constexpr std::size_t kBlocks = 3;
    constexpr std::size_t kRunsPerBlock = 10;
    constexpr std::size_t kRuns = kBlocks * kRunsPerBlock;
    std::vector<double> times[3];
    for (std::size_t i = 0; i < kRuns; ++i) {
        for (const Window kind : kinds) {
            times[static_cast<int>(kind)].push_back(RunOnce(exe.c_str(), kind));
        }
    }
    const std::vector<double>& form = times[static_cast<int>(Window::Main)];
    const std::vector<double>& bare = times[static_cast<int>(Window::Bare)];
    const std::vector<double>& caption = times[static_cast<int>(Window::OneCaption)];
    const double f = Min(form, 0, kRuns);
    const double b = Min(bare, 0, kRuns);
    std::vector<double> blockRatios;
    for (std::size_t k = 0; k < kBlocks; ++k) {
        const std::size_t from = k * kRunsPerBlock;
        blockRatios.push_back(Min(form, from, from + kRunsPerBlock) /
                              Min(bare, from, from + kRunsPerBlock));
    }
    const auto [low, high] = std::minmax_element(blockRatios.begin(), blockRatios.end());
    std::printf("startup_main_window_ms %.1f ms\n", f);
    std::printf("startup_bare_qt_ms %.1f ms\n", b);
    std::printf("startup_ratio_vs_bare_qt %.3f x\n", f / b);
    std::printf("startup_ratio_spread %.3f x\n", (*high - *low) / 2);
    std::printf("startup_one_caption_ratio_vs_bare_qt %.3f x\n", Min(caption, 0, kRuns) / b);
    return 0;
}
