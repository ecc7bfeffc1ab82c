// startup_ratio_vs_bare_qt: process start to the first paint of the main window, over the
// same for a bare QWidget window; both offscreen, alternated, medians of 31 runs each.

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Application.h"
#include "app/Unit1.h"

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

int Child(bool form, int fd) {
    int argc = 1;
    char name[] = "bench_startup";
    char* argv[] = {name, nullptr};
    FirstPaint spy(fd);
    if (form) {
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
    window.installEventFilter(&spy);
    window.show();
    return app.exec();
}

double RunOnce(const char* self, bool form) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const std::string mode = form ? "--child-form" : "--child-bare";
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
        std::fprintf(stderr, "bench_startup: the %s window never painted\n",
                     form ? "main" : "bare");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc == 3) {
        const std::string mode = argv[1];
        return Child(mode == "--child-form", std::atoi(argv[2]));
    }
    const char* self = "/proc/self/exe";
    std::string exe = std::filesystem::read_symlink(self).string();
    // Warm the file cache for both, then alternate.
    RunOnce(exe.c_str(), true);
    RunOnce(exe.c_str(), false);
    std::vector<double> form;
    std::vector<double> bare;
    for (int i = 0; i < 31; ++i) {
        form.push_back(RunOnce(exe.c_str(), true));
        bare.push_back(RunOnce(exe.c_str(), false));
    }
    const double f = Median(form);
    const double b = Median(bare);
    std::printf("startup_main_window_ms %.1f ms\n", f);
    std::printf("startup_bare_qt_ms %.1f ms\n", b);
    std::printf("startup_ratio_vs_bare_qt %.3f x\n", f / b);
    return 0;
}
