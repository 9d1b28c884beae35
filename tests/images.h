// Generated test images with fixed seeds: random noise, text-like pages
// (short strokes and glyph boxes on white) and ordered-dither gradients.
#pragma once

#include "tests/test_util.h"

namespace fax::test {

// Three builders turn a size and a seed into a bitmap, each with a generator of its own, so equal
// arguments give equal pages. A set pixel is black. The last function changes only the unused bits
// at the row ends, in a copy.
inline Bitmap RandomImage(uint32_t w, uint32_t h, uint64_t seed, uint32_t blackPercent = 50) {
    Random rng(seed);
    Bitmap b = Bitmap::Blank(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) b.set(x, y, rng.Below(100) < blackPercent);
    return b;
}

inline Bitmap TextLikeImage(uint32_t w, uint32_t h, uint64_t seed) {
    Random rng(seed);
    Bitmap b = Bitmap::Blank(w, h);
    // With 16 rows or fewer, 4 + 12 is not below h and the page stays white.
    for (uint32_t line = 4; line + 12 < h; line += 16) {
        uint32_t x = 2 + rng.Below(8);
        while (x + 8 < w) {
            const uint32_t glyph = 3 + rng.Below(6);
            for (uint32_t gy = 0; gy < 10; ++gy)
                for (uint32_t gx = 0; gx < glyph && x + gx < w; ++gx)
                    if (rng.Below(100) < 35 || gx == 0 || gy == 9) b.set(x + gx, line + gy, true);
            x += glyph + 1 + (rng.Below(5) == 0 ? 4 + rng.Below(10) : 0);
        }
    }
    return b;
}

inline Bitmap DitheredImage(uint32_t w, uint32_t h, uint64_t seed) {
    static const uint8_t bayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Random rng(seed);
    const uint32_t phase = rng.Below(64);
    Bitmap b = Bitmap::Blank(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Level 0 leaves a 4 by 4 cell white and 16 makes it black throughout, as the matrix
            // holds 0 to 15.
            const uint32_t level = ((x + phase) * 16 / (w ? w : 1) + y * 3 / (h ? h : 1)) % 17;
            b.set(x, y, bayer[y % 4][x % 4] < level);
        }
    return b;
}

// Sets every pad bit, so that readers must ignore them.
inline Bitmap WithPadBitsSet(Bitmap b) {
    if (b.width % 8 == 0) return b;
    // Width 13 uses 5 bits of its last byte, so pad is 0xFF >> 5 = 0x07. A multiple of 8 has
    // returned above, since its pad would be 0xFF and cover eight real pixels.
    const uint8_t pad = static_cast<uint8_t>(0xFFu >> (b.width % 8));
    for (uint32_t y = 0; y < b.height; ++y) b.row(y)[b.stride() - 1] |= pad;
    return b;
}

}  // namespace fax::test
