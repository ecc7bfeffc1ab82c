// Pellavine: sends pictures to a cloud OCR service and shows what it recognised.

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "app/Application.h"
#include "app/capture/SingleInstance.h"
#include "app/main/Unit1.h"
#include "platform/Settings.h"

int main(int argc, char** argv) {
    // Asked for, the usage is the answer: on stdout, and no failure.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("%s\n", pv::kUsage);
        return 0;
    }
    // The one argument is --capture; Qt sees the program name alone.
    const std::optional<pv::InstanceRequest> request =
        pv::ParseCommandLine(std::span<char* const>(argv, argc > 0 ? std::size_t(argc) : 0));
    if (!request) {
        std::fprintf(stderr, "%s\n", pv::kUsage);
        return 2;
    }
    int qtArgc = argc > 0 ? 1 : 0;
    Application app(qtArgc, argv);

    // One instance per user and display: a later start hands its request over and ends.
    const QString instancePath = pv::InstanceSocketPath();
    if (pv::HandOver(instancePath, *request)) {
        return 0;
    }
    pv::InstanceServer instance;
    instance.Listen(instancePath);

    // The desktop entry's name ties the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.pellavine.Pellavine"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.pellavine.Pellavine"),
                                                    QIcon(QStringLiteral(":/pellavine.png"))));

    // Beside the executable for a portable copy, in the user's config folder when installed.
    TForm1 form(
        pv::SettingsDir(pv::ExecutableDir(), std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")));
    QObject::connect(&instance, &pv::InstanceServer::Requested, &form,
                     [&form](pv::InstanceRequest r) { form.InstanceRequested(r); });

    // Centred on the screen when first shown.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), form.size());
        frame.moveCenter(screen->availableGeometry().center());
        form.move(frame.topLeft());
    }
    form.show();
    if (*request == pv::InstanceRequest::Capture) {
        // After the first show, so that the cached token is already in place.
        QTimer::singleShot(0, &form,
                           [&form] { form.InstanceRequested(pv::InstanceRequest::Capture); });
    }
    return app.exec();
}
