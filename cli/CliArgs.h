#pragma once
// The command line of pellavine-cli, read into options or a usage error.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/BatchRun.h"

namespace pv::cli {

inline constexpr const char* kUsage =
    "usage: pellavine-cli [-k KIND] [-o KEY=VALUE]... [-O DIR] [--jsonl FILE|-] [--json]\n"
    "                     [-j N] [--qps N] [--shard K/N] [--force] INPUT...\n"
    "\n"
    "Recognises pictures, folders of pictures, PDFs (one item per page) and picture URLs.\n"
    "\n"
    "  -k KIND          a display name (\"通用文字识别\") or an endpoint (general_basic, the\n"
    "                   default)\n"
    "  -o KEY=VALUE     an option of the kind, as the option panel names it:\n"
    "                   language_type=ENG, detect_direction=true, id_card_side=front ...\n"
    "  -O DIR           write <DIR>/<path>.json (the answer) and .txt (the text) per item;\n"
    "                   items already answered there are skipped\n"
    "  --jsonl FILE|-   one JSON line per item, to FILE or to standard output\n"
    "  --json           with one input and no -O: print the answer, not the text\n"
    "  -j N             calls at once (default 2)\n"
    "  --qps N          requests a second at most (default: [service] qps in config.cfg)\n"
    "  --shard K/N      only the items whose path hashes to K modulo N (0 <= K < N)\n"
    "  --force          send items whose answer is already in DIR too\n"
    "\n"
    "The access token is the one cached in Token.ini, or a new one requested with the keys in\n"
    "PELLAVINE_API_KEY and PELLAVINE_SECRET_KEY.\n"
    "\n"
    "Exit status: 0 all done, 1 some items failed or were not done, 2 usage error,\n"
    "3 no access token, 130 interrupted.\n";

struct CliArgs {
    const RequestKind* kind = nullptr;
    RunInputs values;
    std::string outDir;                // empty: no files
    std::optional<std::string> jsonl;  // "-": standard output
    bool json = false;
    int parallel = 2;
    std::optional<double> qps;                 // absent: config.cfg's
    std::optional<std::pair<int, int>> shard;  // K, N
    bool force = false;
    bool help = false;
    std::vector<std::string> inputs;
};

// The arguments after the program's name. A usage error is the text to show with the usage.
struct Parsed {
    CliArgs args;
    std::string error;  // empty: args hold
};
Parsed ParseArgs(const std::vector<std::string>& argv);

}  // namespace pv::cli
