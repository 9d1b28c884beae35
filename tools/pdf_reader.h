// pdf_reader.h - the fax images inside a PDF, found with qpdf: every
// image that a page draws (from its content, from Form XObjects it draws,
// and inline images) whose last filter is CCITTFaxDecode, with the data
// that filter would read (the filters before it undone by qpdf), its
// DecodeParms, how its samples show (BlackIs1, /Decode, ImageMask, the
// colour space) and its size on the page. The decoding itself is the
// codec's (pdf_input.cpp).
//
// Kept apart from the rest of faxconv so that qpdf's headers are compiled
// on their own terms (C++17).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fax::tools {

struct PdfFaxImage {
    std::string name;           // as the page's resources name it: "/Im0"
    std::vector<uint8_t> data;  // what CCITTFaxDecode reads
    uint32_t width = 0;         // /Width, /Height
    uint32_t height = 0;
    // CCITTFaxDecode's DecodeParms, their defaults where absent.
    int32_t k = 0;  // < 0 T.6, 0 T.4 one-dimensional, > 0 T.4 two-dimensional
    uint32_t columns = 1728;
    uint32_t rows = 0;
    bool encodedByteAlign = false;
    bool endOfLine = false;
    bool endOfBlock = true;
    bool blackIs1 = false;
    uint32_t damagedRowsBeforeError = 0;
    bool imageMask = false;
    bool decodeInverted = false;  // /Decode [1 0]
    // The page shows coded black as white: BlackIs1, /Decode and the
    // colour space (or the stencil of ImageMask) taken together.
    bool shownInverted = false;
    // The image's size on the page, in points (72 to the inch), from the
    // transformation it is drawn with.
    double widthPoints = 0;
    double heightPoints = 0;
    // Where the image's columns and rows run on the page as it is shown
    // (the transformation and the page's /Rotate): each is one of right,
    // down, left and up, as (x, y) with y downwards. An image drawn as
    // coded has columns (1, 0) and rows (0, 1).
    int columnX = 1, columnY = 0;
    int rowX = 0, rowY = 1;
    // Why it cannot be read (a second filter after CCITTFaxDecode, data
    // too large, ...); empty when it can.
    std::string skip;
};

struct PdfPageImages {
    uint32_t number = 0;             // 1-based
    std::vector<PdfFaxImage> fax;    // in the order the page draws them
    std::vector<std::string> other;  // what else it draws: "an image (DCTDecode, 640x480)"
    bool text = false;               // it shows text
};

// Reads the PDF held in bytes and calls onPage for each page in order
// (false from onPage stops). The data of one image is bounded by
// maxImageBytes, and so is the data of all the fax images of one page
// together (a filter that expands past it makes the image skipped).
// False, with error, when the bytes are not a PDF qpdf can read.
bool ReadPdfFaxImages(const std::vector<uint8_t>& bytes, uint64_t maxImageBytes,
                      const std::function<bool(PdfPageImages&&)>& onPage, uint32_t* pageCount,
                      std::string* error);

}  // namespace fax::tools
