/*
 * Parses an INI file into a vector of raw lines and edits it line by line, so comments, junk and
 * order survive a rewrite. Reads scan the lines held in memory on each call; there is no index of
 * sections or keys. A write first rereads the disk, changes a copy of the lines, saves that copy,
 * and only then adopts it as the object's state. The small parsers for headers and key lines
 * decide what every lookup sees, and the check before a write mirrors their rules.
 */
#include "platform/Ini.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/Text.h"

namespace ini {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Missing is kept apart from Failed because a write may create a missing file but must not
// overwrite one that could not be read.
enum class Load { Ok, Missing, Failed };

// The output arguments change only when the result is Ok.
Load ReadLines(const fs::path& path, std::vector<std::string>& lines, std::string& bom) {
    std::error_code ec;
    // The error code needs no check of its own: a failed query yields a type that is neither
    // not_found nor regular, and so ends as Failed.
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) {
        return Load::Missing;
    }
    if (st.type() != fs::file_type::regular) {
        return Load::Failed;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Load::Failed;
    }
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return Load::Failed;
    }

    lines.clear();
    bom.clear();
    std::string_view rest(data);
    if (rest.starts_with(kBom)) {
        bom = kBom;
        rest.remove_prefix(kBom.size());
    }
    // A final line end adds no empty line: "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a"
    // and "". A CR that is not directly before the LF or the end of the data stays in its line.
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.emplace_back(line);
    }
    return Load::Ok;
}

// "[name]" gives the trimmed name; anything after the bracket is ignored.
std::optional<std::string_view> SectionName(std::string_view line) {
    const std::string_view t = pv::TrimView(line);
    if (!t.starts_with('[')) {
        return std::nullopt;
    }
    const std::size_t close = t.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    // The first ']' closes the name, so "[ab]" has close = 3 and a length of 2. "[]" yields an
    // empty name but still counts as a header and ends the section before it.
    return pv::TrimView(t.substr(1, close - 1));
}

// Both views point into the parsed line, so copy them before that line changes.
struct KeyValue {
    std::string_view key;
    std::string_view value;
};

// "key=value" with blanks around both trimmed; comments, headers and junk give nothing.
std::optional<KeyValue> KeyLine(std::string_view line) {
    const std::string_view t = pv::TrimView(line);
    if (t.empty() || t.front() == ';' || t.front() == '[') {
        return std::nullopt;
    }
    // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c".
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view key = pv::TrimView(t.substr(0, eq));
    if (key.empty()) {
        return std::nullopt;
    }
    return KeyValue{key, pv::TrimView(t.substr(eq + 1))};
}

// Line indexes, valid only until lines are inserted or erased. For "[a]", "x=1", "[b]", section a
// has header 0 and end 2.
struct Range {
    std::size_t header;
    std::size_t end;  // the next header, or the end of the file
};

std::optional<Range> FindSection(const std::vector<std::string>& lines, std::string_view name,
                                 std::size_t from = 0) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        const auto found = SectionName(lines[i]);
        if (!found || !pv::EqualsIgnoreCase(*found, name)) {
            continue;
        }
        std::size_t end = i + 1;
        while (end < lines.size() && !SectionName(lines[end])) {
            ++end;
        }
        return Range{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const std::vector<std::string>& lines, Range r,
                                   std::string_view key) {
    for (std::size_t i = r.header + 1; i < r.end; ++i) {
        const auto kv = KeyLine(lines[i]);
        if (kv && pv::EqualsIgnoreCase(kv->key, key)) {
            return i;
        }
    }
    return std::nullopt;
}

bool HasAny(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

// Names and values that would read back as something else once written.
bool Writable(std::string_view section, std::string_view key, std::string_view value) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL in the set; converting a plain literal would stop before it.
    const std::string_view lineBreaks = "\r\n\0"sv;
    const std::string_view trimmedKey = pv::TrimView(key);
    // A ']' would cut the section name short and an '=' the key. The emptiness test must come
    // before front(), which is undefined on an empty view.
    return !pv::TrimView(section).empty() && !HasAny(section, lineBreaks) &&
           !HasAny(section, "]") && !trimmedKey.empty() && !HasAny(key, lineBreaks) &&
           !HasAny(key, "=") && trimmedKey.front() != ';' && trimmedKey.front() != '[' &&
           !HasAny(value, lineBreaks);
}

}  // namespace

