#pragma once
// The lines of the JSON-lines stream as a run writes them: valid UTF-8 whatever the file
// names are. A name that is not UTF-8 shows with U+FFFD for each byte that is not, and its
// exact bytes come in "input_bytes", percent-encoded (every byte outside printable ASCII,
// and '%', '"' and '\' as %XX), so that a script can find the file again.

#include <string>
#include <string_view>

#include "batch/BatchItems.h"
#include "platform/Json.h"

namespace pv {

// {"input":"…","page":3,"answer":{…}}, "input_bytes" first when the name is not UTF-8.
std::string AnswerLine(const BatchItem& item, const json::Value& answer);
// {"input":"…","page":3,"error":"…"}, likewise; the error in the caller's words.
std::string FailureLine(const BatchItem& item, std::string_view error);

}  // namespace pv
