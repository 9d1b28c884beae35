// The row decoders against the plain reference decoder: every call must give
// the same RunList rows, the same number of rows and the same sticky error,
// on real pages, on streams made by the encoder, on random bytes and on real
// pages with damage of every kind. Call sizes vary so that the block
// boundaries are compared too.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

#include "codec/calls_ahead.h"
#include "codec/fax_decoder.h"
#include "codec/fax_tables.h"
#include "tests/corpus_util.h"
#include "tests/encode_util.h"
#include "tests/reference_decoder.h"
#include "tests/reference_encoder.h"

namespace fax::test {
namespace {

constexpr int32_t kCodings[] = {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, FAX_FORMAT_T6};

// Decodes `bytes` with both decoders, asking each call for the next count
// of `asks` (cycled); returns the rows of the fast one. The first call that
// differs fails the test.
std::vector<RunRow> Compare(const std::vector<uint8_t>& bytes, int32_t format, uint32_t width,
                            bool reverse, const std::vector<uint32_t>& asks,
                            const std::string& what) {
    FaxDecoder d;
    EXPECT_EQ(FaxDecoderOpenMemory(&d, format, static_cast<int32_t>(width), reverse ? 1 : 0,
                                   bytes.data(), bytes.size()),
              0);
    reference::Decoder ref(bytes, format, width, reverse);
    std::vector<uint8_t> buffer(FAX_RUN_BUFFER_BYTES);
    const bool oneD = format == FAX_FORMAT_T4_1D || format == FAX_FORMAT_T4_2D;
    std::vector<RunRow> rows;
    for (size_t call = 0; call < 200000; ++call) {
        const uint32_t ask = asks[call % asks.size()];
        const uint32_t n =
            oneD ? DecodeRowsOneD(&d, buffer.data(), ask) : DecodeRowsTwoD(&d, buffer.data(), ask);
        const reference::Output expected = ref.Call(ask);
        std::vector<RunRow> got = ParseRunLists(buffer.data(), n);
        const bool sameWords =
            expected.words.empty() ||
            std::memcmp(buffer.data(), expected.words.data(), 2 * expected.words.size()) == 0;
        if (n != expected.rows || !sameWords ||
            (d.errorFlag != 0) != ref.error()) {
            ADD_FAILURE() << what << ": call " << call << " (" << ask << " rows wanted) gave " << n
                          << " rows, error " << d.errorFlag << "; the reference " << expected.rows
                          << " rows, error " << ref.error() << "; rows before " << rows.size();
            break;
        }
        rows.insert(rows.end(), got.begin(), got.end());
        if (d.errorFlag || n == 0) break;
    }
    FaxDecoderClose(&d);
    return rows;
}

const std::vector<uint32_t> kAsks = {65535, 1, 7, 0, 300, 2};

// Whether the calls taken ahead can be counted: their fast paths are not
// switched off in this run.
bool AheadPathsOn() {
    return (FastPathsOffByDefault() & (kWhiteCallsAhead | kRepeatingCallsAhead)) == 0;
}

TEST(ReferenceDecoder, RealPagesInEveryCoding) {
    ASSERT_TRUE(CorpusAvailable());
    size_t streams = 0;
    for (const CorpusPage& page : LoadCorpus()) {
        for (const std::string& name : page.streams) {
            const std::vector<uint8_t> bytes = ReadFileBytes(CorpusPath(name));
            const std::vector<RunRow> rows =
                Compare(bytes, page.format, page.width, page.reverse, kAsks, name);
            EXPECT_FALSE(rows.empty()) << name;
            ++streams;
        }
    }
    EXPECT_GT(streams, 20u);
}

// Random images coded by the encoder, both bit orders, odd widths.
TEST(ReferenceDecoder, EncodedImages) {
    std::mt19937 rng(17);
    for (int round = 0; round < 24; ++round) {
        const uint32_t width = 1 + rng() % 3000;
        const uint32_t height = 1 + rng() % 60;
        Bitmap image{width, height, {}};
        image.bits.resize(static_cast<size_t>(image.stride()) * height);
        const uint32_t density = rng() % 4;  // sparse to noisy
        for (uint8_t& b : image.bits) {
            uint8_t v = static_cast<uint8_t>(rng());
            for (uint32_t k = 0; k < density; ++k) v &= static_cast<uint8_t>(rng());
            b = round % 3 == 0 ? static_cast<uint8_t>(~v) : v;
        }
        for (const int32_t format : kCodings) {
            const bool reverse = round % 2 == 1;
            const EncodeResult encoded = EncodeBitmap(image, format, reverse);
            const std::vector<RunRow> rows =
                Compare(encoded.bytes, format, width, reverse, kAsks,
                        "round " + std::to_string(round) + " format " + std::to_string(format));
            EXPECT_GE(rows.size(), height);
        }
    }
}

TEST(ReferenceDecoder, RandomBytes) {
    std::mt19937 rng(1);
    for (int round = 0; round < 600; ++round) {
        std::vector<uint8_t> bytes(rng() % 400);
        const uint32_t bias = rng() % 3;  // zeros and ones matter to EOLs and modes
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(rng());
            if (bias == 1) b &= static_cast<uint8_t>(rng());
            if (bias == 2) b |= static_cast<uint8_t>(rng());
        }
        const uint32_t width = round % 5 == 0 ? rng() % 70000 : 1 + rng() % 2000;
        for (const int32_t format : kCodings)
            Compare(bytes, format, width, round % 2 == 1, kAsks,
                    "round " + std::to_string(round) + " format " + std::to_string(format));
    }
}

// Real pages with bits flipped, bytes zeroed or set, spans removed or
// repeated, and the data cut: repair is not the decoders' business, so
// both must stop or go on in the same way.
TEST(ReferenceDecoder, DamagedRealPages) {
    ASSERT_TRUE(CorpusAvailable());
    std::mt19937 rng(5);
    for (const CorpusPage& page : LoadCorpus()) {
        const std::vector<uint8_t> clean = ReadFileBytes(CorpusPath(page.streams[0]));
        if (clean.size() < 16) continue;
        for (int round = 0; round < 6; ++round) {
            std::vector<uint8_t> bytes = clean;
            const size_t at = rng() % bytes.size();
            switch (round % 6) {
                case 0:
                    for (int k = 0; k < 8; ++k) bytes[rng() % bytes.size()] ^= 1u << (rng() % 8);
                    break;
                case 1:
                    std::fill(bytes.begin() + static_cast<ptrdiff_t>(at),
                              bytes.begin() + static_cast<ptrdiff_t>(std::min(at + 9, bytes.size())),
                              0);
                    break;
                case 2:
                    std::fill(bytes.begin() + static_cast<ptrdiff_t>(at),
                              bytes.begin() + static_cast<ptrdiff_t>(std::min(at + 5, bytes.size())),
                              0xFF);
                    break;
                case 3:
                    bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at),
                                bytes.begin() + static_cast<ptrdiff_t>(std::min(at + 3, bytes.size())));
                    break;
                case 4:
                    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), clean.begin(),
                                 clean.begin() + static_cast<ptrdiff_t>(std::min<size_t>(40, at)));
                    break;
                default:
                    bytes.resize(at);
                    break;
            }
            // The page's own width, and a wrong one now and then.
            const uint32_t width = round == 5 ? page.width / 2 + 1 : page.width;
            Compare(bytes, page.format, width, page.reverse, kAsks,
                    page.streams[0] + " damage " + std::to_string(round));
        }
    }
}

