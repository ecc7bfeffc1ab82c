// The JSON reader and writer: a text that parses formats without failure, and formatting the
// display text again gives the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string display;
    try {
        const json::Document doc = json::Parse(text);
        display = json::Format(doc);
        (void)json::MemberAsText(doc, "access_token");
        (void)json::MemberAsText(doc, "expires_in");
    } catch (const json::ParseError&) {
        // Rejected input must be rejected by the streaming form too.
        try {
            (void)json::FormatText(text);
        } catch (const json::ParseError&) {
            return 0;
        }
        std::abort();
    }
    if (json::FormatText(text) != display) {
        std::abort();  // the two ways of making the display text disagree
    }
    if (json::FormatText(display) != display) {
        std::abort();  // the display form is not a fixed point
    }
    return 0;
}
