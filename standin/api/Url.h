#pragma once
// The picture URL of a recognition request.

#include <optional>
#include <string_view>

#include "standin/api/Recognition.h"

namespace standin {

// http or https (any letter case), a host of letters, digits, "-", "." and "_" or an IPv6
// literal in brackets, an optional port 1..65535, then path and query. Bytes that may not
// stand in a request line are percent-encoded; a fragment is dropped. Nothing for anything
// else, user information included, and for URLs longer than kMaxUrlLength.
std::optional<Url> ParseUrl(std::string_view text);

}  // namespace standin