// Images of every kind the encoder has fast paths for: blank and black
// rows, long runs (make-up and 2560 codes), rows that repeat the row above
// with small shifts (vertical modes), noise, and widths of every residue.
Bitmap TestImage(std::mt19937& rng, uint32_t width, uint32_t height, int kind) {
    Bitmap image{width, height, {}};
    image.bits.resize(static_cast<size_t>(image.stride()) * height);
    std::vector<uint8_t> pixels(width);
    for (uint32_t y = 0; y < height; ++y) {
        switch (kind) {
            case 0:  // blank, with a black row now and then
                std::fill(pixels.begin(), pixels.end(), y % 7 == 3 ? 1 : 0);
                break;
            case 1: {  // long runs
                uint32_t x = 0;
                uint8_t colour = static_cast<uint8_t>(rng() & 1);
                while (x < width) {
                    const uint32_t run = rng() % 2 ? rng() % 6000 : rng() % 80;
                    for (uint32_t k = 0; k < run && x < width; ++k) pixels[x++] = colour;
                    colour ^= 1;
                }
                break;
            }
            case 2:  // the row above, shifted a little, with some edits
                if (y == 0) {
                    for (uint32_t x = 0; x < width; ++x) pixels[x] = (x / (1 + rng() % 40)) & 1;
                } else {
                    const int shift = static_cast<int>(rng() % 9) - 4;
                    std::vector<uint8_t> next(width);
                    for (uint32_t x = 0; x < width; ++x) {
                        const int from = static_cast<int>(x) + shift;
                        next[x] = from >= 0 && from < static_cast<int>(width) ? pixels[from] : 0;
                    }
                    for (int k = 0; k < 3; ++k) next[rng() % width] ^= 1;
                    pixels = next;
                }
                break;
            default:  // noise of some density
                for (uint8_t& p : pixels) p = (rng() % 16) < static_cast<uint32_t>(kind) ? 1 : 0;
                break;
        }
        for (uint32_t x = 0; x < width; ++x)
            if (pixels[x]) image.row(y)[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        // Pad bits set at random: they must change nothing.
        if (width % 8 && rng() % 2)
            image.row(y)[image.stride() - 1] |= static_cast<uint8_t>(0xFFu >> (width % 8));
    }
    return image;
}

// Streams made of white rows and rows of a few runs, with EOLs after any
// amount of fill (encoders byte-align them, or not), cut at every bit: the
// rows a T.4 2-D call begins with (an EOL, its tag, a white row or not,
// the data ending inside them) and streaks of white rows that end by the
// rows asked for, the budget or another row.
TEST(ReferenceDecoder, RowStartsAfterEveryFillAndCut) {
    // Width 8: white is "10011" (white 8); the other row is white 3, black
    // 2, white 3. Two-dimensional: V0 on a white reference, or horizontal
    // then V0, or horizontal white 8 black 0; the other row again is three
    // V0s.
    const std::string white1d = "10011", runs1d = "1000 11 1000";
    const std::string white2dOnWhite = "1", white2d = "001 10011 0000110111",
                      runs2d = "001 1000 11 1";
    std::mt19937 rng(23);
    for (int round = 0; round < 60; ++round) {
        const bool t6 = round % 3 == 2;
        BitWriter w;
        bool refWhite = true;
        const int rows = 1 + static_cast<int>(rng() % 40);
        for (int r = 0; r < rows; ++r) {
            const bool white = rng() % 3 != 0;
            // The row in two dimensions.
            const std::string twoD = white ? (refWhite ? white2dOnWhite : white2d)
                                           : (!refWhite && rng() % 2 ? "111" : runs2d);
            if (t6) {
                w.Bits(twoD);
            } else {
                w.Bits(std::string(rng() % 21, '0'));  // fill
                w.Bits("000000000001");
                const bool oneD = rng() % 4 == 0;
                w.Bits(oneD ? "1" : "0");
                if (oneD)
                    w.Bits(white ? white1d : runs1d);
                else
                    w.Bits(twoD);
            }
            refWhite = white;
        }
        if (t6) w.Bits("000000000001 000000000001");
        std::vector<uint8_t> bytes = w.bytes();
        const std::vector<uint32_t> asks = {1, 2, 3, static_cast<uint32_t>(1 + rng() % 9), 65535};
        const int32_t format = t6 ? FAX_FORMAT_T6 : FAX_FORMAT_T4_2D;
        const std::string what = "round " + std::to_string(round);
        Compare(bytes, format, 8, false, asks, what);
        // Cut at every byte, and with the last byte's low bits cleared.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
            Compare(part, format, 8, false, asks, what + " cut " + std::to_string(cut));
            if (cut > 0) {
                part.back() &= static_cast<uint8_t>(0xF0u << (rng() % 4));
                Compare(part, format, 8, false, asks, what + " cut* " + std::to_string(cut));
            }
        }
    }
}

