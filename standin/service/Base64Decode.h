#pragma once
// Strict Base64 (RFC 4648, standard alphabet) for the received image parameter.

#include <optional>
#include <string>
#include <string_view>

namespace standin {

// The bytes, or nothing when text holds a character outside the alphabet, padding
// anywhere but at the end, or a length that no encoding produces. Missing padding is
// accepted.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace standin
