#pragma once
// The one way every front end gets an access token: the cached one while it lasts, else a new
// one with the keys, cached for the next run. An unwritable Token.ini never costs the token:
// the new one serves this run all the same, and the caller says so once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/ServiceCall.h"
#include "platform/Settings.h"

namespace token {

// Whether a token still valid in Token.ini may serve.
enum class CacheUse : std::uint8_t {
    ReuseFirst,  // the cached token while it lasts, else a new one
    AskNew,      // a new one in any case: the user asked for it, or the service refused ours
};

struct KeyPair {
    std::string apiKey;
    std::string secretKey;
};

// Where a new token comes from and goes to.
struct TokenSource {
    std::filesystem::path programDir;  // the folder of Token.ini
    pv::ServiceSettings service;
    std::string apiKey;  // as the caller trimmed them; either one empty: no request is made
    std::string secretKey;
    // Asked for the keys when the two above are not both given and a request is to be made,
    // so that a source that costs something (the keyring) is read only when a token needs it.
    std::function<KeyPair()> findKeys = nullptr;
};

struct TokenResult {
    enum class From : std::uint8_t { Nowhere, Cache, Service };
    std::string token;  // empty when none could be had
    From from = From::Nowhere;
    // Whether the token endpoint was asked; call then holds how that went. An answer that is
    // not JSON counts as Failed, with the reader's text as the failure; answer keeps the text
    // as received, also when it holds no token.
    bool requested = false;
    pv::CallResult call;
    // The service's own reason when it gave no token: error_description (else error) of its
    // answer, an error status's too; empty when it gave none.
    std::string serviceReason;
    // Token.ini could not be written ("Unable to write to <path>"): the new token was not
    // cached, or an expired one not erased. Never a failure of its own.
    std::string cacheError;
};

// Runs on any thread; blocks for the token request, which cancel ends early (Cancelled).
TokenResult ValidToken(const TokenSource& source, CacheUse cache, const pv::CallLimits& limits,
                       https::Cancellation* cancel);

}  // namespace token