// After an EOL the one-dimensional decoder takes a white row's codes at
// once when they come whole; the bits must be those of a one-dimensional
// row that has not begun. Width 8, whose white row is "10011": a
// two-dimensional row that begins with the same bits (V0, then horizontal
// black 2 white 3, on a reference of white 3 black 2 white 3), after an
// EOL with tag 1 and one with tag 0; the white row's bits after an EOL
// with tag 0 (and any fill) on a white reference; and a make-up code read
// before an EOL
// that the row then goes on from. Width 3307, whose white row's codes
// (make-ups 2560 and 704, then 43) are longer than the accumulator may
// hold after the EOL: white rows and rows of white 3300 and black 7, whose
// first 21 bits are the same, after every length of fill.
TEST(ReferenceDecoder, WhiteRowCodesOnlyWhereAOneDimensionalRowBegins) {
    struct Case {
        const char* name;
        int32_t format;
        uint32_t width;
        std::string bits;
    };
    const std::string eol = "000000000001";
    // A white row, then after every length of fill an EOL with tag 0 and
    // the bits of a white row: a V0 (white again), then a one-dimensional
    // row of white 0 and black 8 that goes on from it without an EOL.
    std::string tagZero;
    for (int fill = 0; fill < 24; ++fill)
        tagZero +=
            eol + "1" + "10011" + std::string(fill, '0') + eol + "0" + "1" + "00110101 000101";
    std::string wide66, wide67;
    for (int fill = 0; fill < 32; ++fill) {
        const std::string row = fill % 2 ? "000000011111 011001100 00101100"
                                         : "000000011111 011001100 00010101 00011";
        wide66 += std::string(fill % 16, '0') + eol + row;
        wide67 += std::string(fill % 16, '0') + eol + "1" + row;
    }
    const Case cases[] = {
        {"2-D row with the white row's bits", FAX_FORMAT_T4_2D, 8,
         eol + "1" + "1000 11 1000" + eol + "1" + eol + "0" + "1 001 11 1000" + eol + "1" +
             "10011"},
        {"tag 0 and the white row's bits on a white reference", FAX_FORMAT_T4_2D, 8, tagZero},
        {"make-up code, then an EOL", FAX_FORMAT_T4_1D, 8,
         eol + "10011" + eol + "11011" + eol + "10011" + "11 0111" + eol + "10011"},
        {"wide rows, 1-D", FAX_FORMAT_T4_1D, 3307, wide66},
        {"wide rows, 2-D", FAX_FORMAT_T4_2D, 3307, wide67},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.Bits(c.bits);
        w.Bits(eol + eol);
        Compare(w.bytes(), c.format, c.width, false, {1}, c.name);
        Compare(w.bytes(), c.format, c.width, false, {1, 65535}, c.name);
        const std::vector<RunRow> rows =
            Compare(w.bytes(), c.format, c.width, false, {65535}, c.name);
        EXPECT_FALSE(rows.empty()) << c.name;
        if (c.width == 3307) {
            EXPECT_EQ(rows.size(), 32u) << c.name;
        }
    }
}

// Format 67 white rows that follow a white row, after every length of fill
// up to where the fill, the EOL, the tag and the codes no longer fit the
// accumulator and the next four bytes: width 6, whose white row is "1110"
// (white 6), then another, or a row of "1111" (white 7, past the width)
// whose bits past those four bytes are all that tells it from a white
// row. Each call a row; where the EOL before the second row ends is kept
// for the stream reader.
TEST(ReferenceDecoder, WhiteRowsAfterAnyFill) {
    const std::string eol = "000000000001";
    for (size_t fill = 0; fill < 64; ++fill) {
        const std::string what = "fill " + std::to_string(fill);
        for (const char* second : {"1110", "1111"}) {
            BitWriter w;
            w.Bits(eol + "1" + "1110" + std::string(fill, '0') + eol + "1" + second);
            for (int k = 0; k < 4; ++k) w.Bits(eol + "1" + "1110");
            w.Bits(eol + eol);
            Compare(w.bytes(), FAX_FORMAT_T4_2D, 6, false, {1}, what + " " + second);
        }
        BitWriter w;
        w.Bits(eol + "1" + "1110" + std::string(fill, '0') + eol + "1" + "1110" + eol + eol);
        const std::vector<uint8_t> bytes = w.bytes();
        FaxDecoder d;
        ASSERT_EQ(FaxDecoderOpenMemory(&d, FAX_FORMAT_T4_2D, 6, 0, bytes.data(), bytes.size()), 0);
        std::vector<uint8_t> buffer(FAX_RUN_BUFFER_BYTES);
        EXPECT_EQ(DecodeRowsOneD(&d, buffer.data(), 1), 1u) << what;
        EXPECT_EQ(DecodeRowsOneD(&d, buffer.data(), 1), 1u) << what;
        EXPECT_EQ(d.eolEndBit, 17 + fill + 13) << what;
        EXPECT_EQ(d.eolCount, 2u) << what;
        FaxDecoderClose(&d);
    }
}

