#include "app/main/Unit1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

#include "app/Application.h"
#include "dialog/Messages.h"

TForm1::TForm1(std::filesystem::path programDir, QWidget* parent)
    : QWidget(parent), programDir_(std::move(programDir)) {
    setupUi(this);
    pv::SetProgramDir(programDir_);
    // The pages are built apart and then inserted; labels with a palette of their own (the
    // red captions) miss the window's font on the way in, so they get it here.
    for (QWidget* page : {TabSheet1, TabSheet3}) {
        for (QLabel* label : page->findChildren<QLabel*>()) {
            if (label->testAttribute(Qt::WA_SetPalette) && !label->testAttribute(Qt::WA_SetFont)) {
                label->setFont(font());
            }
        }
    }

    FillOptionLists();
    // The option lists start without a selection; the kind list on its first entry.
    for (QComboBox* box :
         {ComboBox_language_type, ComboBox_id_card_side, ComboBox_vehicle_license_side}) {
        box->setCurrentIndex(-1);
    }
    ComboBox_RequestType->setCurrentIndex(0);
    PageControl1->setCurrentIndex(0);
    // The first control in tab order has the focus when the window opens.
    PageControl1->setFocus();

    // Each handler runs guarded: an exception shows its message and the program goes on.
    auto wire = [this](QPushButton* button, void (TForm1::*handler)(QObject*)) {
        connect(button, &QPushButton::clicked, this,
                [this, button, handler] { pv::Guarded([&] { (this->*handler)(button); }); });
    };
    wire(Button2, &TForm1::Button2Click);
    wire(Button3, &TForm1::Button3Click);
    wire(Button1, &TForm1::Button1Click);
    wire(Button_url, &TForm1::Button_urlClick);
    wire(Button5, &TForm1::Button5Click);
    wire(Button_batch, &TForm1::Button_batchClick);
    // clicked, not toggled: the program's own checking at start erases nothing.
    connect(CheckBox_remember_keys, &QCheckBox::clicked, this,
            [this] { pv::Guarded([&] { CheckBox_remember_keysClick(CheckBox_remember_keys); }); });
    connect(ComboBox_RequestType, &QComboBox::activated, this, [this](int) {
        pv::Guarded([&] { ComboBox_RequestTypeSelect(ComboBox_RequestType); });
    });
    InstallPictureInput();
    WireOutputAndKeys();
    InstallCapture();
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shown_ && !event->spontaneous()) {
        shown_ = true;
        pv::Guarded([&] { FormShow(this); });
    }
}

void TForm1::FormShow(QObject* Sender) {
    ComboBox_RequestTypeSelect(Sender);
    ReuseCachedToken();
    FillStoredKeys();
}
