#pragma once
// The main window. Every control is a member under its own name (from Unit1.ui); the
// handlers read controls, call the core and write controls.
//
// What the names stand for, and the file that holds each handler (all in app/main/):
//
//   Edit_Api_Key, Edit_Secret_Key   the application's two keys (strip above the pages)
//   PageControl1                    the pages: TabSheet1 "文字识别", TabSheet3 "鉴权认证"
//   Panel_wz                        the option panel; shows only the kind's options
//   ComboBox_RequestType "识别类型" the kind of recognition -> ComboBox_RequestTypeSelect
//                                   (OptionPanel.cpp), which shows that kind's options
//   CheckBox_*, ComboBox_*_side,    the options, named after the request parameter
//   ComboBox_language_type
//   Button3    "选择"               chooses the picture file -> Button3Click (ImageHandlers.cpp)
//   Edit_image                      the picture's path or "剪贴板图片 W×H" (read-only)
//   Button1    "清除"               forgets the picture      -> Button1Click (ImageHandlers.cpp)
//   Fstr_TYWZ                       the picture as percent-encoded Base64, sent as image=
//   Edit_url, Button_url "清除"     a picture URL, and clearing it -> Button_urlClick
//                                   (ImageHandlers.cpp)
//   Button_capture "截图"           reads a region of the screen -> Button_captureClick
//                                   (CaptureHandlers.cpp)
//   Button2    "开始识别"           runs the recognition -> Button2Click, HttpPost
//                                   (RecognitionHandlers.cpp)
//   Memo_out                        the answer, indented (GroupBox1 "输出"); its menu runs
//                                   Action_copyTextExecute, Action_saveResultExecute,
//                                   Action_copyTableExecute, Action_saveTableExecute,
//                                   Action_saveSearchablePdfExecute
//                                   (OutputHandlers.cpp), Action_showPictureExecute
//                                   (PictureHandlers.cpp)
//   Button_batch "批量识别…"        opens the batch window -> Button_batchClick
//                                   (BatchHandlers.cpp)
//   CheckBox_remember_keys "记住密钥" keeps both keys in the system keyring once a token is
//                                   obtained with them; unchecked, forgets them
//                                   -> CheckBox_remember_keysClick (KeyringHandlers.cpp)
//   Edit_tok                        the access token (read-only)
//   Memo_tok_in, Memo_tok_out       the token request as sent (secret masked), its answer
//   Button5    "获取Access Token"   obtains a token -> Button5Click, Get_Token, HttpPost_tok
//                                   (TokenHandlers.cpp)
//   FormShow                        first show: the kind's options, the cached token, the
//                                   keys kept in the keyring (Unit1.cpp; the token part in
//                                   TokenHandlers.cpp, the keys in KeyringHandlers.cpp)
//   Label*, Panel_*                 captions and the panels that place controls
//
// Names of the same origin outside this folder: TfrmMsgbox, ShowMsgBox and TBtnMsgBox, the
// message dialog (dialog/); TRequestType, the kinds' endpoints (recognition/RequestType.h);
// HTTPEncode, the percent-encoding of request values (platform/HttpEncode.h);
// GMTToDateTime, the HTTP date of a token answer (token/GmtDate.h). Everything else is named
// for what it does; docs/ARCHITECTURE.md shows where each part lives.

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/ControlText.h"
#include "platform/ServiceCall.h"
#include "platform/Settings.h"
#include "recognition/RequestBody.h"
#include "recognition/RequestType.h"
#include "token/Keyring.h"
#include "ui_Unit1.h"

class BatchWindow;
struct BatchSetup;
class QMenu;
namespace pv {
struct BatchItem;
struct RunInputs;
struct RunRecord;
class ScreenCapture;
enum class InstanceRequest;
}  // namespace pv
namespace token {
struct TokenSource;
}  // namespace token

class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT

