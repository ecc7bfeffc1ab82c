/*
 * Builds compact JSON by appending to one string. BeforeValue places the commas from a stack with
 * one flag per open container, while Key sets a flag of its own so that the value after it gets
 * none. The caller must nest its calls properly: an End call pops the flag its Begin pushed, and a
 * key must be followed by its value. Keys and strings both go through Quoted, which escapes them
 * and replaces malformed UTF-8.
 */
#include "standin/service/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace standin {
namespace {

// Length of the valid UTF-8 sequence at the start of s, or 0.
std::size_t Utf8Length(std::string_view s) {
    // s must not be empty; Quoted calls this only while text is left.
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b0 < 0x80) {
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() < len) {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // An overlong form spends more bytes than its code point needs, as C0 80 does for U+0000. It
    // has the right bit pattern, so only the decoded value gives it away, as with surrogates.
    const bool overlong =
        (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

}  // namespace

void JsonWriter::BeforeValue() {
    // Key has already put the comma before the name: in {"a":1,"b":2} the second comma check
    // happens at "b", and 2 only clears the flag.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasMember_.empty()) {
        if (hasMember_.back()) {
            out_.push_back(',');
        }
        hasMember_.back() = true;
    }
}

JsonWriter& JsonWriter::BeginObject() {
    BeforeValue();
    out_.push_back('{');
    hasMember_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    out_.push_back('}');
    hasMember_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    BeforeValue();
    out_.push_back('[');
    hasMember_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    out_.push_back(']');
    hasMember_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    BeforeValue();
    Quoted(name);
    out_.push_back(':');
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    BeforeValue();
    Quoted(text);
    return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::UInt(std::uint64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Number(double value) {
    BeforeValue();
    // JSON has no spelling for infinity or NaN.
    if (!std::isfinite(value)) {
        out_ += '0';
        return *this;
    }
    char buf[32];
    // Six significant digits, with a point whatever the locale: 0.123456789 becomes 0.123457.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    out_.append(buf, res.ptr);
    return *this;
}

void JsonWriter::Quoted(std::string_view text) {
    out_.push_back('"');
    while (!text.empty()) {
        const char c = text[0];
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out_.push_back('\\');
            out_.push_back(c);
            text.remove_prefix(1);
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out_ += esc;
            text.remove_prefix(1);
        } else {
            const std::size_t len = Utf8Length(text);
            if (len == 0) {
                // Only one byte is skipped, so reading resumes right after it: E5 followed by 'A'
                // gives U+FFFD and then 'A'.
                out_ += "\xEF\xBF\xBD";
                text.remove_prefix(1);
            } else {
                out_.append(text.substr(0, len));
                text.remove_prefix(len);
            }
        }
    }
    out_.push_back('"');
}

}  // namespace standin
