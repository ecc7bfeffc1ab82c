// pellavine-demo-picture OUT.png: writes the demo picture, for ./run, and beside it the
// pictures to try the structured kinds with.

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <utility>

#include "standin/pictures/DemoPicture.h"
#include "standin/pictures/SamplePictures.h"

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
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QDir dir = QFileInfo(out).dir();
    const std::pair<QString, QImage> pictures[] = {
        {out, standin::RenderDemoPicture()},
        {dir.filePath("idcard-front.png"), standin::RenderIdCardFront({2})},
        {dir.filePath("idcard-back.png"), standin::RenderIdCardBack({-2})},
        {dir.filePath("bankcard.png"), standin::RenderBankCard({3})},
        {dir.filePath("plate.png"),
         standin::RenderPlate("京A·12345", standin::PlateColor::Blue, {-2})},
        {dir.filePath("codes.png"), standin::RenderCodes({4})},
    };
    for (const auto& [path, image] : pictures) {
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "pellavine-demo-picture: cannot write %s\n",
                         path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
