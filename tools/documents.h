// documents.h - fax documents written by faxconv: multi-page fax TIFF
// (libtiff as the container writer) and PDF (qpdf), the coded data of
// every page coded by our own encoder and stored as it is, never re-coded
// by the container library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace fax::tools {

// Pixels per inch across and down; a fax page at "fine" is 204 x 196.
struct Resolution {
    double x = 204;
    double y = 196;
};

// What a page's source says about its damage (TIFF's fax tags).
struct PageQuality {
    uint32_t badRows = 0;
    uint32_t consecutiveBadRows = 0;
    int cleanFaxData = 0;  // 0 clean, 1 regenerated, 2 unclean
};

// The page coded with our encoder into memory: a raw stream of the given
// coding (66, 67 or T.6), bytes in the given bit order.
std::vector<uint8_t> EncodeImage(const host::Image& image, int32_t format, bool lsbFirst);
// The same for rows [first, first + count) of the image.
std::vector<uint8_t> EncodeRows(const host::Image& image, uint32_t first, uint32_t count,
                                int32_t format, bool lsbFirst);

// A multi-page document being written to a file; pages are added one at a
// time and only their coded form is kept.
class DocumentWriter {
public:
    virtual ~DocumentWriter() = default;
    virtual bool AddPage(const host::Image& image, const Resolution& resolution,
                         const PageQuality& quality, std::string* error) = 0;
    // Completes the file; false (with error) when it could not be written.
    virtual bool Finish(std::string* error) = 0;
};

struct TiffOptions {
    int32_t format = 0x44;      // 66, 67 or T.6
    bool lsbFirst = false;      // FillOrder 2
    uint32_t rowsPerStrip = 0;  // 0: one strip per page
};

std::unique_ptr<DocumentWriter> OpenTiffWriter(const std::string& path, const TiffOptions& options,
                                               std::string* error);
// PDF pages hold a T.6 (CCITTFaxDecode, K -1) image each; the page size
// follows the resolution.
std::unique_ptr<DocumentWriter> OpenPdfWriter(const std::string& path, std::string* error);

}  // namespace fax::tools
