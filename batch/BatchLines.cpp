/*
 * Builds stream lines through Line, which hands the item to a record function; for an input that
 * is not UTF-8 it hands over a cleaned copy and puts the exact bytes in front.
 */
#include "batch/BatchLines.h"

#include <array>

#include "batch/BatchRecord.h"
#include "platform/Text.h"

namespace pv {

namespace {

std::string PercentEncoded(std::string_view bytes) {
    static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // '%' is encoded too, as "%25", or decoding would be ambiguous; '"' and '\' are, so that
        // the result needs no JSON escaping.
        if (b < 0x20U || b >= 0x7FU || c == '%' || c == '"' || c == '\\') {
            out += '%';
            out += kHex[b >> 4U];
            out += kHex[b & 0x0FU];
        } else {
            out += c;
        }
    }
    return out;
}

template <typename Make>
std::string Line(const BatchItem& item, Make make) {
    if (IsValidUtf8(item.input)) {
        return make(item);
    }
    BatchItem shown = item;
    shown.input = ValidUtf8(item.input);
    // substr(1) drops the record's opening '{' to splice the field in, so make must return an
    // object with at least one field.
    return R"({"input_bytes":")" + PercentEncoded(item.input) + "\"," + make(shown).substr(1);
}

}  // namespace

std::string AnswerLine(const BatchItem& item, const json::Value& answer) {
    return Line(item, [&](const BatchItem& shown) { return AnswerRecord(shown, answer); });
}

std::string FailureLine(const BatchItem& item, std::string_view error) {
    return Line(item, [&](const BatchItem& shown) { return ErrorRecord(shown, error); });
}

}  // namespace pv
