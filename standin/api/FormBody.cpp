/*
 * Splits form-encoded text into decoded name and value pairs and looks values up by name.
 * FormFields::Parse cuts the raw text at "&" and then at "=", and only afterwards passes each half
 * to PercentDecode, so an escaped "%26" or "%3D" stays part of a name or value. Find scans the
 * pairs in stored order, which is why the order left by Parse and Append decides which duplicate
 * wins.
 */
#include "standin/api/FormBody.h"

namespace standin {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must exist: in "a%4" the "%" is at 1 and the size is 3, so it is copied as
        // is.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(c == '+' && plusIsBlank ? ' ' : c);
    }
    return out;
}

FormFields FormFields::Parse(std::string_view text) {
    FormFields fields;
    // The limit counts stored pairs, so empty pieces do not use it up.
    while (!text.empty() && fields.pairs_.size() < kMaxPairs) {
        const std::size_t amp = text.find('&');
        const std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (piece.empty()) {
            continue;
        }
        // Only the first "=" splits: "a=b=c" gives the name "a" and the value "b=c".
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            fields.pairs_.emplace_back(PercentDecode(piece, true), std::string());
        } else {
            fields.pairs_.emplace_back(PercentDecode(piece.substr(0, eq), true),
                                       PercentDecode(piece.substr(eq + 1), true));
        }
    }
    return fields;
}

std::optional<std::string_view> FormFields::Find(std::string_view name) const {
    for (const auto& [key, value] : pairs_) {
        if (key == name) {
            // The view points into pairs_, so it must not be used after this object is changed or
            // destroyed.
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

void FormFields::Append(const FormFields& other) {
    pairs_.insert(pairs_.end(), other.pairs_.begin(), other.pairs_.end());
}

}  // namespace standin