public:
    // programDir: the folder of Token.ini and config.cfg.
    explicit TForm1(std::filesystem::path programDir, QWidget* parent = nullptr);
    ~TForm1() override;

    // The image parameter: the chosen picture as percent-encoded Base64, or empty.
    std::string Fstr_TYWZ;

    const std::filesystem::path& ProgramDir() const { return programDir_; }

    // Time limits of the two calls; tests shorten them.
    pv::CallLimits tokenLimits{.connectMs = 15000, .readMs = 15000, .totalMs = 300000};
    pv::CallLimits ocrLimits{.connectMs = 15000, .readMs = 60000, .totalMs = 300000};
    // How long the keyring may take to answer; tests shorten it.
    std::chrono::milliseconds keyringLimit = token::kKeyringLimit;

    // Event handlers (see the wiring in the constructor).
    void FormShow(QObject* Sender);
    void Button2Click(QObject* Sender);
    void ComboBox_RequestTypeSelect(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button_urlClick(QObject* Sender);
    void Button5Click(QObject* Sender);
    // "记住密钥" clicked by the user: unchecked, the keys kept in the keyring are erased.
    void CheckBox_remember_keysClick(QObject* Sender);

    // The last steps of a run: the answer, formatted when it is JSON, into Memo_out.
    void ShowAnswer(const QString& answer);
    // A picture file taken as if chosen with "选择": after the dialog, dropped, or pasted.
    void TakePictureFile(const QString& path);
    // Ctrl+V outside the text boxes: the picture, or picture file, on the clipboard.
    void PastePicture();
    // Getting the answer out (OutputHandlers.cpp): copy the recognised text of the answer
    // shown, save the box's text, copy its tables (tab-separated text and HTML) or save them
    // (XLSX or CSV); and Memo_out's context menu with these, the caller's to show and delete.
    void Action_copyTextExecute(QObject* Sender);
    void Action_saveResultExecute(QObject* Sender);
    void Action_copyTableExecute(QObject* Sender);
    void Action_saveTableExecute(QObject* Sender);
    // "保存为可搜索PDF…": the last run's picture as a PDF page with its answer's words laid
    // invisibly over it.
    void Action_saveSearchablePdfExecute(QObject* Sender);
    std::unique_ptr<QMenu> OutputMenu();
    // Many pictures (BatchHandlers.cpp): "批量识别…" opens the batch window, which several
    // files, a folder or a PDF dropped or chosen open too, with those inputs listed.
    void Button_batchClick(QObject* Sender);
    BatchWindow* OpenBatchWindow(const QStringList& inputs);
    // A batch row's answer opened here: shown with the row's picture as a run shows its own.
    void ShowBatchAnswer(const pv::BatchItem& item, const QString& answer);
    // The option values of the selected kind, as a run reads them from the controls.
    pv::RunInputs RunValues() const;
    // What the batch window runs with: this window's kind, options, token, keys and limits.
    BatchSetup CurrentBatchSetup() const;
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

    // What a step that makes a call gives back: its text, and how the call ended. After a
    // cancel the handler ends without a message; a failure has been shown already.
    struct CallText {
        pv::CallResult::Outcome outcome = pv::CallResult::Outcome::Answered;
        QString text;
        bool Cancelled() const { return outcome == pv::CallResult::Outcome::Cancelled; }
    };
    // The recognition call: the answer as text.
    CallText HttpPost(pv::TRequestType RequestType, const QString& token, const std::string& inStr);
    // The token call with the typed keys: the token, empty when none was obtained.
    CallText Get_Token();
    // The token call with source's keys: the answer as text; the token in tok.
    CallText HttpPost_tok(const token::TokenSource& source, QString& tok);
    // The token part of FormShow: a still-valid cached token into Edit_tok.
    void ReuseCachedToken();
    // The keyring part of FormShow (KeyringHandlers.cpp): keys kept there fill the two empty
    // boxes and check "记住密钥", once the keyring has answered.
    void FillStoredKeys();
    // After a token request with these keys succeeded: kept in the keyring when "记住密钥"
    // is checked.
    void RememberKeys(const QString& apiKey, const QString& secretKey);
    // Starts a handler that makes a call; false while a call is already under way.
    bool MayStartCall() const;
    // True when the call was answered; a failure is shown in the plain message box.
    static bool Answered(const pv::CallResult& result);
    // The option panel's pick-only lists, from the request vocabulary (constructor).
    void FillOptionLists();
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
    // The run and copy that follow a capture, once no message is open.
    void RunCapturedPicture(const pv::CaptureSettings& settings);

    // Keeps the picture and answer of a run whose call ended, for the picture window.
    void RememberRun(const pv::RunInputs& in, const QString& answer);
    std::shared_ptr<const pv::RunRecord> lastRun_;

    pv::ScreenCapture* capture_ = nullptr;  // owned by the window

    std::filesystem::path programDir_;
    bool shown_ = false;
};
