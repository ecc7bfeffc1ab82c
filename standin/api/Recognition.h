#pragma once
// What a recognition engine hands back, and the seams through which the request handling
// reaches the engine and the network.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "standin/api/Api.h"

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
    // Of the word it belongs to, 0..1: low for letters that form no word of the language.
    float wordConfidence = 0;
};

// The picture as recognised (set upright, and straight when it was a little askew), at the
// size received: 8-bit red, green, blue per pixel, rows unpadded. Boxes are in its pixels.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// A QR code or barcode decoded on the picture.
struct Code {
    std::string type;  // the service's name: "QR_CODE", "CODE_128", "EAN_13", ...
    std::string text;  // the decoded bytes, UTF-8 for text codes
};

// One cell of a ruled table: its top-left grid position, the grid rows and columns it covers,
// its box inside the rules, and its text as the engine read it on the cell alone.
struct TableCell {
    int row = 0;
    int column = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    Box box;
    std::vector<std::vector<Glyph>> lines;
    std::vector<std::string> lineTexts;  // as PageText::lineTexts
};

// A ruled table found on the picture: its outline and its cells, row by row.
struct Table {
    Box box;
    std::vector<TableCell> cells;
};

struct PageText {
    int direction = -1;  // 0 upright, 1 turned 90° anticlockwise, 2 upside down, 3 clockwise
    std::vector<std::vector<Glyph>> lines;  // text lines in reading order
    // The engine's own text of each line of lines, index for index; may be left empty, and
    // then the text is joined from the glyphs.
    std::vector<std::string> lineTexts;
    Pixels pixels;            // when the job asked to keep them
    std::vector<Code> codes;  // when the job asked for codes
    // When the job asked for tables: those found, top to bottom; lines then holds only the
    // text outside them.
    std::vector<Table> tables;
};

struct RecognitionJob {
    std::string tessLanguage;  // e.g. "chi_sim+eng"
    bool detectDirection = false;
    bool readText = true;     // false: only codes and pixels, no text recognition
    bool readCodes = false;   // decode QR codes and barcodes into PageText::codes
    bool keepPixels = false;  // copy the pixels into PageText::pixels (a plate's colour)
    // Find ruled tables and read each cell on its own into PageText::tables; the text outside
    // them goes into PageText::lines.
    bool findTables = false;
    // Cards: text in pieces anywhere rather than in blocks of lines.
    bool sparse = false;
    // Light text on a dark ground (a blue plate): the inverted picture is read too and its
    // lines follow the others.
    bool alsoInverted = false;
    // Regions of the picture (plates) that are read each as one line of dark text, their
    // lines after the others; given the pixels of the picture as recognised. A region is
    // read at a few sizes until acceptLine takes the text (when it is set).
    std::function<std::vector<Box>(const Pixels&)> lineRegions;
    std::function<bool(const std::vector<Glyph>&)> acceptLine;
    // Small print that the reading of the whole picture passes over (a bank card's 储蓄卡):
    // regions found from the lines read first, given in the picture's pixels, each read
    // again on its own as sparse text in rereadLanguage (the job's language when empty or
    // not installed), their lines after the others. No regions: no second reading.
    std::function<std::vector<Box>(const PageText&)> rereadRegions;
    std::string rereadLanguage;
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
