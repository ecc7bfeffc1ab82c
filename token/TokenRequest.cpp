/*
 * Builds the form body of a token request, posts it and picks the token and its lifetime out of
 * the JSON answer. RequestToken chains URL, body and post; ReadTokenAnswer is a separate step for
 * the caller, once the call has been answered. No state is kept between calls.
 */
#include "token/TokenRequest.h"

#include "platform/HttpEncode.h"
#include "platform/Json.h"
#include "platform/Text.h"

namespace token {

TokenRequestBody MakeTokenRequestBody(std::string_view apiKey, std::string_view secretKey) {
    // Shared by both texts, so they differ in the secret alone; the API key stays readable in
    // shown.
    const std::string head =
        "grant_type=client_credentials&client_id=" + pv::HTTPEncode(std::string(apiKey));
    TokenRequestBody body;
    body.sent = head + "&client_secret=" + pv::HTTPEncode(std::string(secretKey));
    // The secret never shows: one asterisk per character typed, not per byte.
    std::size_t characters = 0;
    for (const char c : secretKey) {
        // UTF-8 continuation bytes (10xxxxxx) are skipped: "é" is C3 A9, where C3 counts and A9
        // does not, giving one asterisk.
        if ((static_cast<unsigned char>(c) & 0xC0U) != 0x80U) {
            ++characters;
        }
    }
    body.shown = head + "&client_secret=" + std::string(characters, '*');
    return body;
}

std::string TokenUrl(const pv::ServiceSettings& settings) {
    // The host goes in unchanged, so it must come without a scheme.
    return "https://" + settings.tokenHost + "/oauth/2.0/token";
}

pv::CallResult PostTokenRequest(const std::string& url, std::string_view body,
                                const pv::ServiceSettings& settings, const pv::CallLimits& limits,
                                https::Cancellation* cancel) {
    // No content type: the token request carries none.
    const https::Options options = pv::OptionsFor(settings);
    return pv::Call(url, body, options, limits, cancel);
}

pv::CallResult RequestToken(const pv::ServiceSettings& settings, std::string_view apiKey,
                            std::string_view secretKey, const pv::CallLimits& limits,
                            https::Cancellation* cancel) {
    // The temporary body outlives the blocking call, so the view of sent stays valid throughout.
    return PostTokenRequest(TokenUrl(settings), MakeTokenRequestBody(apiKey, secretKey).sent,
                            settings, limits, cancel);
}

TokenAnswer ReadTokenAnswer(std::string_view text) {
    const json::Value root = json::ParseTree(text);
    auto memberText = [&root](std::string_view name) {
        const json::Value* value = root.Find(name);
        // An absent member gives empty text, not an error: {"error":"x"} yields two empty strings,
        // which ValidToken takes as no token.
        return value != nullptr ? value->text : std::string();
    };
    return {memberText("access_token"), memberText("expires_in")};
}

}  // namespace token
