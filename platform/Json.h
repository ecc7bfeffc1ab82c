#pragma once
// JSON reader and writer of our own: the accepted grammar (comments, single-quoted
// strings, any-case true/false, duplicate names kept, trailing text ignored) and the
// display form are the program's, and integers keep every digit.
//
// The reader is byte-transparent: bytes that are not UTF-8 inside strings pass through
// unchanged into the display text and into the tree (the callers check UTF-8 where it
// matters); outside strings they are a syntax error like any other unexpected character.
// Nesting deeper than kMaxDepth levels fails with a clear reason; the reader never recurses,
// so no input can exhaust the stack.

#include <cstdint>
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

// The display form (CR LF line ends, two blanks per level; see the writer for details) of a
// text whose root is an object or an array; throws ParseError otherwise. Streaming: no
// document is built, so the only memory it takes beyond the input is the result.
std::string FormatText(std::string_view text);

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
    const Value* Find(std::string_view name) const&;
    // A pointer into a tree that dies at the end of the statement would dangle.
    const Value* Find(std::string_view name) const&& = delete;
};
struct Member {
    std::string name;
    Value value;
};

// Parses a text whose root is an object or an array into a tree; throws ParseError
// otherwise, exactly as FormatText does.
Value ParseTree(std::string_view text);

}  // namespace json
