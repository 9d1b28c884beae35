// faxconv's readers on any bytes, all from memory: PBM and PNG images
// (refused above a pixel bound before allocating), and TIFF files with
// every decodable page decoded. They may refuse, never crash, hang or read
// outside what they were given. The pixel bound is small (4 Ki pixels: a
// 64 x 64 image, at most 512 strips or 16 tiles), and most inputs decode
// pages of at most 64 strips: every path of the readers is reached with
// images of that size, and an execution stays in microseconds.
#include "fuzz/fuzz_common.h"
#include "tools/image_files.h"
#include "tools/tiff_input.h"

namespace {
constexpr uint32_t kMaxPixels = 1u << 12;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0] % 3;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    std::string error;
    if (which < 2) {
        // PBM and PNG from memory, as faxconv reads standard input.
        fax::host::Image image;
        if (fax::tools::ReadImageBytes(bytes, kMaxPixels, &image, &error)) {
            FUZZ_CHECK(image.width > 0 && image.height > 0);
            FUZZ_CHECK(static_cast<uint64_t>(image.width) * image.height <= kMaxPixels);
            FUZZ_CHECK(image.bits.size() == static_cast<size_t>(image.stride()) * image.height);
        } else {
            FUZZ_CHECK(!error.empty());
        }
    } else {
        // TIFF straight from memory, every decodable page decoded under the
        // pixel bound.
        std::vector<fax::tools::TiffPage> pages;
        if (fax::tools::ReadTiffPages(bytes, &pages, &error)) {
            // Pages of more than 64 strips or tiles (each decoded by a stream
            // reader of its own) are decoded in one input in four.
            const bool anyChunks = (data[0] >> 6) == 3;
            for (const fax::tools::TiffPage& page : pages) {
                if (!page.skip.empty()) continue;
                if (page.chunkCount > 64 && !anyChunks) continue;
                FUZZ_CHECK(page.width >= 1 && page.width <= 32764);
                for (const fax::tools::TiffPage::Range& r : page.chunks)
                    FUZZ_CHECK(r.bytes == 0 || r.offset + r.bytes <= bytes.size());
                const fax::tools::TiffPageResult result =
                    fax::tools::DecodeTiffPage(bytes, page, kMaxPixels);
                if (!result.tooLarge) {
                    FUZZ_CHECK(result.image.width == page.width);
                    FUZZ_CHECK(result.image.height == page.height);
                    FUZZ_CHECK(result.badRows <= page.height);
                }
            }
        } else {
            FUZZ_CHECK(!error.empty());
        }
    }
    return 0;
}
