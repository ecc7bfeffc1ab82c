/*
 * Turns the inputs of a run into a flat list of items, then settles their output names and shards.
 * ListBatchItems sorts inputs into URLs, folders, files and problems; an input that fails becomes
 * an item with a BatchProblem, so it stays in the list. AppendBatchItems drops repeated sources
 * and numbers clashing names, NameAroundFolders renames items that a folder blocks, and ShardOf
 * hashes the name that results. The order matters: a rename after ShardOf could put an item in
 * another shard.
 */
#include "batch/BatchItems.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "batch/BatchRecord.h"
#include "image/FileSignature.h"
#include "image/PdfPages.h"
#include "image/PictureEncoding.h"
#include "platform/Text.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

// The 64-bit FNV-1a hash: xor in a byte, then multiply, with unsigned overflow wrapping as the
// hash expects. URL output names and shard numbers both come from it, so another hash would rename
// answers and move items between shards.
std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A file name made of the URL's last path segment, with anything but letters, digits, '.',
// '-' and '_' replaced, and a hash of the whole URL so that equal segments stay apart.
fs::path UrlItemName(std::string_view url) {
    // Query and fragment go first, so that a '/' in them is not taken for the last slash: "h/a/b
    // c.png?u=x/y" gives the segment "b c.png" and the name "b_c.png-" plus eight hex digits.
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = path.find("://");
    path.remove_prefix(scheme == std::string_view::npos ? 0 : scheme + 3);
    const std::size_t slash = path.rfind('/');
    std::string_view segment =
        slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    std::string name;
    for (const char c : segment.substr(0, 64)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    // A leading dot would make a hidden file, and an empty segment, as after a closing '/', would
    // leave just the hash: ".x" becomes "url.x".
    if (name.empty() || name.front() == '.') {
        name.insert(0, "url");
    }
    std::array<char, 17> hex{};
    std::snprintf(hex.data(), hex.size(), "%08x", static_cast<unsigned>(Fnv1a(url) & 0xFFFFFFFFU));
    return name + "-" + hex.data();
}

// input is moved into item.input and file is then copied from there, as the parameter is spent by
// then. An input such as "dir/" has an empty file name; "input" stands in, so that the item still
// has an output name.
BatchItem ProblemItem(std::string input, fs::path relative, BatchReason reason,
                      std::string detail = {}, std::string path = {}) {
    BatchItem item;
    item.input = std::move(input);
    item.file = item.input;
    item.relative = relative.empty() ? fs::path("input") : std::move(relative);
    item.problem = {reason, std::move(detail), std::move(path)};
    return item;
}

// PdfError tells a locked PDF only by its words.
BatchReason PdfReason(const PdfError& e) {
    return std::string_view(e.what()).ends_with("protected by a password")
               ? BatchReason::PdfLocked
               : BatchReason::PdfUnreadable;
}

void AddFile(std::vector<BatchItem>& items, const fs::path& file, const fs::path& relative) {
    // The bytes decide, not the name: a file is read only when it is what it says.
    const FileSignature signature = SignatureOfFile(file);
    if (IsPdfFileName(file)) {
        if (signature != FileSignature::Pdf) {
            items.push_back(ProblemItem(file.string(), relative, BatchReason::PdfUnreadable));
            return;
        }
        try {
            const int pages = PdfPageCount(file);
            // A PDF without pages gives one problem item and the loop below adds nothing, so the
            // file does not vanish from the list.
            if (pages < 1) {
                items.push_back(ProblemItem(file.string(), relative, BatchReason::PdfNoPages));
            }
            for (int page = 1; page <= pages; ++page) {
                BatchItem item;
                item.source = BatchItem::Source::PdfPage;
                item.input = file.string();
                item.file = file;
                item.page = page;
                item.relative = relative;
                item.relative += ".p" + std::to_string(page);
                items.push_back(std::move(item));
            }
        } catch (const PdfError& e) {
            items.push_back(ProblemItem(file.string(), relative, PdfReason(e), e.what()));
        }
        return;
    }
    if (!IsPictureSignature(signature)) {
        items.push_back(ProblemItem(file.string(), relative, BatchReason::NotAPicture));
        return;
    }
    BatchItem item;
    item.input = file.string();
    item.file = file;
    item.relative = relative;
    items.push_back(std::move(item));
}

bool TakenFromFolder(const fs::path& file) {
    return IsPictureFileName(file) || IsPdfFileName(file);
}

// The path lies in the folder (both canonical).
bool Inside(const fs::path& path, const fs::path& folder) {
    // Compares whole path parts, not characters: "/a/bc" is not inside "/a/b" although the text
    // begins alike. The folder contains the path when mismatch gets through all the folder's
    // parts.
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
           folder.end();
}

// A file found in a folder; outside: a link whose target lies outside the folder given.
struct Found {
    fs::path path;
    bool outside = false;
};

// What ListFolder gathers. Links to files outside root, the folder given (canonical; empty
// when it cannot be told), are marked when refused.
struct Walk {
    bool refuseOutside = true;
    fs::path root;
    std::vector<Found> files;
    std::vector<fs::path> unreadable;
    std::vector<std::string> reasons;
};

// The folder's files, its subfolders' too; a folder that cannot be read is an item with
// its reason, never skipped without a word. Links to folders are not followed: no loops.
void ListFolder(const fs::path& folder, Walk& walk) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // An error while advancing also ends the walk of this folder: the files found before it stay
    // listed, and the folder is reported as unreadable as well.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        // symlink_status looks at the link itself, so a link to a folder is no directory here;
        // is_regular_file below follows it, finds no file and passes it over.
        const fs::file_status own = it->symlink_status(typeError);
        if (fs::is_directory(own)) {
            ListFolder(it->path(), walk);
        } else if (it->is_regular_file(typeError) && TakenFromFolder(it->path())) {
            bool outside = false;
            if (fs::is_symlink(own) && walk.refuseOutside) {
                std::error_code linkError;
                const fs::path target = fs::canonical(it->path(), linkError);
                // A target that cannot be resolved counts as outside. The test for an empty root
                // must come before Inside, which would find any path to lie in an empty folder.
                outside = linkError || walk.root.empty() || !Inside(target, walk.root);
            }
            walk.files.push_back({it->path(), outside});
        }
    }
    if (ec) {
        walk.unreadable.push_back(folder);
        walk.reasons.push_back(ec.message());
    }
}

