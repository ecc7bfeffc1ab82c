#include "app/Application.h"

#include <fontconfig/fontconfig.h>

#include <QCoreApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "dialog/Messages.h"

namespace {

// The window is laid out for Tahoma's metrics. Where the system has no Tahoma, Wine's
// metric-compatible one (Debian's fonts-wine) keeps the captions inside their controls. Added
// to fontconfig's application fonts, it is listed with the system's when Qt first asks.
void EnsureTahoma() {
    FcPattern* tahoma = FcNameParse(reinterpret_cast<const FcChar8*>("Tahoma"));
    FcObjectSet* family = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* found = FcFontList(nullptr, tahoma, family);
    const bool installed = found != nullptr && found->nfont > 0;
    FcFontSetDestroy(found);
    FcObjectSetDestroy(family);
    FcPatternDestroy(tahoma);
    if (!installed) {
        for (const char* file :
             {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"}) {
            FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(file));
        }
    }
}

// Tahoma 8 pt, the font every window of ours is laid out in, is the application's too: the
// standard dialogs then match, and a line edit, which lays out its empty text once in the
// application's font before it takes its own, no longer loads a second family at start.
void UseTahomaEverywhere() {
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPointSize(8);
    QApplication::setFont(tahoma);
}

// Every caption of the window is Chinese: the standard dialogs and buttons (open-file dialog,
// 确定, 取消) speak it too, whatever the system's locale.
void LoadChineseTranslations(QApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    }
}

}  // namespace

namespace pv {

FontConfigWarmUp::FontConfigWarmUp()
    : thread_([] {
          if (FcInit() == FcTrue) {
              EnsureTahoma();
          }
      }) {}

void FontConfigWarmUp::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace pv

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    Join();
    UseTahomaEverywhere();
    LoadChineseTranslations(*this);
    // Dates, numbers and file types in the standard dialogs are written the Chinese way too.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        pv::ShowCurrentException();
        return false;
    }
}

namespace pv {

void ShowCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const std::exception& e) {
            ShowErrorMessage(QString::fromUtf8(e.what()));
        } catch (...) {
            ShowErrorMessage(QStringLiteral("Unknown error"));
        }
    } catch (...) {
        // Nothing more can be shown when the error display itself fails.
    }
}

std::filesystem::path ExecutableDir() {
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString());
}

}  // namespace pv
