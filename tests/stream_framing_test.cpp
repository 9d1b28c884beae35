// The stream reader's framings (rows without EOLs, rows on bytes or 16-bit
// words, T.6 with and without EOFB, inverted pixels), declared heights and
// the white rows that stand in for lost ones, on streams of the plain
// encoder framed each way.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/fax_stream_reader.h"
#include "tests/encode_util.h"
#include "tests/images.h"
#include "tests/reference_encoder.h"

namespace fax {
namespace {

using test::Bitmap;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kT6 = FAX_FORMAT_T6;

struct Read {
    Bitmap image;
    PageReport report;
    std::vector<bool> repaired;
    uint32_t pages = 0;
};

// The first page, and how many pages the stream gave.
Read ReadFirstPage(const Bytes& bytes, const StreamOptions& options) {
    Read out;
    FaxStreamReader reader;
    reader.Open(bytes.data(), bytes.size(), options);
    std::vector<test::RunRow> rows;
    if (reader.NextPage()) {
        bool repaired = false;
        while (const uint8_t* row = reader.NextRow(&repaired)) {
            rows.push_back(test::ParseRunLists(row, 1)[0]);
            EXPECT_EQ(test::RowSum(rows.back()), options.width);
            out.repaired.push_back(repaired);
        }
        out.report = reader.Report();
        out.pages = 1;
        while (reader.NextPage() && out.pages < 10) ++out.pages;
    }
    out.image = test::PaintRuns(rows, options.width);
    return out;
}

Bytes Encode(const Bitmap& image, int32_t format, reference::Framing framing, bool reverse) {
    reference::Encoder encoder(format, image.width, framing);
    for (uint32_t y = 0; y < image.height; ++y) encoder.Row(image.row(y));
    return encoder.Finish(reverse);
}

StreamOptions Options(int32_t format, uint32_t width, RowAlign align = RowAlign::kNone) {
    StreamOptions options;
    options.format = format;
    options.width = width;
    options.align = align;
    return options;
}

bool RowIsWhite(const Bitmap& image, uint32_t y) {
    for (uint32_t x = 0; x < image.width; ++x)
        if (image.pixel(x, y)) return false;
    return true;
}

struct FramingCase {
    const char* name;
    int32_t format;
    reference::Framing framing;
    RowAlign align;
};

const FramingCase kFramings[] = {
    {"T.4 1-D rows without EOLs", FAX_FORMAT_T4_1D, {false, 0, false}, RowAlign::kNone},
    {"T.4 1-D rows on bytes", FAX_FORMAT_T4_1D, {false, 8, false}, RowAlign::kByte},
    {"T.4 1-D rows on 16-bit words", FAX_FORMAT_T4_1D, {false, 16, false}, RowAlign::kWord},
    {"T.4 1-D, EOLs ending on bytes", FAX_FORMAT_T4_1D, {}, RowAlign::kNone},
    {"T.4 1-D, EOLs ending on bytes, byte alignment asked", FAX_FORMAT_T4_1D, {}, RowAlign::kByte},
    {"T.4 2-D, EOLs ending on bytes", FAX_FORMAT_T4_2D, {}, RowAlign::kNone},
    {"T.6 with EOFB", kT6, {}, RowAlign::kNone},
    {"T.6 without EOFB", kT6, {true, 0, false}, RowAlign::kNone},
    {"T.6 rows on bytes, EOFB", kT6, {true, 8, true}, RowAlign::kByte},
    {"T.6 rows on bytes, no EOFB", kT6, {true, 8, false}, RowAlign::kByte},
};

// Each framing decodes exactly, in either bit order, at a fax width and at
// one that is not a multiple of 8 (rows then end anywhere in a byte).
TEST(StreamFraming, EachFramingDecodesExactly) {
    for (const FramingCase& c : kFramings) {
        for (uint32_t width : {1728u, 1003u}) {
            for (bool reverse : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", width " << width << ", reverse " << reverse);
                const Bitmap image = test::TextLikeImage(width, 90, width + 11);
                const Bytes bytes = Encode(image, c.format, c.framing, reverse);
                StreamOptions options = Options(c.format, width, c.align);
                options.reverseBits = reverse;
                const Read got = ReadFirstPage(bytes, options);
                EXPECT_EQ(got.image.bits, image.bits);
                EXPECT_EQ(got.report.badRows, 0u);
                EXPECT_FALSE(got.report.Cut());
                EXPECT_EQ(got.pages, 1u);
                if (c.framing.align != 0) {
                    // The fill is there: read without it the rows go wrong.
                    const Read unaligned = ReadFirstPage(bytes, Options(c.format, width));
                    EXPECT_NE(unaligned.image.bits, image.bits);
                }
            }
        }
    }
}

// Inverted pixels: every row with its colours exchanged, still summing to
// the width (ReadFirstPage checks), repaired rows included.
TEST(StreamFraming, InvertExchangesTheColours) {
    const Bitmap image = test::RandomImage(333, 40, 21, 40);
    for (int32_t format : {FAX_FORMAT_T4_1D, kT6}) {
        SCOPED_TRACE(format);
        const Bytes bytes = test::EncodeBitmap(image, format).bytes;
        StreamOptions options = Options(format, image.width);
        options.invert = true;
        const Read got = ReadFirstPage(bytes, options);
        Bitmap inverted = image;
        for (uint8_t& b : inverted.bits) b = static_cast<uint8_t>(~b);
        inverted.ClearPadBits();
        EXPECT_EQ(got.image.bits, inverted.bits);
    }
}

// A declared height ends the page after its rows, whatever follows them.
TEST(StreamFraming, DeclaredHeightEndsThePage) {
    const Bitmap image = test::TextLikeImage(1728, 200, 22);
    for (int32_t format : {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, kT6}) {
        SCOPED_TRACE(format);
        StreamOptions options = Options(format, 1728);
        options.rows = 150;
        const Read got = ReadFirstPage(test::EncodeBitmap(image, format).bytes, options);
        ASSERT_EQ(got.image.height, 150u);
        EXPECT_EQ(got.report.end, PageEnd::kHeight);
        EXPECT_EQ(std::memcmp(got.image.bits.data(), image.bits.data(), got.image.bits.size()), 0);
        EXPECT_EQ(got.report.badRows, 0u);
    }
}

// A page that ends or is cut before its declared height keeps the height:
// the rows the data did not give are white, each a bad row, named as lost.
// (Copies of the last good row stay for T.4 rows repaired between EOLs.)
TEST(StreamFraming, LostRowsAreWhite) {
    const Bitmap image = test::DitheredImage(1728, 300, 23);  // no white row
    struct Case {
        const char* name;
        int32_t format;
        reference::Framing framing;
        void (*spoil)(Bytes*);
    };
    const Case cases[] = {
        {"T.6 damaged", kT6, {}, [](Bytes* b) { std::memset(b->data() + b->size() / 2, 0, 8); }},
        {"T.6 cut short", kT6, {}, [](Bytes* b) { b->resize(b->size() / 2); }},
        {"T.6 ending early at EOFB", kT6, {}, nullptr},
        {"T.4 without EOLs cut short",
         FAX_FORMAT_T4_1D,
         {false, 0, false},
         [](Bytes* b) { b->resize(b->size() / 2); }},
        {"T.4 with EOLs cut short",
         FAX_FORMAT_T4_1D,
         {},
         [](Bytes* b) { b->resize(b->size() / 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = Encode(image, c.format, c.framing, false);
        if (c.spoil) c.spoil(&bytes);
        StreamOptions options = Options(c.format, 1728);
        options.rows = c.spoil ? 300 : 400;  // the last: 100 rows more than the data holds
        const Read got = ReadFirstPage(bytes, options);
        const PageReport& r = got.report;
        ASSERT_EQ(got.image.height, options.rows);
        ASSERT_GT(r.lostRows, 0u);
        const uint32_t from = r.lostFrom();
        EXPECT_GT(from, 50u);
        if (!c.spoil) {
            EXPECT_EQ(from, 300u);
        }
        EXPECT_EQ(r.badRows, r.lostRows);
        ASSERT_FALSE(r.badRanges.empty());
        EXPECT_EQ(r.badRanges.back().first, from);
        EXPECT_EQ(r.badRanges.back().last, options.rows - 1);
        EXPECT_EQ(r.consecutiveBadRows, r.lostRows);
        for (uint32_t y = from; y < options.rows; ++y) {
            EXPECT_TRUE(got.repaired[y]);
            ASSERT_TRUE(RowIsWhite(got.image, y)) << "row " << y;
        }
        // The rows before are the data's (the last one or two before a cut
        // may already be wrong where damage is found late).
        EXPECT_EQ(std::memcmp(got.image.bits.data(), image.bits.data(),
                              static_cast<size_t>(got.image.stride()) * (from - 2)),
                  0);
    }
}

// A bound on repairs: past it the page is cut, and a declared height is
// completed with white rows.
TEST(StreamFraming, RepairsStopAtTheirBound) {
    const Bitmap image = test::TextLikeImage(1728, 300, 24);
    Bytes bytes = test::EncodeBitmap(image, FAX_FORMAT_T4_1D).bytes;
    for (size_t k = 0; k < 8; ++k)
        bytes[bytes.size() / 2 + k] = static_cast<uint8_t>(0x5A + 37 * k);
    StreamOptions options = Options(FAX_FORMAT_T4_1D, 1728);
    options.rows = 300;
    const Read repaired = ReadFirstPage(bytes, options);
    ASSERT_GT(repaired.report.badRows, 0u);
    EXPECT_EQ(repaired.report.lostRows, 0u);
    options.maxRepairs = 0;
    const Read cut = ReadFirstPage(bytes, options);
    EXPECT_TRUE(cut.report.Cut());
    EXPECT_EQ(cut.report.stopRow, repaired.report.badRanges[0].first);
    EXPECT_EQ(cut.report.lostFrom(), cut.report.stopRow);
    EXPECT_EQ(cut.image.height, 300u);
}

}  // namespace
}  // namespace fax
