#pragma once
// The searchable PDFs of a run (recognition/SearchablePdf.h): one per input file in the
// output folder, and all of the run's pages in one file, from the answers of its items.

#include <QSize>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "batch/BatchItems.h"
#include "batch/BatchReason.h"
#include "recognition/SearchablePdf.h"

namespace pv {

struct PdfOutputs {
    // Each input file's PDF, at SearchablePdfName below outDir; empty: none.
    std::filesystem::path outDir;
    // Every page of the run in one PDF, in the items' order; empty: none.
    std::filesystem::path joined;

    bool Any() const { return !outDir.empty() || !joined.empty(); }
};

struct PdfResult {
    std::size_t written = 0;  // files written, the joined one included
    // Each file that could not be made or written (PdfNotMade), each picture URL (UrlNoPage).
    std::vector<BatchProblem> problems;
};

// The name of a file's searchable PDF below the output folder: a PDF keeps its path
// ("scan.pdf" for the items "scan.pdf.p1", "scan.pdf.p2"...), a picture gets ".pdf" after
// its own ("a.png.pdf").
std::filesystem::path SearchablePdfName(const BatchItem& item);

// Writes the PDFs of the items, readings[i] being what was read on items[i] (an empty answer:
// the page without text). The pages of one PDF are its items that follow each other; an
// item that failed as listed gives no page. A PDF is never written over its own input.
// cancelled() is asked between files. Never throws.
PdfResult WriteSearchablePdfs(std::span<const BatchItem> items,
                              std::span<const PageReading> readings, const PdfOutputs& outputs,
                              const std::function<bool()>& cancelled);

}  // namespace pv
