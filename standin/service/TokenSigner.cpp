/*
 * Issues and checks access tokens signed with HMAC-SHA256. The constructor derives the signing key
 * from the secret, Issue signs nonce, lifetime, expiry and application number, and Check
 * recomputes that signature from the token's own parts before it looks at the expiry. Both build
 * the signed text in the same order, so a change to one must be made in the other.
 */
#include "standin/service/TokenSigner.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <stdexcept>
#include <vector>

#include "standin/service/Random.h"

namespace standin {
namespace {

// Input to the key derivation: another label gives another key, and tokens issued before are then
// unknown.
constexpr std::string_view kKeyLabel = "pellavine-standin access token";
constexpr std::size_t kNonceHex = 8;
constexpr std::size_t kMacHex = 24;

std::array<unsigned char, 32> HmacSha256(std::string_view key, std::string_view text) {
    std::array<unsigned char, 32> out{};
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data(),
             &length) == nullptr ||
        length != out.size()) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return out;
}

bool IsLowerHex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Digits only: a sign or blank would let one signed token be spelt several ways.
bool ParseDigits(std::string_view text, std::int64_t& value) {
    // Eighteen digits always fit in 64 signed bits, so the conversion cannot overflow.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != text.npos) {
        return false;
    }
    return std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc();
}

std::vector<std::string_view> SplitDots(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        // Six parts already prove that the token is malformed, so a long run of dots is not split
        // to its end.
        if (dot == std::string_view::npos || parts.size() > 5) {
            return parts;
        }
        text.remove_prefix(dot + 1);
    }
}

}  // namespace

TokenSigner::TokenSigner(std::string_view secretKey, std::string appId)
    : key_(HmacSha256(secretKey, kKeyLabel)), appId_(std::move(appId)) {}

std::string TokenSigner::Mac(std::string_view signedText) const {
    const auto mac = HmacSha256(
        std::string_view(reinterpret_cast<const char*>(key_.data()), key_.size()), signedText);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Twelve of the 32 bytes, two digits each, make the 24 that the token carries.
    for (std::size_t i = 0; i < kMacHex / 2; ++i) {
        hex += kHex[mac[i] >> 4];
        hex += kHex[mac[i] & 15];
    }
    return hex;
}

std::string TokenSigner::Issue(std::int64_t lifetimeSecs, Clock::time_point now) const {
    const std::int64_t nowSecs =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::string nonce = RandomHex(kNonceHex / 2);
    // A lifetime of 2592000 issued at second 1700000000 gives "2592000.1702592000".
    const std::string tail =
        std::to_string(lifetimeSecs) + "." + std::to_string(nowSecs + lifetimeSecs);
    return "24." + nonce + Mac(nonce + "." + tail + "." + appId_) + "." + tail + ".282335-" +
           appId_;
}

TokenSigner::State TokenSigner::Check(std::string_view token, Clock::time_point now) const {
    const auto parts = SplitDots(token);
    std::int64_t lifetime = 0, expiry = 0;
    // The exact length of the second part must hold before the comparison below, which reads 24
    // characters starting at the ninth.
    if (parts.size() != 5 || parts[0] != "24" || parts[1].size() != kNonceHex + kMacHex ||
        !IsLowerHex(parts[1]) || !ParseDigits(parts[2], lifetime) ||
        !ParseDigits(parts[3], expiry) || parts[4] != "282335-" + appId_) {
        return State::Unknown;
    }
    const std::string_view nonce = parts[1].substr(0, kNonceHex);
    // Signs the numbers as they were spelt in the token, not as parsed.
    const std::string expected = Mac(std::string(nonce) + "." + std::string(parts[2]) + "." +
                                     std::string(parts[3]) + "." + appId_);
    if (CRYPTO_memcmp(expected.data(), parts[1].data() + kNonceHex, kMacHex) != 0) {
        return State::Unknown;
    }
    const std::int64_t nowSecs =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Judged after the signature, so Expired is said only of a token signed with this key. The
    // expiry second itself is already too late: with expiry 100, 99 is valid and 100 expired.
    return nowSecs < expiry ? State::Valid : State::Expired;
}

}  // namespace standin
