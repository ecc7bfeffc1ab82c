#include "batch/BatchRecord.h"

#include <array>
#include <cstdio>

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

}  // namespace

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
