// Damage named as damage, and only damage: small streams, bit by bit, of
// what writers put after a page or a row that is no fault (EOLs after an
// EOFB, a white run of 0 or ones after the last row), and of T.6 rows that
// pass the row end.
#include <gtest/gtest.h>

#include <string>

#include "codec/fax_stream_reader.h"
#include "tests/encode_util.h"
#include "tests/images.h"

namespace fax {
namespace {

using Bytes = std::vector<uint8_t>;

struct Read {
    std::vector<PageReport> pages;
    std::vector<std::vector<test::RunRow>> rows;
    uint64_t trailing = 0;
};

Read ReadAll(const Bytes& bytes, int32_t format, uint32_t width) {
    Read out;
    FaxStreamReader reader;
    StreamOptions options;
    options.format = format;
    options.width = width;
    reader.Open(bytes.data(), bytes.size(), options);
    while (reader.NextPage() && out.pages.size() < 10) {
        out.rows.emplace_back();
        while (const uint8_t* row = reader.NextRow())
            out.rows.back().push_back(test::ParseRunLists(row, 1)[0]);
        out.pages.push_back(reader.Report());
    }
    out.trailing = reader.TrailingBytes();
    return out;
}

// Rows of 8 pixels: white 3, black 2, white 3.
const char* const kEol = "000000000001";
const char* const kOneDRow = "1000 11 1000";
const test::RunRow kRow = {3, 2, 3};

// After the last row of an EOL-framed page: what writers put there that
// is not a row, and a white run of 0 before an EOL inside the page.
TEST(StreamDamage, FillAfterACompleteRowIsNotDamage) {
    struct Case {
        const char* name;
        std::string tail;  // after two rows, each after an EOL
        uint32_t rows;
    };
    const Case cases[] = {
        {"a white run of 0", "0011 0101", 2},
        {"ones to the end of the byte", "1", 2},
        {"a white run of 0, then ones", "0011 0101 1111", 2},
        {"a white run of 0 before the next EOL", std::string("0011 0101") + kEol + kOneDRow, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::BitWriter w;
        w.Bits(kEol).Bits(kOneDRow).Bits(kEol).Bits(kOneDRow).Bits(c.tail);
        // The ones fill the byte the tail ends in; nothing follows it.
        while (w.count() % 8 != 0) w.Bits(c.tail.back() == '1' ? "1" : "0");
        const Read r = ReadAll(w.bytes(), FAX_FORMAT_T4_1D, 8);
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_EQ(r.pages[0].badRows, 0u);
        EXPECT_EQ(r.pages[0].end, PageEnd::kEndOfData);
        ASSERT_EQ(r.rows[0].size(), c.rows);
        for (const test::RunRow& row : r.rows[0]) EXPECT_EQ(row, kRow);
    }
}

// EOLs after an EOFB, with and without zero bytes before them, are fill of
// the page: no second page, no trailing bytes.
TEST(StreamDamage, EolsAfterAnEofbAreNoPage) {
    const test::Bitmap image = test::TextLikeImage(1728, 40, 31);
    const Bytes page = test::EncodeBitmap(image, FAX_FORMAT_T6).bytes;
    const Bytes tails[] = {{0x00, 0x01}, {0x00, 0x10, 0x01}, {0x00, 0x00, 0x00, 0x01, 0x00, 0x01}};
    for (const Bytes& tail : tails) {
        SCOPED_TRACE(testing::Message() << tail.size() << " bytes");
        Bytes bytes = page;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        const Read r = ReadAll(bytes, FAX_FORMAT_T6, 1728);
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_EQ(r.pages[0].end, PageEnd::kEofb);
        EXPECT_EQ(r.rows[0].size(), 40u);
        EXPECT_EQ(r.trailing, 0u);
    }
}

// A T.6 row whose changing element passes the row end, by one pixel or
// many, or lies left of the one before it (each changing element lies to
// the right of a0), is damage: the page is cut there, the rows before it
// kept.
TEST(StreamDamage, T6RowPastTheRowEndIsDamage) {
    // Row 0 of 8 pixels: H (white 3, black 2), then V0 to the row end.
    const std::string row0 = "001 1000 11 1";
    struct Case {
        const char* name;
        std::string row1;
    };
    const Case cases[] = {
        {"VR1 at the row end", "1 1 011"},               // V0, V0, then one past the end
        {"a horizontal run one past", "001 1000 0010"},  // white 3, black 6
        {"a horizontal run far past", "001 1000 0000001111 0000110111"},  // white 3, black 64
        // V0 to 3, then VL3 from b1 = 5 to 2: left of a0
        {"a code that steps back past a0", "1 0000010 1 1 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::BitWriter w;
        w.Bits(row0).Bits(c.row1).Bits("0000 0000 0001 0000 0000 0001");
        const Read r = ReadAll(w.bytes(), FAX_FORMAT_T6, 8);
        ASSERT_EQ(r.pages.size(), 1u);
        EXPECT_EQ(r.pages[0].end, PageEnd::kDamaged);
        EXPECT_EQ(r.pages[0].stopRow, 1u);
        ASSERT_EQ(r.rows[0].size(), 1u);
        EXPECT_EQ(r.rows[0][0], kRow);
    }
}

// A run of 0 in a two-dimensional row (a horizontal mode's black run of 0
// here) is a row as the codes give it, not damage.
TEST(StreamDamage, T6RunOfZeroIsNoDamage) {
    test::BitWriter w;
    // Row 0 as above; row 1: H (white 3, black 0), then V0 to the row end.
    w.Bits("001 1000 11 1").Bits("001 1000 0000110111 1").Bits("0000 0000 0001 0000 0000 0001");
    const Read r = ReadAll(w.bytes(), FAX_FORMAT_T6, 8);
    ASSERT_EQ(r.pages.size(), 1u);
    EXPECT_EQ(r.pages[0].end, PageEnd::kEofb);
    ASSERT_EQ(r.rows[0].size(), 2u);
    EXPECT_EQ(r.rows[0][1], (test::RunRow{3, 0, 5}));
}

}  // namespace
}  // namespace fax
