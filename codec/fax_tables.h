// fax_tables.h - the constant tables shared by the fax decoders and encoders.
//
// The ITU-T T.4 code words (terminating, make-up, extended make-up and the
// two-dimensional mode codes) are written once below, as bit strings in the
// form of the recommendation's tables. Every other table is derived from
// them at compile time, so nothing is initialised at run time and nothing
// can be written:
//
//   WhiteCodeTable / BlackCodeTable  104 packed CodeWords per colour, indexed
//                                    by run (0..63) or 64 + run / 64.
//   MAKEUP_2560_CODE                 the extended make-up code for 2560.
//   VerticalCodeTable                VL3 .. VR3, indexed by 3 + (a1 - b1).
//   WhiteRunLookup / BlackRunLookup  one-step decode of the next 12 / 13 bits:
//                                    (code length << 12) | run, or LOOKUP_EOL.
//   BitReverseTable, TopBitsMask     byte helpers for the stream and rows.
//
// The lookup builder checks, at compile time, that the codes of each colour
// are prefix-free and fill the whole index space apart from the indices that
// begin with eight zero bits, so a mistyped code word fails the build.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace fax {

// Bits 31..16: code length L (1..13); bits 15..0: the code left-aligned.
using CodeWord = uint32_t;

namespace t4 {

struct CodeText {
    uint16_t run;
    std::string_view bits;
};

// T.4 terminating codes, runs 0..63.
inline constexpr std::array<std::string_view, 64> kWhiteTerminating = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100",
};

inline constexpr std::array<std::string_view, 64> kBlackTerminating = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111",
};

// T.4 make-up codes, runs 64..1728 in steps of 64.
inline constexpr std::array<std::string_view, 27> kWhiteMakeup = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011",
};

inline constexpr std::array<std::string_view, 27> kBlackMakeup = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101",
};

// T.4 extended make-up codes, common to both colours, runs 1792..2560.
inline constexpr std::array<std::string_view, 13> kExtendedMakeup = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111",
};

// Two-dimensional vertical mode codes VL3, VL2, VL1, V0, VR1, VR2, VR3.
inline constexpr std::array<std::string_view, 7> kVertical = {
    "0000010", "000010", "010", "1", "011", "000011", "0000011",
};

// The other two-dimensional mode codes.
inline constexpr std::string_view kPass = "0001";
inline constexpr std::string_view kHorizontal = "001";
// The end of line, and T.6's end of facsimile block (two of them).
inline constexpr std::string_view kEol = "000000000001";
inline constexpr std::string_view kEofb = "000000000001000000000001";
// Format 67's tag bit after each EOL: the next row's coding.
inline constexpr std::string_view kTagOneD = "1";
inline constexpr std::string_view kTagTwoD = "0";
// The extension code (its seven bits, then three that say which): 111,
// uncompressed mode, is the one known.
inline constexpr std::string_view kExtension = "0000001";
inline constexpr std::string_view kUncompressed = "0000001111";
// Inside uncompressed mode: five white pixels, and the exit (its zeros and
// one, then the colour of the next run, T).
inline constexpr std::string_view kUncompressedFiveWhite = "000001";
inline constexpr std::string_view kUncompressedExit = "0000001";

constexpr CodeWord Pack(std::string_view bits) {
    uint32_t code = 0;
    for (char c : bits) code = (code << 1) | (c == '1' ? 1u : 0u);
    const uint32_t length = static_cast<uint32_t>(bits.size());
    return (length << 16) | (code << (16 - length));
}

constexpr std::array<CodeWord, 104> BuildCodeTable(
    const std::array<std::string_view, 64>& terminating,
    const std::array<std::string_view, 27>& makeup) {
    std::array<CodeWord, 104> table{};
    for (int i = 0; i < 64; ++i) table[i] = Pack(terminating[i]);
    for (int i = 0; i < 27; ++i) table[65 + i] = Pack(makeup[i]);
    for (int i = 0; i < 12; ++i) table[92 + i] = Pack(kExtendedMakeup[i]);
    return table;
}

