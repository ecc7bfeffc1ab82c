// The option panel: only the inputs and options of the selected kind are visible; its lists
// hold the request vocabulary's entries.

#include <QComboBox>
#include <QWidget>
#include <utility>

#include "app/main/Unit1.h"
#include "recognition/RequestVocabulary.h"

namespace {

// Gives the widget that is shown or hidden as a whole. For a choice from a list that is the panel,
// not the combo box, so the rest of the group appears with it.
QWidget* ControlOf(TForm1& f, pv::Piece piece) {
    using P = pv::Piece;
    switch (piece) {
        case P::Url:
            return f.Panel_url;
        case P::LanguageType:
            return f.Panel_language_type;
        case P::DetectDirection:
            return f.CheckBox_detect_direction;
        case P::DetectLanguage:
            return f.CheckBox_detect_language;
        case P::Probability:
            return f.CheckBox_probability;
        case P::RecognizeGranularity:
            return f.CheckBox_recognize_granularity;
        case P::VertexesLocation:
            return f.CheckBox_vertexes_location;
        case P::WordsType:
            return f.CheckBox_words_type;
        case P::IdCardSide:
            return f.Panel_id_card_side;
        case P::DetectRisk:
            return f.CheckBox_detect_risk;
        // Both accuracy pieces lead to one check box, so a kind listing either of them shows the
        // same control.
        case P::AccuracyHigh:
        case P::AccuracyNormal:
            return f.CheckBox_accuracy;
        case P::UnifiedValidPeriod:
            return f.CheckBox_unified_valid_period;
        case P::VehicleLicenseSide:
            return f.Panel_vehicle_license_side;
        case P::MultiDetect:
            return f.CheckBox_multi_detect;
        case P::RkvBusiness:
            return f.CheckBox_rkv_business;
        case P::Location:
            return f.CheckBox_location;
    }
    // Reached by a piece that has no case above; ComboBox_RequestTypeSelect tests for null and
    // skips it.
    return nullptr;
}

}  // namespace

// Appends without clearing, so a second call would double every entry. The constructor calls it
// before setting the index to -1, because Qt selects the first item added to an empty combo box.
void TForm1::FillOptionLists() {
    const std::pair<QComboBox*, pv::Piece> lists[] = {
        {ComboBox_language_type, pv::Piece::LanguageType},
        {ComboBox_id_card_side, pv::Piece::IdCardSide},
        {ComboBox_vehicle_license_side, pv::Piece::VehicleLicenseSide},
    };
    for (const auto& [box, piece] : lists) {
        for (const pv::Choice& choice : pv::WordsOf(piece).choices) {
            box->addItem(QString::fromUtf8(choice.shown.data(),
                                           static_cast<qsizetype>(choice.shown.size())));
        }
    }
}

// Hides everything, then shows what the kind lists. Hiding resets nothing: a box checked under one
// kind stays checked, and ReadInputs reads it still.
void TForm1::ComboBox_RequestTypeSelect(QObject* /*Sender*/) {
    // Only the direct children are hidden; the controls inside a group go with it.
    for (QWidget* child : Panel_wz->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
    }
    // Must follow the loop, which would hide it again. It is shown for whatever kind is selected,
    // even one the lookup does not find.
    Panel_image->show();
    const pv::RequestKind* kind =
        pv::FindRequestKind(ComboBox_RequestType->currentText().toStdString());
    if (kind == nullptr) {
        return;
    }
    for (const pv::Piece piece : kind->pieces) {
        if (QWidget* control = ControlOf(*this, piece)) {
            control->show();
        }
    }
}
