#pragma once
// Where pellavine-cli's keys come from when a new token must be requested: the environment
// (PELLAVINE_API_KEY and PELLAVINE_SECRET_KEY), else, unless --no-keyring, the keys that the
// window keeps in the system keyring ("记住密钥"). Never from arguments, which any user can
// read in the process list.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "token/Keyring.h"
#include "token/ValidToken.h"

namespace pv::cli {

class KeySource {
public:
    // The environment is read here; say gets the one line that tells where the keys came
    // from (never the keys) or why the keyring could not be read.
    KeySource(bool keyringAllowed, std::function<void(std::string_view)> say,
              std::chrono::milliseconds keyringLimit = token::kKeyringLimit);

    // Looked up at the first call only, from whichever thread makes it (the first token, or
    // the renewal of a refused cached one on a worker); both empty when none were found.
    // Needs the application object: the keyring answers through an event loop run here.
    token::KeyPair Find();

private:
    token::KeyPair environment_;
    bool keyringAllowed_;
    std::function<void(std::string_view)> say_;
    std::chrono::milliseconds keyringLimit_;
    std::mutex mutex_;
    std::optional<token::KeyPair> found_;
};

}  // namespace pv::cli
