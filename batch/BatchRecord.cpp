#include "batch/BatchRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>

#include "platform/Descriptor.h"

namespace pv {

namespace {

void AppendString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    std::array<char, 7> escaped{};
                    std::snprintf(escaped.data(), escaped.size(), "\\u%04x",
                                  static_cast<unsigned>(c));
                    out += escaped.data();
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void Append(std::string& out, const json::Value& value) {
    switch (value.kind) {
        case json::Value::Kind::Null:
            out += "null";
            break;
        case json::Value::Kind::Bool:
        case json::Value::Kind::Number:
            out += value.text;
            break;
        case json::Value::Kind::String:
            AppendString(out, value.text);
            break;
        case json::Value::Kind::Object: {
            out += '{';
            bool first = true;
            for (const json::Member& member : value.members) {
                if (!first) {
                    out += ',';
                }
                first = false;
                AppendString(out, member.name);
                out += ':';
                Append(out, member.value);
            }
            out += '}';
            break;
        }
        case json::Value::Kind::Array: {
            out += '[';
            bool first = true;
            for (const json::Value& element : value.elements) {
                if (!first) {
                    out += ',';
                }
                first = false;
                Append(out, element);
            }
            out += ']';
            break;
        }
    }
}

std::string Head(const BatchItem& item) {
    std::string out = "{\"input\":";
    AppendString(out, item.input);
    if (item.source == BatchItem::Source::PdfPage) {
        out += ",\"page\":" + std::to_string(item.page);
    }
    return out;
}

// The whole file when it is a regular file of at most limit bytes; false for anything else.
bool ReadRegularFile(const std::filesystem::path& file, std::string& data, std::size_t limit) {
    // lstat first: a pipe or a device is not even opened.
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // The entry may have been swapped since: no link followed, no open that waits, and the
    // file opened checked again.
    const Descriptor fd(
        open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) > limit) {
        return false;
    }
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // One byte more than it said: a file that grew meanwhile is read only up to the limit.
    while (got <= limit) {
        if (got == data.size()) {
            data.resize(std::min(limit + 1, got + 64 * 1024));
        }
        const ssize_t n = read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) {
        return false;
    }
    data.resize(got);
    return true;
}

}  // namespace

bool IsRecognition(const json::Value& answer) {
    return answer.kind == json::Value::Kind::Object && answer.Find("error_code") == nullptr;
}

std::optional<json::Value> StoredRecognition(const std::filesystem::path& root,
                                             const std::filesystem::path& relative) {
    try {
        // A folder on the way that is a link: not the run's answer (and not worth a race:
        // at worst an item is skipped, and nothing is written through it).
        std::filesystem::path folder = root;
        for (const std::filesystem::path& part : relative.parent_path()) {
            folder /= part;
            if (part == ".." || std::filesystem::is_symlink(folder)) {
                return std::nullopt;
            }
        }
        std::string text;
        if (!ReadRegularFile(root / relative, text, kAnswerFileLimit)) {
            return std::nullopt;
        }
        json::Value answer = json::ParseTree(text);
        if (!IsRecognition(answer)) {
            return std::nullopt;
        }
        return answer;
    } catch (const std::exception&) {
        return std::nullopt;  // not JSON, or no memory for it: not an answer we may rely on
    }
}

bool HoldsRecognition(const std::filesystem::path& root, const std::filesystem::path& relative) {
    return StoredRecognition(root, relative).has_value();
}

std::string SourceRecord(const BatchItem& item) {
    std::string out = Head(item);
    if (item.source != BatchItem::Source::Url) {
        struct stat st {};
        if (stat(item.file.c_str(), &st) != 0) {
            return {};
        }
        const long long modified =
            static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        out += ",\"size\":" + std::to_string(st.st_size) +
               ",\"modified_ns\":" + std::to_string(modified);
    }
    out += "}\n";
    return out;
}

std::filesystem::path SourceRecordPath(const std::filesystem::path& relative) {
    return relative.parent_path() / ("." + relative.filename().string() + ".source");
}

bool HoldsAnswerTo(const std::filesystem::path& root, const std::filesystem::path& relative,
                   std::string_view source) {
    std::filesystem::path answer = relative;
    answer += ".json";
    // A record is one line: a path of the system's longest, escaped, fits many times.
    constexpr std::size_t kRecordLimit = 64 * 1024;
    std::string record;
    try {
        return !source.empty() && HoldsRecognition(root, answer) &&
               ReadRegularFile(root / SourceRecordPath(relative), record, kRecordLimit) &&
               record == source;
    } catch (const std::exception&) {
        return false;  // no memory for the path: not known to be answered
    }
}

std::string CompactJson(const json::Value& value) {
    std::string out;
    Append(out, value);
    return out;
}

std::string AnswerRecord(const BatchItem& item, const json::Value& answer) {
    std::string out = Head(item);
    out += ",\"answer\":";
    Append(out, answer);
    out += '}';
    return out;
}

std::string ErrorRecord(const BatchItem& item, std::string_view error) {
    std::string out = Head(item);
    out += ",\"error\":";
    AppendString(out, error);
    out += '}';
    return out;
}

}  // namespace pv
