// pellavine-demo-picture OUT.png: writes the demo picture, for ./run.

#include <QGuiApplication>
#include <cstdio>

#include "standin/DemoPicture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pellavine-demo-picture OUT.png\n");
        return 2;
    }
    // No window is shown: the offscreen platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    if (!standin::RenderDemoPicture().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "pellavine-demo-picture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
