// The JSON reader and writer: the tree and the streaming display accept the same texts, and
// formatting the display text again gives the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const json::Value tree = json::ParseTree(text);
        (void)tree.Find("access_token");
        (void)tree.Find("expires_in");
    } catch (const json::ParseError&) {
        // Rejected input must be rejected by the streaming form too.
        try {
            (void)json::FormatText(text);
        } catch (const json::ParseError&) {
            return 0;
        }
        std::abort();
    }
    // Accepted by the tree, so the streaming form must accept it too (a throw here is found).
    const std::string display = json::FormatText(text);
    if (json::FormatText(display) != display) {
        std::abort();  // the display form is not a fixed point
    }
    return 0;
}
