// pictures.h - the send side: images of any kind (PNG, JPEG, TIFF, GIF,
// BMP, WebP, PNM; read through leptonica) and the gray pages of rendered
// documents, made into fax pages. Colour becomes gray, gray becomes black
// and white by a halftone, and with a paper size the content is scaled
// and placed on pages of that size (fit.h). A bilevel image that needs no
// scaling goes through pixel for pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/fit.h"
#include "tools/pages.h"

namespace fax::tools {

struct SendOptions {
    const PaperSize* paper = nullptr;  // null: content kept at its own size
    Resolution resolution;             // of the fax pages (with a paper size)
    bool resolutionGiven = false;      // without a paper size it overrides the source's
    std::optional<Halftone> halftone;  // unset: auto (a bilevel image: kept exact)
    TallPages tall = TallPages::kSplit;
    uint64_t maxPixels = 0;
    unsigned threads = 1;  // a document's pages rendered at once
};

// True when leptonica knows the data as an image (PNG, JPEG, TIFF, GIF,
// BMP, WebP, PNM, JPEG 2000).
bool IsPictureData(const std::vector<uint8_t>& data);

// Every image of the data (each page of a TIFF) into fax pages.
bool SendPicture(const std::vector<uint8_t>& data, const SendOptions& options, const PageFn& onPage,
                 std::string* error);

// An image's first page as one bilevel page at its own size (gray
// halftoned, auto), for the readers of input_formats.h.
bool ReadPictureImage(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                      std::string* error);

// A gray page (8 bits, 0 black) of a rendered document, at dpiX x dpiY,
// into fax pages; a document page stays one fax page.
bool SendGrayPage(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height,
                  double dpiX, double dpiY, const SendOptions& options, const PageFn& onPage,
                  std::string* error);

// A bilevel page (a decoded fax page) placed on the paper: kept exact
// when it fits, scaled and thresholded when not.
bool SendBilevelPage(const host::Image& image, const Resolution& resolution,
                     const SendOptions& options, const PageFn& onPage, std::string* error);

// The halftone of a gray plane (8 bits a pixel, 0 black), 1 = black.
host::Image HalftoneGray(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height,
                         Halftone halftone);

}  // namespace fax::tools
