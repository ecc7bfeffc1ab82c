// Base64 then percent-encoding: the fast paths equal a plain reference encoding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "image/Base64.h"
#include "image/ImageParameter.h"
#include "platform/HttpEncode.h"

namespace {

// Compares the production encoders with simple versions on arbitrary bytes and aborts on the first
// difference, which the fuzzer reports as a crash. The reference Base64 text serves three times:
// it sizes the output buffer, is the expected Base64 result, and is the input of the reference
// percent-encoding that the one-step image parameter must equal.
std::string ReferenceBase64(std::string_view in) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        // Three bytes form one 24-bit number, cut into four 6-bit indexes: "foo" is 0x666F6F,
        // giving 25, 38, 61 and 47, or "Zm9v".
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += abc[v & 63];
    }
    // One leftover byte fills two characters, the second padded with zero bits: "f" becomes
    // "Zg==". Two leftover bytes fill three, so "fo" becomes "Zm8=".
    if (in.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(in[i]) << 16;
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += "==";
    } else if (in.size() - i == 2) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8);
        out += abc[v >> 18];
        out += abc[(v >> 12) & 63];
        out += abc[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string ReferenceHttpEncode(std::string_view in) {
    static const std::string_view keep = "!$'()*-.@_";
    std::string out;
    for (const char ch : in) {
        const auto c = static_cast<unsigned char>(ch);
        // A zero byte ends the text, so "a", zero, "b" encodes to just "a".
        if (c == 0) {
            break;
        }
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            keep.find(ch) != std::string_view::npos) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            // c is unsigned, so both indexes stay within 0 to 15 even for bytes above 127. "+" is
            // 0x2B and becomes "%2B".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string base64 = ReferenceBase64(in);

    std::string ours(base64.size(), '\0');
    const auto n = b64::Base64Encode(data, static_cast<std::int32_t>(size), ours.data());
    if (static_cast<std::size_t>(n) != base64.size() || ours != base64) {
        std::abort();
    }
    // Uses the raw input rather than the Base64 text, which has no spaces, zero bytes or bytes
    // above 127 to exercise those branches.
    if (pv::HTTPEncode(in) != ReferenceHttpEncode(in)) {
        std::abort();
    }
    const auto bytes = std::as_bytes(std::span(data, size));
    // Takes the raw bytes and must match both steps together: "f" gives "Zg==", then "Zg%3D%3D".
    if (pv::ImageParameterOf(bytes) != ReferenceHttpEncode(base64)) {
        std::abort();
    }
    return 0;
}
