#pragma once
// What a recognition engine hands back, and the seams through which the request handling
// reaches the engine and the network.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "standin/Api.h"

namespace standin {

struct Box {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// One recognised character (or symbol).
struct Glyph {
    std::string text;  // UTF-8
    Box box;
    float confidence = 0;  // 0..1
    bool wordStart = false;
};

struct PageText {
    int direction = -1;  // 0 upright, 1 turned 90° anticlockwise, 2 upside down, 3 clockwise
    std::vector<std::vector<Glyph>> lines;  // text lines in reading order
};

struct RecognitionJob {
    std::string tessLanguage;  // e.g. "chi_sim+eng"
    bool detectDirection = false;
};

class Recognizer {
public:
    virtual ~Recognizer() = default;
    // Whether the models of every language of tessLanguage are installed.
    virtual bool HasLanguage(const std::string& tessLanguage) const = 0;
    // picture: JPEG, PNG or BMP bytes. The error is ImageFormat for bytes that do not
    // decode, ImageSize for a side outside kMinSide..kMaxSide. Thread-safe.
    virtual std::variant<PageText, ErrorCode> Recognize(const std::string& picture,
                                                        const RecognitionJob& job) = 0;
};

struct Url {
    bool https = false;
    std::string host;  // without brackets for IPv6
    int port = 0;
    std::string target;  // path and query, percent-encoded where needed
};

class PictureFetcher {
public:
    virtual ~PictureFetcher() = default;
    // The body of a 2xx answer at url, at most maxBytes. UrlTimeout when nothing complete
    // arrived within timeout, UrlResponse for another status or a longer body.
    virtual std::variant<std::string, ErrorCode> Fetch(const Url& url,
                                                       std::chrono::milliseconds timeout,
                                                       std::size_t maxBytes) = 0;
};

}  // namespace standin
