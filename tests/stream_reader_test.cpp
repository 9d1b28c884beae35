// The stream reader: pages back to back, trailing bytes, damaged rows
// repaired (T.4 with EOLs) or cut (T.6), truncated data, and the reason
// each page ended, on streams made by our encoder and cut or overwritten.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/fax_stream_reader.h"
#include "tests/encode_util.h"
#include "tests/images.h"

namespace fax {
namespace {

using test::Bitmap;
using Bytes = std::vector<uint8_t>;

constexpr int32_t kT6 = FAX_FORMAT_T6;

struct Page {
    Bitmap image;
    PageReport report;
    std::vector<bool> repaired;
};

struct Stream {
    std::vector<Page> pages;
    uint64_t trailing = 0;
};

Stream ReadAll(const Bytes& bytes, int32_t format, uint32_t width, bool reverse = false) {
    Stream s;
    FaxStreamReader reader;
    StreamOptions options;
    options.format = format;
    options.width = width;
    options.reverseBits = reverse;
    reader.Open(bytes.data(), bytes.size(), options);
    while (reader.NextPage()) {
        Page page;
        page.image = Bitmap::Blank(width, 0);
        std::vector<test::RunRow> rows;
        bool repaired = false;
        while (const uint8_t* row = reader.NextRow(&repaired)) {
            rows.push_back(test::ParseRunLists(row, 1)[0]);
            EXPECT_EQ(test::RowSum(rows.back()), width);
            page.repaired.push_back(repaired);
        }
        page.image = test::PaintRuns(rows, width);
        page.report = reader.Report();
        s.pages.push_back(std::move(page));
        if (s.pages.size() > 100) break;
    }
    s.trailing = reader.TrailingBytes();
    return s;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

bool SameRows(const Bitmap& a, uint32_t firstA, const Bitmap& b, uint32_t firstB, uint32_t count) {
    for (uint32_t y = 0; y < count; ++y)
        if (std::memcmp(a.row(firstA + y), b.row(firstB + y), a.stride()) != 0) return false;
    return true;
}

const int32_t kFormats[] = {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, kT6};

TEST(StreamReader, PagesBackToBackAreSplitAtRtcAndEofb) {
    const Bitmap a = test::TextLikeImage(1728, 120, 1);
    const Bitmap b = test::DitheredImage(1728, 60, 2);
    const Bitmap c = Bitmap::Blank(1728, 30);
    for (int32_t format : kFormats) {
        for (bool reverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " reverse " << reverse);
            const Bytes bytes = Concat({test::EncodeBitmap(a, format, reverse).bytes,
                                        test::EncodeBitmap(b, format, reverse).bytes,
                                        test::EncodeBitmap(c, format, reverse).bytes});
            const Stream s = ReadAll(bytes, format, 1728, reverse);
            ASSERT_EQ(s.pages.size(), 3u);
            EXPECT_EQ(s.pages[0].image.bits, a.bits);
            EXPECT_EQ(s.pages[1].image.bits, b.bits);
            EXPECT_EQ(s.pages[2].image.bits, c.bits);
            const PageEnd end = format == kT6 ? PageEnd::kEofb : PageEnd::kRtc;
            for (const Page& p : s.pages) {
                EXPECT_EQ(PageEndName(p.report.end), std::string(PageEndName(end)));
                EXPECT_EQ(p.report.badRows, 0u);
                EXPECT_EQ(p.report.CleanFaxData(), 0);
                EXPECT_EQ(p.report.eols, format != kT6);
            }
            EXPECT_EQ(s.pages[1].report.startBit, s.pages[0].report.endBit);
            EXPECT_EQ(s.trailing, 0u);
        }
    }
}

// Text after the last page (a modem log, say) is reported, not decoded.
TEST(StreamReader, BytesAfterTheLastPageAreTrailingNotRows) {
    const Bitmap a = test::TextLikeImage(1728, 80, 3);
    const std::string text = "\r\nCONNECT 9600\r\nOK\r\nNO CARRIER\r\n";
    const Bytes junk(text.begin(), text.end());
    for (int32_t format : kFormats) {
        SCOPED_TRACE(format);
        const Stream s = ReadAll(Concat({test::EncodeBitmap(a, format).bytes, junk}), format, 1728);
        ASSERT_EQ(s.pages.size(), 1u);
        EXPECT_EQ(s.pages[0].image.bits, a.bits);
        EXPECT_EQ(s.trailing, junk.size());
    }
}

// Overwritten bytes in the middle of a T.4 page: the damaged rows become
// copies of the row before them, every other row is exact, and the page
// keeps its height.
TEST(StreamReader, DamagedT4RowsAreRepairedFromTheLastGoodRow) {
    const Bitmap image = test::TextLikeImage(1728, 300, 4);
    for (int32_t format : {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D}) {
        SCOPED_TRACE(format);
        Bytes bytes = test::EncodeBitmap(image, format).bytes;
        const size_t at = bytes.size() / 2;
        for (size_t k = 0; k < 8; ++k) bytes[at + k] = static_cast<uint8_t>(0x5A + 37 * k);
        const Stream s = ReadAll(bytes, format, 1728);
        ASSERT_EQ(s.pages.size(), 1u);
        const Page& p = s.pages[0];
        EXPECT_EQ(PageEndName(p.report.end), std::string("RTC"));
        ASSERT_EQ(p.image.height, image.height);
        ASSERT_GT(p.report.badRows, 0u);
        EXPECT_EQ(p.report.CleanFaxData(), 1);
        ASSERT_FALSE(p.report.badRanges.empty());
        const uint32_t first = p.report.badRanges.front().first;
        const uint32_t last = p.report.badRanges.back().last;
        EXPECT_LE(last - first + 1, format == FAX_FORMAT_T4_2D ? 8u : 3u);
        for (uint32_t y = 0; y < image.height; ++y) {
            if (p.repaired[y]) {
                EXPECT_TRUE(SameRows(p.image, y, p.image, y - 1, 1)) << "row " << y;
            } else {
                EXPECT_TRUE(SameRows(p.image, y, image, y, 1)) << "row " << y;
            }
        }
    }
}

// T.6 cannot re-synchronise: the page is cut at the damaged row, the rows
// before it are exact, and the report says where.
TEST(StreamReader, DamagedT6IsCutAtTheDamagedRow) {
    const Bitmap image = test::TextLikeImage(1728, 300, 5);
    Bytes bytes = test::EncodeBitmap(image, kT6).bytes;
    const size_t at = bytes.size() / 2;
    for (size_t k = 0; k < 6; ++k) bytes[at + k] = 0;
    const Stream s = ReadAll(bytes, kT6, 1728);
    ASSERT_EQ(s.pages.size(), 1u);
    const Page& p = s.pages[0];
    EXPECT_TRUE(p.report.Cut());
    EXPECT_EQ(p.report.CleanFaxData(), 2);
    EXPECT_EQ(p.report.stopRow, p.image.height);
    EXPECT_GT(p.image.height, 50u);
    EXPECT_LT(p.image.height, 300u);
    EXPECT_LE(p.report.stopBit / 8, at + 6);
    // Rows just before the damage may already be wrong (a bad code is found
    // only where it stops the decoder); the first half is exact.
    EXPECT_TRUE(SameRows(p.image, 0, image, 0, 100));
}

// A stream cut short: the rows before the cut are kept and the report says
// the data ended inside a row.
TEST(StreamReader, DataEndingInsideARowKeepsTheRowsBefore) {
    const Bitmap image = test::RandomImage(1728, 100, 6, 30);
    for (int32_t format : kFormats) {
        SCOPED_TRACE(format);
        Bytes bytes = test::EncodeBitmap(image, format).bytes;
        bytes.resize(bytes.size() / 2);
        const Stream s = ReadAll(bytes, format, 1728);
        ASSERT_EQ(s.pages.size(), 1u);
        const Page& p = s.pages[0];
        EXPECT_EQ(PageEndName(p.report.end), std::string(PageEndName(PageEnd::kTruncated)));
        EXPECT_GT(p.image.height, 30u);
        EXPECT_TRUE(SameRows(p.image, 0, image, 0, p.image.height));
    }
}

// The row limit ends a page there, so a caller can bound its memory.
TEST(StreamReader, RowLimitEndsThePage) {
    const Bytes bytes = test::EncodeBitmap(Bitmap::Blank(1728, 500), kT6).bytes;
    FaxStreamReader reader;
    StreamOptions options;
    options.maxRows = 123;
    reader.Open(bytes.data(), bytes.size(), options);
    ASSERT_TRUE(reader.NextPage());
    uint32_t rows = 0;
    while (reader.NextRow()) ++rows;
    EXPECT_EQ(rows, 123u);
    EXPECT_EQ(reader.Report().end, PageEnd::kRowLimit);
    EXPECT_FALSE(reader.NextPage());
}

}  // namespace
}  // namespace fax

namespace fax {
namespace {

// A kernel file is read to its end with a bound: more is refused, not
// read on.
TEST(StreamReader, KernelFilesAreReadWithABound) {
    const Bytes bytes = test::EncodeBitmap(test::TextLikeImage(1728, 200, 7), kT6).bytes;
    test::TempFile file(bytes);
    Bytes read;
    bool tooLong = true;
    ASSERT_TRUE(ReadKernelFile(file.OpenRead(), bytes.size(), &read, &tooLong));
    EXPECT_FALSE(tooLong);
    EXPECT_EQ(read, bytes);
    EXPECT_FALSE(ReadKernelFile(file.OpenRead(), bytes.size() - 1, &read, &tooLong));
    EXPECT_TRUE(tooLong);
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(ReadKernelFile(-1, 100, &read, &tooLong));
    EXPECT_FALSE(tooLong);
}

}  // namespace
}  // namespace fax
