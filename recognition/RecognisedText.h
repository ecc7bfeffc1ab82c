#pragma once
// The recognised text of an answer, as a user takes it into a document: the words without
// the JSON around them.

#include <string>
#include <string_view>

namespace pv {

// The recognised text of an answer (the raw answer or its display form), lines joined by
// "\n" without a line end after the last:
// - "words_result" a list: each entry's "words" (for licence plates with multi_detect, each
//   "number"), one per line in order; entries without either, or empty, give no line;
// - "words_result" an object with a "number" text (a licence plate): that number alone;
// - "words_result" another object: one line per field, "name：words" (full-width colon),
//   in the answer's order; a field that is plain text counts as its own words, an empty
//   one stays (the field was not found), other fields (lists, nested objects) give no
//   line;
// - "result" (bank card): bank_card_number, valid_date, bank_name, each when not empty;
// - "codes_result": each entry's "text" strings, one per line;
// - "forms_result" (tables): each table's lines above it, its rows as tab-separated cells
//   (recognition/TableText.h) and its lines below it; an empty line between tables.
// Empty, meaning nothing to copy, for an error answer (one with "error_code"), for text
// that is not JSON, and for answers of any other shape.
std::string RecognisedText(std::string_view answer);

}  // namespace pv