IniFile::IniFile(std::filesystem::path path, std::filesystem::perms newFileMode)
    : path_(std::move(path)), newFileMode_(newFileMode) {
    // A failure is not reported here; a later write reads the file again and throws if it still
    // cannot.
    if (ReadLines(path_, lines_, bom_) != Load::Ok) {
        lines_.clear();
        bom_.clear();
    }
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    if (const auto r = FindSection(lines_, section)) {
        if (const auto i = FindKey(lines_, *r, key)) {
            // The dereference holds because FindKey returns only lines that KeyLine accepts. A key
            // with an empty value gives "", not the default.
            return std::string(KeyLine(lines_[*i])->value);
        }
    }
    return std::string(defaultValue);
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    return pv::TryStrToInt(ReadString(section, key, "")).value_or(defaultValue);
}

bool IniFile::SectionExists(std::string_view section) const {
    return FindSection(lines_, section).has_value();
}

// Keys come in file order with the file's spelling, duplicates included; an unknown section gives
// an empty list.
std::vector<std::string> IniFile::ReadSectionKeys(std::string_view section) const {
    std::vector<std::string> keys;
    if (const auto r = FindSection(lines_, section)) {
        for (std::size_t i = r->header + 1; i < r->end; ++i) {
            if (const auto kv = KeyLine(lines_[i])) {
                keys.emplace_back(kv->key);
            }
        }
    }
    return keys;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    if (!Writable(section, key, value)) {
        Fail();
    }
    Reload();
    // Edits go to a copy, so a failed save leaves lines_ as Reload read it.
    std::vector<std::string> lines = lines_;
    const std::string_view trimmedKey = pv::TrimView(key);
    if (const auto r = FindSection(lines, section)) {
        if (const auto i = FindKey(lines, *r, trimmedKey)) {
            // In place, under the key's spelling in the file.
            lines[*i] = std::string(KeyLine(lines[*i])->key) + "=" + std::string(value);
        } else {
            // After the section's last line that is not blank.
            std::size_t at = r->header + 1;
            // With the header at 0, "a=1" at 1, a blank line at 2 and the next header at 3, the
            // key goes in at 2, keeping the blank line between the sections.
            for (std::size_t j = r->header + 1; j < r->end; ++j) {
                if (!pv::TrimView(lines[j]).empty()) {
                    at = j + 1;
                }
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at),
                         std::string(trimmedKey) + "=" + std::string(value));
        }
    } else {
        lines.push_back("[" + std::string(pv::TrimView(section)) + "]");
        lines.push_back(std::string(trimmedKey) + "=" + std::string(value));
    }
    Save(std::move(lines));
}

void IniFile::EraseSection(std::string_view section) {
    Reload();
    std::vector<std::string> lines = lines_;
    bool erased = false;
    std::size_t from = 0;
    while (const auto r = FindSection(lines, section, from)) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(r->header),
                    lines.begin() + static_cast<std::ptrdiff_t>(r->end));
        // The erased range ended at the next header, which has now moved to this index, so the
        // search resumes here and also catches an adjacent section of the same name.
        from = r->header;
        erased = true;
    }
    if (erased) {
        Save(std::move(lines));
    }
}

void IniFile::Reload() {
    // Reading into locals leaves the object unchanged if Fail throws.
    std::vector<std::string> lines;
    std::string bom;
    switch (ReadLines(path_, lines, bom)) {
        case Load::Ok:
            break;
        case Load::Missing:
            lines.clear();
            bom.clear();
            break;
        case Load::Failed:
            // Writing now would replace content that was never read.
            Fail();
    }
    lines_ = std::move(lines);
    bom_ = std::move(bom);
}

void IniFile::Save(std::vector<std::string> lines) {
    std::string data = bom_;
    // Every line gets CR LF, the last one too, so a file that used bare LF is converted on its
    // first write.
    for (const std::string& line : lines) {
        data += line;
        data += "\r\n";
    }
    pv::WriteFileAtomically(path_, data, newFileMode_);
    // Must follow the write: if that throws, memory does not claim content that never reached the
    // disk.
    lines_ = std::move(lines);
}

void IniFile::Fail() const {
    throw WriteError(path_);
}

}  // namespace ini
