#include "token/ValidToken.h"

#include <chrono>
#include <exception>
#include <string_view>

#include "platform/Ini.h"
#include "platform/Json.h"
#include "token/TokenCache.h"
#include "token/TokenRequest.h"

namespace token {

namespace {

// The OAuth error's words in an answer; empty when it has none or is not JSON.
std::string ServiceReason(std::string_view answer) {
    try {
        const json::Value root = json::ParseTree(answer);
        for (const std::string_view name : {"error_description", "error"}) {
            if (const json::Value* value = root.Find(name);
                value != nullptr && !value->text.empty()) {
                return value->text;
            }
        }
    } catch (const std::exception&) {
        // Not JSON: no reason of the service's to show.
    }
    return {};
}

}  // namespace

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
    KeyPair keys{.apiKey = source.apiKey, .secretKey = source.secretKey};
    if ((keys.apiKey.empty() || keys.secretKey.empty()) && source.findKeys) {
        keys = source.findKeys();
    }
    if (keys.apiKey.empty() || keys.secretKey.empty()) {
        return result;
    }

    result.requested = true;
    result.call = RequestToken(source.service, keys.apiKey, keys.secretKey, limits, cancel);
    if (result.call.outcome != pv::CallResult::Outcome::Answered) {
        result.serviceReason = ServiceReason(result.call.failureBody);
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
        result.serviceReason = ServiceReason(result.call.answer);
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
