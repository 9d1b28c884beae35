// fax_input.h - fax inputs for faxconv: raw coded streams and fax TIFFs,
// read once (a pipe works), decoded page by page and handed on as each
// page is complete, with what happened on the way as messages.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/documents.h"
#include "tools/options.h"

namespace fax::tools {

struct Page {
    host::Image image;  // 1 = black
    Resolution resolution;
    PageQuality quality;
};

// What converting one input came to.
struct Outcome {
    bool failed = false;                // nothing of the input was written
    bool partial = false;               // written, but something was repaired, cut or skipped
    std::vector<std::string> messages;  // one line each, without the program name
    std::vector<std::string> notes;     // said, but not a fault: the status stays
    std::vector<std::string> report;    // info's lines, for standard output
    int pages = 0;
};

// Takes each page; false stops the input (the page sink failed and said
// why in the outcome).
using PageFn = std::function<bool(Page&&)>;

// Bytes of input read at most: more than any coding needs for a page of
// --max-pixels pixels, and below 2 GiB.
uint64_t MaxInputBytes(const Options& o);

// A raw stream or a TIFF (told apart by the content), read once from path
// ("-" is standard input). False when nothing usable came out of it.
bool ReadFaxInput(const Options& o, const std::string& path, const PageFn& onPage,
                  Outcome* outcome);

// info: the lines that describe the input, in outcome.report.
Outcome DescribeInput(const Options& o, const std::string& path);

}  // namespace fax::tools
