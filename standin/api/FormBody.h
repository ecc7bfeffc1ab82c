#pragma once
// Form-encoded text (a request body or a query): "name=value" pairs joined by "&",
// with "+" for a blank and "%XX" for a byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace standin {

// Decodes "%XX" escapes (and "+" as a blank when plusIsBlank). A "%" that does not start
// a valid escape is kept as it stands, as most servers do, so that a mangled value reaches
// the parameter checks instead of failing the whole request.
std::string PercentDecode(std::string_view text, bool plusIsBlank);

class FormFields {
public:
    // Pairs past this many are ignored: a body of millions of tiny pairs would otherwise
    // take dozens of times its own size in memory.
    static constexpr std::size_t kMaxPairs = 1000;

    FormFields() = default;
    // Empty pieces ("a=1&&b=2", a leading "&") are skipped; a piece without "=" is a name
    // with an empty value.
    static FormFields Parse(std::string_view text);

    // The first value of that name (names compared exactly), if present.
    std::optional<std::string_view> Find(std::string_view name) const;
    // Appends the pairs of other after this one's, so that Find prefers this one's.
    void Append(const FormFields& other);

    const std::vector<std::pair<std::string, std::string>>& Pairs() const { return pairs_; }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace standin
