// batch.h - faxconv batch: an archive decoded into an output folder that
// mirrors its tree, one JSON Lines report line per input as it finishes.
//
// A run takes its inputs from a manifest or from folders walked in name
// order, keeps those of its shard (--shard K/N: the inputs at positions p
// with p mod N = K), and skips the inputs its report already holds as done
// whose outputs still have the recorded sizes and SHA-256s. Every output
// is written under a temporary name beside it and renamed when whole, and
// its report line is appended only after that, so a run killed at any
// point and run again ends as one run that was never stopped. Shards
// write disjoint outputs and their own reports, so any number of them run
// at once with no coordinator; one report is held by one run at a time
// (a lock file beside it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/formats.h"
#include "tools/options.h"

namespace fax::tools {

inline constexpr int kReportVersion = 1;

struct BatchItem {
    size_t position = 0;  // among the manifest's inputs (or the walk's), from 0
    size_t line = 0;      // the manifest line, from 1; 0 for a folder walk
    std::string input;    // as the manifest or the walk names it: the report's key
    std::string path;     // where it is read from
    std::string mirror;   // the input's path under its tree, for the mirrored output
    std::string output;   // the manifest's output, relative to --out-dir; empty: mirrored
    std::vector<std::string> options;  // the line's own options
};

// Reads a manifest: one input a line, as TSV (input, then optionally an
// output and the options, separated by spaces) or as a JSON object
// ({"input": ..., "output": ..., "options": [...] or "..."}); blank lines
// and lines starting with '#' are skipped. Relative inputs are found from
// the manifest's folder.
bool ReadManifest(const std::string& manifest, std::vector<BatchItem>* items, std::string* error);

// The regular files under each folder (a file given is taken as it is),
// each folder's entries in byte order of their names; skipFolder (the
// output folder) is left out, symbolic links to folders are not followed.
bool WalkInputs(const std::vector<std::string>& roots, const std::string& skipFolder,
                std::vector<BatchItem>* items, std::string* error);

// A relative path that stays inside its folder: not empty, not absolute,
// no "." or ".." components, no empty components.
bool IsInsidePath(const std::string& path);

// One report line parsed back: what a resume and the summary need, and
// the line itself.
struct ReportEntry {
    std::string text;
    std::string input;
    std::string status;  // ok, damaged, failed
    std::string message;
    uint64_t size = 0;   // of the input
    bool sized = false;
    uint64_t pages = 0;
    uint64_t damagedRows = 0;
    uint64_t cuts = 0;  // pages cut short
    struct Output {
        std::string path;  // relative to the output folder
        uint64_t size = 0;
        std::string sha256;
    };
    std::vector<Output> outputs;
};

bool ParseReportEntry(const std::string& text, ReportEntry* entry);

int RunBatch(const Options& o);

}  // namespace fax::tools
