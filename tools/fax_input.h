// fax_input.h - the inputs of faxconv: raw coded streams, fax TIFFs and
// (for encode) images, read once (a pipe works), told apart by their
// content (input_formats.h) and handed to their input unit (raw_input.h,
// tiff_input.h), which decodes them page by page and hands on each page as
// it is complete. Inputs of any other kind are refused by name.
#pragma once

#include <cstdint>
#include <string>

#include "tools/options.h"
#include "tools/pages.h"

namespace fax::tools {

// Bytes of input read at most: more than any coding needs for a page of
// --max-pixels pixels, and below 2 GiB.
uint64_t MaxInputBytes(const Options& o);

// Bytes of an image read at most (encode): a plain PBM of --max-pixels
// pixels fits.
uint64_t MaxImageBytes(const Options& o);

// An input read once from path ("-" is standard input) and decoded (or,
// an image given to encode, read) into pages. False when nothing usable
// came out of it.
bool ReadInput(const Options& o, const std::string& path, const PageFn& onPage, Outcome* outcome);

// info: the lines that describe the input, in outcome.report.
Outcome DescribeInput(const Options& o, const std::string& path);

}  // namespace fax::tools