// The calls that TakeCallsAhead takes against the calls themselves: one
// decoder is asked by one call after another for all the rows left (as the
// raw loader asks), the other takes the calls ahead after each of its
// calls; each call taken ahead must be one the first decoder makes, of the
// same rows, and after them the two decoders must be the same, field by
// field and in the written part of each list (the rest is never read).
// Returns the calls taken ahead, those of two rows and those of a row that
// is not white.
struct TakenAhead {
    size_t calls = 0, twoRows = 0, notWhite = 0;
};
TakenAhead CompareCallsAhead(const std::vector<uint8_t>& bytes, uint32_t width, bool reverse,
                             uint32_t height, const std::string& what) {
    FaxDecoder plain, ahead;
    EXPECT_EQ(FaxDecoderOpenMemory(&plain, FAX_FORMAT_T4_2D, static_cast<int32_t>(width),
                                   reverse ? 1 : 0, bytes.data(), bytes.size()),
              0);
    EXPECT_EQ(FaxDecoderOpenMemory(&ahead, FAX_FORMAT_T4_2D, static_cast<int32_t>(width),
                                   reverse ? 1 : 0, bytes.data(), bytes.size()),
              0);
    std::vector<uint8_t> out(FAX_RUN_BUFFER_BYTES), outAhead(FAX_RUN_BUFFER_BYTES);
    std::vector<uint8_t> rowsAhead(2 * (4 + 2 * kMaxAheadRuns));
    TakenAhead taken;
    uint32_t rows = 0;
    while (rows < height) {
        const uint16_t n = DecodeRowsOneD(&plain, out.data(), height - rows);
        const uint16_t m = DecodeRowsOneD(&ahead, outAhead.data(), height - rows);
        const std::vector<RunRow> got = ParseRunLists(outAhead.data(), m);
        if (n != m || got != ParseRunLists(out.data(), n) || plain.errorFlag != ahead.errorFlag) {
            ADD_FAILURE() << what << ": the calls differ at row " << rows;
            break;
        }
        if (plain.errorFlag || n == 0) break;
        rows += n;
        if (rows >= height) break;
        CallsAhead calls;
        TakeCallsAhead(&ahead, height - rows, &calls);
        for (uint32_t k = 0; k < calls.calls; ++k) {
            const uint32_t callRows = (calls.twoRows >> k) & 1u ? 2 : 1;
            const uint16_t p = DecodeRowsOneD(&plain, out.data(), height - rows);
            WriteAheadRows(rowsAhead.data(), callRows, calls);
            if (p != callRows || plain.errorFlag ||
                std::memcmp(out.data(), rowsAhead.data(), (4 + 2 * calls.runCount) * callRows) !=
                    0) {
                ADD_FAILURE() << what << ": call " << k << " taken ahead at row " << rows
                              << " is not the call";
                FaxDecoderClose(&plain);
                FaxDecoderClose(&ahead);
                return taken;
            }
            rows += p;
        }
        taken.calls += calls.calls;
        taken.twoRows += static_cast<size_t>(std::popcount(calls.twoRows));
        if (calls.calls != 0 && calls.runCount > 1) taken.notWhite += calls.calls;
        if (calls.calls == 0) continue;
        const bool same =
            plain.bitBuffer == ahead.bitBuffer && plain.bitCount == ahead.bitCount &&
            plain.readPos == ahead.readPos && plain.validBytes == ahead.validBytes &&
            plain.nextRowMode == ahead.nextRowMode && plain.errorFlag == ahead.errorFlag &&
            plain.overreadBytes == ahead.overreadBytes &&
            plain.currentWritten == ahead.currentWritten &&
            plain.referenceWritten == ahead.referenceWritten && plain.eolCount == ahead.eolCount &&
            plain.eolRun == ahead.eolRun && plain.eolEndBit == ahead.eolEndBit &&
            plain.rowDamage == ahead.rowDamage && plain.rowEntries == ahead.rowEntries &&
            plain.bytesBefore == ahead.bytesBefore && plain.memoryPos == ahead.memoryPos &&
            std::memcmp(plain.referenceList, ahead.referenceList, 2 * plain.referenceWritten) ==
                0 &&
            std::memcmp(plain.currentList, ahead.currentList, 2 * plain.currentWritten) == 0;
        if (!same) {
            ADD_FAILURE() << what << ": the decoders differ after the calls taken ahead, row "
                          << rows;
            break;
        }
    }
    FaxDecoderClose(&plain);
    FaxDecoderClose(&ahead);
    return taken;
}

// The T.4 codes of a run of n white pixels: make-ups of 2560, one of the
// rest that is a multiple of 64, then the terminating code.
std::string WhiteRunText(uint32_t n) {
    std::string text;
    for (; n > 2560 + 63; n -= 2560) text += std::string(t4::kExtendedMakeup[12]) + " ";
    if (n >= 1792)
        text += std::string(t4::kExtendedMakeup[n / 64 - 28]) + " ";
    else if (n >= 64)
        text += std::string(t4::kWhiteMakeup[n / 64 - 1]) + " ";
    return text + std::string(t4::kWhiteTerminating[n % 64]);
}