void AddFolder(std::vector<BatchItem>& items, const fs::path& folder, OutsideLinks links) {
    Walk walk;
    walk.refuseOutside = links == OutsideLinks::Refuse;
    std::error_code ec;
    walk.root = fs::canonical(folder, ec);
    ListFolder(folder, walk);
    for (std::size_t i = 0; i < walk.unreadable.size(); ++i) {
        const fs::path& unreadable = walk.unreadable[i];
        // The given folder relative to itself would be ".", hence its own name.
        const fs::path relative =
            unreadable == folder ? folder.filename() : unreadable.lexically_relative(folder);
        items.push_back(ProblemItem(unreadable.string(), relative, BatchReason::Unreadable,
                                    walk.reasons[i], unreadable.string()));
    }
    // A directory lists its entries in no set order, and the numbering of clashing names follows
    // the list. Paths compare part by part, so "a/b.png" comes before "a.png".
    std::ranges::sort(walk.files, {}, &Found::path);
    for (const Found& file : walk.files) {
        const fs::path relative = file.path.lexically_relative(folder);
        if (file.outside) {
            items.push_back(ProblemItem(file.path.string(), relative, BatchReason::LinkOutside));
        } else {
            AddFile(items, file.path, relative);
        }
    }
}

}  // namespace

bool IsPictureUrl(std::string_view text) {
    auto starts = [&](std::string_view prefix) {
        return text.size() > prefix.size() &&
               EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
    };
    return starts("http://") || starts("https://");
}

