#pragma once
// The command line of pellavine-cli, read into options or a usage error.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/BatchRun.h"

namespace pv::cli {

// The text of --help: the options, the exit status and, with kinds, every kind by its
// display name and endpoint (left out after a usage error, where it would bury the error).
std::string Usage(bool withKinds = true);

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
    TableFile tables = TableFile::None;  // --table
    bool pdf = false;                    // --pdf: each input file's searchable PDF in outDir
    std::string pdfJoin;                 // --pdf-join: every page in one PDF; empty: none
    // The kind asked for, when --pdf or --pdf-join asks its located kind instead; null else.
    const RequestKind* unlocatedKind = nullptr;
    bool paragraphs = false;   // --text paragraphs
    bool followLinks = false;  // links in a folder to files outside it are items too
    bool noKeyring = false;    // keys from the environment only, never the keyring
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
