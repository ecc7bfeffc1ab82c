#include "batch/BatchItems.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "image/PdfPages.h"
#include "image/PictureEncoding.h"
#include "platform/Text.h"

namespace pv {

namespace fs = std::filesystem;

namespace {

std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

bool IsUrl(std::string_view text) {
    auto starts = [&](std::string_view prefix) {
        return text.size() > prefix.size() &&
               EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
    };
    return starts("http://") || starts("https://");
}

// A file name made of the URL's last path segment, with anything but letters, digits, '.',
// '-' and '_' replaced, and a hash of the whole URL so that equal segments stay apart.
fs::path UrlItemName(std::string_view url) {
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
    if (name.empty() || name.front() == '.') {
        name.insert(0, "url");
    }
    std::array<char, 17> hex{};
    std::snprintf(hex.data(), hex.size(), "%08x", static_cast<unsigned>(Fnv1a(url) & 0xFFFFFFFFU));
    return name + "-" + hex.data();
}

BatchItem ErrorItem(std::string input, fs::path relative, std::string error) {
    BatchItem item;
    item.input = std::move(input);
    item.file = item.input;
    item.relative = relative.empty() ? fs::path("input") : std::move(relative);
    item.error = std::move(error);
    return item;
}

void AddFile(std::vector<BatchItem>& items, const fs::path& file, const fs::path& relative) {
    if (IsPdfFileName(file)) {
        try {
            const int pages = PdfPageCount(file);
            if (pages < 1) {
                items.push_back(ErrorItem(file.string(), relative, file.string() + ": no pages"));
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
            items.push_back(ErrorItem(file.string(), relative, e.what()));
        }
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

void AddFolder(std::vector<BatchItem>& items, const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && TakenFromFolder(it->path())) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        items.push_back(
            ErrorItem(folder.string(), folder.filename(), folder.string() + ": " + ec.message()));
    }
    std::ranges::sort(files);
    for (const fs::path& file : files) {
        AddFile(items, file, file.lexically_relative(folder));
    }
}

}  // namespace

std::vector<BatchItem> ListBatchItems(std::span<const std::string> inputs) {
    std::vector<BatchItem> items;
    for (const std::string& input : inputs) {
        if (IsUrl(input)) {
            BatchItem item;
            item.source = BatchItem::Source::Url;
            item.input = input;
            item.relative = UrlItemName(input);
            items.push_back(std::move(item));
            continue;
        }
        const fs::path path(input);
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (fs::is_directory(status)) {
            AddFolder(items, path);
        } else if (fs::is_regular_file(status) && TakenFromFolder(path)) {
            AddFile(items, path, path.filename());
        } else if (fs::is_regular_file(status)) {
            items.push_back(
                ErrorItem(input, path.filename(), input + ": not a JPEG, PNG, BMP or PDF file"));
        } else {
            items.push_back(ErrorItem(input, path.filename(),
                                      input + ": " + (ec ? ec.message() : "no such file")));
        }
    }
    return items;
}

namespace {

fs::path NumberedName(const fs::path& relative, int k) {
    std::string file = relative.filename().string();
    std::size_t dot = file.find('.', 1);
    if (dot == std::string::npos) {
        dot = file.size();
    }
    file.insert(dot, " (" + std::to_string(k) + ")");
    return relative.parent_path() / file;
}

std::string SourceKey(const BatchItem& item) {
    std::error_code ec;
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
        for (int k = 2; !names.insert(item.relative.generic_string()).second; ++k) {
            item.relative = NumberedName(relative, k);
        }
        items.push_back(std::move(item));
    }
}

int ShardOf(const BatchItem& item, int n) {
    return static_cast<int>(Fnv1a(item.relative.generic_string()) %
                            static_cast<std::uint64_t>(std::max(n, 1)));
}

}  // namespace pv