std::vector<BatchItem> ListBatchItems(std::span<const std::string> inputs, OutsideLinks links) {
    std::vector<BatchItem> items;
    for (const std::string& input : inputs) {
        if (IsPictureUrl(input)) {
            BatchItem item;
            item.source = BatchItem::Source::Url;
            item.input = input;
            item.relative = UrlItemName(input);
            items.push_back(std::move(item));
            continue;
        }
        const fs::path path(input);
        std::error_code ec;
        // status follows links, so a link given directly as an input is judged by its target; the
        // links setting matters just for what a folder holds.
        const fs::file_status status = fs::status(path, ec);
        if (fs::is_directory(status)) {
            AddFolder(items, path, links);
        } else if (fs::is_regular_file(status) && TakenFromFolder(path)) {
            AddFile(items, path, path.filename());
        } else if (status.type() == fs::file_type::not_found) {
            const std::error_code missing =
                ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
            items.push_back(
                ProblemItem(input, path.filename(), BatchReason::NoSuchInput, missing.message()));
        } else if (ec) {
            items.push_back(
                ProblemItem(input, path.filename(), BatchReason::Unreadable, ec.message(), input));
        } else {
            items.push_back(ProblemItem(input, path.filename(), BatchReason::NotAPicture));
        }
    }
    return items;
}

namespace {

fs::path NumberedName(const fs::path& relative, int k) {
    std::string file = relative.filename().string();
    // The search starts at 1 so that a leading dot is not taken for an extension. The number goes
    // before the first later dot: "name.pdf.p3" becomes "name (2).pdf.p3", and ".x" becomes ".x
    // (2)".
    std::size_t dot = file.find('.', 1);
    if (dot == std::string::npos) {
        dot = file.size();
    }
    file.insert(dot, " (" + std::to_string(k) + ")");
    return relative.parent_path() / file;
}

std::string SourceKey(const BatchItem& item) {
    std::error_code ec;
    // Resolving links and ".." makes two spellings of one file match, and weakly_canonical also
    // accepts a path that does not exist. The page number added below keeps the pages of one PDF
    // apart.
    const fs::path file = item.source == BatchItem::Source::Url
                              ? fs::path(item.input)
                              : fs::weakly_canonical(fs::absolute(item.file, ec), ec);
    return file.string() + '\n' + std::to_string(item.page);
}

}  // namespace

void AppendBatchItems(std::vector<BatchItem>& items, std::vector<BatchItem> listed) {
    std::set<std::string> names;
    std::set<std::string> sources;
    for (const BatchItem& item : items) {
        names.insert(item.relative.generic_string());
        sources.insert(SourceKey(item));
    }
    for (BatchItem& item : listed) {
        if (!sources.insert(SourceKey(item)).second) {
            continue;
        }
        const fs::path relative = item.relative;
        // The insert both tests and claims a name. Each try starts from the original name, giving
        // "a (2).png" and then "a (3).png", not "a (2) (2).png".
        for (int k = 2; !names.insert(item.relative.generic_string()).second; ++k) {
            item.relative = NumberedName(relative, k);
        }
        items.push_back(std::move(item));
    }
}

void NameAroundFolders(std::vector<BatchItem>& items, const fs::path& outDir) {
    if (outDir.empty()) {
        return;
    }
    const auto blocked = [&outDir](const fs::path& relative) {
        fs::path json = outDir / relative;
        json += ".json";
        fs::path txt = outDir / relative;
        txt += ".txt";
        std::error_code ec;
        return fs::is_directory(fs::symlink_status(json, ec)) ||
               fs::is_directory(fs::symlink_status(txt, ec)) ||
               fs::is_directory(fs::symlink_status(outDir / SourceRecordPath(relative), ec));
    };
    // The names of the whole list are gathered first, so that a new name cannot take that of a
    // later item.
    std::set<std::string> names;
    for (const BatchItem& item : items) {
        names.insert(item.relative.generic_string());
    }
    for (BatchItem& item : items) {
        if (!blocked(item.relative)) {
            continue;
        }
        const fs::path relative = item.relative;
        for (int k = 2;; ++k) {
            item.relative = NumberedName(relative, k);
            if (!names.contains(item.relative.generic_string()) && !blocked(item.relative)) {
                break;
            }
        }
        names.insert(item.relative.generic_string());
    }
}

// The result runs from 0 to n - 1, and an n below 1 is treated as 1. generic_string writes '/'
// between parts, so the hash does not depend on the platform's separator.
int ShardOf(const BatchItem& item, int n) {
    return static_cast<int>(Fnv1a(item.relative.generic_string()) %
                            static_cast<std::uint64_t>(std::max(n, 1)));
}

}  // namespace pv
