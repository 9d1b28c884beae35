// Interop: libtiff codes generated images in every coding and bit order; our
// row decoders must give back every pixel.
#include <gtest/gtest.h>

#include "tests/decode_util.h"
#include "tests/images.h"
#include "tests/tiff_util.h"

namespace fax {
namespace {

using test::Bitmap;
using test::Coding;

// Codes random, text-like and dithered images with libtiff and compares what DecodeStream and
// PaintRuns make of the raw data with the source image. The coder is not ours, so a misreading
// shared by our own encoder and decoder would show up here.
TEST(DecoderTiffInterop, LibtiffStreamsDecodePixelForPixel) {
    const uint32_t widths[] = {1, 7, 31, 64, 97, 255, 1728, 2049, 4864};
    int images = 0;
    for (uint32_t w : widths) {
        for (int kind = 0; kind < 3; ++kind) {
            const uint32_t h = w > 2000 ? 40 : 70;
            // No two images share a seed: kind stays below 3 and the width counts in steps of 3.
            const uint64_t seed = 1000 + w * 3 + static_cast<uint64_t>(kind);
            Bitmap image = kind == 0   ? test::RandomImage(w, h, seed, 8 + kind * 20)
                           : kind == 1 ? test::TextLikeImage(w, h, seed)
                                       : test::DitheredImage(w, h, seed);
            for (Coding coding : {Coding::kG3OneD, Coding::kG3TwoD, Coding::kG4}) {
                for (bool lsb : {false, true}) {
                    for (bool fill : {false, true}) {
                        // Fill bits pad the EOLs of Group 3; Group 4 rows have none.
                        if (fill && coding == Coding::kG4) continue;
                        SCOPED_TRACE(::testing::Message() << "width " << w << " kind " << kind
                                                          << " coding " << static_cast<int>(coding)
                                                          << " lsb " << lsb << " fill " << fill);
                        const std::vector<uint8_t> raw =
                            test::TiffEncodeRaw(image, coding, lsb, fill);
                        ASSERT_FALSE(raw.empty());
                        const test::DecodeResult r =
                            test::DecodeStream(raw, test::FormatCode(coding), w, h, lsb);
                        // A fatal check, so the first bad combination ends the test and the trace
                        // names it.
                        ASSERT_FALSE(r.error);
                        const Bitmap decoded = test::PaintRuns(r.rows, w);
                        ASSERT_EQ(decoded.height, h);
                        ASSERT_EQ(decoded.bits, image.bits);
                        ++images;
                    }
                }
            }
        }
    }
    // The two G3 codings give 2 * 2 * 2 = 8 combinations and G4 gives 2, hence 10 per image.
    EXPECT_EQ(images, 9 * 3 * 10);
}

}  // namespace
}  // namespace fax
