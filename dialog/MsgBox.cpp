/*
 * Runs a modal message dialog and reports which answer closed it. Run builds it, Prepare fills it
 * in, and the handlers for clicks, the Y and N shortcuts and Esc end it, while MyReturn carries
 * the answer back. The constructor hides the buttons and Prepare shows those of the kind, so a
 * button's hidden state also decides which keys have an effect.
 */
#include "dialog/MsgBox.h"

#include <QAction>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <memory>

#include "platform/Settings.h"

namespace {

// The two glyphs of the buttons: a green tick and a red cross, 18 x 18.
QIcon Glyph(bool tick) {
    QPixmap pm(18, 18);
    // A new pixmap starts with undefined contents, so it is cleared before the strokes are drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(tick ? QColor(0, 150, 0) : QColor(210, 0, 0), 2.6);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    if (tick) {
        p.drawPolyline(QPolygonF({QPointF(3, 9.5), QPointF(7.5, 14), QPointF(15, 4)}));
    } else {
        p.drawLine(QPointF(4, 4), QPointF(14, 14));
        p.drawLine(QPointF(14, 4), QPointF(4, 14));
    }
    return QIcon(pm);
}

QStyle::StandardPixmap IconOf(TBtnMsgBox kind) {
    switch (kind) {
        case TBtnMsgBox::YESNO:
            return QStyle::SP_MessageBoxQuestion;
        case TBtnMsgBox::MyWarning:
            return QStyle::SP_MessageBoxWarning;
        case TBtnMsgBox::MyInforMation:
            return QStyle::SP_MessageBoxInformation;
        case TBtnMsgBox::MyError:
            break;
    }
    // MyError breaks out of the switch to reach this line, as would a value outside the
    // enumeration.
    return QStyle::SP_MessageBoxCritical;
}

}  // namespace

TfrmMsgbox::TfrmMsgbox(QWidget* parent, const std::filesystem::path& programDir) : QDialog(parent) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedSize(328, 136);
    btnyes->setIcon(Glyph(true));
    btnok->setIcon(Glyph(true));
    btnno->setIcon(Glyph(false));
    for (QPushButton* b : {btnyes, btnok, btnno}) {
        b->setIconSize(QSize(18, 18));
        b->hide();
    }

    Action1 = new QAction(this);
    Action1->setShortcut(QKeySequence(Qt::Key_Y));
    Action2 = new QAction(this);
    Action2->setShortcut(QKeySequence(Qt::Key_N));
    // A shortcut reacts only once its action is added to a widget; having the dialog as parent is
    // not enough.
    addAction(Action1);
    addAction(Action2);
    connect(Action1, &QAction::triggered, this, [this] { Action1Execute(); });
    connect(Action2, &QAction::triggered, this, [this] { Action2Execute(); });
    connect(btnyes, &QPushButton::clicked, this, [this] { btnyesClick(); });
    connect(btnok, &QPushButton::clicked, this, [this] { btnokClick(); });
    connect(btnno, &QPushButton::clicked, this, [this] { Action2Execute(); });

    FormCreate(programDir);
}

void TfrmMsgbox::FormCreate(const std::filesystem::path& programDir) {
    MyFontSize = pv::ReadMsgBoxFontSize(programDir);
    for (QWidget* w : std::initializer_list<QWidget*>{btnyes, btnok, btnno, sysmsg}) {
        QFont f = w->font();
        f.setPointSize(MyFontSize);
        w->setFont(f);
    }
}

// Call this once per dialog, before it is shown: it shows buttons but hides none, so a second call
// with another kind would leave both sets visible.
void TfrmMsgbox::Prepare(const QString& Title, const QString& Msg, TBtnMsgBox MsgButton) {
    setWindowTitle(Title);
    // The message begins on the label's second line.
    sysmsg->setText(QStringLiteral("\n") + Msg);
    if (MsgButton == TBtnMsgBox::YESNO) {
        btnyes->show();
        btnno->show();
    } else {
        btnok->show();
    }
    Img_inf->setPixmap(style()->standardIcon(IconOf(MsgButton), nullptr, this).pixmap(32, 32));
    QPushButton* first = MsgButton == TBtnMsgBox::YESNO ? btnyes : btnok;
    first->setDefault(true);
    first->setFocus();
}

// Runs at each show, so closing from the title bar returns NO, even in a dialog that has only the
// OK button.
void TfrmMsgbox::FormShow() {
    MyReturn = TInfReturn::NO;
}

void TfrmMsgbox::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TfrmMsgbox::btnyesClick() {
    MyReturn = TInfReturn::YES;
    done(QDialog::Accepted);
}

void TfrmMsgbox::btnokClick() {
    MyReturn = TInfReturn::OkOnly;
    done(QDialog::Accepted);
}

// Y answers for whichever of the two buttons Prepare has shown; as it shows only one of them, one
// handler runs.
void TfrmMsgbox::Action1Execute() {
    if (!btnyes->isHidden()) {
        btnyesClick();
    }
    if (!btnok->isHidden()) {
        btnokClick();
    }
}

void TfrmMsgbox::Action2Execute() {
    if (!btnno->isHidden()) {
        MyReturn = TInfReturn::NO;
        done(QDialog::Rejected);
    }
}

void TfrmMsgbox::keyPressEvent(QKeyEvent* event) {
    // Esc is the cancel button's key: it does nothing while that button is hidden.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (!btnno->isHidden()) {
            btnno->click();
        }
        // Passing Esc on would let QDialog reject the dialog, which would close an OK-only
        // message.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

TInfReturn TfrmMsgbox::Run(QWidget* parent, const std::filesystem::path& programDir,
                           const QString& Title, const QString& Msg, TBtnMsgBox MsgButton) {
    auto dialog = std::make_unique<TfrmMsgbox>(parent, programDir);
    dialog->Prepare(Title, Msg, MsgButton);
    dialog->exec();
    // The result of exec is Accepted for both Yes and OK, so the answer is read from MyReturn
    // before the dialog is destroyed.
    return dialog->MyReturn;
}
