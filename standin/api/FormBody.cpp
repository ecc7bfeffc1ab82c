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

namespace {

// Calls piece(name, value) with the undecoded halves of each pair, up to maxPairs pairs,
// until it returns false.
template <typename Piece>
void ForEachPair(std::string_view text, std::string_view separators, std::size_t maxPairs,
                 Piece piece) {
    std::size_t pairs = 0;
    while (!text.empty() && pairs < maxPairs) {
        const std::size_t end = text.find_first_of(separators);
        const std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (pair.empty()) {
            continue;
        }
        ++pairs;
        const std::size_t eq = pair.find('=');
        if (!piece(pair.substr(0, eq),
                   eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1))) {
            return;
        }
    }
}

FormFields::PairList ParsePairs(std::string_view text, std::string_view separators) {
    FormFields::PairList pairs;
    ForEachPair(text, separators, FormFields::kMaxPairs,
                [&](std::string_view name, std::string_view value) {
                    pairs.emplace_back(PercentDecode(name, true), PercentDecode(value, true));
                    return true;
                });
    return pairs;
}

}  // namespace

FormFields FormFields::Parse(std::string_view text) {
    FormFields fields;
    fields.pairs_ = ParsePairs(text, "&");
    return fields;
}

FormFields FormFields::ParseQuery(std::string_view text) {
    FormFields fields;
    fields.pairs_ = ParsePairs(text, "&?");
    return fields;
}

std::optional<std::string> FormFields::FindIn(std::string_view body, std::string_view name) {
    std::optional<std::string> found;
    ForEachPair(body, "&", kMaxPairs, [&](std::string_view key, std::string_view value) {
        if (PercentDecode(key, true) != name) {
            return true;
        }
        found = PercentDecode(value, true);
        return false;
    });
    return found;
}

std::optional<std::string_view> FormFields::Find(std::string_view name) const {
    for (const auto& [key, value] : pairs_) {
        if (key == name) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

void FormFields::Append(const FormFields& other) {
    pairs_.insert(pairs_.end(), other.pairs_.begin(), other.pairs_.end());
}

}  // namespace standin
