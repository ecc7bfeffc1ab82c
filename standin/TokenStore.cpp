#include "standin/TokenStore.h"

namespace standin {

void TokenStore::Add(std::string token, Clock::time_point expiry) {
    const std::lock_guard lock(mutex_);
    expiry_[std::move(token)] = expiry;
}

TokenStore::State TokenStore::Check(std::string_view token, Clock::time_point now) const {
    const std::lock_guard lock(mutex_);
    const auto it = expiry_.find(std::string(token));
    if (it == expiry_.end()) {
        return State::Unknown;
    }
    return now < it->second ? State::Valid : State::Expired;
}

}  // namespace standin
