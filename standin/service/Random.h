#pragma once
// Random values of the answers, from OpenSSL's generator (tokens must not be guessable).

#include <cstdint>
#include <string>

namespace standin {

// A log_id: uniform over the 19-digit numbers, like the real service's.
std::uint64_t NewLogId();
// count random bytes as lower-case hexadecimal (2 * count characters).
std::string RandomHex(std::size_t count);
// count random characters from letters and digits.
std::string RandomAlnum(std::size_t count);

}  // namespace standin
