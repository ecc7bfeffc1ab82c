#pragma once
// The JSON-lines stream of a batch run: one line per item, strict JSON on one line, whatever
// leniencies the answer itself used (comments, single quotes, line breaks).

#include <string>
#include <string_view>

#include "batch/BatchItems.h"
#include "platform/Json.h"

namespace pv {

// The value as strict, compact JSON: no blank or line break outside strings.
std::string CompactJson(const json::Value& value);

// {"input":"…","page":3,"answer":{…}}; "page" only for a PDF's page.
std::string AnswerRecord(const BatchItem& item, const json::Value& answer);
// {"input":"…","page":3,"error":"…"}
std::string ErrorRecord(const BatchItem& item, std::string_view error);

}  // namespace pv
