// The request handling that needs no network: form bodies, Base64, URLs, lines of text,
// JSON text, dates and the signed tokens.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "standin/Base64Decode.h"
#include "standin/FormBody.h"
#include "standin/HttpDate.h"
#include "standin/JsonWriter.h"
#include "standin/Lines.h"
#include "standin/TokenSigner.h"
#include "standin/Url.h"

namespace standin {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Whole pair lists are compared, so order, duplicates and empty values all count. An empty
// std::nullopt from Find is a different answer from a name that is there with an empty value.
TEST(StandinForm, SplitsAndDecodesPairs) {
    struct Case {
        std::string text;
        Pairs pairs;
    };
    // Splitting comes before decoding: in "u=a+b%2Bc%3D%26d" the encoded "=" and "&" stay inside
    // the value. Just the first "=" divides name from value, empty stretches between "&" give no
    // pair, and a malformed escape is kept as it stands. The expected NUL needs the length 2,
    // since a plain literal would end at the zero byte.
    const std::vector<Case> cases = {
        {"", {}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"&image=abc", {{"image", "abc"}}},  // the leading "&" of some bodies
        {"a=1&&b=&&", {{"a", "1"}, {"b", ""}}},
        {"flag", {{"flag", ""}}},
        {"=x", {{"", "x"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"u=a+b%2Bc%3D%26d", {{"u", "a b+c=&d"}}},
        {"%E4%B8%AD=%e6%96%87", {{"中", "文"}}},
        {"bad=%zz%4%", {{"bad", "%zz%4%"}}},
        {"nul=%00x", {{"nul", std::string("\0x", 2)}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormFields::Parse(c.text).Pairs(), c.pairs);
    }
    // Of two pairs with one name the lookup gives the first, and names are matched with their
    // case.
    const FormFields twice = FormFields::Parse("a=1&a=2");
    EXPECT_EQ(twice.Find("a"), "1");
    EXPECT_EQ(twice.Find("A"), std::nullopt);

    // A body of endless tiny pairs keeps only the first ones.
    std::string many;
    // Each "a&" makes one pair with an empty value, so the loop uses up the whole allowance and
    // "image=x" arrives as pair kMaxPairs + 1.
    for (std::size_t i = 0; i < FormFields::kMaxPairs; ++i) {
        many += "a&";
    }
    const FormFields capped = FormFields::Parse(many + "image=x&b");
    EXPECT_EQ(capped.Pairs().size(), FormFields::kMaxPairs);
    EXPECT_EQ(capped.Find("image"), std::nullopt);
}

TEST(StandinBase64, DecodesStrictly) {
    // An empty optional means refused, which must stay distinct from the empty text, a valid input
    // that decodes to no bytes.
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // Four characters carry 24 bits, or three bytes. In "Zm9vYg" the last two carry 12 bits,
    // enough for the one byte "b", while the single "Y" left over in "Zm9vY" has 6 bits and can't
    // make a byte. "+/+/" is 62, 63, 62, 63, whose bits regroup as FB FF BF.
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

TEST(StandinUrl, AcceptsHttpAndHttpsUrlsOnly) {
    // The defaults let a refused row give its text and false alone; its other fields are not
    // compared.
    struct Case {
        std::string text;
        bool ok;
        bool https = false;
        std::string host = {};
        int port = 0;
        std::string target = {};
    };
    // The scheme matches in either case, the host keeps its case and loses its brackets, and the
    // fragment is dropped. A missing port becomes 80 for http and a missing path "/", even before
    // a query. Ports 0 and 65536 lie just outside 1 to 65535. The last row is 9 + 1024 = 1033
    // characters long.
    const std::vector<Case> cases = {
        {"http://example.com/a.png", true, false, "example.com", 80, "/a.png"},
        {"HTTPS://Example.com:8443/p/a.jpg?x=1&y=2#top", true, true, "Example.com", 8443,
         "/p/a.jpg?x=1&y=2"},
        {"http://127.0.0.1:8080", true, false, "127.0.0.1", 8080, "/"},
        {"http://[::1]:81/x", true, false, "::1", 81, "/x"},
        {"http://h/a b/中", true, false, "h", 80, "/a%20b/%E4%B8%AD"},
        {"http://h?q", true, false, "h", 80, "/?q"},
        {"ftp://h/a.png", false},
        {"file:///etc/passwd", false},
        {"http://", false},
        {"http:///a.png", false},
        {"http://user:pw@h/a.png", false},
        {"http://h:0/", false},
        {"http://h:65536/", false},
        {"http://h:/", false},
        {"http://h:8x/", false},
        {"http://[::1/", false},
        {"/relative.png", false},
        {"http://h/" + std::string(1024, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = ParseUrl(c.text);
        // A mismatch here ends the whole test, not just this row. Past it, url holds a value
        // exactly when the row expects one, so the block below runs for accepted URLs alone.
        ASSERT_EQ(url.has_value(), c.ok);
        if (url) {
            EXPECT_EQ(url->https, c.https);
            EXPECT_EQ(url->host, c.host);
            EXPECT_EQ(url->port, c.port);
            EXPECT_EQ(url->target, c.target);
        }
    }
}

// Boxes differ only in their left edge and are 10 wide, which lets the box test work out its
// widths by hand.
Glyph G(std::string text, bool wordStart, int left = 0, float confidence = 0.9f) {
    return Glyph{std::move(text), Box{left, 10, 10, 20}, confidence, wordStart};
}

TEST(StandinLines, JoinsWordsWithBlanksExceptBetweenChineseCharacters) {
    struct Case {
        const char* name;
        std::vector<Glyph> glyphs;
        bool digitsOnly;
        std::string words;  // empty: the line is dropped
    };
    // A word start asks for a blank before the glyph, but not between two Chinese characters, and
    // the full-width comma counts as one of those. With digits only, "Tel20x7" keeps 2, 0 and 7; 2
    // and 7 start words, so the result is "20 7". In "a12" the glyph that started the word is
    // dropped, and no blank is left in front.
    const std::vector<Case> cases = {
        {"latin words", {G("H", true), G("i", false), G("y", true), G("o", false)}, false, "Hi yo"},
        {"chinese characters",
         {G("中", true), G("文", true), G("，", true), G("好", true)},
         false,
         "中文，好"},
        {"chinese beside latin",
         {G("中", true), G("A", true), G("B", false), G("文", true)},
         false,
         "中 AB 文"},
        {"digits only",
         {G("T", true), G("e", false), G("l", false), G("2", true), G("0", false), G("x", true),
          G("7", true)},
         true,
         "20 7"},
        {"digits inside a word stay together",
         {G("a", true), G("1", false), G("2", false)},
         true,
         "12"},
        {"no digits at all", {G("A", true), G("B", true)}, true, ""},
        {"blank glyphs", {G(" ", true), G("", true)}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The page has a single line, so the result holds one line or, when nothing but blanks or
        // dropped glyphs remain, none.
        PageText page;
        page.lines.push_back(c.glyphs);
        const auto lines = BuildLines(page, c.digitsOnly);
        if (c.words.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            // The size must be settled before lines[0] is read, so a wrong count ends the test
            // here.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].words, c.words);
        }
    }
}

TEST(StandinLines, BoxesSurroundTheGlyphsKept) {
    PageText page;
    // With all glyphs the box runs from 0 to 200 + 10 = 210. With digits only it runs from 50 to
    // 70 + 10 = 80, so 30 wide: dropped glyphs must not stretch it.
    page.lines.push_back({G("A", true, 0), G("1", true, 50), G("2", false, 70), G("B", true, 200)});
    const auto all = BuildLines(page, false);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].box.left, 0);
    EXPECT_EQ(all[0].box.width, 210);
    const auto digits = BuildLines(page, true);
    ASSERT_EQ(digits.size(), 1u);
    EXPECT_EQ(digits[0].box.left, 50);
    EXPECT_EQ(digits[0].box.width, 30);
    EXPECT_EQ(digits[0].glyphs.size(), 2u);
}

TEST(StandinLines, DetectsTheLanguageOfTheText) {
    struct Case {
        std::vector<std::string> words;
        int language;
    };
    // Kana settles the third row as 1 although its second line is all Han characters, and Han
    // beside Latin gives 3. Digits alone and no lines at all both give -1.
    const std::vector<Case> cases = {
        {{"欢迎使用", "Hello"}, 3},
        {{"Hello", "Olá"}, 0},
        {{"ひらがな", "漢字"}, 1},
        {{"한국어"}, 2},
        {{"12 34"}, -1},
        {{}, -1},
    };
    for (const Case& c : cases) {
        std::vector<Line> lines;
        for (const std::string& w : c.words) {
            // Just the words are filled in, so the answer has to come from the text and not from
            // glyphs or boxes.
            lines.push_back(Line{w, {}, {}});
        }
        EXPECT_EQ(DetectLanguage(lines), c.language) << ::testing::PrintToString(c.words);
    }
}

TEST(StandinJson, EscapesTextAndKeepsItUtf8) {
    struct Case {
        std::string text;
        std::string json;
    };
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
    // The writer itself puts in commas and colons. 18446744073709551615 is 2^64 - 1, which a
    // signed 64-bit integer or a double could not hold exactly.
    JsonWriter w;
    w.BeginObject()
        .Key("n")
        .UInt(18446744073709551615ULL)
        .Key("a")
        .BeginArray()
        .Int(-1)
        .Number(0.5);
    // Containers close from the inside out: the empty object, the array, then the outer object.
    w.BeginObject().EndObject().EndArray().EndObject();
    EXPECT_EQ(w.Text(), R"({"n":18446744073709551615,"a":[-1,0.5,{}]})");
}

TEST(StandinDate, WritesImfFixdate) {
    using namespace std::chrono;
    struct Case {
        sys_seconds when;
        std::string text;
    };
    // The day has two digits even for the 1st, and the weekday must follow from the date. The rows
    // take in the epoch itself and the last second of a leap day.
    const std::vector<Case> cases = {
        {sys_days{2026y / December / 15} + 12h, "Tue, 15 Dec 2026 12:00:00 GMT"},
        {sys_days{1970y / January / 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s, "Thu, 29 Feb 2024 23:59:59 GMT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImfFixdate(c.when), c.text);
    }
}

TEST(StandinTokenSigner, SignsTokensThatAnySignerWithTheSameSecretChecks) {
    using namespace std::chrono;
    using State = TokenSigner::State;
    // t0 is 1767225600 in Unix seconds, so a lifetime of 60 gives the expiry 1767225660 seen in
    // the tokens below.
    const TokenSigner::Clock::time_point t0{sys_days{2026y / January / 1}};
    const TokenSigner signer("demo-secret", "12345678");

    // Worked out with openssl dgst: K = HMAC-SHA256("demo-secret", "pellavine-standin access
    // token"), then the first 24 hex digits of HMAC-SHA256(K, "0123abcd.60.1767225660.12345678").
    const std::string known = "24.0123abcdc019d754338cc8fb26e080d7.60.1767225660.282335-12345678";
    // The expiry second itself no longer counts: 1767225659 is valid, 1767225660 is expired.
    EXPECT_EQ(signer.Check(known, t0 + 59s), State::Valid);
    EXPECT_EQ(signer.Check(known, t0 + 60s), State::Expired);

    // The 32 hex digits are an 8-digit nonce followed by 24 digits of signature.
    const std::string issued = signer.Issue(60, t0);
    EXPECT_TRUE(std::regex_match(
        issued, std::regex(R"(24\.[0-9a-f]{32}\.60\.1767225660\.282335-12345678)")))
        << issued;
    // Lifetime and time are the same for both, so only a fresh nonce, and the signature over it,
    // can make them differ.
    EXPECT_NE(signer.Issue(60, t0), issued);
    // A second signer knows the token by recomputing the signature, with no shared list of issued
    // tokens. Another secret or another second argument gives Unknown, not Expired.
    EXPECT_EQ(TokenSigner("demo-secret", "12345678").Check(issued, t0), State::Valid);
    EXPECT_EQ(TokenSigner("other-secret", "12345678").Check(issued, t0), State::Unknown);
    EXPECT_EQ(TokenSigner("demo-secret", "87654321").Check(issued, t0), State::Unknown);

    struct Case {
        const char* name;
        std::string token;
    };
    // Each row but the empty one alters the known token in one respect. "+1767225660" and the
    // upper-case digits have the same numeric value as the original, so they pass only if the text
    // is read too loosely.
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
        // At t0 the known token would still be valid, so Unknown here can't be put down to its
        // age.
        EXPECT_EQ(signer.Check(c.token, t0), State::Unknown);
    }
}

}  // namespace
}  // namespace standin
