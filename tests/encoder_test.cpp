// The encoder: whole streams byte for byte, row conversion against the
// plain byte-wise steps, run codes, buffering limits, write failures, and
// round trips through our decoder.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/bit_writer.h"
#include "codec/fax_encoder.h"
#include "tests/decode_util.h"
#include "tests/encode_util.h"
#include "tests/images.h"

namespace fax {
namespace {

using test::Bitmap;
using test::EncodeBitmap;
using test::RowsBitmap;
using Bytes = std::vector<uint8_t>;

// Drives the encoder on two levels: whole bitmaps through EncodeBitmap, and single steps such as
// PutRun, RowToChangingElements and FlushOutput on a FaxEncoder whose writePos, freeBits and
// bitBuffer the test sets or reads itself. Results are compared with fixed bytes, with a slow
// reference conversion or with the image that our decoder gives back. Tests that look only at
// memory open the encoder with handle -1. The KrnTest hooks count writes, limit them or make an
// allocation fail, and a hook that stays set has to be reset by its test.
constexpr int32_t kT6 = 0x44;

// The rows are packed pixels, first pixel in the top bit and 1 for black. The reverse flag mirrors
// the bytes of the stream, not the pixels.
struct WholeStream {
    const char* name;
    int32_t format;
    uint32_t width;
    std::vector<Bytes> rows;
    bool reverse;
    Bytes stream;
};

void PrintTo(const WholeStream& c, std::ostream* os) {
    *os << c.name;
}

class WholeStreams : public ::testing::TestWithParam<WholeStream> {};

TEST_P(WholeStreams, AreWrittenByteForByte) {
    const WholeStream& c = GetParam();
    const test::EncodeResult r = EncodeBitmap(RowsBitmap(c.width, c.rows), c.format, c.reverse);
    EXPECT_EQ(r.bytes, c.stream);
    EXPECT_EQ(r.totalWritten, static_cast<int32_t>(c.stream.size()));
    // Output leaves the encoder in 16-bit units, so a stream with an odd number of bytes gets a
    // zero byte at its end.
    EXPECT_EQ(r.bytes.size() % 2, 0u);
}

// EOLs are filled so that their 1 bit ends a byte, which gives 00 01; T.4 streams end with three
// of them, T.6 streams with an EOFB. In white_8, 98 is 10011 (white 8) and three zeros that run
// into the next EOL; reversed, it becomes 19. In t4_2d_five_white_rows, CC is tag 1 and white 8,
// while 40 is tag 0 and V0. CC returns for the fifth row, as a one-dimensional row comes after
// three two-dimensional ones.
INSTANTIATE_TEST_SUITE_P(
    Encoder, WholeStreams,
    ::testing::Values(
        WholeStream{"no_rows_t4_1d", FAX_FORMAT_T4_1D, 8, {}, false, {0, 1, 0, 1, 0, 1}},
        WholeStream{"no_rows_t4_2d", FAX_FORMAT_T4_2D, 8, {}, false, {0, 1, 0, 1, 0, 1}},
        WholeStream{"no_rows_t6", kT6, 8, {}, false, {0x00, 0x10, 0x01, 0x00}},
        WholeStream{"no_rows_t4_1d_reversed",
                    FAX_FORMAT_T4_1D,
                    8,
                    {},
                    true,
                    {0x00, 0x80, 0x00, 0x80, 0x00, 0x80}},
        WholeStream{"no_rows_t6_reversed", kT6, 8, {}, true, {0x00, 0x08, 0x80, 0x00}},
        WholeStream{"white_8",
                    FAX_FORMAT_T4_1D,
                    8,
                    {{0x00}},
                    false,
                    {0x00, 0x01, 0x98, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00}},
        WholeStream{"white_8_reversed",
                    FAX_FORMAT_T4_1D,
                    8,
                    {{0x00}},
                    true,
                    {0x00, 0x80, 0x19, 0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x00}},
        WholeStream{"black_8",
                    FAX_FORMAT_T4_1D,
                    8,
                    {{0xFF}},
                    false,
                    {0x00, 0x01, 0x35, 0x14, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01}},
        WholeStream{"white_8_t6", kT6, 8, {{0x00}}, false, {0x80, 0x08, 0x00, 0x80}},
        WholeStream{"w16_0ff0",
                    FAX_FORMAT_T4_1D,
                    16,
                    {{0x0F, 0xF0}},
                    false,
                    {0x00, 0x01, 0xB1, 0x6C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01}},
        WholeStream{"w16_8001",
                    FAX_FORMAT_T4_1D,
                    16,
                    {{0x80, 0x01}},
                    false,
                    {0x00, 0x01, 0x35, 0x5A, 0x20, 0x01, 0x00, 0x01, 0x00, 0x01}},
        WholeStream{"w10_pad_bits_ignored",
                    FAX_FORMAT_T4_1D,
                    10,
                    {{0x00, 0x3F}},
                    false,
                    {0x00, 0x01, 0x38, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00}},
        WholeStream{"w4_white",
                    FAX_FORMAT_T4_1D,
                    4,
                    {{0x00}},
                    false,
                    {0x00, 0x01, 0xB0, 0x01, 0x00, 0x01, 0x00, 0x01}},
        WholeStream{"w4_white_pad_bits_set",
                    FAX_FORMAT_T4_1D,
                    4,
                    {{0x0F}},
                    false,
                    {0x00, 0x01, 0xB0, 0x01, 0x00, 0x01, 0x00, 0x01}},
        WholeStream{"w1728_white",
                    FAX_FORMAT_T4_1D,
                    1728,
                    {Bytes(216, 0)},
                    false,
                    {0x00, 0x01, 0x4D, 0x9A, 0x80, 0x01, 0x00, 0x01, 0x00, 0x01}},
        WholeStream{"t4_2d_five_white_rows",
                    FAX_FORMAT_T4_2D,
                    8,
                    {{0}, {0}, {0}, {0}, {0}},
                    false,
                    {0x00, 0x01, 0xCC, 0x00, 0x01, 0x40, 0x01, 0x40, 0x01, 0x40, 0x01, 0xCC, 0x00,
                     0x01, 0x00, 0x01, 0x00, 0x01}},
        WholeStream{"t6_two_white", kT6, 16, {{0, 0}, {0, 0}}, false, {0xC0, 0x04, 0x00, 0x40}},
        WholeStream{"t6_two_black",
                    kT6,
                    16,
                    {{0xFF, 0xFF}, {0xFF, 0xFF}},
                    false,
                    {0x26, 0xA0, 0xBE, 0x00, 0x20, 0x02}},
        WholeStream{"t6_vr2_not_pass",
                    kT6,
                    16,
                    {{0x00, 0x20}, {0x00, 0x0F}},
                    false,
                    {0x27, 0x50, 0xE0, 0x02, 0x00, 0x20}},
        WholeStream{"t6_vr3",
                    kT6,
                    16,
                    {{0x3F, 0xFF}, {0x07, 0xFF}},
                    false,
                    {0x2E, 0x0E, 0x0E, 0x00, 0x20, 0x02}},
        WholeStream{"t6_vl3",
                    kT6,
                    16,
                    {{0x07, 0xFF}, {0x3F, 0xFF}},
                    false,
                    {0x38, 0x14, 0x14, 0x00, 0x40, 0x04}},
        WholeStream{"t6_pass",
                    kT6,
                    16,
                    {{0x0C, 0x00}, {0x00, 0x00}},
                    false,
                    {0x37, 0xC6, 0x00, 0x20, 0x02, 0x00}},
        WholeStream{"t6_horizontal_black_first",
                    kT6,
                    16,
                    {{0xF0, 0x00}, {0xFF, 0x00}},
                    false,
                    {0x26, 0xAF, 0x22, 0xCC, 0x00, 0x40, 0x04, 0x00}},
        WholeStream{
            "t4_2d_tag_and_vr2",
            FAX_FORMAT_T4_2D,
            16,
            {{0x00, 0x20}, {0x00, 0x0F}},
            false,
            {0x00, 0x01, 0x9D, 0x60, 0x00, 0x01, 0x07, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00}}),
    [](const ::testing::TestParamInfo<WholeStream>& tpi) { return std::string(tpi.param.name); });

TEST(Encoder, PadBitsNeverChangeTheStream) {
    // At width 10 the second byte holds two pixels, C0, and six pad bits, so FF describes the same
    // row.
    const Bytes black10 = EncodeBitmap(RowsBitmap(10, {{0xFF, 0xC0}}), FAX_FORMAT_T4_1D).bytes;
    EXPECT_EQ(EncodeBitmap(RowsBitmap(10, {{0xFF, 0xFF}}), FAX_FORMAT_T4_1D).bytes, black10);
    for (uint32_t w = 1; w < 8; ++w)
        for (uint32_t pad = 0; pad < (1u << (8 - w)); ++pad) {
            // The value stays below 1 << (8 - w), so it touches pad bits alone: at width 5 it runs
            // from 0 to 7 and the five pixels stay white.
            const Bytes s = EncodeBitmap(RowsBitmap(w, {{static_cast<uint8_t>(pad)}}), kT6).bytes;
            EXPECT_EQ(s, EncodeBitmap(RowsBitmap(w, {{0}}), kT6).bytes) << w << " " << pad;
        }
    // White rows of whole 64-pixel chunks and a partial one, every pad bit
    // set, in every coding.
    for (const uint32_t w : {70u, 515u, 1001u, 3307u})
        for (const int32_t format : {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, kT6}) {
            std::vector<uint8_t> padded((w + 7) / 8, 0);
            // Sets the bits after the last pixel: width 70 leaves 6 pixels in the last byte, so
            // the mask is 03. A width that is a multiple of 8 must not be added to the list, since
            // the mask would then be FF and blacken real pixels.
            padded.back() = static_cast<uint8_t>(0xFFu >> (w % 8));
            // Two equal rows, so that the two-dimensional codings also use a padded row as the
            // reference for the next one.
            const Bytes s = EncodeBitmap(RowsBitmap(w, {padded, padded}), format).bytes;
            const std::vector<uint8_t> white((w + 7) / 8, 0);
            EXPECT_EQ(s, EncodeBitmap(RowsBitmap(w, {white, white}), format).bytes) << w;
        }
}

// ---- Row conversion --------------------------------------------------------

// The plain byte-wise conversion steps, kept as the reference.
std::vector<uint16_t> PlainChangingElements(const uint8_t* row, uint32_t width) {
    // An element is the number of pixels from a colour change to the row's end, so the values fall
    // along the list. For 0F F0 at width 16, black starts with 12 pixels left and white with 4,
    // which gives 12, 4 and the closing zeros.
    std::vector<uint16_t> list;
    // bitsLeft counts the unread pixels of the current byte and is capped at the row end, so pad
    // bits are never counted as pixels.
    uint32_t remaining = width, bitsLeft = width < 8 ? width : 8;
    const uint8_t* p = row;
    uint32_t byte = *p;
    // Callers test remaining for 0 before they step, which keeps the read inside the row's bytes.
    auto next = [&]() {
        bitsLeft = remaining < 8 ? remaining : 8;
        byte = *++p;
    };
    bool black = (byte & 0x80) != 0;
    // Keeps even positions for changes to black and odd ones for changes to white: a row that
    // starts black has its first change at pixel 0, where the whole width remains.
    if (black) list.push_back(static_cast<uint16_t>(width));
    for (;;) {
        if (!black) {
            bool done = false;
            while (byte == 0) {
                // Takes off bitsLeft rather than 8, because the byte may already be partly shifted
                // out or be the short last one.
                remaining -= bitsLeft;
                if (remaining == 0) {
                    done = true;
                    break;
                }
                next();
            }
            if (done) break;
            // The test of remaining matters when only pad bits are set. Width 4 with 0F shifts
            // four times, reaches 0 and leaves without adding an element.
            while (!(byte & 0x80) && remaining) {
                --remaining;
                --bitsLeft;
                byte = (byte << 1) & 0xFF;
            }
            if (remaining == 0) break;
        } else {
            bool done = false;
            // Shifting brings in zeros from the right, so a byte that is black to its end need not
            // be FF. After four white pixels 0F has become F0 with bitsLeft 4, and the mask
            // compares just those four bits.
            while ((byte & TopBitsMask[bitsLeft]) == TopBitsMask[bitsLeft]) {
                remaining -= bitsLeft;
                if (remaining == 0) {
                    done = true;
                    break;
                }
                next();
            }
            if (done) break;
            while ((byte & 0x80) && remaining) {
                --remaining;
                --bitsLeft;
                byte = (byte << 1) & 0xFF;
            }
            if (remaining == 0) break;
        }
        list.push_back(static_cast<uint16_t>(remaining));
        black = !black;
    }
    // Three zeros close the list; FastChangingElements collects the same three, so the two vectors
    // can be compared whole.
    list.insert(list.end(), {0, 0, 0});
    return list;
}

std::vector<uint16_t> FastChangingElements(const Bytes& row, uint32_t width) {
    FaxEncoder e;
    EXPECT_EQ(FaxEncoderOpen(&e, kT6, static_cast<int32_t>(width), 0, -1), 0);
    RowToChangingElements(&e, row.data());
    std::vector<uint16_t> list;
    for (uint32_t k = 0;; ++k) {
        list.push_back(e.currentList[k]);
        // A real change has at least one pixel after it, so the first 0 is the end of the list.
        // The two entries behind it are copied as well, to check that all three closing zeros were
        // written.
        if (e.currentList[k] == 0) {
            list.push_back(e.currentList[k + 1]);
            list.push_back(e.currentList[k + 2]);
            break;
        }
    }
    e.writePos = 0;  // nothing to write: the file handle is not valid
    e.freeBits = 16;
    FaxEncoderClose(&e);
    return list;
}

TEST(RowConversion, DocumentedLists) {
    using L = std::vector<uint16_t>;
    EXPECT_EQ(FastChangingElements({0x00}, 8), (L{0, 0, 0}));
    EXPECT_EQ(FastChangingElements({0xFF}, 8), (L{8, 0, 0, 0}));
    EXPECT_EQ(FastChangingElements({0x0F, 0xF0}, 16), (L{12, 4, 0, 0, 0}));
    // Black starts with all 16 pixels left, white with 15, and the last black pixel with 1.
    EXPECT_EQ(FastChangingElements({0x80, 0x01}, 16), (L{16, 15, 1, 0, 0, 0}));
    // The six low bits of 3F are pad bits at width 10, so the row is all white.
    EXPECT_EQ(FastChangingElements({0x00, 0x3F}, 10), (L{0, 0, 0}));
    EXPECT_EQ(FastChangingElements({0xFF, 0xC0}, 10), (L{10, 0, 0, 0}));
    EXPECT_EQ(FastChangingElements({0xFF, 0xFF}, 10), (L{10, 0, 0, 0}));
    EXPECT_EQ(FastChangingElements({0x0F}, 4), (L{0, 0, 0}));
}

TEST(RowConversion, WordScanEqualsTheByteWiseStepsOnRandomRows) {
    test::Random rng(99);
    for (int trial = 0; trial < 4000; ++trial) {
        // The first 200 trials take the widths 1 to 200 in turn, which covers each way a row can
        // end inside a word; later ones draw widths up to 3000.
        const uint32_t width = trial < 200 ? 1 + static_cast<uint32_t>(trial) : 1 + rng.Below(3000);
        Bytes row((width + 7) / 8);
        // Noise, mostly white, mostly black, or whole bytes of one colour. The last three give
        // long runs and changes on byte borders, where a scan by words can go wrong. Pad bits are
        // left as drawn, so they vary too.
        const uint32_t style = rng.Below(4);
        for (uint8_t& b : row) {
            const uint8_t r = static_cast<uint8_t>(rng.Next());
            b = style == 0   ? r
                : style == 1 ? (rng.Below(8) ? 0 : r)
                : style == 2 ? (rng.Below(8) ? 0xFF : r)
                             : (rng.Below(2) ? 0 : 0xFF);
        }
        ASSERT_EQ(FastChangingElements(row, width), PlainChangingElements(row.data(), width))
            << "width " << width << " trial " << trial;
    }
}

// An error is reported but not fatal here, so the caller still compares the rows that were
// decoded.
Bitmap Decode(const Bytes& stream, int32_t format, uint32_t width, uint32_t height, bool reverse) {
    const test::DecodeResult r = test::DecodeStream(stream, format, width, height, reverse);
    EXPECT_FALSE(r.error);
    return test::PaintRuns(r.rows, width);
}

// ---- Run codes, buffering --------------------------------------------------

Bytes RunBits(uint32_t length, bool black) {
    FaxEncoder e;
    EXPECT_EQ(FaxEncoderOpen(&e, kT6, 8, 0, -1), 0);
    PutRun(&e, length, black ? BlackCodeTable : WhiteCodeTable);
    // Codes reach outputBuffer in full 16-bit units, so the open unit is filled up with zero bits
    // to push it out. With freeBits at 16 no unit is open and nothing is added.
    if (e.freeBits < 16) PutBits(&e, 0, e.freeBits);
    // Copied before the close, which releases the buffer.
    Bytes out(e.outputBuffer, e.outputBuffer + e.writePos);
    e.writePos = 0;
    e.freeBits = 16;
    FaxEncoderClose(&e);
    return out;
}

Bytes Padded(test::BitWriter w) {
    // RunBits returns whole 16-bit units, so the expected bytes need an even count too: white 0 is
    // 35 and becomes 35 00.
    Bytes b = w.bytes();
    if (b.size() % 2) b.push_back(0);
    return b;
}

TEST(RunCodes, MakeupAndTerminatingCodes) {
    using test::BitWriter;
    EXPECT_EQ(RunBits(2560, false), Padded(BitWriter().Bits("000000011111 00110101")));
    // 2629 is 2560 + 64 + 5: one code for each part.
    EXPECT_EQ(RunBits(2629, false), Padded(BitWriter().Bits("000000011111 11011 1100")));
    // 5200 is twice 2560, then 64 and 16; the 2560 code is repeated and is the same for both
    // colours.
    EXPECT_EQ(RunBits(5200, true),
              Padded(BitWriter().Bits("000000011111 000000011111 0000001111 0000010111")));
    EXPECT_EQ(RunBits(0, false), Padded(BitWriter().Bits("00110101")));
    // 1792 is a makeup length by itself, yet the code for 0 must follow, because a run ends with a
    // terminating code.
    EXPECT_EQ(RunBits(1792, true), Padded(BitWriter().Bits("00000001000 0000110111")));
}

// What both coders code a white row with: the codes that PutRun writes for
// a white run of every length, when they fit 32 bits, and nothing else.
TEST(RunCodes, WhiteRunCodesOfEveryLength) {
    FaxEncoder e;
    ASSERT_EQ(FaxEncoderOpen(&e, kT6, 8, 0, -1), 0);
    for (uint32_t length = 0; length <= FAX_MAX_SAVE_WIDTH; ++length) {
        // Resetting these three fields empties the encoder, so one open serves all lengths.
        e.writePos = 0;
        e.freeBits = 16;
        e.bitBuffer = 0;
        PutRun(&e, length, WhiteCodeTable);
        // Finished bytes plus the used part of the open unit. White 64 is 11011 00110101, 13 bits,
        // so writePos is 0 and freeBits is 3.
        const uint32_t bits = 8u * e.writePos + 16u - e.freeBits;
        uint64_t first = 0;  // the first 64 bits written, first at bit 63
        for (uint32_t k = 0; k < e.writePos && k < 8; ++k)
            first |= uint64_t{e.outputBuffer[k]} << (56 - 8 * k);
        // The unit being filled: its 16 - free bits stand directly above bit 16.
        const uint64_t unit = uint64_t{(e.bitBuffer >> 16) << e.freeBits} & 0xFFFFu;
        // The open unit follows the finished bytes: it moves up 48 bits when none are out and 32
        // when two are. From eight bytes on, the 64 bits are full and the shift count would fall
        // below zero.
        if (e.writePos < 8) first |= unit << (48 - 8 * e.writePos);
        const RunCodes white = WhiteRunCodes(length);
        // A white run of 5120 takes 12 + 12 + 8 = 32 bits and just fits; 5200 takes 12 + 12 + 5 +
        // 6 = 35 and must be reported as 0 bits.
        if (bits > 32) {
            EXPECT_EQ(white.bits, 0u) << length;
            EXPECT_EQ(white.code, 0u) << length;
        } else {
            EXPECT_EQ(white.bits, bits) << length;
            // The packed code is left-aligned, with its first bit at bit 31.
            EXPECT_EQ(white.code, static_cast<uint32_t>(first >> 32)) << length;
        }
    }
    e.writePos = 0;
    FaxEncoderClose(&e);
}

TEST(Buffering, WriteOutOnlyAboveFortyThousandBytesAtARowStart) {
    // The limit itself must not cause a write; 40002 is the next level that whole 16-bit units can
    // reach.
    for (uint16_t held : {uint16_t{40000}, uint16_t{40002}}) {
        test::TempFile file;
        FaxEncoder e;
        ASSERT_EQ(FaxEncoderOpen(&e, kT6, 8, 0, file.OpenWrite()), 0);
        std::memset(e.outputBuffer, 0, held);
        e.writePos = held;
        const int32_t writes = KrnTestWriteCalls();
        const uint8_t row = 0;
        EncodeRowTwoD(&e, &row);
        EXPECT_EQ(KrnTestWriteCalls() - writes, held > 40000 ? 1 : 0) << held;
        // The block written is what was held before the row. The row's own V0 bit stays behind
        // until the close.
        EXPECT_EQ(e.totalWritten, held > 40000 ? 40002 : 0);
        FaxEncoderClose(&e);
        EXPECT_EQ(e.totalWritten, held + 4);  // V0 and the EOFB in two units
    }
}

TEST(Buffering, RowsNearTheBufferEndAreWrittenOutInsideTheRow) {
    // Single-pixel runs under an all-white reference code in horizontal
    // mode, 12 bits for two pixels: about 24.5 KB at the widest width, so a
    // row that starts with 40000 bytes held runs past the in-row mark.
    test::TempFile file;
    FaxEncoder e;
    ASSERT_EQ(FaxEncoderOpen(&e, kT6, FAX_MAX_WIDTH, 0, file.OpenWrite()), 0);
    const uint32_t held = 40000;
    std::memset(e.outputBuffer, 0, held);
    // Exactly 40000 does not trigger the write at the row start, so the single write counted below
    // has to come from inside the row.
    e.writePos = static_cast<uint16_t>(held);
    // 55 is 01010101, so white and black pixels alternate from a white start.
    Bitmap image = RowsBitmap(FAX_MAX_WIDTH, {Bytes((FAX_MAX_WIDTH + 7) / 8, 0x55)});
    image.ClearPadBits();
    const int32_t writes = KrnTestWriteCalls();
    EncodeRowTwoD(&e, image.row(0));
    EXPECT_EQ(KrnTestWriteCalls() - writes, 1);  // inside the row
    FaxEncoderClose(&e);
    file.Close();
    const Bytes all = file.Contents();
    ASSERT_EQ(static_cast<size_t>(e.totalWritten), all.size());
    ASSERT_GT(all.size(), size_t{kInRowWriteOutMark});
    // The filler bytes are no codes and are cut off. Decoding the rest shows that no bits were
    // lost or doubled where the row was split between two writes.
    const Bytes stream(all.begin() + held, all.end());
    EXPECT_EQ(Decode(stream, kT6, FAX_MAX_WIDTH, 1, false).bits, image.bits);
}

TEST(EncoderOpen, RefusedWidthsAndFailedAllocations) {
    for (int32_t width : {0, -1, FAX_MAX_SAVE_WIDTH + 1, 65535, 70000}) {
        const int32_t live = KrnTestLiveBlocks();
        FaxEncoder e;
        // Result 2 means a refused width and 1 a failed allocation.
        EXPECT_EQ(FaxEncoderOpen(&e, kT6, width, 0, -1), 2) << width;
        EXPECT_EQ(KrnTestLiveBlocks(), live);
        // Close is called even after a refused open, so the open must leave the structure in a
        // state that close accepts.
        FaxEncoderClose(&e);
    }
    for (int fail = 1; fail <= 3; ++fail) {
        const int32_t live = KrnTestLiveBlocks();
        const int32_t writes = KrnTestWriteCalls();
        FaxEncoder e;
        KrnTestFailAllocation(fail);
        EXPECT_EQ(FaxEncoderOpen(&e, FAX_FORMAT_T4_1D, 8, 0, -1), 1);
        // A failed open keeps the blocks it already got, and close releases them: when the third
        // allocation fails, two are still live here.
        EXPECT_EQ(KrnTestLiveBlocks(), live + fail - 1);
        FaxEncoderClose(&e);
        EXPECT_EQ(KrnTestLiveBlocks(), live);
        // A normal close of this format writes three EOLs; after a failed open it must write
        // nothing.
        EXPECT_EQ(KrnTestWriteCalls(), writes);
    }
}

// A failed write is remembered; the blocks after it are still handed over
// and every block counts.
TEST(EncoderWrites, AFailedWriteIsRememberedAndWritingGoesOn) {
    const Bitmap image = test::RandomImage(1728, 400, 5, 30);
    const Bytes whole = test::EncodeBitmap(image, FAX_FORMAT_T4_1D).bytes;
    test::TempFile file;
    FaxEncoder e;
    ASSERT_EQ(FaxEncoderOpen(&e, FAX_FORMAT_T4_1D, 1728, 0, file.OpenWrite()), 0);
    // Lets the first 30000 bytes through, so the very first block, which is larger than 40000, is
    // cut short.
    KrnTestLimitWrites(30000);
    const int32_t writes = KrnTestWriteCalls();
    for (uint32_t y = 0; y < image.height; ++y) EncodeRowOneD(&e, image.row(y));
    FaxEncoderClose(&e);
    // Lifts the limit again, or it would carry over into later tests.
    KrnTestLimitWrites(-1);
    EXPECT_NE(e.writeFailed, 0);
    EXPECT_EQ(e.totalWritten, static_cast<int32_t>(whole.size()));
    // Blocks go out a little above 40000 bytes and the close writes the rest: a stream of 100000
    // bytes would take two blocks and a last one, 3 writes.
    EXPECT_EQ(KrnTestWriteCalls() - writes, static_cast<int32_t>(whole.size() / 40000) + 1);
    file.Close();
    EXPECT_EQ(file.Contents(), Bytes(whole.begin(), whole.begin() + 30000));
}

// A stream of 2 GiB or more: the count stays at INT32_MAX, never wraps.
TEST(EncoderWrites, TheByteCountIsHeldAtInt32Max) {
    const KrnFile sink = fax::krn::Open(test::kNullDevice, KRN_O_BINARY | KRN_O_RDWR, KRN_S_IWRITE);
    if (sink < 0) GTEST_SKIP() << "no /dev/null";
    FaxEncoder e;
    ASSERT_EQ(FaxEncoderOpen(&e, kT6, 8, 0, sink), 0);
    // The first start value reaches INT32_MAX exactly, the second would pass it by one, and the
    // last is already there.
    for (int32_t before : {INT32_MAX - 40002, INT32_MAX - 40001, INT32_MAX - 2, INT32_MAX}) {
        e.totalWritten = before;
        std::memset(e.outputBuffer, 0, 40002);
        e.writePos = 40002;
        FlushOutput(&e);
        // The sum is formed only where it fits, since signed overflow in the expectation itself
        // would be undefined.
        EXPECT_EQ(e.totalWritten, before <= INT32_MAX - 40002 ? before + 40002 : INT32_MAX)
            << before;
    }
    FaxEncoderClose(&e);
    // The EOFB written by the close must not move the count either, and a held count is not a
    // write failure.
    EXPECT_EQ(e.totalWritten, INT32_MAX);
    EXPECT_EQ(e.writeFailed, 0);
    fax::krn::Close(sink);
}

// ---- Round trips -------------------------------------------------------------

TEST(EncoderRoundTrip, EveryWidthUpTo2100AndEveryCoding) {
    for (uint32_t w = 1; w <= 2100; ++w) {
        const uint64_t seed = w * 7919u;
        const uint32_t h = 5;
        // Text-like images get 20 rows instead of h, which is why the decode below asks for
        // image.height.
        Bitmap image = w % 3 == 0   ? test::RandomImage(w, h, seed, 20 + w % 60)
                       : w % 3 == 1 ? test::TextLikeImage(w, 20, seed)
                                    : test::DitheredImage(w, h, seed);
        // The encoder gets set pad bits while the result is compared with the image without them,
        // so a pad bit coded as a pixel would fail.
        const Bitmap padded = test::WithPadBitsSet(image);
        for (int32_t format : {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, kT6}) {
            // The formats are 66, 67 and 68, so each width meets both bit orders, and each format
            // changes order from one width to the next.
            const bool reverse = (w + static_cast<uint32_t>(format)) % 2 == 0;
            const Bytes s = EncodeBitmap(padded, format, reverse).bytes;
            ASSERT_EQ(Decode(s, format, w, image.height, reverse).bits, image.bits)
                << "width " << w << " format " << format;
        }
    }
}

TEST(EncoderRoundTrip, FullPagesBothBitOrders) {
    for (uint32_t w : {1728u, 2481u, 4864u, static_cast<uint32_t>(FAX_MAX_WIDTH)}) {
        for (int kind = 0; kind < 4; ++kind) {
            // Fewer rows at the widest width keep the amount of pixels in hand.
            const uint32_t h = w > 5000 ? 8 : 120;
            Bitmap image = kind == 0   ? test::RandomImage(w, h, w + 1, 50)
                           : kind == 1 ? test::TextLikeImage(w, h, w + 2)
                           : kind == 2 ? test::DitheredImage(w, h, w + 3)
                                       : test::Bitmap::Blank(w, h);
            for (int32_t format : {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, kT6})
                for (bool reverse : {false, true}) {
                    const test::EncodeResult r = EncodeBitmap(image, format, reverse);
                    // Compares the encoder's count with the real file size, also for streams that
                    // needed several writes.
                    EXPECT_EQ(r.totalWritten, static_cast<int32_t>(r.bytes.size()));
                    ASSERT_EQ(Decode(r.bytes, format, w, h, reverse).bits, image.bits)
                        << "width " << w << " kind " << kind << " format " << format;
                }
        }
    }
}

}  // namespace
}  // namespace fax
