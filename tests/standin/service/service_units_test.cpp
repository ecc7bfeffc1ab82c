// Pieces of the request handling that need no network: Base64, JSON text and the signed
// tokens.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "standin/service/Base64Decode.h"
#include "standin/service/JsonWriter.h"
#include "standin/service/TokenSigner.h"

namespace standin {
namespace {

// Calls DecodeBase64, JsonWriter and TokenSigner directly with fixed input and compares exact
// results. Decoding and escaping are tables of text and outcome, where nullopt means that the text
// is refused. The signer gets the time as an argument, so expiry is checked without waiting.
// Tokens are also passed between separate signers, which agree only if secret and id are the same.
TEST(StandinBase64, DecodesStrictly) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // Each character carries 6 bits. Six characters give 36, which is four bytes with 4 bits to
    // spare; five give three bytes and a last character with too few bits for another. Empty text
    // is valid and decodes to no bytes, which is not the same as nullopt.
    const std::vector<Case> cases = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg", "foob"},  // padding may be missing
        {"Zm9vYmE", "fooba"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zm9vY", std::nullopt},  // one character cannot end a group
        {"Zg=", std::nullopt},    // padding that leaves the group short
        {"Zg===", std::nullopt},
        {"Z=g=", std::nullopt},  // padding inside
        {"Zm 9v", std::nullopt},
        {"Zm9v\n", std::nullopt},
        {"Zm-_", std::nullopt},    // the URL-safe alphabet is another encoding
        {"%2B%2F", std::nullopt},  // still percent-encoded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeBase64(c.text), c.bytes);
    }
}

TEST(StandinJson, EscapesTextAndKeepsItUtf8) {
    struct Case {
        std::string text;
        std::string json;
    };
    // Control characters, line break and tab included, take the form with four hex digits, and the
    // slash stays as it is. Each stray byte becomes its own U+FFFD (EF BF BD), so the three bytes
    // of the surrogate give three of them.
    const std::vector<Case> cases = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\n\t\x01", R"("\u000a\u0009\u0001")"},
        {"中文", "\"中文\""},
        {"bad\xff\xc3", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
    };
    for (const Case& c : cases) {
        JsonWriter w;
        w.String(c.text);
        EXPECT_EQ(w.Text(), c.json);
    }
    JsonWriter w;
    // The largest unsigned 64-bit number must come out digit for digit; passed through a double it
    // would end in 616. The calls give no commas, so the writer has to place them itself.
    w.BeginObject()
        .Key("n")
        .UInt(18446744073709551615ULL)
        .Key("a")
        .BeginArray()
        .Int(-1)
        .Number(0.5);
    w.BeginObject().EndObject().EndArray().EndObject();
    EXPECT_EQ(w.Text(), R"({"n":18446744073709551615,"a":[-1,0.5,{}]})");
}

TEST(StandinTokenSigner, SignsTokensThatAnySignerWithTheSameSecretChecks) {
    using namespace std::chrono;
    using State = TokenSigner::State;
    // This is 1767225600 in Unix seconds, so a lifetime of 60 gives the 1767225660 seen in the
    // tokens below.
    const TokenSigner::Clock::time_point t0{sys_days{2026y / January / 1}};
    const TokenSigner signer("demo-secret", "12345678");

    // Worked out with openssl dgst: K = HMAC-SHA256("demo-secret", "pellavine-standin access
    // token"), then the first 24 hex digits of HMAC-SHA256(K, "0123abcd.60.1767225660.12345678").
    const std::string known = "24.0123abcdc019d754338cc8fb26e080d7.60.1767225660.282335-12345678";
    EXPECT_EQ(signer.Check(known, t0 + 59s), State::Valid);
    // The second of expiry itself already counts as expired; 59 seconds in is the last valid one.
    EXPECT_EQ(signer.Check(known, t0 + 60s), State::Expired);

    const std::string issued = signer.Issue(60, t0);
    EXPECT_TRUE(std::regex_match(
        issued, std::regex(R"(24\.[0-9a-f]{32}\.60\.1767225660\.282335-12345678)")))
        << issued;
    // Same lifetime and same time, yet a different token, because the nonce at the front of the 32
    // hex digits changes.
    EXPECT_NE(signer.Issue(60, t0), issued);
    EXPECT_EQ(TokenSigner("demo-secret", "12345678").Check(issued, t0), State::Valid);
    EXPECT_EQ(TokenSigner("other-secret", "12345678").Check(issued, t0), State::Unknown);
    EXPECT_EQ(TokenSigner("demo-secret", "87654321").Check(issued, t0), State::Unknown);

    struct Case {
        const char* name;
        std::string token;
    };
    // All are checked at t0, before the known token expires, so the answer Unknown comes from the
    // token's text and not from its age.
    const std::vector<Case> forged = {
        {"empty", ""},
        {"expiry moved on", "24.0123abcdc019d754338cc8fb26e080d7.60.1767225661.282335-12345678"},
        {"lifetime changed", "24.0123abcdc019d754338cc8fb26e080d7.61.1767225660.282335-12345678"},
        {"nonce changed", "24.0123abcec019d754338cc8fb26e080d7.60.1767225660.282335-12345678"},
        {"signature changed", "24.0123abcdc019d754338cc8fb26e080d8.60.1767225660.282335-12345678"},
        {"upper-case hex", "24.0123ABCDC019D754338CC8FB26E080D7.60.1767225660.282335-12345678"},
        {"refresh token prefix",
         "25.0123abcdc019d754338cc8fb26e080d7.60.1767225660.282335-12345678"},
        {"signed expiry with a sign",
         "24.0123abcdc019d754338cc8fb26e080d7.60.+1767225660.282335-12345678"},
        {"trailing part", known + ".x"},
        {"cut short", known.substr(0, known.size() - 1)},
    };
    for (const Case& c : forged) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signer.Check(c.token, t0), State::Unknown);
    }
}

}  // namespace
}  // namespace standin
