/*
 * Extracts the plain text of an answer by its shape. The first known key decides: words_result,
 * then an object under result, codes_result and forms_result. The helpers append to one list of
 * lines, which is joined with line breaks at the end; tables return their own text directly.
 * Unparsable text, a root that is not an object and an error answer all give an empty string.
 */
#include "recognition/RecognisedText.h"

#include <optional>
#include <vector>

#include "platform/Json.h"
#include "recognition/AnswerTables.h"
#include "recognition/TableText.h"

namespace pv {

namespace {

using json::Value;

// Strings and numbers read as text; anything else has none.
std::optional<std::string> Scalar(const Value* v) {
    if (v != nullptr && (v->kind == Value::Kind::String || v->kind == Value::Kind::Number)) {
        return v->text;
    }
    return std::nullopt;
}

// Missing, non-scalar and empty values add nothing, so they leave no blank lines.
void AddIfText(std::vector<std::string>& lines, const Value* v) {
    if (auto text = Scalar(v); text && !text->empty()) {
        lines.push_back(std::move(*text));
    }
}

void ListLines(const Value& list, std::vector<std::string>& lines) {
    for (const Value& entry : list.elements) {
        const Value* words = entry.Find("words");
        // "number" is read only when "words" is absent, not when it is empty or of another kind.
        AddIfText(lines, words != nullptr ? words : entry.Find("number"));
    }
}

void FieldLines(const Value& fields, std::vector<std::string>& lines) {
    // A scalar "number" stands for the whole result: it becomes the only line, without a name, and
    // the other fields are skipped.
    if (const auto plate = Scalar(fields.Find("number"))) {
        lines.push_back(*plate);
        return;
    }
    for (const json::Member& field : fields.members) {
        const Value& v = field.value;
        const auto words = v.kind == Value::Kind::Object ? Scalar(v.Find("words")) : Scalar(&v);
        // An empty value still gets its line, with the name and colon alone, unlike in AddIfText.
        if (words) {
            lines.push_back(field.name + "\xEF\xBC\x9A" + *words);  // U+FF1A
        }
    }
}

void BankCardLines(const Value& card, std::vector<std::string>& lines) {
    // This list sets the order of the lines, whatever the order in the answer.
    for (const char* name : {"bank_card_number", "valid_date", "bank_name"}) {
        AddIfText(lines, card.Find(name));
    }
}

void CodeLines(const Value& codes, std::vector<std::string>& lines) {
    for (const Value& code : codes.elements) {
        const Value* text = code.Find("text");
        // "text" may be a list or a single value; a missing one reaches AddIfText as null and is
        // dropped.
        if (text != nullptr && text->kind == Value::Kind::Array) {
            for (const Value& t : text->elements) {
                AddIfText(lines, &t);
            }
        } else {
            AddIfText(lines, text);
        }
    }
}

}  // namespace

std::string RecognisedText(std::string_view answer) {
    Value root;
    try {
        root = json::ParseTree(answer);
    } catch (const json::ParseError&) {
        return {};
    }
    if (root.kind != Value::Kind::Object || root.Find("error_code") != nullptr) {
        return {};
    }

    std::vector<std::string> lines;
    // Once this key is present the later ones are not tried, even if its value is neither a list
    // nor an object.
    if (const Value* words = root.Find("words_result")) {
        if (words->kind == Value::Kind::Array) {
            ListLines(*words, lines);
        } else if (words->kind == Value::Kind::Object) {
            FieldLines(*words, lines);
        }
    } else if (const Value* card = root.Find("result"); card && card->kind == Value::Kind::Object) {
        BankCardLines(*card, lines);
    } else if (const Value* codes = root.Find("codes_result")) {
        CodeLines(*codes, lines);
    } else if (root.Find("forms_result") != nullptr) {
        // A table pastes into a document or a spreadsheet as tab-separated rows.
        std::string rows = TablesAsTsv(FindTables(root));
        // The other kinds end without a line break, so the rows do too.
        while (!rows.empty() && rows.back() == '\n') {
            rows.pop_back();
        }
        return rows;
    }

    std::string text;
    for (const std::string& line : lines) {
        // Compares addresses, not texts, so a later line equal to the first still gets its break.
        if (&line != &lines.front()) {
            text += '\n';
        }
        text += line;
    }
    return text;
}

}  // namespace pv
