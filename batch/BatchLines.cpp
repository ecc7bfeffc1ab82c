#include "batch/BatchLines.h"

#include <array>

#include "batch/BatchRecord.h"
#include "platform/Text.h"

namespace pv {

namespace {

// The length of the UTF-8 sequence that the byte leads; 0 for a byte that leads none.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80U) {
        return 1;
    }
    if (lead >= 0xC2U && lead <= 0xDFU) {
        return 2;
    }
    if (lead >= 0xE0U && lead <= 0xEFU) {
        return 3;
    }
    if (lead >= 0xF0U && lead <= 0xF4U) {
        return 4;
    }
    return 0;
}

std::string PercentEncoded(std::string_view bytes) {
    static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20U || b >= 0x7FU || c == '%' || c == '"' || c == '\\') {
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
    return "{\"input_bytes\":\"" + PercentEncoded(item.input) + "\"," + make(shown).substr(1);
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = SequenceLength(static_cast<unsigned char>(text[i]));
        if (n > 0 && i + n <= text.size() && IsValidUtf8(text.substr(i, n))) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string AnswerLine(const BatchItem& item, const json::Value& answer) {
    return Line(item, [&](const BatchItem& shown) { return AnswerRecord(shown, answer); });
}

std::string FailureLine(const BatchItem& item, std::string_view error) {
    return Line(item, [&](const BatchItem& shown) { return ErrorRecord(shown, error); });
}

}  // namespace pv
