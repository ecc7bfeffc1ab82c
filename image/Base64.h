#pragma once
// Base64 encoder (RFC 4648 alphabet, "=" padding, no line breaks) over a buffer.

#include <cstdint>

namespace b64 {

// Writes 4 * ceil(SourceSize / 3) characters, returns that count.
std::int32_t Base64Encode(const void* Source, std::int32_t SourceSize, char* Base64Buf);

}  // namespace b64
