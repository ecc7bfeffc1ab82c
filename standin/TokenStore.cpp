/*
 * Keeps issued tokens in a map for lookup and a queue for pruning; under mutex_, each token stands
 * once in both.
 */
#include "standin/TokenStore.h"

namespace standin {

void TokenStore::Add(std::string token, Clock::time_point expiry, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    // Tokens share one lifetime, so the oldest issued expire first: only the front needs
    // looking at, which keeps issuing cheap.
    while (!issued_.empty()) {
        const auto it = expiry_.find(issued_.front());
        // At 100000 entries the oldest is dropped, so a new token brings the count back to 100000.
        const bool forget =
            it == expiry_.end() || it->second + kExpiredKept <= now || expiry_.size() >= kMaxTokens;
        if (!forget) {
            break;
        }
        if (it != expiry_.end()) {
            expiry_.erase(it);
        }
        issued_.pop_front();
    }
    // A token already held only gets its new expiry; queueing it again would duplicate it in
    // issued_.
    if (expiry_.insert_or_assign(token, expiry).second) {
        issued_.push_back(std::move(token));
    }
}

TokenStore::State TokenStore::Check(std::string_view token, Clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    const auto it = expiry_.find(std::string(token));
    if (it == expiry_.end()) {
        return State::Unknown;
    }
    // The expiry instant itself already counts as expired.
    return now < it->second ? State::Valid : State::Expired;
}

std::size_t TokenStore::Size() const {
    const std::lock_guard lock(mutex_);
    return expiry_.size();
}

}  // namespace standin
