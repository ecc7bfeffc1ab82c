#include "cli/CliArgs.h"

#include <charconv>
#include <cmath>

#include "batch/BatchOptionCheck.h"
#include "platform/Text.h"
#include "recognition/RequestVocabulary.h"

namespace pv::cli {

namespace {

std::optional<int> Integer(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> Number(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

Parsed ParseArgs(const std::vector<std::string>& argv) {
    Parsed parsed;
    CliArgs& a = parsed.args;
    std::vector<std::pair<std::string, std::string>> options;  // -o, applied once the kind is known
    std::string kindName = "general_basic";
    bool onlyInputs = false;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (onlyInputs || arg == "-" || !arg.starts_with("-")) {
            a.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            a.help = true;
            return parsed;
        }
        if (arg == "--json") {
            a.json = true;
            continue;
        }
        if (arg == "--force") {
            a.force = true;
            continue;
        }
        const bool takesValue = arg == "-k" || arg == "-o" || arg == "-O" || arg == "--jsonl" ||
                                arg == "-j" || arg == "--qps" || arg == "--shard";
        if (!takesValue) {
            parsed.error = "unknown option " + arg;
            return parsed;
        }
        if (i + 1 >= argv.size()) {
            parsed.error = arg + " needs a value";
            return parsed;
        }
        const std::string& value = argv[++i];
        if (arg == "-k") {
            kindName = value;
        } else if (arg == "-o") {
            const std::size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0) {
                parsed.error = "-o takes KEY=VALUE, not " + value;
                return parsed;
            }
            options.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (arg == "-O") {
            a.outDir = value;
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
            if (!qps || *qps < 0) {
                parsed.error = "--qps takes a number of requests a second, not " + value;
                return parsed;
            }
            a.qps = *qps;
        } else {  // --shard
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
    a.kind = FindKindByNameOrEndpoint(kindName);
    if (a.kind == nullptr) {
        parsed.error = "unknown kind " + kindName;
        return parsed;
    }
    for (const auto& [name, value] : options) {
        if (std::string why = SetOption(*a.kind, a.values, name, value); !why.empty()) {
            parsed.error = std::move(why);
            return parsed;
        }
    }
    if (std::string why = CheckBatchOptions(*a.kind, a.values); !why.empty()) {
        parsed.error = Trim(why);
        return parsed;
    }
    if (a.inputs.empty()) {
        parsed.error = "no input";
    } else if (a.inputs.size() > 1 && a.outDir.empty() && !a.jsonl) {
        parsed.error = "several inputs need -O DIR or --jsonl";
    }
    return parsed;
}

}  // namespace pv::cli
