// The request's form body and the picture URL, without network.

#include <gtest/gtest.h>

#include "standin/api/FormBody.h"
#include "standin/api/Url.h"

namespace standin {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each text goes through FormFields::Parse and the whole list of pairs is compared, so order,
// duplicates and empty names count as much as the values.
TEST(StandinForm, SplitsAndDecodesPairs) {
    struct Case {
        std::string text;
        Pairs pairs;
    };
    // Pairs are split before they are decoded: "u=a+b%2Bc%3D%26d" stays one pair although its
    // value decodes to "a b+c=&d". Only the first "=" separates, and a malformed escape such as
    // "%zz" stays as written. The NUL case gives its length, 2, because a plain literal would end
    // at the NUL.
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
    // Of duplicates Find gives the first, and names are case-sensitive.
    const FormFields twice = FormFields::Parse("a=1&a=2");
    EXPECT_EQ(twice.Find("a"), "1");
    EXPECT_EQ(twice.Find("A"), std::nullopt);

    // A body of endless tiny pairs keeps only the first ones.
    std::string many;
    // These pairs fill the cap exactly, so "image=x" is the first one past it and must be dropped.
    for (std::size_t i = 0; i < FormFields::kMaxPairs; ++i) {
        many += "a&";
    }
    const FormFields capped = FormFields::Parse(many + "image=x&b");
    EXPECT_EQ(capped.Pairs().size(), FormFields::kMaxPairs);
    EXPECT_EQ(capped.Find("image"), std::nullopt);
}

TEST(StandinUrl, AcceptsHttpAndHttpsUrlsOnly) {
    struct Case {
        std::string text;
        bool ok;
        bool https = false;
        std::string host = {};
        int port = 0;
        std::string target = {};
    };
    // The scheme's case is ignored while the host keeps its own; a fragment is dropped, IPv6
    // brackets are removed, and blanks and non-ASCII bytes are percent-encoded. Ports 0 and 65536
    // sit just outside the accepted range.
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
        // Refused texts end here; their remaining Case fields are unused defaults.
        ASSERT_EQ(url.has_value(), c.ok);
        if (url) {
            EXPECT_EQ(url->https, c.https);
            EXPECT_EQ(url->host, c.host);
            EXPECT_EQ(url->port, c.port);
            EXPECT_EQ(url->target, c.target);
        }
    }
}

}  // namespace
}  // namespace standin
