// options.h - faxconv's command line: the options record, its parser and
// the help text (built from the tables of formats.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/fax_stream_reader.h"
#include "tools/documents.h"
#include "tools/fit.h"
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
    std::string command;               // decode, encode, info or batch
    std::optional<int32_t> format;     // --coding; unset (or auto): the data says
    std::optional<int32_t> outCoding;  // --out-coding: coding of TIFF output
    std::optional<uint32_t> width;     // unset: the data says (1728 with --height)
    std::optional<uint32_t> height;
    std::optional<uint32_t> offset;
    std::optional<bool> lsbFirst;      // --lsb-first / --msb-first; unset: the data says
    std::optional<RowAlign> rowAlign;  // --row-align; unset: the data says
    bool blackIsZero = false;
    uint64_t maxPixels = kDefaultMaxPixels;
    std::string type;                      // --type: an output format name; empty: by extension
    std::optional<Resolution> resolution;  // --resolution, for raw and image input
    bool stretch = false;
    const PaperSize* paper = nullptr;    // --page: encode fits every page to this paper
    std::optional<Halftone> halftone;    // --halftone; unset: auto (bilevel input kept exact)
    TallPages tall = TallPages::kSplit;  // --tall
    uint32_t rowsPerStrip = 0;           // --rows-per-strip for TIFF output; 0: one strip a page
    unsigned jobs = 0;
    std::string out;
    std::string outDir;
    bool quiet = false;
    // Image pages named by this pattern (%d the page number, %s the
    // output's name without its extension); empty: OUT.png, or OUT.p1.png,
    // OUT.p2.png, ... when there are several. ParseOptions adds the
    // output type's extension when the pattern has none.
    std::string pageNames;
    // batch: inputs from a manifest (or the folders among the inputs), a
    // shard of them, a report to resume from.
    std::string manifest;
    uint32_t shardIndex = 0;  // --shard K/N: K in 0..N-1
    uint32_t shardCount = 0;  // 0: no --shard
    bool force = false;
    std::string reportPath;
    bool hashInput = false;
    // --copy-unchecked: G4 TIFF pages go into PDF or G4 TIFF output as
    // coded, without being decoded first.
    bool copyUnchecked = false;  // the input's size and SHA-256 into the outcome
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

// Whether the decided output stores a page's own T.6 data as it is
// (Page::t6): PDF, or G4 TIFF of a strip a page, MSB first, the pages
// not changed on the way.
bool OutputStoresT6(const Options& o);
// Why --copy-unchecked cannot go with these options and this output;
// empty when it can.
std::string CopyUncheckedProblem(const Options& o, const OutputFormat& format, int32_t coding);

// A --page-names pattern checked: one %d (or %0Nd), at most one %s, %%
// for a percent sign, no '/'. Empty when it is good, else what is wrong.
std::string CheckPageNames(const std::string& pattern);
// A pattern for image pages of the given type, ending with its extension
// (added when the pattern has none); false (with error) when the pattern
// names another type.
bool PageNamesFor(const std::string& pattern, const OutputFormat& format, std::string* full,
                  std::string* error);
// The name of page `number` (from 1) of an output whose name without
// extension is stem.
std::string PageName(const std::string& pattern, const std::string& stem, int number);
// Whether name is PageName(pattern, stem, n) for some n.
bool IsPageName(const std::string& pattern, const std::string& stem, const std::string& name);

// The options given that only raw streams take (--coding, --width,
// --height, --offset, --lsb-first or --msb-first, --resolution), as the
// command line spelled them: "--width 2048, --lsb-first"; "" when none.
std::string RawOptionsGiven(const Options& o);

}  // namespace fax::tools
