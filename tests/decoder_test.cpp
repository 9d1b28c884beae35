// The row decoders on hand-built streams (one table row per documented
// case), their block budget, input refills and bit reversal, and hostile
// input of every kind.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/fax_decoder.h"
#include "codec/fax_tables.h"
#include "tests/decode_util.h"
#include "tests/test_util.h"

namespace fax {
namespace {

using test::BitWriter;
using test::DecodeResult;
using test::DecodeStream;
using test::RunRow;
using test::TempFile;

constexpr int32_t kT6 = 0x44;
const std::string kEol = "000000000001 ";
const std::string kEofb = "000000000001 000000000001 ";

struct StreamCase {
    const char* name;
    int32_t format;
    uint32_t width;
    uint32_t wanted;
    std::vector<std::string> parts;  // bit strings; "|" aligns to a byte boundary
    std::vector<RunRow> rows;
    Stop stop;                         // why the decoder stopped; kNone: it did not
    std::vector<uint32_t> calls = {};  // rows per call, when it matters
};

std::vector<uint8_t> Build(const std::vector<std::string>& parts) {
    BitWriter w;
    for (const std::string& p : parts) {
        if (p == "|")
            w.AlignToByte();
        else
            w.Bits(p);
    }
    return w.bytes();
}

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

std::string CaseName(const ::testing::TestParamInfo<StreamCase>& tpi) {
    return tpi.param.name;
}

class StreamCases : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamCases, DecodesAsDocumented) {
    const StreamCase& c = GetParam();
    const DecodeResult r = DecodeStream(Build(c.parts), c.format, c.width, c.wanted);
    EXPECT_EQ(r.rows, c.rows);
    EXPECT_EQ(r.error, c.stop != Stop::kNone);
    EXPECT_EQ(StopName(r.stop), std::string(StopName(c.stop)));
    if (!c.calls.empty()) {
        EXPECT_EQ(r.calls, c.calls);
    }
}

// Codes: white 0 00110101, 2 0111, 4 1011, 8 10011, 10 00111, 30 00000011,
// 36 00010101, 64 11011, 1728 010011011; black 2 11, 4 011, 6 0010,
// 8 000101, 14 00000111.
INSTANTIATE_TEST_SUITE_P(
    TwoD, StreamCases,
    ::testing::Values(
        StreamCase{"first_row_all_white_is_one_v0", kT6, 100, 1, {"1"}, {{100}}, Stop::kNone},
        // H white 4 black 8, then V0 to the end; the next row is V0 only.
        StreamCase{"v0_reproduces_the_reference",
                   kT6,
                   16,
                   2,
                   {"001 1011 000101 1", "1 1 1"},
                   {{4, 8, 4}, {4, 8, 4}},
                   Stop::kNone},
        // Reference black from pixel 2; VL1 at i = 0 uses ref[1], black from 1.
        StreamCase{"vertical_left_at_row_start",
                   kT6,
                   16,
                   2,
                   {"001 0111 00000111", "010 1"},
                   {{2, 14}, {1, 15}},
                   Stop::kNone},
        // Reference white 10 black 6: a pass whose b2 is the row end ends the row.
        StreamCase{"pass_ending_the_row",
                   kT6,
                   16,
                   2,
                   {"001 00111 0010", "0001"},
                   {{10, 6}, {16}},
                   Stop::kNone},
        // After V0 the reference index is odd: horizontal mode is black first.
        StreamCase{"horizontal_at_odd_parity",
                   kT6,
                   16,
                   2,
                   {"001 1011 011 1", "1 001 11 0111 1"},
                   {{4, 4, 8}, {4, 2, 2, 8}},
                   Stop::kNone},
        // EOFB after a strip, byte-aligned next strip decoded against white.
        StreamCase{"eofb_between_strips",
                   kT6,
                   8,
                   2,
                   {"001 00110101 000101", kEofb, "|", "1"},
                   {{0, 8}, {8}},
                   Stop::kNone},
        // EOFB inside a row ends it; the row after is decoded against white.
        StreamCase{"eofb_inside_a_row",
                   kT6,
                   16,
                   3,
                   {"1", "001 1011 011", kEofb, "|", "1"},
                   {{16}, {4, 4, 8}, {16}},
                   Stop::kNone},
        // Uncompressed: 2 white, 2 black, 000001 twice (ten white), exit to black.
        StreamCase{"uncompressed_mode_patterns",
                   kT6,
                   16,
                   1,
                   {"0000001111", "00 11", "000001 000001", "0000001 1", "1"},
                   {{2, 2, 10, 2}},
                   Stop::kNone},
        StreamCase{"unknown_extension_is_an_error",
                   kT6,
                   16,
                   2,
                   {"1", "0000001000"},
                   {{16}},
                   Stop::kBadCode},
        // An EOL at a mode position that is not the start of an EOFB.
        StreamCase{"eol_then_mode_code_is_an_error",
                   kT6,
                   16,
                   2,
                   {"1", kEol, "1 1"},
                   {{16}},
                   Stop::kBadCode},
        StreamCase{"no_data_is_an_error", kT6, 16, 1, {}, {}, Stop::kDataEnded},
        StreamCase{
            "data_ending_inside_a_row", kT6, 16, 2, {"1", "001 1011"}, {{16}}, Stop::kTruncated}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    OneD, StreamCases,
    ::testing::Values(StreamCase{"black_first_row_starts_with_white_0",
                                 FAX_FORMAT_T4_1D,
                                 8,
                                 1,
                                 {"00110101 000101"},
                                 {{0, 8}},
                                 Stop::kNone},
                      StreamCase{"makeup_then_terminating_zero",
                                 FAX_FORMAT_T4_1D,
                                 1728,
                                 1,
                                 {"010011011 00110101"},
                                 {{1728}},
                                 Stop::kNone},
                      // White 30 then EOL in a row of 100: black 70 to the end; next row after it.
                      StreamCase{"eol_ends_a_row_early",
                                 FAX_FORMAT_T4_1D,
                                 100,
                                 2,
                                 {"00000011", kEol, "11011 00010101"},
                                 {{30, 70}, {100}},
                                 Stop::kNone},
                      // EOLs with fill bits of any length before the rows, then an RTC.
                      StreamCase{"eols_and_fill_before_rows",
                                 FAX_FORMAT_T4_1D,
                                 8,
                                 2,
                                 {"0000000", kEol, "10011", "000", kEol, "00110101 000101", kEol,
                                  kEol, kEol, kEol, kEol, kEol},
                                 {{8}, {0, 8}},
                                 Stop::kNone},
                      StreamCase{"rows_back_to_back_without_eols",
                                 FAX_FORMAT_T4_1D,
                                 8,
                                 2,
                                 {"10011", "00110101 000101"},
                                 {{8}, {0, 8}},
                                 Stop::kNone},
                      // The six EOLs of an RTC are skipped; the data then ends: error.
                      StreamCase{"rtc_then_end_of_data",
                                 FAX_FORMAT_T4_1D,
                                 8,
                                 3,
                                 {kEol, "10011", kEol, kEol, kEol, kEol, kEol, kEol},
                                 {{8}},
                                 Stop::kDataEnded},
                      // Format 67: tag 1 row, tag 0 row (ends the call), tag 1 row.
                      StreamCase{"tags_switch_row_coding",
                                 FAX_FORMAT_T4_2D,
                                 8,
                                 3,
                                 {kEol, "1", "10011", kEol, "0", "001 00110101 000101", kEol, "1",
                                  "00110101 000101"},
                                 {{8}, {0, 8}, {0, 8}},
                                 Stop::kNone,
                                 {2, 1}},
                      // A two-dimensional row that meets an EOL followed by a tag bit.
                      StreamCase{"damaged_two_d_row_sets_the_flag",
                                 FAX_FORMAT_T4_2D,
                                 8,
                                 2,
                                 {kEol, "1", "10011", kEol, "0", kEol, "1", "10011"},
                                 {{8}},
                                 Stop::kBadCode}),
    CaseName);

// A T.6 stream of `rows` all-white rows (one V0 each) of the given width.
std::vector<uint8_t> AllWhiteT6(uint32_t rows) {
    std::vector<uint8_t> bytes((rows + 7) / 8, 0xFF);
    if (rows % 8) bytes.back() = static_cast<uint8_t>(0xFF00u >> (rows % 8));
    return bytes;
}

TEST(DecoderBudget, AllWhiteRowsOf1728ComeIn7760RowBlocks) {
    const DecodeResult r = DecodeStream(AllWhiteT6(10000), kT6, 1728, 10000);
    EXPECT_EQ(r.calls, (std::vector<uint32_t>{7760, 2240}));
    EXPECT_FALSE(r.error);
}

TEST(DecoderBudget, OneRowWantedGivesOneRowAndZeroWantedActsAs65536) {
    EXPECT_EQ(DecodeStream(AllWhiteT6(100), kT6, 16, 1).calls, (std::vector<uint32_t>{1}));
    // Low 16 bits 0: as 65536, the budget ends the call (16 + 1 >= budget).
    TempFile file(AllWhiteT6(20000));
    FaxDecoder d;
    ASSERT_EQ(FaxDecoderOpen(&d, kT6, 16, 0, file.OpenRead()), 0);
    std::vector<uint8_t> buffer(FAX_RUN_BUFFER_BYTES);
    EXPECT_EQ(DecodeRowsTwoD(&d, buffer.data(), 0x30000), 8188);
    FaxDecoderClose(&d);
}

// A format 66 stream of random rows coded by the code tables, EOL before
// each row, with the expected runs.
struct Generated {
    std::vector<uint8_t> bytes;
    std::vector<RunRow> rows;
};

void PutCodes(BitWriter& w, uint32_t run, const std::array<CodeWord, 104>& table) {
    auto put = [&](CodeWord c) {
        std::string bits;
        for (uint32_t k = 0; k < (c >> 16); ++k) bits += ((c >> (15 - k)) & 1) ? '1' : '0';
        w.Bits(bits);
    };
    while (run >= 2560) {
        put(MAKEUP_2560_CODE);
        run -= 2560;
    }
    if (run >= 64) put(table[64 + run / 64]);
    put(table[run % 64]);
}

Generated RandomOneD(uint32_t width, uint32_t rows, uint64_t seed) {
    test::Random rng(seed);
    Generated g;
    BitWriter w;
    for (uint32_t y = 0; y < rows; ++y) {
        w.Bits(kEol);
        RunRow row;
        uint32_t left = width;
        while (left) {
            uint32_t run = rng.Below(4) == 0 ? rng.Below(3000) : rng.Below(40);
            if (run > left) run = left;
            if (row.empty() && rng.Below(3) == 0) run = 0;  // some rows begin black
            row.push_back(static_cast<uint16_t>(run));
            left -= run;
        }
        for (size_t k = 0; k < row.size(); ++k)
            PutCodes(w, row[k], k % 2 ? BlackCodeTable : WhiteCodeTable);
        g.rows.push_back(row);
    }
    g.bytes = w.bytes();
    return g;
}

TEST(DecoderInput, LongStreamsRefillAndReversedBytesDecodeTheSame) {
    const Generated g = RandomOneD(1728, 16000, 7);
    ASSERT_GT(g.bytes.size(), 150000u);  // several refills
    const DecodeResult plain = DecodeStream(g.bytes, FAX_FORMAT_T4_1D, 1728, 16000);
    EXPECT_FALSE(plain.error);
    EXPECT_EQ(plain.rows, g.rows);
    // A refill reads what more than 40000 used bytes freed: a few reads, not
    // one per row.
    EXPECT_GE(plain.reads, 3);
    EXPECT_LE(plain.reads, static_cast<int32_t>(2 + g.bytes.size() / 40000));

    std::vector<uint8_t> reversed = g.bytes;
    for (uint8_t& b : reversed) b = BitReverseTable[b];
    const DecodeResult back = DecodeStream(reversed, FAX_FORMAT_T4_1D, 1728, 16000, true);
    EXPECT_FALSE(back.error);
    EXPECT_EQ(back.rows, g.rows);
}

TEST(DecoderInput, ShortStreamIsReadOnceAtOpen) {
    const Generated g = RandomOneD(200, 50, 3);
    ASSERT_LT(g.bytes.size(), 65000u);
    const DecodeResult r = DecodeStream(g.bytes, FAX_FORMAT_T4_1D, 200, 50);
    EXPECT_EQ(r.rows, g.rows);
    EXPECT_EQ(r.reads, 1);
}

TEST(DecoderOpen, FailedOpensReleaseWhatTheyGot) {
    for (int fail = 1; fail <= 3; ++fail) {
        const int32_t live = KrnTestLiveBlocks();
        FaxDecoder d;
        KrnTestFailAllocation(fail);
        EXPECT_EQ(FaxDecoderOpen(&d, kT6, 16, 0, -1), 1) << fail;
        EXPECT_EQ(KrnTestLiveBlocks(), live + fail - 1);
        FaxDecoderClose(&d);
        FaxDecoderClose(&d);
        EXPECT_EQ(KrnTestLiveBlocks(), live);
    }
}

// ---- Hostile input ---------------------------------------------------------

TEST(DecoderHostile, WidthsThatCannotBeHeldGiveNoRows) {
    for (uint32_t width : {0u, 32765u, 40000u, 65535u}) {
        const DecodeResult r = DecodeStream(AllWhiteT6(64), kT6, width, 10);
        EXPECT_TRUE(r.rows.empty()) << width;
        EXPECT_EQ(r.stop, Stop::kWidth) << width;
    }
    const DecodeResult widest = DecodeStream(AllWhiteT6(64), kT6, FAX_MAX_WIDTH, 10);
    EXPECT_EQ(widest.rows.size(), 10u);
}

TEST(DecoderHostile, EndlessZeroRunsNeverLoop) {
    // Zero-length runs forever: more changing elements than a list holds.
    BitWriter ones;
    for (int k = 0; k < 40000; ++k) ones.Bits("00110101 0000110111");
    EXPECT_EQ(DecodeStream(ones.bytes(), FAX_FORMAT_T4_1D, 8, 3).stop, Stop::kListFull);
    // VR1 forever walks the reference index along the list.
    BitWriter vr;
    for (int k = 0; k < 200000; ++k) vr.Bits("011");
    EXPECT_EQ(DecodeStream(vr.bytes(), kT6, 8, 3).stop, Stop::kRefIndex);
    // Horizontal modes of zero runs in T.6.
    BitWriter h;
    for (int k = 0; k < 40000; ++k) h.Bits("001 00110101 0000110111");
    EXPECT_EQ(DecodeStream(h.bytes(), kT6, 24, 3).stop, Stop::kListFull);
    // All zero bytes, all one bytes.
    for (int32_t format : {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, kT6}) {
        EXPECT_TRUE(DecodeStream(std::vector<uint8_t>(100000, 0), format, 1728, 100).error);
        // Within one buffer the decoder sees that only fill is left.
        EXPECT_EQ(StopName(DecodeStream(std::vector<uint8_t>(1000, 0), format, 1728, 100).stop),
                  std::string(StopName(Stop::kDataEnded)))
            << format;
        DecodeStream(std::vector<uint8_t>(100000, 0xFF), format, 1728, 70000);
    }
}

TEST(DecoderHostile, RandomBytesKeepTheContract) {
    test::Random rng(12345);
    const uint32_t widths[] = {1, 2, 7, 8, 24, 100, 1728, 2481, 32764};
    for (int trial = 0; trial < 600; ++trial) {
        const uint32_t length = trial < 64 ? static_cast<uint32_t>(trial) : rng.Below(70000);
        std::vector<uint8_t> bytes(length);
        const uint32_t bias = rng.Below(3);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(rng.Next());
            if (bias == 1) b &= static_cast<uint8_t>(rng.Next());  // mostly zero bits
            if (bias == 2) b |= static_cast<uint8_t>(rng.Next());  // mostly one bits
        }
        const int32_t formats[] = {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, kT6};
        const int32_t format = formats[trial % 3];
        const uint32_t width = widths[rng.Below(9)];
        const uint32_t wanted = rng.Below(2) ? 1 + rng.Below(50) : 1 + rng.Below(100000);
        DecodeStream(bytes, format, width, wanted, rng.Below(2) != 0);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "trial " << trial << " format " << format << " width " << width;
            return;
        }
    }
}

}  // namespace
}  // namespace fax
