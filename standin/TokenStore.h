#pragma once
// The access tokens issued so far, each valid until its own expiry. Thread-safe.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace standin {

class TokenStore {
public:
    using Clock = std::chrono::system_clock;

    enum class State { Valid, Unknown, Expired };

    // Records token as valid until expiry.
    void Add(std::string token, Clock::time_point expiry);
    State Check(std::string_view token, Clock::time_point now) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> expiry_;
};

}  // namespace standin
