// Interop: libtiff decodes what our encoder writes, in every coding and bit
// order, pixel for pixel.
#include <gtest/gtest.h>

#include "tests/encode_util.h"
#include "tests/images.h"
#include "tests/tiff_util.h"

namespace fax {
namespace {

using test::Bitmap;
using test::Coding;

// Encodes bitmaps with the test encoder helper and passes the bytes to TiffDecodeRaw with the same
// width, height, coding and bit order, so both sides have to agree on every row and bit. One test
// sweeps widths, image kinds, codings and bit orders; the other takes rows at the width limit. The
// decoded height is asserted before the bits, because a wrong height is the sign that decoding
// failed.
TEST(EncoderTiffInterop, LibtiffDecodesOurStreamsPixelForPixel) {
    int images = 0;
    for (uint32_t w : {1u, 5u, 33u, 255u, 1000u, 1728u, 2049u, 4864u}) {
        for (int kind = 0; kind < 4; ++kind) {
            const uint32_t h = w > 2000 ? 40 : 90;
            const uint64_t seed = 77 + w + static_cast<uint64_t>(kind);
            const Bitmap image = kind == 0   ? test::RandomImage(w, h, seed, 12)
                                 : kind == 1 ? test::TextLikeImage(w, h, seed)
                                 : kind == 2 ? test::DitheredImage(w, h, seed)
                                             : test::Bitmap::Blank(w, h);
            for (Coding coding : {Coding::kG3OneD, Coding::kG3TwoD, Coding::kG4}) {
                for (bool lsb : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << "width " << w << " kind " << kind << " coding "
                                 << static_cast<int>(coding) << " lsb " << lsb);
                    // The encoder gets a copy with its pad bits set, while the comparison below
                    // uses the untouched image, so padding that leaked into a coded row would
                    // show.
                    const test::EncodeResult r = test::EncodeBitmap(test::WithPadBitsSet(image),
                                                                    test::FormatCode(coding), lsb);
                    const Bitmap decoded = test::TiffDecodeRaw(r.bytes, w, h, coding, lsb);
                    ASSERT_EQ(decoded.height, h) << "libtiff could not decode the stream";
                    ASSERT_EQ(decoded.bits, image.bits);
                    ++images;
                }
            }
        }
    }
    // 8 widths, 4 kinds, and 3 codings in 2 bit orders: 192 streams.
    EXPECT_EQ(images, 8 * 4 * 6);
}

// The widest row the encoder takes (one pixel wider than the decoder's),
// with a change at every pixel: libtiff reads it back.
TEST(EncoderTiffInterop, WidestRowsWithAChangeAtEveryPixel) {
    const uint32_t w = FAX_MAX_SAVE_WIDTH;
    Bitmap image = test::Bitmap::Blank(w, 4);
    // Even rows start black at x = 0 and odd rows at x = 1, so each pixel also differs from the
    // one above it.
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = y % 2; x < w; x += 2) image.set(x, y, true);
    for (Coding coding : {Coding::kG3OneD, Coding::kG3TwoD, Coding::kG4}) {
        SCOPED_TRACE(static_cast<int>(coding));
        const test::EncodeResult r = test::EncodeBitmap(image, test::FormatCode(coding), false);
        const Bitmap decoded = test::TiffDecodeRaw(r.bytes, w, image.height, coding, false);
        ASSERT_EQ(decoded.height, image.height) << "libtiff could not decode the stream";
        EXPECT_EQ(decoded.bits, image.bits);
    }
}

}  // namespace
}  // namespace fax
