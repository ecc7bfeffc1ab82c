#pragma once
// Access tokens that carry their own expiry and signature, so that any instance started
// with the same key pair checks them without storing anything. Immutable, so thread-safe.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace standin {

class TokenSigner {
public:
    using Clock = std::chrono::system_clock;

    enum class State { Valid, Unknown, Expired };

    // The signing key is derived from secretKey; appId is the application's number that
    // ends every token.
    TokenSigner(std::string_view secretKey, std::string appId);

    // "24.<n><m>.<lifetime>.<expiry>.282335-<app id>": n 8 random hex digits, m the first
    // 24 hex digits of the HMAC-SHA256 of "<n>.<lifetime>.<expiry>.<app id>".
    std::string Issue(std::int64_t lifetimeSecs, Clock::time_point now) const;
    // Unknown for anything this key pair did not sign, Expired once past its expiry.
    State Check(std::string_view token, Clock::time_point now) const;

private:
    std::string Mac(std::string_view signedText) const;

    std::array<unsigned char, 32> key_{};
    std::string appId_;
};

}  // namespace standin
