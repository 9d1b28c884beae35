// How faxconv tells a clean stream end from one cut short or damaged, on
// bit patterns written out by hand.
#include <gtest/gtest.h>

#include "tests/test_util.h"
#include "tools/stream_end.h"

namespace fax {
namespace {

using tools::StreamEnd;

// Eleven zeros and a one make 12 bits, so consecutive EOLs alternate between starting on a byte
// boundary and in mid-byte.
const char* const kEol = "000000000001";
const char* const kWhite1728 = "010011011 0011 0101";  // a white row of 1728: 1728 + 0

// Parts are joined without alignment; only the last byte is padded with zero bits. "1011 0110 1"
// is nine bits and becomes B6 80.
std::vector<uint8_t> Bits(const std::vector<std::string>& parts) {
    test::BitWriter w;
    for (const std::string& p : parts) w.Bits(p);
    return w.bytes();
}

TEST(StreamEnd, ClassifiesWhatFollowsTheLastRow) {
    struct Case {
        const char* what;
        std::vector<std::string> bits;
        // When true, leading bits of the first byte may still belong to the last row, so "1011
        // 0000" before two EOLs is clean; with false, "1101" before them counts as damage.
        bool rowEndInFirstByte;
        StreamEnd want;
    };
    // In the last case the EOL's zeros start in the first byte: six there and seven in the next
    // precede the one.
    const Case cases[] = {
        {"nothing", {}, false, StreamEnd::kClean},
        {"fill only", {"0000000000000000000000"}, false, StreamEnd::kClean},
        {"RTC", {kEol, kEol, kEol, kEol, kEol, kEol}, false, StreamEnd::kClean},
        {"RTC with tag bits", {kEol, "1", kEol, "1", kEol, "1"}, false, StreamEnd::kClean},
        {"EOFB then junk", {kEol, kEol, "1111 0101 1100"}, false, StreamEnd::kClean},
        {"a trailing EOL", {kEol, "0000"}, false, StreamEnd::kClean},
        {"row data to the end", {kEol, kWhite1728}, false, StreamEnd::kEndedEarly},
        {"row data, no EOL", {"1011 0110 1"}, false, StreamEnd::kEndedEarly},
        {"row data then EOL", {kEol, kWhite1728, kEol}, false, StreamEnd::kDamaged},
        {"row data then EOFB", {"1101", kEol, kEol}, false, StreamEnd::kDamaged},
        {"row end in the first byte", {"1011 0000", kEol, kEol}, true, StreamEnd::kClean},
        {"EOL across the first byte", {"1100 0000", "00000001", kEol}, true, StreamEnd::kClean},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes = Bits(c.bits);
        // For the empty case the size is 0 and data() may be null.
        EXPECT_EQ(tools::ClassifyTail(bytes.data(), bytes.size(), false, c.rowEndInFirstByte),
                  c.want);
        // The same bits, mirrored within each byte while byte order stays, must classify alike
        // with the third argument true.
        std::vector<uint8_t> reversed = bytes;
        for (uint8_t& b : reversed) {
            uint8_t r = 0;
            // Bit k moves to bit 7 - k, so B6 becomes 6D.
            for (int k = 0; k < 8; ++k)
                if (b & (1 << k)) r |= static_cast<uint8_t>(0x80 >> k);
            b = r;
        }
        EXPECT_EQ(tools::ClassifyTail(reversed.data(), reversed.size(), true, c.rowEndInFirstByte),
                  c.want);
    }
}

}  // namespace
}  // namespace fax
