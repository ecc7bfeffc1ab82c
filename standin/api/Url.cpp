/*
 * Turns the text of a URL into a Url, or into nothing when some part is not acceptable. ParseUrl
 * works from left to right: scheme, then the authority up to the first "/", "?" or "#", then the
 * rest as the request target. The host and port are checked strictly and refused when wrong, while
 * odd bytes in the target are escaped and kept.
 */
#include "standin/api/Url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace standin {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The size test comes first because std::equal would otherwise read past the end of a shorter
    // text.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool IsHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

bool NeedsEscape(unsigned char c) {
    // "%" is not in the list, so escapes already present are not encoded twice. Bytes from 0x7F up
    // are escaped one by one: the UTF-8 pair C3 A9 becomes "%C3%A9".
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
           c == '`' || c == '{' || c == '|' || c == '}';
}

}  // namespace

std::optional<Url> ParseUrl(std::string_view text) {
    if (text.size() > kMaxUrlLength) {
        return std::nullopt;
    }
    Url url;
    if (StartsWithNoCase(text, "https://")) {
        url.https = true;
        text.remove_prefix(8);
    } else if (StartsWithNoCase(text, "http://")) {
        text.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const std::size_t end = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end);

    std::string_view port;
    bool hasPort = false;
    // Brackets are handled apart because the colons inside them belong to the address and not to a
    // port.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        url.host = authority.substr(1, close - 1);
        // Only the characters are checked here, not whether they form a valid address.
        if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
            })) {
            return std::nullopt;
        }
        authority.remove_prefix(close + 1);
        if (!authority.empty()) {
            if (authority.front() != ':') {
                return std::nullopt;
            }
            port = authority.substr(1);
            hasPort = true;
        }
    } else {
        // User information fails without a test of its own: in "user@host" the "@" is no host
        // character, and in "user:pw@host" the text "pw@host" is no port number.
        const std::size_t colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            hasPort = true;
        }
        if (url.host.empty() || !std::all_of(url.host.begin(), url.host.end(), IsHostChar)) {
            return std::nullopt;
        }
    }
    url.port = url.https ? 443 : 80;
    if (hasPort) {
        int value = 0;
        const auto res = std::from_chars(port.data(), port.data() + port.size(), value);
        // The number must use up the whole text, so "80a" is refused, as are an empty port after
        // the colon and a value too large for int.
        if (port.empty() || res.ec != std::errc() || res.ptr != port.data() + port.size() ||
            value < 1 || value > 65535) {
            return std::nullopt;
        }
        url.port = value;
    }

    rest = rest.substr(0, rest.find('#'));
    if (rest.empty() || rest.front() == '?') {
        url.target = "/";
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : rest) {
        const auto u = static_cast<unsigned char>(c);
        if (NeedsEscape(u)) {
            url.target += '%';
            url.target += kHex[u >> 4];
            url.target += kHex[u & 15];
        } else {
            url.target += c;
        }
    }
    return url;
}

}  // namespace standin
