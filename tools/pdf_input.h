// pdf_input.h - a PDF as faxconv's input: the fax images its pages draw
// (pdf_reader.h finds them with qpdf), each decoded by the codec's stream
// reader with the image's DecodeParms and shown as the page shows it, one
// fax page out per image, in the order of the pages; and info's lines
// about it. A page that draws no fax image is named and skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/options.h"
#include "tools/pages.h"

namespace fax::tools {

// False when nothing of the PDF could be written: not a readable PDF, no
// fax image in it, or the page sink failed.
bool DecodePdfInput(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                    const PageFn& onPage, Outcome* outcome);

// info: a line for the file, and one for each page with its fax images
// (size, coding, framing, resolution) or what it draws instead.
void DescribePdfInput(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                      Outcome* outcome);

}  // namespace fax::tools
