// send_input.h - what encode reads through the send side: images that
// leptonica reads (every image row of input_formats.h but JBIG2), PDF
// documents (rendered), and TIFFs that are not fax coded; with --page,
// decoded fax pages are fitted to the paper as well.
#pragma once

#include <string>
#include <vector>

#include "tools/input_formats.h"
#include "tools/options.h"
#include "tools/pages.h"

namespace fax::tools {

// True when encode takes an input of this format and content through
// ReadSendInput (a fax TIFF, and a PDF of fax images, is decoded as decode
// reads it).
bool IsSendInput(const Options& o, const InputFormat& format, const std::vector<uint8_t>& bytes);

bool ReadSendInput(const Options& o, const std::string& path, const InputFormat& format,
                   const std::vector<uint8_t>& bytes, const PageFn& onPage, Outcome* outcome);

// Decoded fax pages on their way to onPage: with --page fitted to the
// paper, else as they are.
PageFn FittedToPaper(const Options& o, const std::string& path, const PageFn& onPage,
                     Outcome* outcome);

}  // namespace fax::tools