// Fills a lookup of 2^indexBits entries from every code of one colour.
// Any overlap (codes not prefix-free) or hole outside the EOL prefix makes
// the build fail: a throw is not a constant expression.
template <int kIndexBits>
constexpr std::array<uint16_t, (1u << kIndexBits)> BuildLookup(
    const std::array<std::string_view, 64>& terminating,
    const std::array<std::string_view, 27>& makeup) {
    constexpr uint32_t kSize = 1u << kIndexBits;
    std::array<uint16_t, kSize> lookup{};
    std::array<bool, kSize> set{};
    auto add = [&](std::string_view bits, uint32_t run) {
        const CodeWord packed = Pack(bits);
        const uint32_t length = packed >> 16;
        const uint32_t prefix = (packed & 0xFFFFu) >> (16 - kIndexBits);
        const uint32_t span = 1u << (kIndexBits - length);
        for (uint32_t j = 0; j < span; ++j) {
            if (set[prefix + j]) throw "overlapping code words";
            set[prefix + j] = true;
            lookup[prefix + j] = static_cast<uint16_t>((length << 12) | run);
        }
    };
    for (uint32_t r = 0; r < 64; ++r) add(terminating[r], r);
    for (uint32_t i = 0; i < 27; ++i) add(makeup[i], 64 * (i + 1));
    for (uint32_t i = 0; i < 13; ++i) add(kExtendedMakeup[i], 1792 + 64 * i);
    constexpr uint32_t kEolEntries = 1u << (kIndexBits - 8);
    for (uint32_t j = 0; j < kSize; ++j) {
        if (j < kEolEntries) {
            if (set[j]) throw "a code begins with eight zero bits";
            lookup[j] = 0x0FFF;
        } else if (!set[j]) {
            throw "hole in the lookup";
        }
    }
    return lookup;
}

constexpr std::array<uint8_t, 256> BuildBitReverse() {
    std::array<uint8_t, 256> table{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = 0;
        for (int k = 0; k < 8; ++k)
            if (b & (1u << k)) r |= 0x80u >> k;
        table[b] = static_cast<uint8_t>(r);
    }
    return table;
}

}  // namespace t4

inline constexpr std::array<CodeWord, 104> WhiteCodeTable =
    t4::BuildCodeTable(t4::kWhiteTerminating, t4::kWhiteMakeup);
inline constexpr std::array<CodeWord, 104> BlackCodeTable =
    t4::BuildCodeTable(t4::kBlackTerminating, t4::kBlackMakeup);

inline constexpr CodeWord MAKEUP_2560_CODE = 0xC01F0;
static_assert(MAKEUP_2560_CODE == t4::Pack(t4::kExtendedMakeup[12]));

// The codes of one run of `length` pixels from `table`, in stream order, as
// an encoder writes them: 2560 make-up codes, one make-up code, then the
// terminating code.
template <typename Emit>
[[gnu::always_inline]] inline void ForEachRunCode(uint32_t length,
                                                  const std::array<CodeWord, 104>& table,
                                                  Emit&& emit) {
    while (length >= 2560) [[unlikely]] {
            emit(MAKEUP_2560_CODE);
            length -= 2560;
        }
    if (length >= 64) {
        emit(table[64 + length / 64]);
        length %= 64;
    }
    emit(table[length]);
}

// The codes of one white run of `length` pixels as ForEachRunCode gives
// them, first bit at bit 31, and their length in bits; both 0 when they
// take more than 32 bits. A white row of that width is coded so.
struct RunCodes {
    uint32_t code;
    uint32_t bits;
};
inline RunCodes WhiteRunCodes(uint32_t length) {
    uint64_t code = 0;  // first bit at bit 63
    uint32_t bits = 0;
    ForEachRunCode(length, WhiteCodeTable, [&](CodeWord c) {
        if (bits < 64) code |= (uint64_t{c & 0xFFFFu} << 48) >> bits;
        bits += c >> 16;
    });
    if (bits > 32) return {0, 0};
    return {static_cast<uint32_t>(code >> 32), bits};
}

