#include "token/ValidToken.h"

#include <chrono>

#include "platform/Ini.h"
#include "platform/Json.h"
#include "token/TokenCache.h"
#include "token/TokenRequest.h"

namespace token {

TokenResult ValidToken(const TokenSource& source, CacheUse cache, const pv::CallLimits& limits,
                       https::Cancellation* cancel) {
    TokenResult result;
    if (cache == CacheUse::ReuseFirst) {
        // system_clock counts UTC, the zone of the stored date.
        const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now());
        try {
            result.token = ReuseCachedToken(source.programDir, now);
        } catch (const ini::WriteError& e) {
            // An expired entry that cannot be erased: a new token can still be had.
            result.cacheError = e.what();
        }
        if (!result.token.empty()) {
            result.from = TokenResult::From::Cache;
            return result;
        }
    }
    if (source.apiKey.empty() || source.secretKey.empty()) {
        return result;
    }

    result.requested = true;
    result.call = RequestToken(source.service, source.apiKey, source.secretKey, limits, cancel);
    if (result.call.outcome != pv::CallResult::Outcome::Answered) {
        return result;
    }
    TokenAnswer answer;
    try {
        answer = ReadTokenAnswer(result.call.answer);
    } catch (const json::ParseError& e) {
        result.call.outcome = pv::CallResult::Outcome::Failed;
        result.call.failure = e.what();
        result.call.failureKind = https::Failure::Other;
        return result;
    }
    if (answer.accessToken.empty()) {
        return result;
    }

    result.token = answer.accessToken;
    result.from = TokenResult::From::Service;
    try {
        WriteTokenCache(source.programDir, answer.accessToken, result.call.date, answer.expiresIn);
        result.cacheError.clear();  // the cache now holds this token, whatever failed before
    } catch (const ini::WriteError& e) {
        result.cacheError = e.what();
    }
    return result;
}

}  // namespace token
