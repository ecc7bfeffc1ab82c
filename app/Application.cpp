#include "app/Application.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "dialog/Messages.h"

namespace {

// The window is laid out for Tahoma's metrics. Where the system has no Tahoma, Wine's
// metric-compatible one (Debian's fonts-wine) keeps the captions inside their controls.
void EnsureTahoma() {
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
        return;
    }
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/wine/fonts/tahomabd.ttf"));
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

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    EnsureTahoma();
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
