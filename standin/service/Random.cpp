/*
 * Draws numbers and strings from OpenSSL's generator, and throws when it fails rather than return
 * a predictable value.
 */
#include "standin/service/Random.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <string_view>

namespace standin {
namespace {

std::uint64_t RandomU64() {
    std::uint64_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return value;
}

// Uniform in [0, bound) by rejection, without the modulo bias.
std::uint64_t Below(std::uint64_t bound) {
    // The largest multiple of bound up to UINT64_MAX. Draws from there on are repeated, as they
    // would favour the small remainders; for 62 that concerns 16 of the 2^64 values. bound must
    // not be 0.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
        const std::uint64_t r = RandomU64();
        if (r < limit) {
            return r % bound;
        }
    }
}

}  // namespace

std::uint64_t NewLogId() {
    constexpr std::uint64_t kLow = 1'000'000'000'000'000'000ULL;  // the smallest 19-digit number
    // The highest result is 9999999999999999999, which still fits in 64 unsigned bits.
    return kLow + Below(9 * kLow);
}

std::string RandomHex(std::size_t count) {
    static constexpr std::string_view kDigits = "0123456789abcdef";
    std::string bytes(count, '\0');
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    std::string out;
    out.reserve(count * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
    return out;
}

std::string RandomAlnum(std::size_t count) {
    static constexpr std::string_view kChars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A random byte modulo 62 would favour the first characters, since 256 is no multiple of
        // 62; Below does not.
        out.push_back(kChars[Below(kChars.size())]);
    }
    return out;
}

}  // namespace standin
