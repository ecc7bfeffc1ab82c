#include "platform/Json.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/JsonDetail.h"

// The tree for callers that pick values out of an answer, and the message of a failed parse.

namespace json {
namespace detail {
namespace {

// Lines longer than this many bytes are shown as a window around the fault, so that a
// megabyte-long one-line answer does not end up inside a message box.
constexpr std::size_t kShownLineBytes = 1024;

// ---------------------------------------------------------------------------------------
// UTF-8 helpers for the error message (the parse itself works on bytes).

// Length of the well-formed UTF-8 sequence at s, or 0 when the byte there starts none.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        lo = b0 == 0xE0 ? 0xA0 : 0x80;
        hi = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        lo = b0 == 0xF0 ? 0x90 : 0x80;
        hi = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (s.size() - i < len) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
            return 0;
        }
    }
    return len;
}

// Characters in s: a well-formed sequence counts one, every other byte one as well.
int CountCharacters(std::string_view s) {
    int n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        const std::size_t len = Utf8SequenceLength(s, i);
        i += len == 0 ? 1 : len;
    }
    return n;
}

// s as valid UTF-8: each byte that starts no well-formed sequence becomes U+FFFD.
void AppendSanitized(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = Utf8SequenceLength(s, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
}

// Moves i back to the start of the character that holds it.
std::size_t CharacterStart(std::string_view s, std::size_t i) {
    for (int k = 0; k < 3 && i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; ++k) {
        --i;
    }
    return i;
}

}  // namespace

[[noreturn]] void Fail(std::string_view text, std::size_t offset, std::string_view reason) {
    // Rows end at CR LF, LF or a lone CR.
    int row = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++row;
            lineStart = i + 1;
        }
    }
    std::size_t lineEnd = offset;
    while (lineEnd < text.size() && text[lineEnd] != '\r' && text[lineEnd] != '\n') {
        ++lineEnd;
    }
    const int column = CountCharacters(text.substr(lineStart, offset - lineStart)) + 1;

    std::size_t shownStart = lineStart;
    std::size_t shownEnd = lineEnd;
    if (lineEnd - lineStart > kShownLineBytes) {
        const std::size_t half = kShownLineBytes / 2;
        if (offset - lineStart > half) {
            shownStart = CharacterStart(text, offset - half);
        }
        if (lineEnd - offset > half) {
            shownEnd = CharacterStart(text, offset + half);
        }
    }

    std::string message = "第" + std::to_string(row) + "行第" + std::to_string(column) + "列:";
    message.append(reason);
    message += " \r\n行:";
    if (shownStart != lineStart) {
        message += "…";
    }
    AppendSanitized(message, text.substr(shownStart, shownEnd - shownStart));
    if (shownEnd != lineEnd) {
        message += "…";
    }
    throw ParseError(message, row, column);
}

namespace {

// Builds a tree. Only the innermost open container grows, so the pointers to the open
// ones stay valid.
class TreeBuilder {
public:
    Value TakeResult() { return std::move(root_); }

    void BeginObject() { open_.push_back(Add(Value::Kind::Object)); }
    void BeginArray() { open_.push_back(Add(Value::Kind::Array)); }
    void EndObject() { open_.pop_back(); }
    void EndArray() { open_.pop_back(); }

    void Name(const StringToken& name) {
        name_.clear();
        AppendDecoded(name_, name.raw);
    }
    void String(const StringToken& s) { AppendDecoded(Add(Value::Kind::String)->text, s.raw); }
    void Integer(std::string_view raw) { Add(Value::Kind::Number)->text = raw; }
    void Number(const NumberToken& n) {
        char buf[32];
        Add(Value::Kind::Number)->text.assign(buf, FormatNumber(n, buf));
    }
    void Bool(bool b) { Add(Value::Kind::Bool)->text = b ? "true" : "false"; }
    void Null() { Add(Value::Kind::Null); }

private:
    Value* Add(Value::Kind kind) {
        Value* v = &root_;
        if (!open_.empty()) {
            Value& parent = *open_.back();
            if (parent.kind == Value::Kind::Object) {
                parent.members.push_back(Member{std::move(name_), Value{}});
                name_.clear();
                v = &parent.members.back().value;
            } else {
                v = &parent.elements.emplace_back();
            }
        }
        v->kind = kind;
        return v;
    }

    Value root_;
    std::vector<Value*> open_;
    std::string name_;  // of the member whose value comes next
};

}  // namespace
}  // namespace detail

const Value* Value::Find(std::string_view name) const& {
    for (const Member& m : members) {
        if (m.name == name) {
            return &m.value;
        }
    }
    return nullptr;
}

Value ParseTree(std::string_view text) {
    detail::TreeBuilder builder;
    detail::Reader<detail::TreeBuilder>(text, builder).Run();
    return builder.TakeResult();
}

}  // namespace json
