/*
 * Turns the command line into a checked CliArgs, or into one sentence saying what is wrong with
 * it, and builds the usage text. ParseArgs works in two passes: a loop over the arguments that
 * checks each value's form, then checks that need the whole line, such as the kind, its options
 * and how the flags go together. The order of the second pass matters, since the kind must be
 * settled before options are set on it and before it is asked whether it takes URLs. The first
 * problem found ends the parse, leaving the arguments only partly filled.
 */
#include "cli/CliArgs.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "batch/BatchItems.h"
#include "batch/BatchOptionCheck.h"
#include "batch/BatchPace.h"
#include "cli/Reasons.h"
#include "platform/Text.h"
#include "recognition/RequestVocabulary.h"

namespace pv::cli {

namespace {

// Reads the whole text as a decimal int, or gives nullopt. from_chars skips no blanks and takes no
// leading plus, so " 4" and "+4" fail, while "-4" parses and is left to the callers' range checks.
std::optional<int> Integer(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and still reports success, so "4x" is
    // caught only by the end pointer. An empty text or a number too large for int is caught by ec.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The same whole-text rule as Integer, for a double; from_chars ignores the locale, so the decimal
// sign is always a point.
std::optional<double> Number(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan". A NaN must not get out of here: it compares false
    // with everything, so it would pass the range test of --qps.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Kept by hand beside the parser: the options, the default kind and the bounds given here have to
// be changed together with ParseArgs.
constexpr const char* kOptions =
    "usage: pellavine-cli [-k KIND] [-o KEY=VALUE]... [-O DIR] [--table xlsx|csv] [--pdf]\n"
    "                     [--pdf-join FILE] [--text lines|paragraphs] [--jsonl FILE|-]\n"
    "                     [--json] [-j N] [--qps N] [--shard K/N] [--force]\n"
    "                     [--follow-links] [--no-keyring] INPUT...\n"
    "\n"
    "Recognises pictures (.jpg .jpeg .png .bmp), folders of pictures (read recursively),\n"
    "PDFs (one item per page) and picture URLs (http:// or https://). Standard input is not\n"
    "read: \"-\" is no input. One input without -O prints the texts, each after a line\n"
    "\"==> NAME <==\" when there are several.\n"
    "\n"
    "  -k KIND          a display name (\"通用文字识别\") or an endpoint (general_basic, the\n"
    "                   default); the kinds are listed below\n"
    "  -o KEY=VALUE     an option of the kind, as the option panel names it:\n"
    "                   language_type=ENG, detect_direction=true, id_card_side=front ...\n"
    "  -O DIR           write <DIR>/<path>.json (the answer) and .txt (the text) per item;\n"
    "                   items already answered there are skipped\n"
    "  --table xlsx|csv with -O: also <DIR>/<path>.xlsx (a sheet per table) or .csv\n"
    "                   (UTF-8) per answer that holds tables (表格文字识别, -k form); an\n"
    "                   answer without one is named on stderr; items skipped as answered\n"
    "                   get theirs from the answer kept\n"
    "  --pdf            with -O: also <DIR>/<path>.pdf per input file, searchable: a PDF\n"
    "                   keeps its pages (<DIR>/<path> then), a picture becomes a page, with\n"
    "                   the recognised words laid invisibly over them; general_basic and\n"
    "                   accurate_basic are asked as general and accurate, which locate them\n"
    "  --pdf-join FILE  every page of the run in one searchable PDF, in input order\n"
    "  --text lines|paragraphs\n"
    "                   the texts printed and written to .txt: the lines as read (default),\n"
    "                   or joined into paragraphs by their positions\n"
    "  --jsonl FILE|-   one JSON line per item, to FILE or to standard output; a name that\n"
    "                   is not UTF-8 shows U+FFFD, its bytes percent-encoded in input_bytes\n"
    "  --json           with one input and no -O: print the answers (error answers too),\n"
    "                   not the texts\n"
    "  -j N             calls at once (default 2)\n"
    "  --qps N          the account's requests a second at most, 0 for no pace, at least\n"
    "                   1/86400 (one a day) otherwise (default: [service] qps in config.cfg)\n"
    "  --shard K/N      only the items whose path hashes to K modulo N (0 <= K < N); the N\n"
    "                   shards share the account's pace: each keeps to qps/N\n"
    "  --force          send items whose answer is already in DIR too\n"
    "  --follow-links   send the files that links in a folder point to outside it too\n"
    "                   (without it such a link is a failed item)\n"
    "  --no-keyring     never read the keys kept in the system keyring\n"
    "\n"
    "The access token is the one cached in Token.ini, or a new one requested with the keys in\n"
    "PELLAVINE_API_KEY and PELLAVINE_SECRET_KEY, else with those that the window keeps in\n"
    "the system keyring (\"记住密钥\"). Keys are never taken from arguments.\n"
    "\n"
    "Exit status: 0 all done, 1 some items failed or were not done (the output folder cannot\n"
    "be written, the service cannot be reached, nothing to recognise), 2 usage error,\n"
    "3 no access token, 130 interrupted.\n";

}  // namespace

// Gives the options alone with a pointer to --help, or the options followed by one line per kind
// taken from RequestKinds().
std::string Usage(bool withKinds) {
    std::string text = kOptions;
    if (!withKinds) {
        return text + "\nThe kinds: pellavine-cli --help\n";
    }
    text += "\nKinds (display name, endpoint):\n";
    // Members already printed. A kind that comes up again is skipped, so the display name shown is
    // the first one in the order of RequestKinds().
    std::vector<TRequestType> listed;
    for (const RequestKind& kind : RequestKinds()) {
        // The window's list holds one kind twice; a command line needs it once.
        if (std::ranges::find(listed, kind.member) != listed.end()) {
            continue;
        }
        listed.push_back(kind.member);
        text += "  ";
        text += kind.displayName;
        text += "  ";
        text += RequestTypeToString(kind.member);
        text += '\n';
    }
    return text;
}

// Expects the arguments without the program name, as element 0 is parsed like the others. A
// failure is reported in parsed.error; a request for help returns with help set and no error.
Parsed ParseArgs(const std::vector<std::string>& argv) {
    Parsed parsed;
    CliArgs& a = parsed.args;
    std::vector<std::pair<std::string, std::string>> options;  // -o, applied once the kind is known
    // A name only, looked up after the loop, so a repeated -k simply replaces the earlier one and
    // an unknown name is reported after any malformed argument.
    std::string kindName = "general_basic";
    bool onlyInputs = false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // Tested before onlyInputs, so "-" is refused even after "--". It is still a valid value
        // for --jsonl, because an option's value is consumed further down and never comes through
        // this test.
        if (arg == "-") {
            parsed.error =
                "\"-\" is no input: standard input is not read; give files, folders "
                "or URLs";
            return parsed;
        }
        // After "--" everything else is an input, even a file named "--pdf" or a second "--".
        if (onlyInputs || !arg.starts_with("-")) {
            a.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
            continue;
        }
        // Returns before the kind is looked up and the inputs are checked, so a.kind is not set
        // here and help works without any input. A mistake earlier on the line is still reported
        // first.
        if (arg == "-h" || arg == "--help") {
            a.help = true;
            return parsed;
        }
        if (arg == "--json") {
            a.json = true;
            continue;
        }
        if (arg == "--pdf") {
            a.pdf = true;
            continue;
        }
        if (arg == "--force") {
            a.force = true;
            continue;
        }
        if (arg == "--follow-links") {
            a.followLinks = true;
            continue;
        }
        if (arg == "--no-keyring") {
            a.noKeyring = true;
            continue;
        }
        // Every option that takes a value must be named here as well as in the chain below: one
        // missing here is called unknown, and one missing from the chain falls into the last
        // branch and is read as --shard.
        const bool takesValue = arg == "-k" || arg == "-o" || arg == "-O" || arg == "--jsonl" ||
                                arg == "-j" || arg == "--qps" || arg == "--shard" ||
                                arg == "--table" || arg == "--pdf-join" || arg == "--text";
        if (!takesValue) {
            parsed.error = "unknown option " + arg;
            return parsed;
        }
        if (i + 1 >= argv.size()) {
            parsed.error = arg + " needs a value";
            return parsed;
        }
        // The next argument is taken whatever it looks like: "-O --pdf" names a folder "--pdf" and
        // does not turn on PDFs.
        const std::string& value = argv[++i];
        if (arg == "-k") {
            kindName = value;
        } else if (arg == "-o") {
            // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c". "a=" passes on
            // an empty value, while "=b" has no key and is refused.
            const std::size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0) {
                parsed.error = "-o takes KEY=VALUE, not " + value;
                return parsed;
            }
            options.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (arg == "-O") {
            a.outDir = value;
        } else if (arg == "--table") {
            if (value == "xlsx") {
                a.tables = TableFile::Xlsx;
            } else if (value == "csv") {
                a.tables = TableFile::Csv;
            } else {
                parsed.error = "--table takes xlsx or csv, not " + value;
                return parsed;
            }
        } else if (arg == "--pdf-join") {
            a.pdfJoin = value;
        } else if (arg == "--text") {
            if (value != "lines" && value != "paragraphs") {
                parsed.error = "--text takes lines or paragraphs, not " + value;
                return parsed;
            }
            a.paragraphs = value == "paragraphs";
        } else if (arg == "--jsonl") {
            a.jsonl = value;
        } else if (arg == "-j") {
            const std::optional<int> n = Integer(value);
            if (!n || *n < 1 || *n > 64) {
                parsed.error = "-j takes a number of calls from 1 to 64, not " + value;
                return parsed;
            }
            a.parallel = *n;
        } else if (arg == "--qps") {
            const std::optional<double> qps = Number(value);
            // A pace slower than one request a day is a slip (1e-10 for 1e10).
            if (!qps || *qps < 0 || (*qps > 0 && *qps < kSlowestQps)) {
                parsed.error =
                    "--qps takes 0 (no pace) or a number of requests a second of at least one "
                    "a day (1/86400), not " +
                    value;
                return parsed;
            }
            a.qps = *qps;
        } else {  // --shard
            // "1/4" gives K 1 and N 4. "4/4" fails as K must stay below N, "/4" as K is empty, and
            // "1/2/3" as "2/3" is not an integer.
            const std::size_t slash = value.find('/');
            const std::optional<int> k =
                slash == std::string::npos ? std::nullopt : Integer(value.substr(0, slash));
            const std::optional<int> n =
                slash == std::string::npos ? std::nullopt : Integer(value.substr(slash + 1));
            if (!k || !n || *n < 1 || *k < 0 || *k >= *n) {
                parsed.error = "--shard takes K/N with 0 <= K < N, not " + value;
                return parsed;
            }
            a.shard = std::pair(*k, *n);
        }
    }
    // From here on a.kind is known to be non-null, which the dereferences below rely on.
    a.kind = FindKindByNameOrEndpoint(kindName);
    if (a.kind == nullptr) {
        parsed.error = "unknown kind " + kindName;
        return parsed;
    }
    // A searchable PDF needs each line's place.
    if ((a.pdf || !a.pdfJoin.empty()) && &LocatedKind(*a.kind) != a.kind) {
        // LocatedKind returns the same object for a kind that needs no change, hence the
        // comparison of addresses. The kind asked for is kept here before a.kind is replaced.
        a.unlocatedKind = a.kind;
        a.kind = &LocatedKind(*a.kind);
    }
    // Applied in command-line order to the final kind, so -o may stand before -k, and an option is
    // judged by the kind that will really be sent. SetOption answers with an empty string when it
    // accepts.
    for (const auto& [name, value] : options) {
        if (std::string why = SetOption(*a.kind, a.values, name, value); !why.empty()) {
            parsed.error = std::move(why);
            return parsed;
        }
    }
    // Runs once all values are in, and also when no -o was given.
    if (const BatchReason why = CheckBatchOptions(*a.kind, a.values); why != BatchReason::None) {
        parsed.error = Words({why});
        return parsed;
    }
    // Known before anything is sent: not one failure per URL.
    if (!Offers(*a.kind, Piece::Url)) {
        for (const std::string& input : a.inputs) {
            if (IsPictureUrl(input)) {
                parsed.error = std::string(a.kind->displayName) + " (" +
                               std::string(RequestTypeToString(a.kind->member)) +
                               ") takes no picture URL: " + input;
                return parsed;
            }
        }
    }
    // At most one of these is reported, the first that applies. What counts is the inputs as
    // typed, so a single folder passes without -O however many pictures it holds. An empty value
    // for -O or --pdf-join counts as not given.
    if (a.inputs.empty()) {
        parsed.error = "no input";
    } else if (a.inputs.size() > 1 && a.outDir.empty() && !a.jsonl && a.pdfJoin.empty()) {
        parsed.error = "several inputs need -O DIR, --jsonl or --pdf-join";
    } else if (a.pdf && a.outDir.empty()) {
        parsed.error = "--pdf needs -O DIR: the PDFs go beside the answers";
    } else if ((a.pdf || !a.pdfJoin.empty()) && a.shard) {
        parsed.error = "--pdf and --pdf-join take a whole run, not a --shard of it";
    } else if (a.tables != TableFile::None && a.outDir.empty()) {
        parsed.error = "--table needs -O DIR: the table files go beside the answers";
    }
    return parsed;
}

}  // namespace pv::cli
