/*
 * Turns the answers of a run into PDFs, walking the items once. Neighbouring pages of one PDF are
 * gathered into a group, a picture is a group of its own, and each group is built in memory as one
 * document. That document is written below the output folder, kept for the joined file, or both. A
 * failure inside a group becomes a problem in the result and the walk goes on. The joined file
 * comes last, since it needs the documents gathered on the way.
 */
#include "batch/BatchPdfs.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "image/PdfPages.h"
#include "platform/AtomicFile.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

constexpr fs::perms kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// A picture is at most a few tens of megabytes; a file that is not is no picture of ours.
constexpr std::uintmax_t kPictureLimit = 256U * 1024 * 1024;

std::string ReadPictureFile(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file, ec);
    // A folder or a vanished file sets ec; the size is checked before a byte is read, so an
    // oversized file never fills memory.
    if (ec || size > kPictureLimit) {
        throw SearchablePdfError(file.string() + ": cannot be read");
    }
    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A failed open sets failbit without eofbit and so ends here; an empty file passes as an empty
    // string.
    if (!in && !in.eof()) {
        throw SearchablePdfError(file.string() + ": cannot be read");
    }
    return bytes;
}

// Compares the files themselves, not their spelling, so a link to the input counts as the input. A
// path that does not exist yet gives false.
bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

fs::path SearchablePdfName(const BatchItem& item) {
    if (item.source == BatchItem::Source::PdfPage) {
        // "<name>.pdf.p<N>" without its page.
        const std::string name = item.relative.filename().string();
        // Searched from the end, because ".pdf" begins with ".p" too: in "scan.pdf.p12" the last
        // match is at 8, which leaves "scan.pdf".
        const std::size_t dot = name.rfind(".p");
        return item.relative.parent_path() / name.substr(0, dot);
    }
    fs::path name = item.relative;
    name += ".pdf";
    return name;
}

PdfResult WriteSearchablePdfs(std::span<const BatchItem> items,
                              std::span<const PageReading> readings, const PdfOutputs& outputs,
                              const std::function<bool()>& cancelled) {
    PdfResult result;
    std::vector<std::string> documents;  // for the joined file
    for (std::size_t i = 0; i < items.size();) {
        if (cancelled && cancelled()) {
            return result;
        }
        const BatchItem& item = items[i];
        std::size_t end = i + 1;
        if (item.source == BatchItem::Source::PdfPage) {
            // The input is compared as well as the file, so one PDF reached through two inputs
            // gives two documents.
            while (end < items.size() && items[end].source == BatchItem::Source::PdfPage &&
                   items[end].file == item.file && items[end].input == item.input) {
                ++end;
            }
        }
        const std::size_t first = i;
        // Moved on before the checks below, so that each continue goes to the next group.
        i = end;
        if (item.source == BatchItem::Source::Url) {
            result.problems.push_back({BatchReason::UrlNoPage, {}, item.input});
            continue;
        }
        if (item.problem.Has()) {
            continue;  // failed as listed, and said so
        }
        const fs::path name = SearchablePdfName(item);
        // Serves only to name the PDF in a problem; without an output folder the input stands in
        // for it.
        const fs::path target =
            outputs.outDir.empty() ? fs::path(item.input) : outputs.outDir / name;
        try {
            std::string document;
            if (item.source == BatchItem::Source::PdfPage) {
                int pages = 0;
                for (std::size_t k = first; k < end; ++k) {
                    pages = std::max(pages, items[k].page);
                }
                // Indexed by page number less one: with only pages 2 and 5 listed there are five
                // entries, and 1, 3 and 4 keep an empty reading. Pages must count from 1.
                std::vector<PageReading> byPage(static_cast<std::size_t>(pages));
                for (std::size_t k = first; k < end && k < readings.size(); ++k) {
                    byPage[static_cast<std::size_t>(items[k].page - 1)] = readings[k];
                }
                document = SearchablePdfFromPdf(item.file, byPage);
            } else {
                document = SearchablePdfFromPicture(
                    ReadPictureFile(item.file),
                    first < readings.size() ? readings[first] : PageReading{});
            }
            if (!outputs.outDir.empty()) {
                // Asked before the write, which would replace the input; the throw is caught below
                // and reported as PdfNotMade.
                if (SameFile(outputs.outDir / name, item.file)) {
                    throw SearchablePdfError("it is the input itself");
                }
                WriteFileBelow(outputs.outDir, name, document, kFileMode);
                ++result.written;
            }
            if (!outputs.joined.empty()) {
                // Moved, so this has to stay after the write that uses the document.
                documents.push_back(std::move(document));
            }
        } catch (const WriteError& e) {
            result.problems.emplace_back(BatchReason::PdfNotMade, e.Reason(), target.string());
        } catch (const std::exception& e) {
            result.problems.emplace_back(BatchReason::PdfNotMade, e.what(), target.string());
        }
    }
    // Asked again, because a cancel during the last group is not seen by the loop.
    if (!outputs.joined.empty() && !(cancelled && cancelled())) {
        try {
            if (documents.empty()) {
                throw SearchablePdfError("no page to put in it");
            }
            WriteFileAtomically(outputs.joined, JoinPdfs(documents), kFileMode);
            ++result.written;
        } catch (const WriteError& e) {
            result.problems.emplace_back(BatchReason::PdfNotMade, e.Reason(),
                                         outputs.joined.string());
        } catch (const std::exception& e) {
            result.problems.emplace_back(BatchReason::PdfNotMade, e.what(),
                                         outputs.joined.string());
        }
    }
    return result;
}

}  // namespace pv
