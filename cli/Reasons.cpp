/*
 * Turns a BatchProblem into one English phrase, chosen by its reason and filled in with the
 * detail, path or code where the wording has a place for them. Some phrases are fixed and ignore
 * the detail, some append it, and some give way to it. The result is not escaped: Progress and Say
 * in main do that when they print it.
 */
#include "cli/Reasons.h"

namespace pv::cli {

std::string Words(const BatchProblem& problem) {
    using R = BatchReason;
    // Adds the colon only when something follows it: "cannot be read" alone, or "cannot be read:
    // Permission denied".
    auto with = [&problem](const std::string& words) {
        return problem.detail.empty() ? words : words + ": " + problem.detail;
    };
    switch (problem.reason) {
        case R::None:
            // Progress::End takes an empty text as no reason to show.
            return {};
        case R::NoSuchInput:
            return problem.detail.empty() ? "no such file or folder" : problem.detail;
        case R::NotAPicture:
            return "not a JPEG, PNG, BMP or PDF file";
        case R::LinkOutside:
            return "the link points outside its folder (--follow-links sends it)";
        case R::Unreadable:
            return with("cannot be read");
        case R::PdfUnreadable:
            return "not a readable PDF file";
        case R::PdfLocked:
            return "the PDF is protected by a password";
        case R::PdfNoPages:
            return "the PDF has no pages";
        case R::PictureUnreadable:  // the reader's words are a sentence of their own
            return problem.detail.empty() ? "the picture cannot be read" : problem.detail;
        case R::PictureTooLarge:
            return "the picture cannot be made small enough for the service";
        case R::PdfPageUndrawable:  // the reader's words name the page
            return problem.detail.empty() ? "the page cannot be drawn" : problem.detail;
        case R::NoUrl:
            return "this kind takes no picture URL";
        case R::NoIdCardSide:
            return "an identity card needs its side: -o id_card_side=front or -o "
                   "id_card_side=back";
        case R::ErrorAnswer:
            // A detail "busy" with code 17 gives "busy (17)"; without a detail it is "error (17)".
            return (problem.detail.empty() ? std::string("error") : problem.detail) + " (" +
                   std::to_string(problem.code) + ")";
        case R::EmptyAnswer:
            return "the service's answer is empty";
        case R::NotJson:
            return with("the answer is not JSON");
        case R::NotAnAnswer:
            return "the answer is not a JSON object";
        case R::HttpStatus:
        case R::NoConnection:
            // There are no words to fall back on here, so an empty detail gives an empty text.
            return problem.detail;
        case R::WriteFailed:
        case R::OutputFolder:
            // Path out/a.txt with detail "disk full" gives "Unable to write to out/a.txt: disk
            // full".
            return with("Unable to write to " + problem.path);
        case R::FolderInUse:
            return "another run is using the output folder " + problem.path;
        case R::PdfNotMade:
            return with("searchable PDF " + problem.path + " not written");
        case R::UrlNoPage:
            return problem.path + ": a picture given by URL gives no page to the searchable PDF";
        case R::Cancelled:
            return "interrupted";
        case R::NoToken:
            return "no access token could be had";
    }
    // Reached only by a value that no case names. Leaving out a default lets compilers warn when a
    // new reason has no case.
    return problem.detail;
}

}  // namespace pv::cli
