// fax_input.cpp - fax inputs read once and handed to the unit of their
// kind: TIFF (tiff_input.cpp) or a raw stream (raw_input.cpp).
#include "tools/fax_input.h"

#include <algorithm>
#include <cstring>

#include "tools/raw_input.h"
#include "tools/tiff_input.h"

namespace fax::tools {

uint64_t MaxInputBytes(const Options& o) {
    return std::min<uint64_t>(o.maxPixels + (1u << 20), 0x7FFFFFFFu);
}

bool ReadFaxInput(const Options& o, const std::string& path, const PageFn& onPage,
                  Outcome* outcome) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!host::ReadFileBytes(path, &bytes, &error, MaxInputBytes(o))) {
        outcome->messages.push_back(path + ": " + error);
        return false;
    }
    const PageFn stretched = [&](Page&& page) {
        // A page of about half the vertical resolution, rows doubled.
        const double ratio = page.resolution.x / page.resolution.y;
        if (o.stretch && ratio > 1.8 && ratio < 2.2) {
            host::Image tall = host::Image::Blank(page.image.width, page.image.height * 2);
            for (uint32_t y = 0; y < page.image.height; ++y) {
                std::memcpy(tall.row(2 * y), page.image.row(y), page.image.stride());
                std::memcpy(tall.row(2 * y + 1), page.image.row(y), page.image.stride());
            }
            page.image = std::move(tall);
            page.resolution.y *= 2;
        }
        return onPage(std::move(page));
    };
    if (LooksLikeTiff(bytes) || IsTiffPath(path))
        return DecodeTiffInput(o, path, bytes, stretched, outcome);
    return DecodeRawInput(o, path, bytes, stretched, outcome);
}

Outcome DescribeInput(const Options& o, const std::string& path) {
    Outcome outcome;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!host::ReadFileBytes(path, &bytes, &error, MaxInputBytes(o))) {
        outcome.failed = true;
        outcome.messages.push_back(path + ": " + error);
        return outcome;
    }
    if (LooksLikeTiff(bytes) || IsTiffPath(path))
        DescribeTiffInput(path, bytes, &outcome);
    else
        DescribeRawInput(o, path, bytes, &outcome);
    return outcome;
}

}  // namespace fax::tools
