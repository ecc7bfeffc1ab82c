/*
 * Reads a workbook by running unzip on one XML part at a time and searching the text for tags,
 * without an XML parser. Text cells hold only an index into the shared string table, so that table
 * is loaded before the sheet's cells are walked. A part that cannot be extracted comes back as an
 * empty string, which leads to empty results instead of an error.
 */
#include "support/XlsxReader.h"

#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace pvtest {

namespace {

// One pass from left to right that does not rescan its output: "&amp;lt;" becomes "&lt;" and stays
// so. Numeric references such as "&#10;" are copied unchanged.
std::string Unescaped(const std::string& xml) {
    static const std::pair<std::string_view, std::string_view> kEscapes[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    std::string out;
    for (std::size_t i = 0; i < xml.size();) {
        bool replaced = false;
        for (const auto& [escape, text] : kEscapes) {
            if (std::string_view(xml).substr(i).starts_with(escape)) {
                out += text;
                i += escape.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += xml[i++];
        }
    }
    return out;
}

// Each stretch of text between `open` and the next `close`, in order. No std::regex: its
// recursion overflows the stack on a long string.
std::vector<std::string> Between(const std::string& text, std::string_view open,
                                 std::string_view close) {
    std::vector<std::string> found;
    // The search resumes after each closing text, so matches do not overlap. "<v></v>" gives an
    // empty string; an opening without a closing ends the list.
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const std::size_t end = text.find(close, at);
        if (end == std::string::npos) {
            break;
        }
        found.push_back(text.substr(at, end - at));
        at = end + close.size();
    }
    return found;
}

// The value of an attribute in a tag's text.
std::string Attribute(const std::string& tag, std::string_view name) {
    // The blank in front keeps "r" from matching the end of a longer attribute name. The tag text
    // must therefore have a blank before its first attribute too. A missing attribute and an empty
    // one both give "".
    const std::vector<std::string> value = Between(tag, " " + std::string(name) + "=\"", "\"");
    return value.empty() ? std::string() : value.front();
}

}  // namespace

std::string ZipPart(const std::filesystem::path& zip, std::string_view part) {
    const TempDir out;
    ChildOptions options;
    options.argv = {"/usr/bin/unzip", "-p", zip.string(), std::string(part)};
    options.stdoutFile = out / "part";
    options.stderrFile = out / "errors";
    ChildProcess unzip(options);
    // unzip exits with a non-zero status when the part is not in the archive.
    if (!unzip.Started() || unzip.Wait() != 0) {
        return {};
    }
    return ReadFile(options.stdoutFile);
}

std::vector<std::string> XlsxSheetNames(const std::filesystem::path& xlsx) {
    std::vector<std::string> names;
    // The blank in "<sheet " keeps "<sheets>" out, but Between cuts it off, so it is put back for
    // Attribute.
    for (const std::string& tag : Between(ZipPart(xlsx, "xl/workbook.xml"), "<sheet ", "/>")) {
        names.push_back(Unescaped(Attribute(" " + tag, "name")));
    }
    return names;
}

XlsxSheet ReadXlsxSheet(const std::filesystem::path& xlsx, int number) {
    std::vector<std::string> strings;
    for (const std::string& item :
         Between(ZipPart(xlsx, "xl/sharedStrings.xml"), "<si>", "</si>")) {
        // <t>text</t> or <t xml:space="preserve">text</t>
        const std::size_t text = item.find('>') + 1;
        // From after the first '>' to the last "</t>", which suits an item with a single text
        // element.
        strings.push_back(Unescaped(item.substr(text, item.rfind("</t>") - text)));
    }
    const std::string xml = ZipPart(xlsx, "xl/worksheets/sheet" + std::to_string(number) + ".xml");
    XlsxSheet sheet;
    for (std::size_t at = xml.find("<c "); at != std::string::npos; at = xml.find("<c ", at)) {
        const std::size_t tagEnd = xml.find('>', at);
        if (tagEnd == std::string::npos) {
            break;
        }
        // Starting at + 2 drops "<c" but keeps the blank: <c r="A1" t="s"> gives ' r="A1" t="s"',
        // the form Attribute needs.
        const std::string tag = xml.substr(at + 2, tagEnd - at - 2);
        at = tagEnd;
        if (tag.ends_with("/") || Attribute(tag, "t") != "s") {
            continue;  // a blank, or not text
        }
        const std::size_t close = xml.find("</c>", tagEnd);
        const std::vector<std::string> value =
            Between(xml.substr(tagEnd, close - tagEnd), "<v>", "</v>");
        // No value gives an index one past the table, so the cell reads "?", as it does for an
        // index out of range.
        const std::size_t index = value.empty() ? strings.size() : std::stoul(value.front());
        sheet.cells[Attribute(tag, "r")] = index < strings.size() ? strings[index] : "?";
    }
    for (const std::string& tag : Between(xml, "<mergeCell ", "/>")) {
        sheet.merged.push_back(Attribute(" " + tag, "ref"));
    }
    return sheet;
}

}  // namespace pvtest