// Format 67 streams of rows that repeat the row above, white ones and rows
// of one black pixel or two, each EOL after any fill, byte aligned or not;
// one row in k coded in one dimension (k from 1 to 5, as encoders do), any
// row now and then: a row that repeats its reference is its V0s, a white
// row on one of a black pixel at the end is VR1, that row on any other is
// a horizontal mode, and any other row is one-dimensional. Widths whose
// white row is short (8: "10011"), the fax width (1728: a make-up and a
// terminating code) and one whose white codes are long (3307: 2560, 704
// and 43, 29 bits); all the rows asked for or fewer, and the data cut
// anywhere.
TEST(ReferenceDecoder, CallsTakenAheadAreTheCalls) {
    std::mt19937 rng(67);
    TakenAhead taken;
    for (int round = 0; round < 600; ++round) {
        const uint32_t width = std::vector<uint32_t>{8, 1728, 3307}[round % 3];
        // The kinds of row: white, white and one black pixel at the end,
        // and rows of 2, 6 and 10 black pixels spread out (at width 8, 2
        // each); their one-dimensional codes and V0s. Those of 6 take 57
        // to 128 bits, those of 10 more.
        const auto spread = [&](uint32_t blacks) {
            if (width < 4 * blacks) blacks = 2;
            const uint32_t gap = (width - blacks) / (blacks + 1);
            std::string text;
            for (uint32_t k = 0; k < blacks; ++k) text += WhiteRunText(gap) + " 010 ";
            return text + WhiteRunText(width - blacks - blacks * gap);
        };
        const auto v0sOf = [&](uint32_t blacks) {
            return std::string(2 * (width < 4 * blacks ? 2 : blacks) + 1, '1');
        };
        const std::string oneD[5] = {WhiteRunText(width), WhiteRunText(width - 1) + " 010",
                                     spread(2), spread(6), spread(10)};
        const std::string v0s[5] = {"1", "11", v0sOf(2), v0sOf(6), v0sOf(10)};
        BitWriter bits;
        const int rows = 1 + static_cast<int>(rng() % 300);
        const bool aligned = rng() % 2 != 0;
        const int k = 1 + static_cast<int>(rng() % 5);
        int ref = 0;
        for (int r = 0; r < rows; ++r) {
            if (aligned)
                bits.Bits(std::string((8 - (bits.count() + 12) % 8) % 8, '0'));
            else
                bits.Bits(std::string(rng() % 4 == 0 ? rng() % 21 : 0, '0'));
            bits.Bits("000000000001");
            const uint32_t pick = rng() % 40;
            const int kind = pick < 30 ? ref : pick < 35 ? 0 : pick < 37 ? 1 : 2 + (pick - 37) % 3;
            std::string twoD;
            if (kind == ref)
                twoD = v0s[kind];
            else if (kind == 0 && ref == 1)
                twoD = "011";
            else if (kind == 1)
                twoD = "001 " + oneD[1];
            if (twoD.empty() || r % k == 0 || rng() % 50 == 0)
                bits.Bits("1 " + oneD[kind]);
            else
                bits.Bits("0 " + twoD);
            ref = kind;
        }
        bits.Bits("000000000001 000000000001");
        std::vector<uint8_t> bytes = bits.bytes();
        if (round % 4 == 3) bytes.resize(rng() % (bytes.size() + 1));
        const std::string what = "round " + std::to_string(round);
        for (const uint32_t height :
             {static_cast<uint32_t>(rows), static_cast<uint32_t>(1 + rng() % rows)}) {
            const TakenAhead t = CompareCallsAhead(bytes, width, false, height, what);
            taken.calls += t.calls;
            taken.twoRows += t.twoRows;
            taken.notWhite += t.notWhite;
        }
    }
    if (AheadPathsOn()) {
        EXPECT_GT(taken.calls, 20000u);
        EXPECT_GT(taken.twoRows, 2000u);
        EXPECT_GT(taken.notWhite, 1000u);
    }

    // A one-dimensional row after a long fill, whose codes run to the end
    // of the bits held and the four bytes after them, or past it: the
    // white codes of 3307 with the last bit set (white 44 at the end, past
    // the width), which only that bit tells from a white row.
    const std::string eol = "000000000001";
    std::string other = WhiteRunText(3307);
    other.back() = '1';
    for (size_t lead = 0; lead < 8; ++lead) {
        for (size_t fill = 0; fill < 28; ++fill) {
            BitWriter bits;
            bits.Bits(std::string(lead, '0') + eol + "1" + WhiteRunText(3307) + eol + "01");
            bits.Bits(std::string(fill, '0') + eol + "1" + other + eol + "01");
            for (int k = 0; k < 20; ++k) bits.Bits(eol + "01");
            bits.Bits(eol + eol);
            CompareCallsAhead(bits.bytes(), 3307, false, 24,
                              "lead " + std::to_string(lead) + " fill " + std::to_string(fill));
        }
    }
}

// Pages long enough that the input buffer is refilled under the calls
// taken ahead, from our encoder (EOLs byte-aligned), both bit orders:
// blank, with now and then a black row or a stretch of rows of 1 to 17
// black bars (up to 35 entries, more than a group's row may have); and
// 65537 rows asked for and more, where a call is asked for the low 16 bits
// of what is left.
TEST(ReferenceDecoder, CallsTakenAheadOverLongPages) {
    for (const bool reverse : {false, true}) {
        Bitmap image = Bitmap::Blank(1728, 70000);
        for (uint32_t y = 5; y < image.height; y += 9973) std::memset(image.row(y), 0xFF, 20);
        for (uint32_t bars = 1; bars <= 17; ++bars)
            for (uint32_t y = 1000 * bars; y < 1000 * bars + 300; ++y)
                for (uint32_t k = 0; k < bars; ++k) image.row(y)[3 + 11 * k] = 0x3C;
        const std::vector<uint8_t> bytes = EncodeBitmap(image, FAX_FORMAT_T4_2D, reverse).bytes;
        ASSERT_GT(bytes.size(), 2 * kInputBufferBytes);
        // 65537 + 1100 cuts a call inside the stretch of one bar.
        for (const uint32_t height : {70000u, 65537u + 2, 65536u + 5, 65537u + 1100}) {
            const std::string what =
                "reverse " + std::to_string(reverse) + " height " + std::to_string(height);
            const TakenAhead taken = CompareCallsAhead(bytes, 1728, reverse, height, what);
            if (!AheadPathsOn()) continue;
            EXPECT_GT(taken.calls, 40000u) << what;
            EXPECT_GT(taken.twoRows, 10000u) << what;
            EXPECT_GT(taken.notWhite, 2000u) << what;
        }
    }
    // Bars on every row: the buffer is refilled inside the groups.
    Bitmap bars = Bitmap::Blank(1728, 60000);
    for (uint32_t y = 0; y < bars.height; ++y)
        for (uint32_t k = 0; k < 3 + (y / 5000) % 4; ++k) bars.row(y)[5 + 17 * k] = 0x18;
    const std::vector<uint8_t> barBytes = EncodeBitmap(bars, FAX_FORMAT_T4_2D).bytes;
    ASSERT_GT(barBytes.size(), 2 * kInputBufferBytes);
    const size_t barsTaken = CompareCallsAhead(barBytes, 1728, false, 60000, "bars").notWhite;
    if (AheadPathsOn()) {
        EXPECT_GT(barsTaken, 30000u);
    }
}

