#pragma once
// The items of a batch: picture files, the files of a folder, the pages of a PDF, picture
// URLs, each with the name its answers take under the output folder.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/BatchReason.h"

namespace pv {

// One picture to recognise.
struct BatchItem {
    enum class Source : std::uint8_t { PictureFile, PdfPage, Url };
    Source source = Source::PictureFile;
    std::string input;           // the file's path (as listed from the input given) or the URL
    int page = 0;                // PdfPage: 1 for the first page; 0 otherwise
    std::filesystem::path file;  // PictureFile, PdfPage: the file to read
    // The item's name under the output folder, without ".json"/".txt": the path relative to
    // the input it came from ("a/b.png"; "name.pdf.p3" for a PDF's third page; for a URL a
    // name made from its last segment and a hash of the whole URL). Never absolute and never
    // with "..": outside input cannot place a file outside the output folder.
    std::filesystem::path relative;
    // Has(): the item cannot be sent (a password-protected or unreadable PDF, an input that
    // does not exist, a folder that cannot be read); the run reports it as failed and goes on.
    BatchProblem problem;
};

// What a folder's links to files outside it give: a failed item (LinkOutside), or an item
// like any other. A folder given may hold links that someone else planted.
enum class OutsideLinks : std::uint8_t { Refuse, Follow };

// The items of the inputs in order: a picture file (.jpg .jpeg .png .bmp) is one item; a
// folder is read recursively, taking JPEG, PNG, BMP and PDF files (by name) in sorted order
// and skipping everything else; a PDF gives one item per page; an http:// or https:// text
// is a picture URL. An input that is none of these gives one item with a problem, and so
// does a folder or subfolder that cannot be read, a file whose first bytes are not those of
// its kind (NotAPicture; PdfUnreadable for a PDF) and a link in a folder to a file outside
// it, unless links says Follow. A folder without any such file gives none.
std::vector<BatchItem> ListBatchItems(std::span<const std::string> inputs,
                                      OutsideLinks links = OutsideLinks::Refuse);

// An http:// or https:// text: a picture URL rather than a file.
bool IsPictureUrl(std::string_view text);

// Appends the listed items to items, leaving out one whose source is already there (a file
// given twice, a file inside a folder also given, the same page or URL) and numbering an
// output name that another item already takes ("a (2).png"): two files of one name from
// different folders must neither overwrite each other's answers nor the second be skipped as
// already answered. The numbering depends only on the order, so every shard of a run agrees.
void AppendBatchItems(std::vector<BatchItem>& items, std::vector<BatchItem> listed);

// Gives another name to each item whose answer could not be written under its own because
// a folder stands in outDir where one of its files goes ("<name>.json" a folder, say): the
// first numbered name, as for clashing names ("x (2).png"), that no other item takes and no
// folder blocks. It depends only on the list and the folder: front ends call it over the
// whole list before a run, before taking a shard, so that every shard agrees.
void NameAroundFolders(std::vector<BatchItem>& items, const std::filesystem::path& outDir);

// The shard of an item for `--shard K/N`: a stable hash of its relative path (the same on
// every machine and in every run) modulo n. n must be at least 1.
int ShardOf(const BatchItem& item, int n);

}  // namespace pv
