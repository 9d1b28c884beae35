// The code tables: the documented examples, and the properties that make
// one-step decoding work (every code decodes back at every index that
// begins with it; nothing but the EOL prefix is left unset).
#include <gtest/gtest.h>

#include "codec/fax_tables.h"

namespace fax {
namespace {

TEST(CodeTables, DocumentedEntries) {
    EXPECT_EQ(WhiteCodeTable[0], 0x83500u);     // 0011 0101
    EXPECT_EQ(VerticalCodeTable[3], 0x18000u);  // V0: 1
    EXPECT_EQ(MAKEUP_2560_CODE, 0xC01F0u);
    EXPECT_EQ(WhiteRunLookup[0b011100000000], 0x4002);  // 4-bit code, run 2
    EXPECT_EQ(WhiteRunLookup[0b000000011111], 0xCA00);  // 12 bits, run 2560
    EXPECT_EQ(BlackRunLookup[0b0000000111110], 0xCA00);
    // The vertical codes of the mode table.
    const CodeWord vertical[7] = {(7u << 16) | 0x0400, (6u << 16) | 0x0800, (3u << 16) | 0x4000,
                                  (1u << 16) | 0x8000, (3u << 16) | 0x6000, (6u << 16) | 0x0C00,
                                  (7u << 16) | 0x0600};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(VerticalCodeTable[k], vertical[k]) << k;
}

TEST(CodeTables, LayoutOfTheRunTables) {
    EXPECT_EQ(WhiteCodeTable[64], 0u);
    EXPECT_EQ(BlackCodeTable[64], 0u);
    for (int k = 92; k < 104; ++k) EXPECT_EQ(WhiteCodeTable[k], BlackCodeTable[k]) << k;
    for (int k = 0; k < 104; ++k) {
        if (k == 64) continue;
        for (const auto* table : {&WhiteCodeTable, &BlackCodeTable}) {
            const CodeWord c = (*table)[k];
            const uint32_t length = c >> 16;
            ASSERT_GE(length, 2u);
            ASSERT_LE(length, 13u);
            EXPECT_EQ(c & ((1u << (16 - length)) - 1), 0u) << "bits below the code must be 0";
        }
    }
}

// Every code word of a colour, looked up at every index that begins with it,
// gives back its own length and run.
template <size_t kSize>
void CheckRoundTrip(const std::array<CodeWord, 104>& codes,
                    const std::array<uint16_t, kSize>& lookup, int indexBits) {
    auto check = [&](CodeWord c, uint32_t run) {
        const uint32_t length = c >> 16;
        const uint32_t prefix = (c & 0xFFFF) >> (16 - indexBits);
        const uint32_t span = 1u << (indexBits - length);
        for (uint32_t j = 0; j < span; ++j) {
            const uint16_t e = lookup[prefix + j];
            ASSERT_EQ(e >> 12, length) << "run " << run;
            ASSERT_EQ(e & 0xFFF, run) << "run " << run;
        }
    };
    for (uint32_t k = 0; k < 104; ++k) {
        if (k == 64) continue;
        check(codes[k], k < 64 ? k : 64 * (k - 64));
    }
    check(MAKEUP_2560_CODE, 2560);
}

TEST(CodeTables, EveryCodeDecodesBackAtEveryIndex) {
    CheckRoundTrip(WhiteCodeTable, WhiteRunLookup, 12);
    CheckRoundTrip(BlackCodeTable, BlackRunLookup, 13);
}

TEST(CodeTables, LookupsHaveNoHoleButTheEolPrefix) {
    for (uint32_t k = 0; k < 4096; ++k) {
        const uint16_t e = WhiteRunLookup[k];
        if (k < 16) {
            EXPECT_EQ(e, LOOKUP_EOL) << k;
        } else {
            EXPECT_GE(e >> 12, 4) << k;
            EXPECT_LE(e >> 12, 12) << k;
        }
    }
    for (uint32_t k = 0; k < 8192; ++k) {
        const uint16_t e = BlackRunLookup[k];
        if (k < 32) {
            EXPECT_EQ(e, LOOKUP_EOL) << k;
        } else {
            EXPECT_GE(e >> 12, 2) << k;
            EXPECT_LE(e >> 12, 13) << k;
        }
    }
}

TEST(CodeTables, ByteHelpers) {
    EXPECT_EQ(BitReverseTable[0x01], 0x80);
    EXPECT_EQ(BitReverseTable[0x0F], 0xF0);
    EXPECT_EQ(BitReverseTable[0xA5], 0xA5);
    for (int b = 0; b < 256; ++b) EXPECT_EQ(BitReverseTable[BitReverseTable[b]], b);
    const uint8_t masks[9] = {0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
    for (int n = 0; n <= 8; ++n) EXPECT_EQ(TopBitsMask[n], masks[n]);
}

}  // namespace
}  // namespace fax