// Calls are taken only when their bits are those of the row again: a row
// of width 8 (a one-dimensional row of two black pixels, then its V0s) and
// one of width 1728 (six black pixels, whose one-dimensional codes take
// 116 bits), each coded four times over as encoders code them (every
// fourth row in one dimension), with one bit changed, every bit in turn,
// in the third four; and rows whose one-dimensional row is another row,
// the two-dimensional rows after it going back to the first one.
TEST(ReferenceDecoder, CallsTakenOnlyWhenTheirBitsAreTheRow) {
    const std::string eol = "000000000001";
    std::string six;
    for (int k = 0; k < 6; ++k) six += WhiteRunText(246) + " 010 ";
    six += WhiteRunText(246);
    for (const auto& [width, oneD, v0s] :
         {std::tuple<uint32_t, std::string, std::string>{
              8, WhiteRunText(2) + " 010 " + WhiteRunText(2) + " 010 " + WhiteRunText(2), "11111"},
          std::tuple<uint32_t, std::string, std::string>{1728, six, std::string(13, '1')}}) {
        const std::string four =
            eol + "1" + oneD + eol + "0 " + v0s + eol + "0 " + v0s + eol + "0 " + v0s;
        const std::string what = "width " + std::to_string(width);
        BitWriter plain;
        for (int k = 0; k < 15; ++k) plain.Bits(four);
        plain.Bits(eol + eol);
        // Once the second row repeats the first, the calls after it are
        // taken, the one-dimensional ones too, up to the last 24 bytes
        // (which no call taken ahead may reach).
        const TakenAhead taken = CompareCallsAhead(plain.bytes(), width, false, 60, what);
        if (AheadPathsOn()) {
            EXPECT_GE(taken.notWhite, 30u) << what;
            EXPECT_GE(taken.twoRows, 10u) << what;
        }
        for (size_t bit = 0; bit < four.size(); ++bit) {
            if (four[bit] != '0' && four[bit] != '1') continue;
            std::string third = four;
            third[bit] = third[bit] == '0' ? '1' : '0';
            BitWriter bits;
            bits.Bits(four + four + third);
            for (int k = 0; k < 12; ++k) bits.Bits(four);
            bits.Bits(eol + eol);
            CompareCallsAhead(bits.bytes(), width, false, 60, what + " bit " + std::to_string(bit));
        }
    }
    // The other row (white 7, black 1) coded in one dimension, then the
    // first row (two horizontal modes and a VR1) and its V0s.
    const std::string group = eol + "1" + WhiteRunText(2) + " 010 " + WhiteRunText(2) + " 010 " +
                              WhiteRunText(2) + eol + "0 11111" + eol + "0 11111";
    const std::string other = eol + "1" + WhiteRunText(7) + " 010" + eol + "0 001 " +
                              WhiteRunText(2) + " 010 001 " + WhiteRunText(2) + " 010 011" + eol +
                              "0 11111";
    BitWriter bits;
    bits.Bits(group);
    for (int k = 0; k < 14; ++k) bits.Bits(other);
    bits.Bits(eol + eol);
    CompareCallsAhead(bits.bytes(), 8, false, 45, "another one-dimensional row");
    // A row (white 2, black 1, white 5) after one that begins as it does
    // (white 2, black 1, white 1, black 1, white 3) and goes on: it does not
    // repeat that row, so nothing is taken until its V0s come.
    const std::string longer = eol + "1" + WhiteRunText(2) + " 010 " + WhiteRunText(1) + " 010 " +
                               WhiteRunText(3) + eol + "0 1 1 0001 1";
    const std::string shorter =
        eol + "1" + WhiteRunText(2) + " 010 " + WhiteRunText(5) + eol + "0 111";
    BitWriter prefix;
    for (int k = 0; k < 10; ++k) prefix.Bits(longer + eol + "0 111" + eol + "0 111" + shorter);
    prefix.Bits(eol + eol);
    CompareCallsAhead(prefix.bytes(), 8, false, 50, "a row after a longer one");
    // A row whose last code is a pass to the row end (white 2, black 2,
    // white 4 on white 2, black 2, white 2, black 2), which stores no 0 of
    // its own, once or twice (the second on the first), in a list that
    // held a longer row before or in a new one; then its V0s, and rows
    // that repeat it. The calls taken ahead write the lists as the calls
    // do.
    const std::string longRow = eol + "1" + WhiteRunText(1) + " 010 " + WhiteRunText(1) + " 010 " +
                                WhiteRunText(1) + " 010 " + WhiteRunText(1) + " 010";
    const std::string passRow =
        eol + "1" + WhiteRunText(2) + " 11 " + WhiteRunText(2) + " 11" + eol + "0 1 1 0001";
    const std::string repeatRow =
        eol + "1" + WhiteRunText(2) + " 11 " + WhiteRunText(4) + eol + "0 111";
    for (int v0Rows = 1; v0Rows <= 4; ++v0Rows) {
        for (const bool longFirst : {true, false}) {
            for (const int passRows : {1, 2}) {
                BitWriter pass;
                if (longFirst) pass.Bits(longRow);
                pass.Bits(passRow);
                if (passRows == 2) pass.Bits(eol + "0 1 1 0001");
                for (int k = 0; k < v0Rows; ++k) pass.Bits(eol + "0 111");
                for (int k = 0; k < 10; ++k) pass.Bits(repeatRow + eol + "0 111" + eol + "0 111");
                pass.Bits(eol + eol);
                const std::string what = "pass " + std::to_string(passRows) + ", long " +
                                         std::to_string(longFirst) + ", V0 rows " +
                                         std::to_string(v0Rows);
                const size_t notWhite = CompareCallsAhead(pass.bytes(), 8, false, 40, what).notWhite;
                if (AheadPathsOn()) {
                    EXPECT_GT(notWhite, 10u) << what;
                }
            }
        }
    }
}

