// The stand-in's request handling: form bodies, percent-escapes, Base64 and whole requests
// to the token and recognition endpoints, with a recognizer that reads nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "standin/api/FormBody.h"
#include "standin/service/Base64Decode.h"
#include "standin/service/Service.h"

namespace {

// Splits arbitrary bytes into an endpoint name, a query and a body, and drives the form parser,
// the decoders and a complete Service with them. The Service works with a fixed recognizer and a
// fetcher that fails at once, so a run needs neither a real engine nor a network. A status outside
// the expected set, or a parsed field that cannot be looked up, aborts the run.
class NoEngine : public standin::Recognizer {
public:
    // Refusing one language lets inputs reach both the supported and the unsupported answer.
    bool HasLanguage(const std::string& lang) const override { return lang != "kor"; }
    std::variant<standin::PageText, standin::ErrorCode> Recognize(
        const std::string& picture, const standin::RecognitionJob&) override {
        if (picture.empty()) {
            return standin::ErrorCode::ImageFormat;
        }
        standin::PageText page;
        // One line with a multi-byte and an ASCII character, so a successful reply has text to
        // write out whatever the picture holds.
        page.lines.push_back({{"字", {1, 2, 3, 4}, 0.5f, true}, {"A", {5, 2, 3, 4}, 1.0f, false}});
        return page;
    }
};

// Answers at once without using the URL or waiting for the timeout.
class NoNetwork : public standin::PictureFetcher {
public:
    std::variant<std::string, standin::ErrorCode> Fetch(const standin::Url&,
                                                        std::chrono::milliseconds,
                                                        std::size_t) override {
        return standin::ErrorCode::UrlTimeout;
    }
};

// The statics are built on the first call and shared by later inputs, so any state the service
// keeps carries over. engine and network come before service because its constructor takes them,
// and they are destroyed after it.
standin::Service& TheService() {
    static NoEngine engine;
    static NoNetwork network;
    static standin::Service service({"demo-key", "demo-secret"}, engine, network);
    return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the endpoint's name and query, the rest the body.
    const auto eol = input.find('\n');
    // "name?a=1", a line break and "b=2" give the name "name", the query "a=1" and the body "b=2".
    // Without a line break the whole input is the head and the body is empty.
    const std::string_view head = eol == std::string_view::npos ? input : input.substr(0, eol);
    const std::string_view body =
        eol == std::string_view::npos ? std::string_view{} : input.substr(eol + 1);
    const auto q = head.find('?');
    // Without a "?", q is npos and substr takes the whole head.
    const std::string_view name = head.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? "" : head.substr(q + 1);

    (void)standin::PercentDecode(body, true);
    (void)standin::DecodeBase64(body);
    const auto fields = standin::FormFields::Parse(body);
    for (const auto& [key, value] : fields.Pairs()) {
        if (fields.Find(key) == std::nullopt) {
            std::abort();  // a parsed name must be found again
        }
    }
    // Parses the fields as each kind, whatever endpoint the first line names.
    for (const auto& kind : standin::Kinds()) {
        (void)standin::ParseRecognitionRequest(kind, fields);
    }

    auto& service = TheService();
    const auto token = service.Token(query, body);
    if (token.status != 200 && token.status != 400 && token.status != 401) {
        std::abort();
    }
    // The name is arbitrary too, so even an unknown endpoint must be answered with status 200.
    const auto reply = service.Recognize(name, query, body);
    if (reply.status != 200) {
        std::abort();  // recognition errors are answered with 200 and an error_code
    }
    return 0;
}
