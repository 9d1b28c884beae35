// raw_input.h - a raw fax stream as faxconv's input: the coding given by
// the options, the rest found by the probe (raw_stream.h), every page
// decoded and handed on, and info's lines about it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/options.h"
#include "tools/pages.h"

namespace fax::tools {

// Decodes the stream held in bytes (path names it in messages). False
// when nothing of it could be written.
bool DecodeRawInput(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                    const PageFn& onPage, Outcome* outcome);

// info: the coding found (or given), the pages and how each ends.
void DescribeRawInput(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                      Outcome* outcome);

}  // namespace fax::tools