// Rows that repeat the row above bit for bit (fill, EOL and codes), which
// the one-dimensional decoder takes by comparing bytes: streaks of them
// with EOLs byte-aligned as encoders write them, after the same fill every
// time (aligned or not), after a random fill (a row then repeats now and
// then) and without fill; regions of a few bytes and of more than eight.
// Long enough that the input buffer moves on under a streak; both bit
// orders; under format 67 with now and then a two-dimensional row that
// repeats its reference, the one-dimensional row before it (whose list it
// reads); rows after two EOLs, which repeat no row. Every EOL counted.
// The data cut inside the last rows.
TEST(ReferenceDecoder, RowsThatRepeatTheRowAbove) {
    // Width 64: w4 b4 eight times, w2 b2 sixteen times, w8 b8 four times,
    // white (make-up 64, white 0); and as many V0s as each has runs.
    std::string fours, twos, eights;
    for (int k = 0; k < 8; ++k) fours += "1011 011 ";
    for (int k = 0; k < 16; ++k) twos += "0111 11 ";
    for (int k = 0; k < 4; ++k) eights += "10011 000101 ";
    const std::string kinds[] = {fours, twos, eights, "11011 00110101"};
    const size_t runs[] = {16, 32, 8, 1};
    auto bitsOf = [](const std::string& code) {
        return static_cast<size_t>(std::count_if(code.begin(), code.end(),
                                                 [](char c) { return c == '0' || c == '1'; }));
    };
    std::mt19937 rng(41);
    for (int round = 0; round < 12; ++round) {
        const int fillMode = round % 4;  // aligned, fixed, random, none
        const size_t fixedFill = rng() % 8;
        const bool reverse = round / 4 == 1;
        const bool tagged = round >= 8;
        BitWriter w;
        size_t written = 0;
        int rows = 0;
        uint32_t eols = 0;
        auto eol = [&](const std::string& tag) {
            ++eols;
            size_t fill = 0;
            if (fillMode == 0) fill = (8 - (written + 12) % 8) % 8;
            if (fillMode == 1) fill = fixedFill;
            if (fillMode == 2) fill = rng() % 3 == 0 ? rng() % 21 : 0;
            w.Bits(std::string(fill, '0')).Bits("000000000001").Bits(tag);
            written += fill + 12 + tag.size();
        };
        while (written < 8 * 48000) {
            const uint32_t kind = rng() % 4;
            for (uint32_t repeat = 1 + rng() % 60; repeat > 0; --repeat, ++rows) {
                if (fillMode == 2 && rng() % 16 == 0) eol(tagged ? "1" : "");
                eol(tagged ? "1" : "");
                w.Bits(kinds[kind]);
                written += bitsOf(kinds[kind]);
                if (tagged && rng() % 8 == 0) {
                    eol("0");
                    w.Bits(std::string(runs[kind], '1'));
                    written += runs[kind];
                    ++rows;
                }
            }
        }
        std::vector<uint8_t> bytes = w.bytes();
        if (reverse)
            for (uint8_t& b : bytes) b = BitReverseTable[b];
        const int32_t format = tagged ? FAX_FORMAT_T4_2D : FAX_FORMAT_T4_1D;
        const std::string what = "round " + std::to_string(round);
        const std::vector<RunRow> got = Compare(bytes, format, 64, reverse, kAsks, what);
        EXPECT_EQ(got.size(), static_cast<size_t>(rows)) << what;
        FaxDecoder d;
        ASSERT_EQ(FaxDecoderOpenMemory(&d, format, 64, reverse, bytes.data(), bytes.size()), 0);
        std::vector<uint8_t> buffer(FAX_RUN_BUFFER_BYTES);
        while (DecodeRowsOneD(&d, buffer.data(), 65535) != 0) {
        }
        EXPECT_EQ(d.eolCount, eols) << what;
        FaxDecoderClose(&d);
        for (size_t cut = bytes.size() - 40; cut < bytes.size(); cut += 3) {
            const std::vector<uint8_t> part(bytes.begin(),
                                            bytes.begin() + static_cast<ptrdiff_t>(cut));
            Compare(part, format, 64, reverse, {65535, 5}, what + " cut " + std::to_string(cut));
        }
    }
    // Format 67, width 8: a one-dimensional row twice (fill 1, EOL, tag 1,
    // white 3 black 2 white 3: 24 bits), then an EOL with tag 0 (16 bits)
    // whose two-dimensional row begins with the bits of another such row.
    // The bits after the EOL and tag 0 repeat the 40 bits from the second
    // row's top, but they are the start of a two-dimensional row, which
    // must be decoded as one.
    const std::string row = "0 000000000001 1 1000 11 1000", eol2d = "000 000000000001 0";
    BitWriter w;
    w.Bits(row).Bits(row);
    for (int k = 0; k < 4; ++k) w.Bits(eol2d).Bits(row);
    Compare(w.bytes(), FAX_FORMAT_T4_2D, 8, false, {65535}, "tag 0 before a row's bits");
}

// Busy rows (their runs worked out from the list at the row end) and rows
// of a few entries, one after the other in a call, both ways round; and a
// busy row of more zero-length runs than the rest of the output area holds,
// which must be cut to the area, not written past it. T.6, width 24.
TEST(ReferenceDecoder, BusyRowsAndRowsLongerThanTheOutputArea) {
    const std::string busy = [] {
        std::string bits;
        for (int k = 0; k < 12; ++k) bits += "001 000111 010 ";  // H, white 1, black 1
        return bits;
    }();
    const std::string half = "001 001000 0000111 ";  // H, white 12, black 12
    std::string zeros;
    for (int k = 0; k < 16380; ++k) zeros += "001 00110101 0000110111 ";  // H, two 0 runs
    BitWriter w;
    w.Bits(busy + zeros + half + half + busy + half + busy + busy);
    w.Bits("000000000001 000000000001");
    for (const std::vector<uint32_t>& asks :
         {std::vector<uint32_t>{65535}, {1}, {2, 1}, {3, 65535}}) {
        const std::vector<RunRow> rows = Compare(w.bytes(), FAX_FORMAT_T6, 24, false, asks,
                                                 "asks of " + std::to_string(asks[0]));
        EXPECT_EQ(rows.size(), 7u) << asks[0];
    }
    // A busy row with more entries than a list holds, after busy rows: the
    // list fills up and the row is refused, wherever the reader's steps
    // fall among its codes.
    std::string more;
    for (int k = 0; k < 16400; ++k) more += "001 00110101 0000110111 ";
    for (int lead = 0; lead < 4; ++lead) {
        BitWriter full;
        full.Bits(busy + busy);
        for (int k = 0; k < lead; ++k) full.Bits("001 000111 010 ");
        full.Bits(more + half + half);
        const std::vector<RunRow> rows =
            Compare(full.bytes(), FAX_FORMAT_T6, 24, false, {65535, 1}, "a row past the list");
        EXPECT_EQ(rows.size(), 2u) << lead;
    }
}

