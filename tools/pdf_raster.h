// pdf_raster.h - PDF documents rendered (poppler) at the fax resolution,
// one fax page per document page, each page made black and white and
// placed as pictures.h does. Pages are rendered one at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/pictures.h"

namespace fax::tools {

// progress(done, total) after each page.
using ProgressFn = std::function<void(int, int)>;

bool SendPdf(const std::vector<uint8_t>& data, const SendOptions& options, const PageFn& onPage,
             std::string* error, const ProgressFn& progress = {});

}  // namespace fax::tools
