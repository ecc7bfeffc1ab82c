// The request vocabulary: options by name, as the command line sets them.

#include <gtest/gtest.h>

#include "recognition/RequestVocabulary.h"

namespace {

TEST(RequestVocabulary, OptionsAsThePanelTakesThem) {
    struct Case {
        const char* kind;
        const char* name;
        const char* value;
        const char* error;  // empty: taken
    };
    // Three refusals are told apart: a name that no kind knows, a known name that this kind lacks,
    // and a value outside the kind's list. The list depends on the kind: accuracy takes high for
    // business_license but not for receipt. A value may be given in its request form or as shown,
    // back or 反面.
    const Case cases[] = {
        {"通用文字识别", "language_type", "ENG", ""},
        {"general_basic", "language_type", "XYZ", "invalid value XYZ for language_type"},
        {"general_basic", "detect_direction", "true", ""},
        {"general_basic", "detect_direction", "yes", "invalid value yes for detect_direction"},
        {"general_basic", "id_card_side", "front", "id_card_side is not an option of 通用文字识别"},
        {"idcard", "id_card_side", "back", ""},
        {"idcard", "id_card_side", "反面", ""},
        {"idcard", "id_card_side", "left", "invalid value left for id_card_side"},
        {"vehicle_license", "vehicle_license_side", "front", ""},
        {"business_license", "accuracy", "high", ""},
        {"receipt", "accuracy", "normal", ""},
        {"receipt", "accuracy", "high", "invalid value high for accuracy"},
        {"handwriting", "words_type", "number", ""},
        {"general_basic", "colour", "red", "unknown option colour"},
        {"general_basic", "url", "x", "unknown option url"},
    };
    for (const Case& c : cases) {
        const pv::RequestKind* kind = pv::FindKindByNameOrEndpoint(c.kind);
        // ASSERT, because the kind is dereferenced below.
        ASSERT_NE(kind, nullptr) << c.kind;
        // Fresh inputs for each case, so no option carries over.
        pv::RunInputs values;
        EXPECT_EQ(pv::SetOption(*kind, values, c.name, c.value), c.error)
            << c.kind << " " << c.name << "=" << c.value;
    }
    EXPECT_EQ(pv::FindKindByNameOrEndpoint("nothing"), nullptr);
    // An endpoint of two rows names the first.
    EXPECT_EQ(pv::FindKindByNameOrEndpoint("Receipt"), &pv::RequestKinds()[14]);
}

}  // namespace
