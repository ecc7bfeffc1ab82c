#pragma once
// The access tokens issued so far, each valid until its own expiry. Thread-safe.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace standin {

class TokenStore {
public:
    using Clock = std::chrono::system_clock;

    enum class State { Valid, Unknown, Expired };

    // Expired tokens are still told apart from unknown ones for this long; after that
    // they are forgotten when the next token is issued.
    static constexpr std::chrono::hours kExpiredKept{24};
    // A client that keeps asking for tokens must not grow the store without end: past
    // this many, the oldest issued tokens are forgotten first.
    static constexpr std::size_t kMaxTokens = 100000;

    // Records token as valid until expiry; now is the time of issue.
    void Add(std::string token, Clock::time_point expiry, Clock::time_point now);
    State Check(std::string_view token, Clock::time_point now) const;
    std::size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> expiry_;
    // The tokens in the order of issue, so that pruning starts with the oldest.
    std::deque<std::string> issued_;
};

}  // namespace standin
