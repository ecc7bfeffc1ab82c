#pragma once
// "识别结果图片": the picture of the last run with the boxes of its answer drawn over it,
// where boxes are hovered, selected and copied, and the picture zoomed.

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recognition/AnswerBoxes.h"

class QLabel;
class QScrollArea;

namespace pv {

// What the main window keeps of its last run.
struct RunRecord {
    enum class Source : std::uint8_t { None, Picture, Url };
    Source source = Source::None;
    std::string imageParameter;  // the image parameter as sent, for Source::Picture
    std::string answer;          // the answer as received (UTF-8); empty when the call failed
};

class BoxCanvas;

class ResultPictureWindow : public QWidget {
    Q_OBJECT

public:
    explicit ResultPictureWindow(QWidget* parent);
    ~ResultPictureWindow() override;

    // Shows that run: its picture fitted to the window, its boxes, nothing selected. The same
    // record again changes nothing.
    void ShowRun(std::shared_ptr<const RunRecord> run);
    const RunRecord* Run() const { return run_.get(); }

    // What the window shows, for its tests.
    const AnswerBoxes& Boxes() const;
    std::vector<std::size_t> Selected() const;
    QString Notice() const;
    double Zoom() const;
    bool Fitted() const;
    QWidget* Canvas() const;
    QScrollArea* View() const { return view_; }
    // A picture point in the canvas's coordinates.
    QPoint CanvasPoint(BoxPoint p) const;

    // The keys' actions.
    void CopySelection() const;
    void SelectAll();
    void ZoomBy(double factor);
    void FitToWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Zooms to that scale keeping the viewport point `anchor` over the same picture point.
    void ZoomTo(double zoom, QPointF anchor);
    void UpdateStatus();

    std::shared_ptr<const RunRecord> run_;
    QScrollArea* view_ = nullptr;
    BoxCanvas* canvas_ = nullptr;
    QLabel* status_ = nullptr;
    QString notice_;
    bool fitted_ = true;
};

// The picture that an image parameter (percent-encoded Base64) carries, as the service sees
// it: no EXIF turn. Null when it does not decode.
QImage PictureOfParameter(const std::string& parameter);

}  // namespace pv
