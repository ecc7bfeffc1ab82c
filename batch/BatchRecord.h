#pragma once
// What a batch run keeps of an answer: the JSON-lines stream (one line per item, strict JSON
// on one line, whatever leniencies the answer itself used: comments, single quotes, line
// breaks), and the rule that says whether an answer, or an answer file left by an earlier
// run, is a recognition.

#include <cstddef>
#include <filesystem>
#include <optional>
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

// The one rule for "done": an object without error_code. The run counts such an answer done
// and a later run skips the item whose answer file holds one; anything else (an error
// answer, error_code 0, an array) is sent again.
bool IsRecognition(const json::Value& answer);

// The largest answer file read back: the client takes answers up to 64 MiB, and the file
// holds them as the output box shows them, indented.
inline constexpr std::size_t kAnswerFileLimit = 256U * 1024 * 1024;

// True when the answer file at `relative` below the output folder, left by an earlier run,
// holds a recognition. Only a regular file counts, never what a link names (there or on the
// way below root, where the run would not write either), nor a folder, a pipe or a device,
// nor a file over kAnswerFileLimit; none of them is read or waited for. Never throws.
bool HoldsRecognition(const std::filesystem::path& root, const std::filesystem::path& relative);
// The recognition that such a file holds, read; nullopt whenever HoldsRecognition is false.
std::optional<json::Value> StoredRecognition(const std::filesystem::path& root,
                                             const std::filesystem::path& relative);

// What an answer answers, kept beside it: the item's input as listed (a URL as given), for a
// file its size and modification time, for a PDF's page the page. A name under the output
// folder can pass to another input (the numbering of clashing names follows the order of
// the inputs) and a file can change, so a name alone says nothing about whose answer it
// holds. One line of JSON; empty when the file cannot be looked at, which nothing matches.
std::string SourceRecord(const BatchItem& item);

// The record's place: ".<name>.source" beside "<name>.json", a hidden file.
std::filesystem::path SourceRecordPath(const std::filesystem::path& relative);

// The item is answered below root: "<relative>.json" holds a recognition (HoldsRecognition)
// and the record beside it is source, which is not empty. An answer without a record (an
// older version's) is not. Never throws.
bool HoldsAnswerTo(const std::filesystem::path& root, const std::filesystem::path& relative,
                   std::string_view source);

}  // namespace pv
