#pragma once
// Eight bytes read as one big-endian number, the order in which Base64 takes its bits.

#include <bit>
#include <cstdint>
#include <cstring>

namespace pv {

inline std::uint64_t LoadBigEndian64(const unsigned char* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap64(v);
    }
    return v;
}

}  // namespace pv
