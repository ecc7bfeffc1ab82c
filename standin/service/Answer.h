#pragma once
// The JSON bodies of the recognition endpoints.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "standin/api/Api.h"
#include "standin/readings/Lines.h"

namespace standin {

// {"log_id":..,"error_code":..,"error_msg":".."}
std::string ErrorAnswer(std::uint64_t logId, ErrorCode code);

// The text-kind answer: log_id, then direction and language when asked for, then
// words_result_num and words_result with the fields that the request's options add.
std::string TextAnswer(std::uint64_t logId, const RecognitionRequest& req,
                       const std::vector<Line>& lines, int direction);

// What the engine is to do for a request of the kind: codes for qrcode, pixels for plates.
RecognitionJob JobFor(const RecognitionRequest& req);

// The answer of the request's kind to what was recognised on the picture; an error where
// the kind finds nothing it answers for (no plate).
std::variant<std::string, ErrorCode> KindAnswer(std::uint64_t logId, const RecognitionRequest& req,
                                                const PageText& page);

}  // namespace standin