// Busy rows of long pages (more than a buffer of data, so that bytes of an
// earlier fill stand after the data once it is read again) cut at places
// near their end: a row that the data's end cuts off must come out as the
// plain decoder gives it, whatever the buffer holds after the data.
TEST(ReferenceDecoder, BusyRowsCutByTheEndOfTheData) {
    std::mt19937 rng(41);
    for (const int kind : {2, 5, 8}) {
        const Bitmap image = TestImage(rng, 1728, 400, kind);
        for (const int32_t format : {FAX_FORMAT_T4_2D, FAX_FORMAT_T6}) {
            const std::vector<uint8_t> bytes = EncodeBitmap(image, format).bytes;
            ASSERT_GT(bytes.size(), 70000u) << kind;
            for (int round = 0; round < 6; ++round) {
                const size_t cut = bytes.size() - rng() % 4000;
                const std::vector<uint8_t> part(bytes.begin(),
                                                bytes.begin() + static_cast<ptrdiff_t>(cut));
                Compare(part, format, image.width, false, {65535, 3},
                        "kind " + std::to_string(kind) + " format " + std::to_string(format) +
                            " cut " + std::to_string(cut));
            }
        }
    }
}

// One-dimensional white rows that repeat, many at a time: a long blank
// page (more than a buffer of data) with a black row now and then and a
// row of other fill, cut at places, in calls of several sizes.
TEST(ReferenceDecoder, WhiteRowsThatRepeatOverLongPages) {
    Bitmap image{1728, 24000, {}};
    image.bits.resize(static_cast<size_t>(image.stride()) * image.height);
    for (uint32_t y = 1500; y < image.height; y += 4001) std::fill_n(image.row(y), 20, 0xFF);
    const std::vector<uint8_t> bytes = EncodeBitmap(image, FAX_FORMAT_T4_1D).bytes;
    ASSERT_GT(bytes.size(), 70000u);
    std::mt19937 rng(43);
    for (int round = 0; round < 4; ++round) {
        std::vector<uint8_t> part = bytes;
        if (round > 0) part.resize(part.size() - rng() % 30000);
        if (round == 3) part[part.size() / 2] ^= 0x10;  // one row's bits another's
        const std::vector<RunRow> rows =
            Compare(part, FAX_FORMAT_T4_1D, image.width, false, {65535, 1, 300, 7},
                    "round " + std::to_string(round));
        if (round == 0) {
            EXPECT_EQ(rows.size(), image.height);
        }
    }
    // Where the last EOL ends, how many were read and where the reader
    // stands, as a decoder asked for one row at a time (which takes no row
    // with the one before) has them.
    auto eolsAfter = [&](uint32_t ask, uint32_t rows) {
        FaxDecoder d;
        EXPECT_EQ(FaxDecoderOpenMemory(&d, FAX_FORMAT_T4_1D, static_cast<int32_t>(image.width), 0,
                                       bytes.data(), bytes.size()),
                  0);
        std::vector<uint8_t> buffer(FAX_RUN_BUFFER_BYTES);
        for (uint32_t done = 0; done < rows;) {
            const uint32_t n = DecodeRowsOneD(&d, buffer.data(), std::min(ask, rows - done));
            if (n == 0) break;
            done += n;
        }
        // The buffer's place in the stream too: the reads come at the rows
        // where they would come a row at a time.
        const std::vector<uint64_t> state{d.eolEndBit, d.eolCount,  d.bytesBefore, d.validBytes,
                                          d.readPos,   d.bitBuffer, d.bitCount};
        FaxDecoderClose(&d);
        return state;
    };
    for (const uint32_t rows : {1000u, 5503u, image.height})
        EXPECT_EQ(eolsAfter(65535, rows), eolsAfter(1, rows)) << rows;
}

TEST(ReferenceEncoder, SameBytesInEveryCodingAndBitOrder) {
    std::mt19937 rng(23);
    for (int round = 0; round < 60; ++round) {
        // Now and then a width whose white row takes 30 to 32 bits of codes
        // (two make-ups and a terminating code): with its fill, its EOL and
        // the bits held before it, up to the 64 bits that the encoder puts
        // in one step.
        const uint32_t width = round % 10 == 9   ? 20000 + rng() % 12766
                               : round % 10 == 8 ? 4352 + rng() % 832
                                                 : 1 + rng() % 3000;
        const uint32_t height = 1 + rng() % (width > 10000 ? 6 : 40);
        const Bitmap image = TestImage(rng, width, height, round % 8);
        for (const int32_t format : kCodings) {
            for (const bool reverse : {false, true}) {
                reference::Encoder ref(format, width);
                for (uint32_t y = 0; y < height; ++y)
                    ref.Row(image.bits.data() + y * image.stride());
                const std::vector<uint8_t> expected = ref.Finish(reverse);
                const EncodeResult got = EncodeBitmap(image, format, reverse);
                ASSERT_EQ(got.bytes, expected) << "round " << round << " width " << width
                                               << " format " << format << " reverse " << reverse;
            }
        }
    }
}

}  // namespace
}  // namespace fax::test
