#pragma once
// Why an item failed or a run stopped, as a kind and its detail: each front end words the
// kind in its own language (the batch window in Chinese, the command line in English) and
// adds the detail, which is nobody's wording: the service's message, the system's reason.

#include <cstdint>
#include <string>
#include <utility>

namespace pv {

enum class BatchReason : std::uint8_t {
    None,
    // Of an input, known when it is listed.
    NoSuchInput,  // detail: the system's reason
    NotAPicture,  // a file whose first bytes are not those of a JPEG, PNG, BMP or PDF file
    LinkOutside,  // a link in a folder whose target lies outside the folder given
    Unreadable,   // a file or folder that cannot be read; path: which, detail: the system's reason
    PdfUnreadable,  // not a readable PDF; detail: the reader's words
    PdfLocked,      // a PDF protected by a password
    PdfNoPages,     // a PDF without pages
    // Of an item, when its request is made.
    PictureUnreadable,  // detail: the reader's words
    PictureTooLarge,    // it cannot be shrunk under the service's limit
    PdfPageUndrawable,  // a PDF page that cannot be drawn; detail: the reader's words
    NoUrl,              // the kind takes no picture URL
    NoIdCardSide,       // an identity card without its side (front or back)
    // Of the service's reply.
    ErrorAnswer,   // detail: the service's error_msg; code: its error_code
    EmptyAnswer,   // an empty answer (or one that is not UTF-8)
    NotJson,       // detail: the reader's words
    NotAnAnswer,   // JSON, but not an object
    HttpStatus,    // detail: the status line
    NoConnection,  // no answer at all; detail: the client's words
    // Of the output folder.
    WriteFailed,   // the item's file; path: the file, detail: the system's reason
    OutputFolder,  // the output folder itself cannot be written; path, detail as above
    FolderInUse,   // another run is using the output folder; path: the folder
    // Of the searchable PDFs of a run.
    PdfNotMade,  // path: the PDF that was to be written, detail: why it could not be made
    UrlNoPage,   // a picture given by URL, which is not downloaded: no page for it
    // Of the run.
    Cancelled,
    NoToken,  // no token, or no new one after the service refused ours
};

struct BatchProblem {
    BatchProblem() = default;
    BatchProblem(BatchReason why, std::string words = {}, std::string where = {}, long number = 0)
        : reason(why), detail(std::move(words)), path(std::move(where)), code(number) {}

    BatchReason reason = BatchReason::None;
    std::string detail;
    std::string path;
    long code = 0;  // ErrorAnswer: the service's error_code (-1 for one that is not a number)

    bool Has() const { return reason != BatchReason::None; }
    friend bool operator==(const BatchProblem&, const BatchProblem&) = default;
};

}  // namespace pv
