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

// The resolutions a page can have, in dots per inch; a value outside them
// (0, a wrapped or nonsense tag) is taken as unknown.
constexpr double kMinDpi = 10;
constexpr double kMaxDpi = 20000;
inline bool IsSaneDpi(double dpi) {
    return dpi >= kMinDpi && dpi <= kMaxDpi;  // false for NaN
}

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
    // t6: the page's own T.6 data (MSB first) when its input holds it and
    // it decoded cleanly (Page::t6); a writer whose coding it fits stores
    // it as it is, else the image is coded. An image without pixels comes
    // only with t6.
    virtual bool AddPage(const host::Image& image, const std::vector<uint8_t>& t6,
                         const Resolution& resolution, const PageQuality& quality,
                         std::string* error) = 0;
    // Completes the file; false (with error) when it could not be written.
    virtual bool Finish(std::string* error) = 0;
};

struct TiffOptions {
    int32_t format = 0x44;      // 66, 67 or T.6
    bool lsbFirst = false;      // FillOrder 2
    uint32_t rowsPerStrip = 0;  // 0: one strip per page
};

// The writers write to fd (a seekable file, see output_file.h); name is
// the output's, for messages.
std::unique_ptr<DocumentWriter> OpenTiffWriter(int fd, const std::string& name,
                                               const TiffOptions& options, std::string* error);
// PDF pages hold a T.6 (CCITTFaxDecode, K -1) image each; the page size
// follows the resolution.
std::unique_ptr<DocumentWriter> OpenPdfWriter(int fd, const std::string& name,
                                              std::string* error);

}  // namespace fax::tools
