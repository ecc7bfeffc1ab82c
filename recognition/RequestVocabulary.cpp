/*
 * Maps each body piece to its parameter name, the input it reads and the values it can send, and
 * works in both directions on that one table. SentValue reads an input through the member pointer
 * of the entry and gives the text for the body; SetOption takes a name and a value and writes the
 * input through the same pointer. Which of the two member pointers is set depends on the entry's
 * form, so the form has to be tested before either is used.
 */
#include "recognition/RequestVocabulary.h"

#include <algorithm>
#include <iterator>

#include "platform/HttpEncode.h"
#include "platform/Text.h"

namespace pv {
namespace {

// The language list shows the service's own codes.
constexpr Choice kLanguageTypes[] = {
    {"CHN_ENG", "CHN_ENG"}, {"ENG", "ENG"}, {"POR", "POR"}, {"FRE", "FRE"}, {"GER", "GER"},
    {"ITA", "ITA"},         {"SPA", "SPA"}, {"RUS", "RUS"}, {"JAP", "JAP"}, {"KOR", "KOR"},
};
// The order counts: SentValue falls back to the last entry of this list, "back", for a text that
// matches neither.
constexpr Choice kIdCardSides[] = {{"正面", "front"}, {"反面", "back"}};
constexpr Choice kVehicleLicenseSides[] = {{"正页", "front"}, {"副页", "back"}};

constexpr PieceWords Url() {
    return {Piece::Url, "url", PieceForm::Url, nullptr, {}, {}, nullptr, {}, Unlisted::Nothing};
}
// An empty off means that the flag has no word of its own for "not ticked"; SetOption then accepts
// "false" alone for it.
constexpr PieceWords Flag(Piece piece, std::string_view parameter, bool RunInputs::*flag,
                          std::string_view on = "true", std::string_view off = {}) {
    return {piece, parameter, PieceForm::Flag, flag, on, off, nullptr, {}, Unlisted::Nothing};
}
constexpr PieceWords List(Piece piece, std::string_view parameter, std::string RunInputs::*text,
                          std::span<const Choice> choices, Unlisted unlisted) {
    return {piece, parameter, PieceForm::Choice, nullptr, {}, {}, text, choices, unlisted};
}

using P = Piece;
using R = RunInputs;

constexpr PieceWords kVocabulary[] = {
    Url(),
    List(P::LanguageType, "language_type", &R::languageType, kLanguageTypes, Unlisted::AsTyped),
    Flag(P::DetectDirection, "detect_direction", &R::detectDirection),
    Flag(P::DetectLanguage, "detect_language", &R::detectLanguage),
    Flag(P::Probability, "probability", &R::probability),
    Flag(P::RecognizeGranularity, "recognize_granularity", &R::recognizeGranularity, "small",
         "big"),
    Flag(P::VertexesLocation, "vertexes_location", &R::vertexesLocation),
    Flag(P::WordsType, "words_type", &R::wordsType, "number"),
    List(P::IdCardSide, "id_card_side", &R::idCardSide, kIdCardSides, Unlisted::LastChoice),
    Flag(P::DetectRisk, "detect_risk", &R::detectRisk),
    // One check box, two pieces: the kinds differ in the accuracy that it asks for.
    Flag(P::AccuracyHigh, "accuracy", &R::accuracy, "high"),
    Flag(P::AccuracyNormal, "accuracy", &R::accuracy, "normal"),
    Flag(P::UnifiedValidPeriod, "unified_valid_period", &R::unifiedValidPeriod),
    List(P::VehicleLicenseSide, "vehicle_license_side", &R::vehicleLicenseSide,
         kVehicleLicenseSides, Unlisted::Nothing),
    Flag(P::MultiDetect, "multi_detect", &R::multiDetect),
    Flag(P::RkvBusiness, "rkv_business", &R::rkvBusiness),
    Flag(P::Location, "location", &R::location),
};

// WordsOf indexes the table by the piece.
constexpr bool InPieceOrder() {
    for (std::size_t i = 0; i < std::size(kVocabulary); ++i) {
        if (static_cast<std::size_t>(kVocabulary[i].piece) != i) {
            return false;
        }
    }
    // The loop shows that the entries present are in order; this comparison catches a missing
    // entry at the end. A piece added after Location has to be named here instead.
    return std::size(kVocabulary) == static_cast<std::size_t>(Piece::Location) + 1;
}
static_assert(InPieceOrder());

// The entry that a text names, by the panel's text or by the value sent; nullptr for none.
const Choice* FindChoice(std::span<const Choice> choices, std::string_view text) {
    // Either spelling will do, so for the identity-card side both "正面" and "front" find the first
    // entry.
    const auto it = std::ranges::find_if(
        choices, [&](const Choice& c) { return c.shown == text || c.sent == text; });
    return it == choices.end() ? nullptr : &*it;
}

}  // namespace

std::span<const PieceWords> Vocabulary() {
    return kVocabulary;
}

const PieceWords& WordsOf(Piece piece) {
    return kVocabulary[static_cast<std::size_t>(piece)];
}

std::span<const Choice> LanguageTypes() {
    return kLanguageTypes;
}

// An empty optional and an empty string differ: the first leaves the pair out of the body, the
// second sends the name with nothing after "=".
std::optional<std::string> SentValue(const PieceWords& words, const RunInputs& in) {
    switch (words.form) {
        case PieceForm::Url:
            if (TrimView(in.url).empty()) {
                return std::nullopt;
            }
            return HTTPEncode(TrimView(in.url));
        case PieceForm::Flag:
            // An unticked flag sends no pair at all, even where the table has an off word:
            // recognize_granularity is sent as "small" or not sent.
            if (!(in.*words.flag)) {
                return std::nullopt;
            }
            return std::string(words.on);
        case PieceForm::Choice:
            break;
    }
    const std::string& text = in.*words.text;
    const std::string_view trimmed = TrimView(text);
    // Only the panel's text is compared here, not the value sent. The text "front" for
    // id_card_side would miss and end at the last choice, "back", which is why SetOption stores
    // the shown text.
    const auto chosen = std::ranges::find(words.choices, trimmed, &Choice::shown);
    if (chosen != words.choices.end()) {
        return std::string(chosen->sent);
    }
    switch (words.unlisted) {
        case Unlisted::Nothing:
            break;
        case Unlisted::AsTyped:
            // The test is on the untrimmed text, so a text of blanks alone sends an empty value,
            // while an empty one sends no pair.
            if (!text.empty()) {
                return std::string(trimmed);
            }
            break;
        case Unlisted::LastChoice:
            // Takes in an empty selection too, and needs a list with at least one entry.
            // CheckInputs reports an empty side before that for the kinds that need one.
            return std::string(words.choices.back().sent);
    }
    return std::nullopt;
}

// The display name is tried first. When the text is no endpoint either, the lookup gives 255,
// which no row has, and the search ends in nullptr.
const RequestKind* FindKindByNameOrEndpoint(std::string_view name) {
    if (const RequestKind* kind = FindRequestKind(name)) {
        return kind;
    }
    const TRequestType member = StringToRequestType(name);
    const auto kinds = RequestKinds();
    const auto it = std::ranges::find(kinds, member, &RequestKind::member);
    return it == kinds.end() ? nullptr : &*it;
}

std::string SetOption(const RequestKind& kind, RunInputs& values, std::string_view name,
                      std::string_view value) {
    // The pieces of that name (accuracy is two), the URL aside: it is an input, not an option.
    const auto named = [&](const PieceWords& w) {
        return w.parameter == name && w.form != PieceForm::Url;
    };
    // Separates a name that no kind knows from one that this kind does not take, so that the two
    // get different messages.
    if (std::ranges::none_of(kVocabulary, named)) {
        return "unknown option " + std::string(name);
    }
    // The kind decides between the two accuracy entries. For receipt it is AccuracyNormal, so
    // accuracy=normal ticks the box and accuracy=high is refused as an invalid value.
    const auto offered = std::ranges::find_if(
        kVocabulary, [&](const PieceWords& w) { return named(w) && Offers(kind, w.piece); });
    if (offered == std::end(kVocabulary)) {
        return std::string(name) + " is not an option of " + std::string(kind.displayName);
    }
    const PieceWords& words = *offered;
    if (words.form == PieceForm::Choice) {
        if (const Choice* choice = FindChoice(words.choices, value)) {
            // The panel's text: the body then sends it as the panel's choice would.
            values.*words.text = std::string(choice->shown);
            return {};
        }
    } else if (value == "true" || value == words.on) {
        values.*words.flag = true;
        // An empty text means success; values is changed on the successful paths alone, so a
        // refused option leaves it as it was.
        return {};
    } else if (value == "false" || (!words.off.empty() && value == words.off)) {
        values.*words.flag = false;
        return {};
    }
    return "invalid value " + std::string(value) + " for " + std::string(name);
}

}  // namespace pv
