// fax_encoder.cpp - FaxEncoder open/close and write-out, row conversion,
// and the one- and two-dimensional row encoders.
//
// Why it is fast: the bit writer touches the buffer once per 16 bits; row
// conversion finds each colour change with one count-leading-zeros on a
// 64-bit big-endian load instead of walking bits, so its cost follows the
// number of changes, not the width; run lengths are differences of
// neighbouring count-down positions.
#include "codec/fax_encoder.h"

#include <bit>
#include <cstring>

namespace fax {
namespace {

// 64 pixels of row from pixel x on, first pixel in bit 63. Reads only the
// rowBytes bytes of the row; bytes beyond read as 0.
inline uint64_t LoadPixels(const uint8_t* row, uint32_t rowBytes, uint32_t x) {
    const uint32_t byte = x >> 3;
    const uint32_t shift = x & 7;
    uint64_t v;
    if (byte + 9 <= rowBytes) [[likely]] {
        std::memcpy(&v, row + byte, 8);
        v = __builtin_bswap64(v);
        if (shift) v = (v << shift) | (row[byte + 8] >> (8 - shift));
        return v;
    }
    uint8_t tail[9] = {};
    const uint32_t have = rowBytes > byte ? rowBytes - byte : 0;
    std::memcpy(tail, row + byte, have < 9 ? have : 9);
    std::memcpy(&v, tail, 8);
    v = __builtin_bswap64(v);
    if (shift) v = (v << shift) | (tail[8] >> (8 - shift));
    return v;
}

// First pixel at or after x whose colour is not `colour`, or width.
inline uint32_t NextChange(const uint8_t* row, uint32_t rowBytes, uint32_t width, uint32_t x,
                           uint64_t flip) {
    while (x < width) {
        const uint64_t v = LoadPixels(row, rowBytes, x) ^ flip;
        if (v) {
            x += static_cast<uint32_t>(std::countl_zero(v));
            return x < width ? x : width;
        }
        x += 64;
    }
    return width;
}

inline void WriteOutTest(FaxEncoder* e) {
    if (e->writePos > kWriteOutThreshold) FlushOutput(e);
}

inline void InRowWriteOut(FaxEncoder* e) {
    if (e->writePos > kInRowWriteOutMark) [[unlikely]]
        FlushOutput(e);
}

inline void SwapLists(FaxEncoder* e) {
    uint16_t* t = e->referenceList;
    e->referenceList = e->currentList;
    e->currentList = t;
}

// Codes the row in currentList against referenceList (both converted).
void CodeTwoD(FaxEncoder* e) {
    const uint16_t* cur = e->currentList;
    const uint16_t* ref = e->referenceList;
    uint32_t a0 = e->width;
    uint32_t ci = 0;
    uint32_t ri = 0;
    for (;;) {
        InRowWriteOut(e);
        const uint32_t a1 = cur[ci];
        const uint32_t b1 = ref[ri];
        const int32_t delta = static_cast<int32_t>(b1) - static_cast<int32_t>(a1);
        if (delta >= -3 && delta <= 3) {
            PutCode(e, VerticalCodeTable[3 + delta]);
            a0 = a1;
            if (a0 == 0) return;
            ++ci;
            ri = ri ? ri - 1 : 1;
            while (ref[ri] >= a0) ri += 2;
            continue;
        }
        const uint32_t b2 = ref[ri + 1];
        if (b2 > a1) {
            PutBits(e, 0x1000, 4);
            a0 = b2;
            ri += 2;
            while (ref[ri] >= a0) ri += 2;
            continue;
        }
        PutBits(e, 0x2000, 3);
        const bool whiteFirst = (ri & 1u) == 0;
        const uint32_t first = cur[ci++];
        const uint32_t second = cur[ci++];
        PutRun(e, a0 - first, whiteFirst ? WhiteCodeTable : BlackCodeTable);
        PutRun(e, first - second, whiteFirst ? BlackCodeTable : WhiteCodeTable);
        a0 = second;
        if (a0 == 0) return;
        while (ref[ri] >= a0) ri += 2;
    }
}

}  // namespace

uint16_t FaxEncoderOpen(FaxEncoder* e, int32_t format, int32_t width, int32_t reverseBits,
                        KrnFile file) {
    e->referenceList = nullptr;
    e->currentList = nullptr;
    e->outputBuffer = nullptr;
    if (width < 1 || width > FAX_MAX_WIDTH) return 2;
    e->referenceList = static_cast<uint16_t*>(KrnAlloc(kEncoderListBytes));
    if (!e->referenceList) return 1;
    e->currentList = static_cast<uint16_t*>(KrnAlloc(kEncoderListBytes));
    if (!e->currentList) return 1;
    e->outputBuffer = static_cast<uint8_t*>(KrnAlloc(kOutputBufferBytes));
    if (!e->outputBuffer) return 1;

    e->format = static_cast<uint16_t>(format);
    e->width = static_cast<uint16_t>(width);
    e->reverseBits = static_cast<uint16_t>(reverseBits);
    e->file = file;
    e->rowCounter = 0;
    e->totalWritten = 0;
    e->writeFailed = 0;
    e->referenceList[0] = 0;
    e->referenceList[1] = 0;
    e->referenceList[2] = 0;
    e->bitBuffer = 0;
    e->freeBits = 16;
    e->writePos = 0;
    if (e->format == FAX_FORMAT_T4_1D || e->format == FAX_FORMAT_T4_2D) PutBits(e, 0x0001, 16);
    return 0;
}

void FlushOutput(FaxEncoder* e) {
    const uint32_t n = e->writePos;
    e->writePos = 0;
    if (n == 0 || e->writeFailed) return;
    if (e->reverseBits)
        for (uint32_t k = 0; k < n; ++k) e->outputBuffer[k] = BitReverseTable[e->outputBuffer[k]];
    const int32_t written = KrnWrite(e->file, e->outputBuffer, n);
    if (written > 0)
        e->totalWritten += written < static_cast<int32_t>(n) ? written : static_cast<int32_t>(n);
    if (written != static_cast<int32_t>(n)) e->writeFailed = 1;
}

void PutAlignedEol(FaxEncoder* e) {
    const uint32_t fill = (static_cast<uint32_t>(e->freeBits) - 4u) & 7u;
    PutBits(e, 0, fill);
    PutBits(e, 0x0010, 12);
}

void FaxEncoderClose(FaxEncoder* e) {
    if (e->referenceList && e->currentList && e->outputBuffer) {
        if (e->format == FAX_FORMAT_T4_1D || e->format == FAX_FORMAT_T4_2D) {
            PutAlignedEol(e);
            PutAlignedEol(e);
        } else {
            PutBits(e, 0x0010, 12);
            PutBits(e, 0x0010, 12);
        }
        if (e->freeBits < 16) PutBits(e, 0, e->freeBits);
        if (e->writePos != 0) FlushOutput(e);
    }
    if (e->referenceList) {
        KrnFree(e->referenceList);
        e->referenceList = nullptr;
    }
    if (e->currentList) {
        KrnFree(e->currentList);
        e->currentList = nullptr;
    }
    if (e->outputBuffer) {
        KrnFree(e->outputBuffer);
        e->outputBuffer = nullptr;
    }
}

void RowToChangingElements(FaxEncoder* e, const uint8_t* row) {
    const uint32_t width = e->width;
    const uint32_t rowBytes = (width + 7) / 8;
    uint16_t* list = e->currentList;
    uint32_t n = 0;
    uint32_t x = 0;
    uint64_t flip = 0;  // colour being scanned: 0 white, all ones black
    for (;;) {
        x = NextChange(row, rowBytes, width, x, flip);
        if (x >= width) break;
        list[n++] = static_cast<uint16_t>(width - x);
        flip = ~flip;
    }
    list[n] = 0;
    list[n + 1] = 0;
    list[n + 2] = 0;
}

void EncodeRowTwoD(FaxEncoder* e, const uint8_t* row) {
    WriteOutTest(e);
    RowToChangingElements(e, row);
    CodeTwoD(e);
    SwapLists(e);
}

void EncodeRowOneD(FaxEncoder* e, const uint8_t* row) {
    if (e->format == FAX_FORMAT_T4_2D) {
        const uint32_t n = e->rowCounter++;
        if (n & 3u) {
            PutBits(e, 0, 1);
            EncodeRowTwoD(e, row);
            PutAlignedEol(e);
            return;
        }
        PutBits(e, 0x8000, 1);
    }
    WriteOutTest(e);
    RowToChangingElements(e, row);
    const uint16_t* list = e->currentList;
    uint32_t d = e->width;
    for (uint32_t k = 0;;) {
        InRowWriteOut(e);
        uint32_t g = list[k++];
        PutRun(e, d - g, WhiteCodeTable);
        if (g == 0) break;
        d = g;
        g = list[k++];
        PutRun(e, d - g, BlackCodeTable);
        if (g == 0) break;
        d = g;
    }
    SwapLists(e);
    PutAlignedEol(e);
}

}  // namespace fax
