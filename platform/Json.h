#pragma once
// JSON reader and writer of our own: the accepted grammar (comments, single-quoted
// strings, any-case true/false, duplicate names kept, trailing text ignored) and the
// display form are the program's, and integers keep every digit.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace json {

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

// Parse + Format in one step.
std::string FormatText(std::string_view text);

// A top-level member of an object root, read as text: a string's characters, a number's
// decimal form (integers as they arrived), true/false; empty for absent or null.
// The first member of that exact (case-sensitive) name counts.
std::string MemberAsText(const Document& doc, std::string_view name);

}  // namespace json
