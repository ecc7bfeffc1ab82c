#pragma once
// The main window. Every control is a member under its own name (from Unit1.ui); the
// handlers read controls, call the core and write controls.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "recognition/RequestBody.h"
#include "recognition/RequestType.h"
#include "token/GmtDate.h"
#include "ui_Unit1.h"

class BatchWindow;
class QMenu;
namespace pv {
struct CallResult;
struct RunInputs;
struct RunRecord;
class ScreenCapture;
enum class InstanceRequest;
}  // namespace pv

class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT

public:
    // programDir: the folder of Token.ini and config.cfg.
    explicit TForm1(std::filesystem::path programDir, QWidget* parent = nullptr);
    ~TForm1() override;

    // The image parameter: the chosen picture as percent-encoded Base64, or empty.
    std::string Fstr_TYWZ;

    const std::filesystem::path& ProgramDir() const { return programDir_; }

    static std::string_view RequestTypeToString(pv::TRequestType RequestType);
    static pv::TRequestType StringToRequestType(std::string_view RequestType);

    // Time-outs of the two calls in milliseconds; tests shorten them.
    struct CallTimeouts {
        long tokenConnectMs = 15000;
        long tokenReadMs = 15000;
        long ocrConnectMs = 15000;
        long ocrReadMs = 60000;
        long totalMs = 300000;  // the whole exchange, for both calls
    };
    CallTimeouts timeouts;

    // Event handlers (see the wiring in the constructor).
    void FormShow(QObject* Sender);
    void Button2Click(QObject* Sender);
    void ComboBox_RequestTypeSelect(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button_urlClick(QObject* Sender);
    void Button5Click(QObject* Sender);

    // The last steps of a run: the answer, formatted when it is JSON, into Memo_out.
    void ShowAnswer(const QString& answer);
    // A picture file taken as if chosen with "选择": after the dialog, dropped, or pasted.
    void TakePictureFile(const QString& path);
    // Ctrl+V outside the text boxes: the picture, or picture file, on the clipboard.
    void PastePicture();
    // Getting the answer out (OutputHandlers.cpp): copy the recognised text of the answer
    // shown, save the box's text; and Memo_out's context menu with both, the caller's to
    // show and delete.
    void Action_copyTextExecute(QObject* Sender);
    void Action_saveResultExecute(QObject* Sender);
    std::unique_ptr<QMenu> OutputMenu();
    // Many pictures (BatchHandlers.cpp): "批量识别…" opens the batch window, which several
    // files, a folder or a PDF dropped or chosen open too, with those inputs listed.
    void Button_batchClick(QObject* Sender);
    BatchWindow* OpenBatchWindow(const QStringList& inputs);
    // The option values of the selected kind, as a run reads them from the controls.
    pv::RunInputs RunValues() const;
    // The picture window (PictureHandlers.cpp): "识别结果图片", the last run's picture with
    // the boxes of its answer; it follows the runs while open.
    void Action_showPictureExecute(QObject* Sender);
    // Reading a region of the screen (CaptureHandlers.cpp): "截图", Ctrl+Alt+A and
    // `pellavine --capture` start a capture; its region becomes the picture, then the run
    // starts and its text is copied, unless config.cfg's [capture] says otherwise.
    void Button_captureClick(QObject* Sender);
    void TakeScreenRegion(const QImage& region);
    // A request handed over by a later pellavine: raise the window, or capture.
    void InstanceRequested(pv::InstanceRequest request);
    pv::ScreenCapture& Capture() { return *capture_; }

protected:
    void showEvent(QShowEvent* event) override;
    // Drops of picture files anywhere on the window.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TForm1TestAccess;

    QString HttpPost(pv::TRequestType RequestType, const QString& token, const std::string& inStr);
    QString Get_Token();
    QString HttpPost_tok(const QString& URL, const std::string& inStr, QString& tok);
    static token::DateTime GMTToDateTime(const char* pSour);
    // The token part of FormShow: a still-valid cached token into Edit_tok.
    void ReuseCachedToken();
    // Starts a handler that makes a call; false while a call is already under way.
    bool MayStartCall() const;
    // True when the call was answered. A cancel is noted in callCancelled_, for the handler
    // to end quietly; a failure is shown in the plain message box.
    bool Answered(const pv::CallResult& result);
    // Wiring of drops and the paste shortcut (constructor).
    void InstallPictureInput();
    // After the over-limit message: asks, and on Yes shrinks the picture that read() gives.
    void OfferShrunkPicture(const QString& shown, const std::function<QImage()>& read);
    // Memo_out's context menu and the window's keys.
    void WireOutputAndKeys();
    // Wiring of the capture: button, key, outcome (constructor).
    void InstallCapture();
    // A picture in memory (pasted, captured) taken as PNG and shown as `shown`; false when
    // no picture was taken (cancelled, over the limit and not shrunk).
    bool TakePicture(const QImage& picture, const QString& shown);

    // Keeps the picture and answer of a run whose call ended, for the picture window.
    void RememberRun(const pv::RunInputs& in, const QString& answer);
    std::shared_ptr<const pv::RunRecord> lastRun_;

    // The user cancelled the last call: the handler that made it ends without a message.
    bool callCancelled_ = false;

    pv::ScreenCapture* capture_ = nullptr;  // owned by the window

    std::filesystem::path programDir_;
    bool shown_ = false;
};

// The one instance while the program runs.
extern TForm1* Form1;

// Trimmed text of a control: leading and trailing characters of code 32 or less removed.
QString TrimmedText(const QString& text);
