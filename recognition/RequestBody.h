#pragma once
// The form-encoded body of a recognition request, built from a catalogue row and the
// values of the window's inputs.

#include <string>

#include "recognition/RequestType.h"

namespace pv {

// What a run reads from the window; texts are UTF-8, as the controls hold them.
struct RunInputs {
    std::string imagePath;           // Edit_image: decides whether a picture was chosen
    std::string imageParam;          // Fstr_TYWZ: sent unchanged
    std::string url;                 // Edit_url
    std::string languageType;        // ComboBox_language_type's text
    std::string idCardSide;          // ComboBox_id_card_side's text
    std::string vehicleLicenseSide;  // ComboBox_vehicle_license_side's text
    bool detectDirection = false;
    bool detectLanguage = false;
    bool probability = false;
    bool accuracy = false;
    bool recognizeGranularity = false;
    bool vertexesLocation = false;
    bool detectRisk = false;
    bool wordsType = false;
    bool unifiedValidPeriod = false;
    bool multiDetect = false;
    bool rkvBusiness = false;
    bool location = false;
};

enum class InputCheck : std::uint8_t { Ok, NoPicture, NoPictureOrUrl, NoIdCardSide };

// The input checks of the row, in order; the first that fails.
InputCheck CheckInputs(const RequestKind& kind, const RunInputs& in);

// The body: the image first, then the row's pieces in order. The typed URL is
// form-encoded so that "&", "=", "+" and non-ASCII characters arrive as typed.
std::string BuildBody(const RequestKind& kind, const RunInputs& in);

}  // namespace pv
