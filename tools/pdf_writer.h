// pdf_writer.h - a PDF of fax pages, written by faxconv itself: each page
// one image whose data is a T.6 stream given here (CCITTFaxDecode, K -1),
// stored as it is, the page as large as the paper. The file is the plain
// form of PDF (objects, a cross-reference table, a trailer): nothing a
// PDF library adds is needed for it, and none is loaded to write it.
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
// with error naming the output (name) and the cause. The /ID is made from
// the content, so the same pages give the same file.
bool WriteFaxPdf(int fd, const std::string& name, const std::vector<PdfPage>& pages,
                 std::string* error);

// A page's side in points, to four places, strictly less than its pixels
// at the page's resolution (see pdf_writer.cpp).
std::string PdfPoints(double points);

}  // namespace fax::tools
