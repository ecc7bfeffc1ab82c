/*
 * Settles on one key pair and hands the same pair to every later caller. The constructor copies
 * the environment's values, trimmed; Find weighs them against the keyring, where that is allowed,
 * and stores its choice in found_.
 */
#include "cli/KeySource.h"

#include <cstdlib>
#include <utility>

#include "platform/Text.h"

namespace pv::cli {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : pv::Trim(value);
}

}  // namespace

KeySource::KeySource(bool keyringAllowed, std::function<void(std::string_view)> say,
                     std::chrono::milliseconds keyringLimit)
    : environment_{.apiKey = Env("PELLAVINE_API_KEY"), .secretKey = Env("PELLAVINE_SECRET_KEY")},
      keyringAllowed_(keyringAllowed),
      say_(std::move(say)),
      keyringLimit_(keyringLimit) {}

token::KeyPair KeySource::Find() {
    // Held through the keyring read, so a second thread waits for the first one's result instead
    // of asking again.
    const std::lock_guard lock(mutex_);
    if (found_) {
        return *found_;
    }
    // Set before the search, so that finding nothing is remembered too.
    found_.emplace();
    // Half a pair does not count: with only one variable set, the keyring is tried.
    if (!environment_.apiKey.empty() && !environment_.secretKey.empty()) {
        say_("keys from the environment (PELLAVINE_API_KEY, PELLAVINE_SECRET_KEY)");
        *found_ = environment_;
    } else if (keyringAllowed_) {
        const token::KeyringOutcome kept = token::ReadStoredKeysNow(keyringLimit_);
        if (kept.status == token::KeyringOutcome::Status::Done) {
            say_("keys from the system keyring");
            *found_ = {.apiKey = kept.keys.apiKey, .secretKey = kept.keys.secretKey};
        } else if (kept.status == token::KeyringOutcome::Status::Unavailable) {
            say_("the system keyring could not be read: " + kept.reason);
        }
    }
    return *found_;
}

}  // namespace pv::cli
