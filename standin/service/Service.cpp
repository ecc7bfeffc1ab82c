/*
 * Answers the token and recognition endpoints from the received query and body, returning a Reply
 * for the network side to send. Token checks the application's credentials and issues an access
 * token through the TokenSigner; Recognize has the same signer check that token before
 * RecognizeChecked obtains the picture, passes it to the recognizer and formats the result. Each
 * failed step ends the request with an error reply. Issued tokens are not stored: the signer and
 * the application number, both derived from the configuration, suffice to check them.
 */
#include "standin/service/Service.h"

#include <openssl/crypto.h>

#include <exception>

#include "standin/api/FormBody.h"
#include "standin/api/Url.h"
#include "standin/readings/Lines.h"
#include "standin/service/Answer.h"
#include "standin/service/Base64Decode.h"
#include "standin/service/JsonWriter.h"
#include "standin/service/Random.h"

namespace standin {
namespace {

constexpr std::int64_t kRefreshLifetime = 315360000;  // ten years, as the service's

Reply OcrReply(std::string body, std::string logNote = {}) {
    return Reply{200, kOcrContentType, std::move(body), std::move(logNote), {}};
}

// The HTTP status stays 200: a client learns of a recognition error from the body alone, unlike
// the token endpoint's errors, which carry 400 or 401.
Reply OcrError(std::uint64_t logId, ErrorCode code) {
    return OcrReply(ErrorAnswer(logId, code),
                    "error_code=" + std::to_string(static_cast<int>(code)));
}

// JsonWriter keeps the order of the calls, so descriptionFirst decides which member comes first.
// The 401 answers put the description first, the 400 answers the error.
Reply OAuthError(int status, std::string_view error, std::string_view description,
                 bool descriptionFirst) {
    JsonWriter w;
    w.BeginObject();
    if (descriptionFirst) {
        w.Key("error_description").String(description).Key("error").String(error);
    } else {
        w.Key("error").String(error).Key("error_description").String(description);
    }
    w.EndObject();
    return Reply{status, kTokenContentType, w.Take(), "error=" + std::string(error), {}};
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, so the reply's delay does not tell
// how much of a guess was right. The sizes must be compared first, because it reads a.size() bytes
// from both.
bool SameSecret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The first bytes identify the formats the service takes.
bool IsPictureFormat(std::string_view b) {
    const bool jpeg = b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF";
    const bool png = b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n";
    const bool bmp = b.size() >= 2 && b.substr(0, 2) == "BM";
    return jpeg || png || bmp;
}

// A stable eight-digit number for the application, shown in its tokens.
std::string AppIdFor(std::string_view apiKey) {
    // 64-bit FNV-1a, written out because std::hash promises no equal results between programs. The
    // number is part of the signed token text, so another hash would make tokens issued before it
    // unknown.
    std::uint64_t h = 14695981039346656037ULL;
    for (const char c : apiKey) {
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    // The remainder is at most 89999999, so the sum stays between 10000000 and 99999999.
    return std::to_string(10000000 + h % 90000000);
}

}  // namespace

// Members are initialised in the order the class declares them: config_ first, then appId_ from
// its key, then tokens_ from both. Reordering the declarations would read members not yet built.
// The recognizer and the fetcher are held by reference and must outlive the service.
Service::Service(ServiceConfig config, Recognizer& recognizer, PictureFetcher& fetcher)
    : config_(std::move(config)),
      recognizer_(recognizer),
      fetcher_(fetcher),
      appId_(AppIdFor(config_.apiKey)),
      tokens_(config_.secretKey, appId_) {}

Reply Service::Token(std::string_view query, std::string_view body) {
    FormFields params = FormFields::Parse(query);
    params.Append(FormFields::Parse(body));
    const auto grantType = params.Find("grant_type");
    const auto clientId = params.Find("client_id");
    const auto clientSecret = params.Find("client_secret");
    // A parameter that is present but empty counts as absent.
    const auto missing = [](const std::optional<std::string_view>& v) { return !v || v->empty(); };
    if (missing(grantType) || missing(clientId) || missing(clientSecret)) {
        return OAuthError(400, "invalid_request", "The request is missing a required parameter",
                          false);
    }
    if (*grantType != "client_credentials") {
        return OAuthError(400, "unsupported_grant_type",
                          "The authorization grant type is not supported", false);
    }
    if (*clientId != config_.apiKey) {
        return OAuthError(401, "invalid_client", "unknown client id", true);
    }
    if (!SameSecret(*clientSecret, config_.secretKey)) {
        return OAuthError(401, "invalid_client", "Client authentication failed", true);
    }

    // One reading of the clock dates both tokens.
    const auto now = Now();
    const std::int64_t nowSecs =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    const std::int64_t lifetime = config_.tokenLifetime.count();
    const std::string suffix = ".282335-" + appId_;
    const std::string accessToken = tokens_.Issue(lifetime, now);
    // Shaped like an access token, but with 32 random digits where that has nonce and signature.
    // TokenSigner::Check refuses it by its leading "25".
    const std::string refreshToken = "25." + RandomHex(16) + "." +
                                     std::to_string(kRefreshLifetime) + "." +
                                     std::to_string(nowSecs + kRefreshLifetime) + suffix;

    JsonWriter w;
    w.BeginObject();
    w.Key("refresh_token").String(refreshToken);
    w.Key("expires_in").Int(lifetime);
    w.Key("session_key").String(RandomAlnum(48));
    w.Key("access_token").String(accessToken);
    w.Key("scope").String("public vis-ocr_ocr brain_ocr_scope brain_all_scope");
    w.Key("session_secret").String(RandomHex(16));
    w.EndObject();
    // The hint covers "24." and the first five digits of the nonce, none of the signature.
    return Reply{200, kTokenContentType, w.Take(), {}, accessToken.substr(0, 8)};
}

Reply Service::Recognize(std::string_view name, std::string_view query, std::string_view body) {
    // Both are declared outside the try so that the handler can still use what was known when
    // something threw. If NewLogId itself throws, the error goes out with log_id 0.
    std::uint64_t logId = 0;
    std::string tokenHint;
    try {
        logId = NewLogId();
        const Kind* kind = FindKind(name);
        if (kind == nullptr) {
            return OcrError(logId, ErrorCode::UnsupportedMethod);
        }
        // The copy is needed because the parsed fields are a temporary that ends with this
        // statement. Without the parameter the token is empty, which Check reports as Unknown.
        const std::string token(FormFields::Parse(query).Find("access_token").value_or(""));
        tokenHint = token.substr(0, 8);
        Reply reply;
        switch (tokens_.Check(token, Now())) {
            case TokenSigner::State::Unknown:
                reply = OcrError(logId, ErrorCode::TokenInvalid);
                break;
            case TokenSigner::State::Expired:
                reply = OcrError(logId, ErrorCode::TokenExpired);
                break;
            case TokenSigner::State::Valid:
                reply = RecognizeChecked(logId, *kind, body);
                break;
        }
        reply.tokenHint = tokenHint;
        return reply;
    } catch (const std::exception&) {
        Reply reply = OcrError(logId, ErrorCode::Internal);
        reply.tokenHint = tokenHint;
        return reply;
    }
}

// Runs only after the token was found valid. The parameters and the language are checked before
// any picture is decoded or fetched, so a request that cannot succeed costs little.
Reply Service::RecognizeChecked(std::uint64_t logId, const Kind& kind, std::string_view body) {
    auto parsed = ParseRecognitionRequest(kind, FormFields::Parse(body));
    if (const auto* code = std::get_if<ErrorCode>(&parsed)) {
        return OcrError(logId, *code);
    }
    const RecognitionRequest& req = std::get<RecognitionRequest>(parsed);
    if (!recognizer_.HasLanguage(req.tessLanguage)) {
        return OcrError(logId, ErrorCode::ServiceNotSupport);
    }

    std::string picture;
    if (!req.image.empty()) {
        // The limit applies to the Base64 text, so an oversized image is refused before it is
        // decoded.
        if (req.image.size() > kMaxImageParam) {
            return OcrError(logId, ErrorCode::ImageSize);
        }
        auto bytes = DecodeBase64(req.image);
        if (!bytes) {
            return OcrError(logId, ErrorCode::ImageFormat);
        }
        picture = std::move(*bytes);
    } else {
        // Reached only when image is empty; a request with both parameters uses image and ignores
        // the URL.
        const auto url = ParseUrl(req.url);
        if (!url) {
            return OcrError(logId, ErrorCode::UrlFormat);
        }
        auto fetched = fetcher_.Fetch(*url, config_.urlTimeout, kMaxUrlPicture);
        if (const auto* code = std::get_if<ErrorCode>(&fetched)) {
            return OcrError(logId, *code);
        }
        picture = std::move(std::get<std::string>(fetched));
    }
    // Looks at the first bytes only and applies to both sources; a damaged picture with a right
    // beginning still reaches the recognizer.
    if (!IsPictureFormat(picture)) {
        return OcrError(logId, ErrorCode::ImageFormat);
    }

    auto result = recognizer_.Recognize(picture, JobFor(req));
    if (const auto* code = std::get_if<ErrorCode>(&result)) {
        return OcrError(logId, *code);
    }
    auto answer = KindAnswer(logId, req, std::get<PageText>(result));
    if (const auto* code = std::get_if<ErrorCode>(&answer)) {
        return OcrError(logId, *code);
    }
    return OcrReply(std::move(std::get<std::string>(answer)));
}

}  // namespace standin
