// pages.h - what every input unit of faxconv gives: decoded pages, handed
// on one at a time, and an outcome that says what happened on the way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/fax_stream_reader.h"
#include "host/host.h"
#include "tools/documents.h"

namespace fax::tools {

struct Page {
    host::Image image;  // 1 = black
    Resolution resolution;
    PageQuality quality;
    // How the page was coded in its input, and its damage, for the batch
    // report: rows repaired (the first PageReport::kMaxBadRanges runs),
    // and where the page was cut short, if it was.
    int32_t coding = 0;
    bool lsbFirst = false;
    std::vector<BadRowRange> damaged;
    std::optional<uint32_t> cutAt;
    // The page's T.6 data as its input holds it (MSB first, one stream for
    // the whole page), when it decoded cleanly: a PDF or G4 TIFF output
    // stores it as it is instead of coding the page again. With
    // --copy-unchecked the page is not decoded, and image has its size
    // but no pixels.
    std::vector<uint8_t> t6;
};

// What converting one input came to.
struct Outcome {
    bool failed = false;                // nothing of the input was written
    bool partial = false;               // written, but something was repaired, cut or skipped
    std::vector<std::string> messages;  // one line each, without the program name
    std::vector<std::string> notes;     // said, but not a fault: the status stays
    std::vector<std::string> report;    // info's lines, for standard output
    int pages = 0;
    // The input as read (batch report): its container ("raw", "tiff"),
    // and with Options::hashInput its size and SHA-256.
    std::string container;
    std::optional<uint64_t> inputSize;
    std::string inputSha256;
};

// Takes each page; false stops the input (the page sink failed and said
// why in the outcome).
using PageFn = std::function<bool(Page&&)>;

// Black for white: what --black-is-zero and min-is-black pages need.
inline void InvertImage(host::Image* image) {
    for (uint8_t& b : image->bits) b = static_cast<uint8_t>(~b);
    image->ClearPadBits();
}

}  // namespace fax::tools
