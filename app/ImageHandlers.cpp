// Choosing and clearing the picture and the URL.

#include <QFile>
#include <filesystem>
#include <optional>
#include <string>

#include "app/FileDialogSeam.h"
#include "app/Unit1.h"
#include "dialog/Messages.h"
#include "image/ImageParameter.h"

void TForm1::Button3Click(QObject* /*Sender*/) {
    const std::optional<QString> chosen = pv::ChooseOpenFile(this, pv::PictureFilter());
    if (!chosen) {
        // A cancel keeps the previous picture: the parameter and the name shown stay a pair.
        return;
    }

    Fstr_TYWZ.clear();
    std::optional<std::string> parameter;
    try {
        parameter =
            pv::MakeImageParameter(std::filesystem::path(QFile::encodeName(*chosen).toStdString()),
                                   pv::kImageParameterLimit);
    } catch (...) {
        // The error display shows why; no name may stay without its parameter.
        Edit_image->clear();
        throw;
    }

    if (!parameter) {
        pv::ShowPlainMessage(QStringLiteral("图片数据超过4M,请重新选择！"));
        Edit_image->clear();
        Edit_image->setFocus();
        return;
    }
    Fstr_TYWZ = std::move(*parameter);
    Edit_image->setText(*chosen);
}

void TForm1::Button1Click(QObject* /*Sender*/) {
    Fstr_TYWZ.clear();
    Edit_image->clear();
}

void TForm1::Button_urlClick(QObject* /*Sender*/) {
    Edit_url->clear();
}
