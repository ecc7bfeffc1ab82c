#pragma once
// JSON reader and writer of our own: the accepted grammar (comments, single-quoted
// strings, any-case true/false, duplicate names kept, trailing text ignored) and the
// display form are the program's, and integers keep every digit.
//
// The reader is byte-transparent: bytes that are not UTF-8 inside strings pass through
// unchanged into the display text and into MemberAsText (the callers check UTF-8 where it
// matters); outside strings they are a syntax error like any other unexpected character.
// Nesting deeper than kMaxDepth levels fails with a clear reason; the reader never recurses,
// so no input can exhaust the stack.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// The deepest nesting accepted; the root object or array is level 1.
inline constexpr int kMaxDepth = 1000;

// A failed parse. what() is the full message shown to the user:
// "第<row>行第<col>列:<reason> \r\n行:<line>".
class ParseError : public std::runtime_error {
public:
    ParseError(const std::string& message, int row, int column)
        : std::runtime_error(message), row_(row), column_(column) {}
    int Row() const { return row_; }
    int Column() const { return column_; }

private:
    int row_;
    int column_;
};

class Document {
public:
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // True for a default-constructed or moved-from document: it formats as empty text.
    bool Empty() const noexcept;

    struct Impl;
    Impl& impl() { return *impl_; }
    const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Parses a text whose root is an object or an array; throws ParseError otherwise.
Document Parse(std::string_view text);

// The display form: CR LF line ends, two blanks per level (see the writer for details).
std::string Format(const Document& doc);

// Parse + Format in one step, streaming: no document is built, so the only memory it
// takes beyond the input is the result.
std::string FormatText(std::string_view text);

// A top-level member of an object root, read as text: a string's characters, a number's
// decimal form (integers as they arrived), true/false; empty for absent or null.
// An object or array member reads as its display form.
// The first member of that exact (case-sensitive) name counts.
std::string MemberAsText(const Document& doc, std::string_view name);

// A parsed text as a tree, for callers that pick values out of an answer.
struct Member;
struct Value {
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Object, Array };
    Kind kind = Kind::Null;
    // String: its characters, escapes decoded; Number: its display form (integers as they
    // arrived); Bool: "true" or "false"; empty otherwise.
    std::string text;
    std::vector<Member> members;  // Object: in the order they arrived, repeated names kept
    std::vector<Value> elements;  // Array

    // The first member of that exact (case-sensitive) name; nullptr when there is none or
    // this is not an object.
    const Value* Find(std::string_view name) const;
};
struct Member {
    std::string name;
    Value value;
};

// Parses a text whose root is an object or an array into a tree; throws ParseError
// otherwise, exactly as Parse does.
Value ParseTree(std::string_view text);

}  // namespace json
