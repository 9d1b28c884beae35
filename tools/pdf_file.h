// pdf_file.h - a PDF of fax pages, written with qpdf. Each page is one
// image whose data is a T.6 stream given here (CCITTFaxDecode, K -1),
// stored as it is.
//
// Kept apart from the rest of faxconv so that qpdf's headers are compiled
// on their own terms (C++17).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fax::tools {

struct PdfPage {
    std::vector<uint8_t> t6;  // MSB first, ending with EOFB
    uint32_t width = 0;       // pixels
    uint32_t height = 0;
    double widthPoints = 0;  // the page, 72 points to the inch
    double heightPoints = 0;
};

// Writes the PDF to fd; every write is checked, and a failure gives false
// with error naming the output (name) and the cause.
bool WritePdfFile(int fd, const std::string& name, const std::vector<PdfPage>& pages,
                  std::string* error);

}  // namespace fax::tools
