#pragma once
// The request vocabulary: for every body piece, the parameter the service knows it by, the
// input it reads, the values it sends and the option panel's texts for them; among them the
// language list. The request body, the command line's -o name=value (and so the batch
// options), the option panel's lists and the tests against the stand-in all read this one
// table; the endpoints and which pieces each kind takes are the catalogue's (RequestType.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "recognition/RequestBody.h"
#include "recognition/RequestType.h"

namespace pv {

// An entry of a pick-only list: the panel's text and the value the body sends for it.
struct Choice {
    std::string_view shown;  // "正面"
    std::string_view sent;   // "front"
};

enum class PieceForm : std::uint8_t {
    Url,     // the typed URL, form-encoded; an input, not an option
    Flag,    // a check box: the body sends `on` while it is ticked
    Choice,  // a pick-only list: the body sends the value of the text chosen
};

// What a list sends for a text that is none of its entries (no selection included).
enum class Unlisted : std::uint8_t {
    Nothing,     // no pair
    AsTyped,     // the trimmed text, once the list's text is not empty: the entries are the
                 // service's own codes
    LastChoice,  // the last entry's value: any identity-card side but 正面 is the back
};

struct PieceWords {
    Piece piece;
    std::string_view parameter;  // the service's name; the control and the -o option share it
    PieceForm form;
    // Flag: the input it reads, the value sent when ticked, and the service's value for
    // "not ticked" that the command line takes as well (recognize_granularity=big), if any.
    bool RunInputs::*flag;
    std::string_view on;
    std::string_view off;
    // Choice: the input holding the list's text, the entries in list order, and what any
    // other text sends.
    std::string RunInputs::*text;
    std::span<const Choice> choices;
    Unlisted unlisted;
};

// Every piece, in the order of Piece.
std::span<const PieceWords> Vocabulary();
const PieceWords& WordsOf(Piece piece);
// The language list (language_type's entries), as the option panel shows it.
std::span<const Choice> LanguageTypes();

// The value the piece sends for these inputs; nothing when it adds no pair.
std::optional<std::string> SentValue(const PieceWords& words, const RunInputs& in);

// The catalogue row for a display name ("通用文字识别") or an endpoint ("general_basic", in
// any letter case; the first row of that member); nullptr when none matches.
const RequestKind* FindKindByNameOrEndpoint(std::string_view name);

// Sets one option as named in the option panel (the service's parameter name) on values, as
// the panel would set its control: language_type takes the list's texts (CHN_ENG, ENG ...);
// id_card_side front/back or 正面/反面; vehicle_license_side front/back or 正页/副页; the
// check boxes true/false (and their sent values: accuracy=high or normal,
// recognize_granularity=small or big, words_type=number). Empty text when set; otherwise why
// not: an option the kind does not offer, an unknown name, a value outside its set.
std::string SetOption(const RequestKind& kind, RunInputs& values, std::string_view name,
                      std::string_view value);

}  // namespace pv
