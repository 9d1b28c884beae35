// run_bits.h - packed 1-bit row helpers shared by the kernel stand-in and
// the reference host: painting runs into a row and reading runs back.
//
// Rows are packed eight pixels to a byte, the leftmost pixel in the most
// significant bit, 1 = black. Painting works on whole bytes (memset for the
// inside of a run, one masked store at each end); reading back finds run
// ends with count-leading-zeros on 64-bit big-endian loads, so both cost
// per run rather than per pixel.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace fax {

// Sets pixels [x0, x1) of row to 1. Requires x0 <= x1.
inline void SetBlackSpan(uint8_t* row, uint32_t x0, uint32_t x1) {
    if (x0 >= x1) return;
    uint32_t b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFFu >> (x0 & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - ((x1 - 1) & 7)));
    if (b0 == b1) {
        row[b0] |= head & tail;
        return;
    }
    row[b0] |= head;
    if (b1 > b0 + 1) std::memset(row + b0 + 1, 0xFF, b1 - b0 - 1);
    row[b1] |= tail;
}

// Clears pixels [x0, x1) of row to 0. Requires x0 <= x1.
inline void ClearSpan(uint8_t* row, uint32_t x0, uint32_t x1) {
    if (x0 >= x1) return;
    uint32_t b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
    const uint8_t head = static_cast<uint8_t>(0xFFu >> (x0 & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - ((x1 - 1) & 7)));
    if (b0 == b1) {
        row[b0] &= static_cast<uint8_t>(~(head & tail));
        return;
    }
    row[b0] &= static_cast<uint8_t>(~head);
    if (b1 > b0 + 1) std::memset(row + b0 + 1, 0x00, b1 - b0 - 1);
    row[b1] &= static_cast<uint8_t>(~tail);
}

// Loads 64 bits of row starting at pixel x (any alignment), first pixel in
// bit 63. Reads only bytes below rowBytes; missing bytes read as 0.
inline uint64_t LoadBits64(const uint8_t* row, uint32_t rowBytes, uint32_t x) {
    const uint32_t byte = x >> 3;
    uint64_t v = 0;
    if (byte + 9 <= rowBytes) {
        std::memcpy(&v, row + byte, 8);
        v = __builtin_bswap64(v);
        const uint32_t s = x & 7;
        if (s) v = (v << s) | (row[byte + 8] >> (8 - s));
        return v;
    }
    for (uint32_t k = 0; k < 9; ++k) {
        const uint64_t b = byte + k < rowBytes ? row[byte + k] : 0;
        const int shift = 56 - 8 * static_cast<int>(k) + static_cast<int>(x & 7);
        if (shift >= 0) {
            if (shift < 64) v |= b << shift;
        } else {
            v |= b >> -shift;
        }
    }
    return v;
}

// Returns the first pixel at or after x (below width) whose colour differs
// from colour (0 white, 1 black), or width when there is none.
inline uint32_t NextChange(const uint8_t* row, uint32_t rowBytes, uint32_t width, uint32_t x,
                           uint32_t colour) {
    const uint64_t flip = colour ? ~0ull : 0ull;
    while (x < width) {
        const uint64_t v = LoadBits64(row, rowBytes, x) ^ flip;
        if (v) {
            const uint32_t next = x + static_cast<uint32_t>(std::countl_zero(v));
            return next < width ? next : width;
        }
        x += 64;
    }
    return width;
}

}  // namespace fax
