// fax_input.h - fax inputs for faxconv: raw coded streams and fax TIFFs,
// read once (a pipe works), told apart by their content and handed to
// their input unit (raw_input.h, tiff_input.h), which decodes them page by
// page and hands on each page as it is complete.
#pragma once

#include <cstdint>
#include <string>

#include "tools/options.h"
#include "tools/pages.h"

namespace fax::tools {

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
