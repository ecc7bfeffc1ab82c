#pragma once
// Form-encoded text (a request body or a query): "name=value" pairs joined by "&",
// with "+" for a blank and "%XX" for a byte. In a query "?" joins pairs too, as the real
// service reads it: official client libraries send "access_token=<t>?aipSdk=node".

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

    using PairList = std::vector<std::pair<std::string, std::string>>;

    FormFields() = default;
    // Empty pieces ("a=1&&b=2", a leading "&") are skipped; a piece without "=" is a name
    // with an empty value.
    static FormFields Parse(std::string_view text);
    // The same for a query, where "?" also ends a pair.
    static FormFields ParseQuery(std::string_view text);
    // The first value of name in a body, decoding nothing else: cheap on a body of
    // megabytes. The same pairs as Parse.
    static std::optional<std::string> FindIn(std::string_view body, std::string_view name);

    // The first value of that name (names compared exactly), if present.
    std::optional<std::string_view> Find(std::string_view name) const;
    // Appends the pairs of other after this one's, so that Find prefers this one's.
    void Append(const FormFields& other);

    const PairList& Pairs() const { return pairs_; }

private:
    PairList pairs_;
};

}  // namespace standin