inline constexpr std::array<CodeWord, 7> VerticalCodeTable = {
    t4::Pack(t4::kVertical[0]), t4::Pack(t4::kVertical[1]), t4::Pack(t4::kVertical[2]),
    t4::Pack(t4::kVertical[3]), t4::Pack(t4::kVertical[4]), t4::Pack(t4::kVertical[5]),
    t4::Pack(t4::kVertical[6]),
};
inline constexpr CodeWord kV0Code = VerticalCodeTable[3];
inline constexpr CodeWord kPassCode = t4::Pack(t4::kPass);
inline constexpr CodeWord kHorizontalCode = t4::Pack(t4::kHorizontal);
inline constexpr CodeWord kEolCode = t4::Pack(t4::kEol);
inline constexpr CodeWord kTagOneDCode = t4::Pack(t4::kTagOneD);
inline constexpr CodeWord kTagTwoDCode = t4::Pack(t4::kTagTwoD);
inline constexpr CodeWord kExtensionCode = t4::Pack(t4::kExtension);
inline constexpr CodeWord kUncompressedCode = t4::Pack(t4::kUncompressed);
inline constexpr CodeWord kUncompressedFiveWhiteCode = t4::Pack(t4::kUncompressedFiveWhite);
inline constexpr CodeWord kUncompressedExitCode = t4::Pack(t4::kUncompressedExit);
// The EOFB as the decoder reads it: its first 16 bits (held at a mode
// code), then the last 8.
inline constexpr CodeWord kEofbFirstCode = t4::Pack(t4::kEofb.substr(0, 16));
inline constexpr CodeWord kEofbLastCode = t4::Pack(t4::kEofb.substr(16));
static_assert(t4::kEofb.substr(0, 12) == t4::kEol && t4::kEofb.substr(12) == t4::kEol);
static_assert(t4::kUncompressed.substr(0, t4::kExtension.size()) == t4::kExtension);

// Whether `bits` (the first at bit 31) begin with `code`.
constexpr bool StartsWith(uint32_t bits, CodeWord code) {
    const uint32_t length = code >> 16;
    return (bits >> (32 - length)) == ((code & 0xFFFFu) >> (16 - length));
}
// The code's bits, right-aligned (its value as a number of `length` bits).
constexpr uint32_t CodeValue(CodeWord code) {
    return (code & 0xFFFFu) >> (16 - (code >> 16));
}
constexpr uint32_t CodeLength(CodeWord code) {
    return code >> 16;
}

// Code bits that the row-start steps compare as one value: an EOL's last
// bit (its one) and the tag after it, a two-dimensional row next (10) or a
// one-dimensional one (11); the first with a V0 after it (101: a white
// two-dimensional row on a white reference); and two V0s (11).
inline constexpr uint32_t kEolOne = CodeValue(kEolCode) & 1u;
inline constexpr uint32_t kEolEndTwoD = (kEolOne << 1) | CodeValue(kTagTwoDCode);
inline constexpr uint32_t kEolEndOneD = (kEolOne << 1) | CodeValue(kTagOneDCode);
inline constexpr uint32_t kEolEndWhiteTwoD = (kEolEndTwoD << 1) | CodeValue(kV0Code);
inline constexpr uint32_t kTwoV0s = (CodeValue(kV0Code) << 1) | CodeValue(kV0Code);
static_assert(CodeLength(kV0Code) == 1 && CodeLength(kTagOneDCode) == 1);

// Entry value of every index that begins with eight zero bits.
inline constexpr uint16_t LOOKUP_EOL = 0x0FFF;

inline constexpr std::array<uint16_t, 4096> WhiteRunLookup =
    t4::BuildLookup<12>(t4::kWhiteTerminating, t4::kWhiteMakeup);
inline constexpr std::array<uint16_t, 8192> BlackRunLookup =
    t4::BuildLookup<13>(t4::kBlackTerminating, t4::kBlackMakeup);

inline constexpr std::array<uint8_t, 256> BitReverseTable = t4::BuildBitReverse();

inline constexpr std::array<uint8_t, 9> TopBitsMask = {0x00, 0x80, 0xC0, 0xE0, 0xF0,
                                                       0xF8, 0xFC, 0xFE, 0xFF};

}  // namespace fax
