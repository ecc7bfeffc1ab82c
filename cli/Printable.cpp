/*
 * Copies text byte by byte, replacing terminal control characters and backslashes with visible
 * escapes.
 */
#include "cli/Printable.h"

namespace pv::cli {

namespace {

// Three digits in every case, from the top two, middle three and low three bits: 0x1B gives \033,
// and a digit after it stays separate.
void AppendOctal(std::string& out, unsigned char c) {
    out += '\\';
    out += static_cast<char>('0' + (c >> 6));
    out += static_cast<char>('0' + ((c >> 3) & 7));
    out += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Zero past the end, so a final 0xC2 matches no pair and is copied as it is.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c < 0x20 || c == 0x7F) {
            AppendOctal(out, c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // a C1 control in UTF-8
            AppendOctal(out, c);
            AppendOctal(out, next);
            ++i;
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace pv::cli
