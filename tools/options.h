// options.h - faxconv's command line: the options record, its parser and
// the help text (built from the tables of formats.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/documents.h"
#include "tools/formats.h"

namespace fax::tools {

inline constexpr uint64_t kDefaultMaxPixels = 1ull << 28;
inline constexpr const char* kVersion = "faxconv 1.1.0";

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // an input could not be converted
inline constexpr int kExitUsage = 2;    // bad command line
inline constexpr int kExitPartial = 3;  // written, but something was repaired, cut or skipped

struct Options {
    std::string command;               // decode, encode or info
    std::optional<int32_t> format;     // --coding; unset (or auto): the data says
    std::optional<int32_t> outCoding;  // --out-coding: coding of TIFF output
    std::optional<uint32_t> width;     // unset: the data says (1728 with --height)
    std::optional<uint32_t> height;
    std::optional<uint32_t> offset;
    std::optional<bool> lsbFirst;  // --lsb-first / --msb-first; unset: the data says
    bool blackIsZero = false;
    uint64_t maxPixels = kDefaultMaxPixels;
    std::string type;                      // --type: an output format name; empty: by extension
    std::optional<Resolution> resolution;  // --resolution, for raw and image input
    bool stretch = false;
    uint32_t rowsPerStrip = 0;  // --rows-per-strip for TIFF output; 0: one strip a page
    unsigned jobs = 0;
    std::string out;
    std::string outDir;
    bool quiet = false;
    std::vector<std::string> inputs;

    // What the options above come to, decided by ParseOptions (and checked
    // there, so that the commands take them as they are):
    const OutputFormat* output = nullptr;  // the output type (decode, encode)
    int32_t outputCoding = FAX_FORMAT_T6;  // the coding of TIFF and raw output
    bool outputLsbFirst = false;           // encode: bits of the output LSB first
    bool intoOne = false;                  // every input into the one -o document
    std::vector<std::string> outputs;      // the output of each input (unless intoOne)
};

// Parses the command line and decides what it means: the output type and
// coding, and where each input's output goes. Returns -1 when there is
// work to do; otherwise the exit status (help or version printed, or a
// usage error reported).
int ParseOptions(int argc, char** argv, Options* options);

int Usage(const std::string& message);

}  // namespace fax::tools
