// host.cpp - the reference host: run-list painting, the save callbacks and
// PBM files.
//
// HostRowCallback trusts nothing in a block: it reads no further than the
// loader's 64 KiB run buffer and refuses rows whose runs do not sum to the
// image width. It paints each row 64 pixels at a time, building a word in
// a register (PaintRunLengths for run lengths, RowPainter for end columns
// and clipped rows), so its cost grows with the runs and the words rather
// than with the pixels; a row of few runs is cleared at once and only its
// black runs are set (PaintFewRunLengths), and one whose runs are those of
// the last such row takes that row's stores again (PaintMemo); a white row
// is cleared.
#include "host/host.h"

#include <sys/stat.h>

#include "kernel/run_bits.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace fax::host {

void Image::ClearPadBits() {
    if (width % 8 == 0) return;
    const uint8_t mask = static_cast<uint8_t>(0xFFu << (8 - width % 8));
    for (uint32_t y = 0; y < height; ++y) row(y)[stride() - 1] &= mask;
}

Image Image::Blank(uint32_t width, uint32_t height) {
    Image image;
    image.width = width;
    image.height = height;
    image.bits.assign(static_cast<size_t>(image.stride()) * height, 0);
    return image;
}

void InitLoadTarget(LoadTarget* target, Image* image, bool growToFit) {
    std::memset(target, 0, sizeof *target);
    target->image = image;
    target->growToFit = growToFit ? 1 : 0;
    if (growToFit) {
        image->height = 0;
        image->bits.clear();
    }
    target->bitmap.Width = static_cast<int32_t>(image->width);
    target->bitmap.Height = static_cast<int32_t>(image->height);
    target->bitmap.BitsPerPixel = 1;
    target->bitmap.BytesPerLine = static_cast<int32_t>(image->stride());
    target->bitmap.ColorCount = 2;
    target->fileInfo.Height = static_cast<int32_t>(image->height);
}

namespace {

// Makes room for rows [0, rowsNeeded), more than the image has, in a
// growing image; 1 or a host error.
[[gnu::noinline]] int32_t GrowTo(LoadTarget* target, uint32_t rowsNeeded) {
    Image* image = target->image;
    if (!target->growToFit) return kHostErrRows;
    // Stored pixels, pad bits included: what the store costs, also for
    // narrow images.
    const uint64_t pixels = static_cast<uint64_t>(rowsNeeded) * image->stride() * 8;
    if (target->maxPixels && pixels > target->maxPixels) return kHostErrTooLarge;
    const size_t bytes = static_cast<size_t>(image->stride()) * rowsNeeded;
    // No exception may cross back into the library.
    try {
        if (bytes > image->bits.capacity()) {
            size_t capacity = image->bits.capacity() ? image->bits.capacity() : 4096;
            while (capacity < bytes) capacity *= 2;
            image->bits.reserve(capacity);
        }
        image->bits.resize(bytes, 0);
    } catch (const std::bad_alloc&) {
        return kHostErrMemory;
    }
    image->height = rowsNeeded;
    return 1;
}

}  // namespace

namespace {

// Stores the 64 pixels of `word` (first pixel in bit 63); a word that
// reaches past the row's last byte is stored in at most three stores.
[[gnu::always_inline]] inline void StoreWord(uint8_t* row, uint32_t stride, uint32_t word,
                                             uint64_t value) {
    const uint32_t at = word * 8;
    value = __builtin_bswap64(value);  // the first pixel's byte first in memory
    if (at + 8 <= stride) [[likely]] {
        std::memcpy(row + at, &value, 8);
        return;
    }
    // The 1..7 bytes left, in at most three stores.
    uint8_t* p = row + at;
    const uint32_t n = stride - at;
    if (n & 4) {
        std::memcpy(p, &value, 4);
        p += 4;
        value >>= 32;
    }
    if (n & 2) {
        std::memcpy(p, &value, 2);
        p += 2;
        value >>= 16;
    }
    if (n & 1) *p = static_cast<uint8_t>(value);
}

}  // namespace

// Builds a row 64 pixels at a time in a register and stores each word
// once, so painting costs a few instructions per run and one store per 64
// pixels, with no separate clearing pass.
class RowPainter {
public:
    RowPainter(uint8_t* row, uint32_t stride) : row_(row), stride_(stride) {}
    // Sets pixels [x0, x1) to black; spans come left to right.
    [[gnu::always_inline]] void Black(uint32_t x0, uint32_t x1) {
        const uint32_t w0 = x0 >> 6, w1 = (x1 - 1) >> 6;
        if (w0 != word_) MoveTo(w0);
        const uint64_t head = ~0ull >> (x0 & 63);
        const uint64_t tail = ~0ull << (63 - ((x1 - 1) & 63));
        if (w0 == w1) {
            acc_ |= head & tail;
            return;
        }
        acc_ |= head;
        MoveTo(w0 + 1);
        if (w1 == word_ + 1) {  // one whole black word between: one store
            const uint64_t ones = ~0ull;
            std::memcpy(row_ + static_cast<size_t>(word_) * 8, &ones, 8);
            word_ = w1;
        } else if (w1 > word_) {
            std::memset(row_ + static_cast<size_t>(word_) * 8, 0xFF,
                        static_cast<size_t>(w1 - word_) * 8);
            word_ = w1;
        }
        acc_ = tail;
    }
    // Stores the last word and clears the rest of the row.
    void Finish() { MoveTo((stride_ + 7) / 8); }

private:
    void Store(uint32_t word, uint64_t value) { StoreWord(row_, stride_, word, value); }
    // Stores the word being built and clears the words up to `word`.
    void MoveTo(uint32_t word) {
        Store(word_, acc_);
        acc_ = 0;
        const uint32_t from = (word_ + 1) * 8;
        const uint32_t to = word * 8 < stride_ ? word * 8 : stride_;
        if (to == from + 8) {  // the common gap of one word: one store
            const uint64_t zero = 0;
            std::memcpy(row_ + from, &zero, 8);
        } else if (to > from) {
            std::memset(row_ + from, 0, to - from);
        }
        word_ = word;
    }

    uint8_t* row_;
    uint32_t stride_;
    uint32_t word_ = 0;
    uint64_t acc_ = 0;
};

namespace {

// Sets `words` whole words at p to fill (all zeros or all ones): short
// gaps, the commonest, by plain stores, long ones by memset.
[[gnu::always_inline]] inline void FillWords(uint8_t* p, uint32_t words, uint64_t fill) {
    if (words <= 4) {
        for (uint32_t u = 0; u < words; ++u) std::memcpy(p + 8 * u, &fill, 8);
        return;
    }
    std::memset(p, static_cast<int>(fill & 0xFF), static_cast<size_t>(words) * 8);
}

// Paints one row of run lengths, white first, by toggling: the end of each
// run flips every pixel after it, so a run costs a shift and an exclusive
// or on the word being built, whatever its colour and length. A word is
// stored once, when a run end leaves it; the words a long run covers are
// stored whole. The pad bits of the last byte end up white. False when the
// runs do not sum to width (the row may then be partly painted).
//
// Only words below the one that holds pixel width - 1 are stored inside
// the loop, and those lie wholly inside the row. The test for the width is
// made only when a run end leaves the word: a run end at or past the width
// that stays in the word of pixel width - 1 flips only pixels past the
// width, which are pad bits of the last byte (cleared at the end) or lie
// past the row's last byte (never stored).
[[gnu::noinline]] bool PaintRunLengths(uint8_t* row, uint32_t stride, uint32_t width,
                                       const uint8_t* values, int32_t count) {
    uint64_t acc = 0;  // pixels of `word` as far as the run ends so far decide them
    uint32_t word = 0;
    uint32_t limit = 64;  // the first pixel after `word`
    uint32_t x = 0;       // end of the runs so far
    const size_t runs = count > 0 ? static_cast<size_t>(count) : 0;
    const uint8_t* v = values;
    const uint8_t* const end = values + 2 * runs;
    // A run that ends in a later word: the word is stored, and so are the
    // words of one colour up to it. True when it reaches the width.
    const auto nextWord = [&]() {
        if (x >= width) return true;
        const uint32_t w = x >> 6;
        const uint64_t fill = 0 - (acc & 1);  // the colour that goes on
        StoreWord(row, stride, word, acc);
        if (w > word + 1) FillWords(row + static_cast<size_t>(word + 1) * 8, w - word - 1, fill);
        acc = fill;
        word = w;
        limit = (w + 1) * 64;
        return false;
    };
    // Two runs a step while two are left; v stops at the run that reaches
    // the width.
    const uint8_t* const pairsEnd = values + 4 * (runs / 2);
    for (; v != pairsEnd; v += 4) {
        uint16_t pair[2];
        std::memcpy(pair, v, 4);
        x += pair[0];
        if (x >= limit && nextWord()) [[unlikely]]
            goto reached;
        acc ^= ~0ull >> (x & 63);
        x += pair[1];
        if (x >= limit && nextWord()) [[unlikely]] {
            v += 2;
            goto reached;
        }
        acc ^= ~0ull >> (x & 63);
    }
    if (v != end) {
        uint16_t run;
        std::memcpy(&run, v, 2);
        x += run;
        if (x >= limit && nextWord()) [[unlikely]]
            goto reached;
        acc ^= ~0ull >> (x & 63);
        v += 2;
    }
reached:
    // Runs after the one that reached the width must be empty.
    if (v != end) {
        for (v += 2; v != end; v += 2) {
            uint16_t run;
            std::memcpy(&run, v, 2);
            x += run;
        }
    }
    if (x != width) return false;
    const uint64_t fill = 0 - (acc & 1);
    StoreWord(row, stride, word, acc);
    const size_t rest = static_cast<size_t>(word + 1) * 8;
    if (rest < stride) std::memset(row + rest, static_cast<int>(fill & 0xFF), stride - rest);
    if (width % 8) row[stride - 1] &= static_cast<uint8_t>(0xFFu << (8 - width % 8));
    return true;
}

// Paints a row of few run lengths, white first: the row is cleared at once
// and only its black runs are set, which costs less than building every
// word when the runs are few and long (a nearly blank page's rows). A run
// that one 8-byte window of the row holds takes one store, a longer one
// 8-byte stores of its own, and a byte is loaded only where an earlier run
// of the row wrote it (a load of the cleared bytes would wait for the
// memset's wide stores to drain); a row of fewer than 8 bytes takes
// SetBlackSpan. False, as PaintRunLengths, when the runs do not sum to
// width.
//
// The stores after the clearing go to `memo` while they are short ones (at
// most four, as a row of kFewRuns runs has black runs); its `stores` is
// left past 4 when another kind of store came.
[[gnu::noinline]] bool PaintFewRunLengths(uint8_t* row, uint32_t stride, uint32_t width,
                                          const uint8_t* values, int32_t count, PaintMemo* memo) {
    std::memset(row, 0, stride);
    uint32_t stores = 0;
    uint32_t x = 0;
    int32_t k = 0;
    // Bytes from `clean` on hold only the zeros of the memset: a window
    // there is stored, not read and stored.
    uint32_t clean = 0;
    for (; k + 2 <= count; k += 2) {  // a white run and the black one after it
        uint16_t white, black;
        std::memcpy(&white, values + 2 * k, 2);
        std::memcpy(&black, values + 2 * k + 2, 2);
        const uint32_t x0 = x + white;
        x = x0 + black;
        if (x > width) return false;
        if (black == 0) continue;
        const uint32_t b0 = x0 >> 3, b1 = (x - 1) >> 3;
        if (b1 - b0 < 8 && stride >= 8) {
            const uint32_t at = b0 + 8 <= stride ? b0 : stride - 8;  // the window's first byte
            const uint32_t p0 = x0 - at * 8, p1 = x - at * 8;        // 0 <= p0 < p1 <= 64
            uint64_t word = (~0ull >> p0) & (~0ull << (64 - p1));
            if (at < clean) {
                uint64_t old;
                std::memcpy(&old, row + at, 8);
                word |= __builtin_bswap64(old);
            }
            word = __builtin_bswap64(word);
            std::memcpy(row + at, &word, 8);
            clean = at + 8;
            if (stores < 4) {
                memo->at[stores] = at;
                memo->words[stores] = word;
            }
            ++stores;
        } else if (stride >= 8) {
            // Bytes b0..b1, at least nine: the first store holds the run's
            // head, the last its tail (the bits after the run in byte b1
            // are zeros: nothing after it is painted yet).
            const uint64_t ones = ~0ull;
            uint64_t head = __builtin_bswap64(~0ull >> (x0 & 7));
            uint32_t from = b0;
            if (b0 < clean) {
                row[b0] |= static_cast<uint8_t>(0xFFu >> (x0 & 7));
                head = ones;
                ++from;
            }
            std::memcpy(row + from, &head, 8);
            for (uint32_t at = from + 8; at < b1 - 7; at += 8) std::memcpy(row + at, &ones, 8);
            const uint64_t tail = __builtin_bswap64(~0ull << (64 - (x - (b1 - 7) * 8)));
            std::memcpy(row + b1 - 7, &tail, 8);
            clean = b1 + 1;
            stores = 5;
        } else {
            SetBlackSpan(row, x0, x);
            clean = std::max(clean, b1 + 1);
            stores = 5;
        }
    }
    memo->stores = stores;
    if (k < count) {  // the last run, white
        uint16_t white;
        std::memcpy(&white, values + 2 * k, 2);
        x += white;
    }
    return x == width;
}

// Rows of at most this many runs are painted by PaintFewRunLengths.
constexpr int32_t kFewRuns = 8;
static_assert(2 * kFewRuns <= sizeof PaintMemo::runs);

// Whether the 1..kFewRuns run lengths at `values` (16 bytes readable) are
// those of the memo's row, for a row of the same bytes and width.
[[gnu::always_inline]] inline bool SameAsMemo(const PaintMemo& memo, const uint8_t* values,
                                              int32_t count, uint32_t stride, uint32_t width) {
    if (count != memo.count || stride != memo.stride || width != memo.width) return false;
    uint64_t now[2], then[2];
    std::memcpy(now, values, 16);
    std::memcpy(then, memo.runs, 16);
    // The bits of the first `count` runs of each half (little-endian: the
    // low bits), moved to its top.
    const uint32_t bits = 16u * static_cast<uint32_t>(count);  // 16..128
    uint64_t low = now[0] ^ then[0], high = now[1] ^ then[1];
    if (bits < 64) low <<= 64 - bits;
    high = bits <= 64 ? 0 : high << (128 - bits);
    return (low | high) == 0;
}

// A row of few run lengths (16 bytes readable at `values`): painted as the
// memo's row was when its runs are the same, else by PaintFewRunLengths,
// which a memo of it then follows. False when the runs do not sum to
// width.
[[gnu::always_inline]] inline bool PaintFewRepeating(PaintMemo* memo, uint8_t* row, uint32_t stride,
                                                     uint32_t width, const uint8_t* values,
                                                     int32_t count) {
    if (SameAsMemo(*memo, values, count, stride, width)) {
        std::memset(row, 0, stride);
        for (uint32_t k = 0; k < memo->stores; ++k)
            std::memcpy(row + memo->at[k], &memo->words[k], 8);
        return true;
    }
    memo->count = 0;
    if (!PaintFewRunLengths(row, stride, width, values, count, memo)) return false;
    if (memo->stores <= 4) {
        memo->count = count;
        memo->stride = stride;
        memo->width = width;
        std::memcpy(memo->runs, values, 16);
    }
    return true;
}

}  // namespace

namespace {

// Pixels a delivered run list covers: the run width, or the image width.
// A white row is one run of it; with end columns the same.
inline uint32_t RunWidth(const LoadTarget* target) {
    return target->runWidth ? target->runWidth : target->image->width;
}

// Whether the RunList row at `at` (six bytes readable) is one white run of
// whiteRun pixels: a count of 1 and that run.
inline bool IsWhiteRow(const uint8_t* at, uint32_t whiteRun) {
    int32_t count;
    uint16_t only;
    std::memcpy(&count, at, 4);
    std::memcpy(&only, at + 4, 2);
    return count == 1 && only == whiteRun;
}

// Whether rows are run lengths of the image width, the common case, which
// PaintRunList paints itself.
inline bool PlainLengths(const LoadTarget* target) {
    return !target->convertedRuns && RunWidth(target) == target->image->width;
}

// A row of end columns, or of runs wider than the image: 1 or
// kHostErrBadRuns.
[[gnu::noinline]] int32_t PaintRow(const LoadTarget* target, uint8_t* rowBytes,
                                   const uint8_t* values, int32_t count) {
    const uint32_t width = target->image->width;
    const uint32_t stride = target->image->stride();
    const uint32_t runWidth = RunWidth(target);
    RowPainter painter(rowBytes, stride);
    uint32_t x = 0;
    uint16_t previousEnd = 0;
    for (int32_t k = 0; k < count; ++k) {
        uint16_t value;
        std::memcpy(&value, values + 2 * k, 2);
        uint32_t length = value;
        if (target->convertedRuns) {
            length = static_cast<uint16_t>(value - previousEnd);
            previousEnd = value;
        }
        if (length > runWidth - x) return kHostErrBadRuns;
        if ((k & 1) && length && x < width)
            painter.Black(x, x + length < width ? x + length : width);
        x += length;
    }
    painter.Finish();
    return x == runWidth ? 1 : kHostErrBadRuns;
}

// One row of a block, its count checked against the run buffer: a white
// row is cleared, run lengths of the image width are painted here, any
// other row by PaintRow. 1 or a host error.
[[gnu::always_inline]] inline int32_t PaintRunList(LoadTarget* target, uint8_t* rowBytes,
                                                   const uint8_t* values, int32_t count,
                                                   uint32_t stride, uint32_t whiteRun, bool lengths,
                                                   bool roomy) {
    if (count == 1) {
        uint16_t only;
        std::memcpy(&only, values, 2);
        if (only == whiteRun) {
            std::memset(rowBytes, 0, stride);
            return 1;
        }
    }
    if (lengths) {
        // (A count of 0 or less, which no row can have, goes to
        // PaintRunLengths to be refused.)
        bool ok;
        if (static_cast<uint32_t>(count - 1) >= static_cast<uint32_t>(kFewRuns)) {
            ok = PaintRunLengths(rowBytes, stride, whiteRun, values, count);
        } else if (roomy) {
            ok = PaintFewRepeating(&target->memo, rowBytes, stride, whiteRun, values, count);
        } else {
            PaintMemo scratch;
            ok = PaintFewRunLengths(rowBytes, stride, whiteRun, values, count, &scratch);
        }
        return ok ? 1 : kHostErrBadRuns;
    }
    return PaintRow(target, rowBytes, values, count);
}

// Any block: the rows checked, the image grown if it grows, the rows
// painted; 1 or a host error. The loop over the rows is kept small (white
// rows, the commonest rows there are, are cleared here).
[[gnu::noinline]] int32_t DeliverBlock(LoadTarget* target, const uint8_t* block, int32_t firstRow,
                                       int32_t rowCount) {
    if (firstRow < 0 || rowCount < 0) return kHostErrRows;
    if (rowCount == 0) {
        target->rowsDelivered = firstRow;
        return 1;
    }
    const uint32_t end = static_cast<uint32_t>(firstRow) + static_cast<uint32_t>(rowCount);
    if (end > target->image->height) {
        const int32_t grown = GrowTo(target, end);
        if (grown != 1) return grown;
    }
    Image* image = target->image;
    const uint32_t stride = image->stride();
    const uint32_t whiteRun = RunWidth(target);
    const bool lengths = PlainLengths(target);
    uint8_t* rowBytes = image->row(static_cast<uint32_t>(firstRow));
    size_t offset = 0;
    int32_t r = 0;
    // The white rows the block begins with (each a count of 1 and a run of
    // the width, six bytes), found in a loop of their own and cleared at
    // once, since the image's rows follow one another: a blank page's
    // blocks.
    while (r < rowCount && offset + 6 <= FAX_RUN_BUFFER_BYTES &&
           IsWhiteRow(block + offset, whiteRun)) {
        offset += 6;
        ++r;
    }
    if (r != 0) {
        const size_t whiteBytes = static_cast<size_t>(stride) * static_cast<uint32_t>(r);
        std::memset(rowBytes, 0, whiteBytes);
        rowBytes += whiteBytes;
    }
    for (; r < rowCount; ++r, rowBytes += stride) {
        int32_t count;
        if (offset + 4 > FAX_RUN_BUFFER_BYTES) return kHostErrBadRuns;
        std::memcpy(&count, block + offset, 4);
        offset += 4;
        if (count < 0 || offset + 2 * static_cast<size_t>(count) > FAX_RUN_BUFFER_BYTES) {
            return kHostErrBadRuns;
        }
        const auto* values = block + offset;
        const bool roomy = offset + 16 <= FAX_RUN_BUFFER_BYTES;  // 16 bytes of runs readable
        offset += 2 * static_cast<size_t>(count);
        const int32_t painted =
            PaintRunList(target, rowBytes, values, count, stride, whiteRun, lengths, roomy);
        if (painted != 1) return painted;
    }
    target->rowsDelivered = static_cast<int32_t>(end);
    return 1;
}

// A block's one row, inside the image, its count checked: painted, and
// the row delivered; 1 or a host error.
[[gnu::noinline]] int32_t DeliverRow(LoadTarget* target, const uint8_t* values, int32_t count,
                                     int32_t row) {
    Image* image = target->image;
    uint8_t* rowBytes = image->row(static_cast<uint32_t>(row));
    const int32_t painted = PaintRunList(target, rowBytes, values, count, image->stride(),
                                         RunWidth(target), PlainLengths(target), true);
    if (painted != 1) return painted;
    target->rowsDelivered = row + 1;
    return 1;
}

// A block of two rows inside the image, not both white (format 67's
// blocks of a one-dimensional row and the row after it): painted one after
// the other as DeliverRow paints one, each count checked as DeliverBlock
// checks it; DeliverBlock takes a block whose counts do not fit.
[[gnu::noinline]] int32_t DeliverTwoPaintedRows(LoadTarget* target, const uint8_t* block,
                                                int32_t firstRow) {
    Image* image = target->image;
    int32_t first, second;
    std::memcpy(&first, block, 4);
    if (first < 0 || 8 + 2 * static_cast<size_t>(first) > FAX_RUN_BUFFER_BYTES)
        return DeliverBlock(target, block, firstRow, 2);
    const size_t at = 4 + 2 * static_cast<size_t>(first);  // the second row's count
    std::memcpy(&second, block + at, 4);
    if (second < 0 || at + 4 + 2 * static_cast<size_t>(second) > FAX_RUN_BUFFER_BYTES)
        return DeliverBlock(target, block, firstRow, 2);
    const uint32_t stride = image->stride();
    const uint32_t whiteRun = RunWidth(target);
    const bool lengths = PlainLengths(target);
    uint8_t* rowBytes = image->row(static_cast<uint32_t>(firstRow));
    int32_t painted =
        PaintRunList(target, rowBytes, block + 4, first, stride, whiteRun, lengths, true);
    if (painted != 1) return painted;
    painted = PaintRunList(target, rowBytes + stride, block + at + 4, second, stride, whiteRun,
                           lengths, at + 4 + 16 <= FAX_RUN_BUFFER_BYTES);
    if (painted != 1) return painted;
    target->rowsDelivered = firstRow + 2;
    return 1;
}

// A block of two rows: two white ones inside the image (each a count of 1
// and a run of the width, six bytes), as a blank page's blocks under
// format 67 are, cleared at once; any other two inside the image by
// DeliverTwoPaintedRows, and DeliverBlock takes the rest.
[[gnu::noinline]] int32_t DeliverTwoRows(LoadTarget* target, const uint8_t* block,
                                         int32_t firstRow) {
    static_assert(FAX_RUN_BUFFER_BYTES >= 12);
    Image* image = target->image;
    const uint32_t whiteRun = RunWidth(target);
    const bool inside = firstRow >= 0 && static_cast<uint32_t>(firstRow) + 2 <= image->height;
    if (IsWhiteRow(block, whiteRun) && IsWhiteRow(block + 6, whiteRun) && inside) {
        target->rowsDelivered = firstRow + 2;
        std::memset(image->row(static_cast<uint32_t>(firstRow)), 0,
                    2 * static_cast<size_t>(image->stride()));
        return 1;
    }
    if (!inside) return DeliverBlock(target, block, firstRow, 2);
    return DeliverTwoPaintedRows(target, block, firstRow);
}

}  // namespace

// A block of one row inside the image, as two-dimensional T.4 pages
// deliver most of their rows, is painted here with little of a call's
// cost (a white one cleared at once), and one of two by DeliverTwoRows;
// DeliverBlock takes any other.
extern "C" int32_t FAX_CDECL HostRowCallback(HostFileInfo* fileInfo, HostBitmap* bitmap, void* runs,
                                             uint32_t flags, int32_t firstRow, int32_t rowCount,
                                             FaxUserValue userData) {
    (void)fileInfo;
    (void)bitmap;
    auto* target = reinterpret_cast<LoadTarget*>(userData);
    ++target->blocks;
    target->lastFlags = flags;
    const auto* block = static_cast<const uint8_t*>(runs);
    Image* image = target->image;
    if (rowCount == 1 && firstRow >= 0 && static_cast<uint32_t>(firstRow) < image->height) {
        // The row's count and first run: a block is a whole run buffer.
        static_assert(FAX_RUN_BUFFER_BYTES >= 6);
        int32_t count;
        uint16_t only;
        std::memcpy(&count, block, 4);
        std::memcpy(&only, block + 4, 2);
        if (count == 1 && only == RunWidth(target)) {
            target->rowsDelivered = firstRow + 1;
            std::memset(image->row(static_cast<uint32_t>(firstRow)), 0, image->stride());
            return 1;
        }
        // The count checked as DeliverBlock checks it.
        if (count >= 0 && 4 + 2 * static_cast<size_t>(count) <= FAX_RUN_BUFFER_BYTES)
            return DeliverRow(target, block + 4, count, firstRow);
    }
    if (rowCount == 2) return DeliverTwoRows(target, block, firstRow);
    return DeliverBlock(target, block, firstRow, rowCount);
}

void InitSaveSource(SaveSource* source, const Image* image, int32_t orientation) {
    std::memset(source, 0, sizeof *source);
    source->image = image;
    source->bitmap.Width = static_cast<int32_t>(image->width);
    source->bitmap.Height = static_cast<int32_t>(image->height);
    source->bitmap.BitsPerPixel = 1;
    source->bitmap.BytesPerLine = static_cast<int32_t>(image->stride());
    source->bitmap.Orientation = orientation;
    source->rowInfo.Width = static_cast<int32_t>(image->width);
}

extern "C" int32_t FAX_CDECL HostSaveStart(HostBitmap* bitmap, SaveRowInfo** rowInfo, int32_t one,
                                           int32_t* hostValue1, uint8_t** rowBuffer, int32_t one2,
                                           int32_t hostValue2, int32_t hostValue3,
                                           SavePixelInfo** pixelInfo) {
    (void)one;
    (void)one2;
    (void)hostValue1;
    (void)hostValue2;
    (void)hostValue3;
    auto* source = reinterpret_cast<SaveSource*>(bitmap);
    ++source->startCalls;
    // A row buffer of at least one byte, with eight spare bytes for
    // filters and encoders that read whole words.
    const size_t bytes = static_cast<size_t>(source->image->stride()) + 8;
    source->rowBuffer = new (std::nothrow) uint8_t[bytes]();
    *rowInfo = &source->rowInfo;
    *rowBuffer = source->rowBuffer;
    source->pixelInfo.Polarity = source->storedInverted ? 0 : 1;
    *pixelInfo = &source->pixelInfo;
    return source->rowBuffer ? 1 : kHostErrMemory;
}

extern "C" int32_t FAX_CDECL HostSaveRow(HostBitmap* bitmap, SaveRowInfo* rowInfo,
                                         uint8_t* rowBuffer, int32_t row, int32_t one,
                                         int32_t hostValue1, int32_t hostValue2, int32_t hostValue3,
                                         SavePixelInfo* pixelInfo) {
    (void)rowInfo;
    (void)one;
    (void)hostValue1;
    (void)hostValue2;
    (void)hostValue3;
    (void)pixelInfo;
    auto* source = reinterpret_cast<SaveSource*>(bitmap);
    ++source->rowCalls;
    const Image* image = source->image;
    if (row < 0 || static_cast<uint32_t>(row) >= image->height) return kHostErrRows;
    const uint32_t stride = image->stride();
    const uint8_t* from = image->row(static_cast<uint32_t>(row));
    if (source->storedInverted) {
        for (uint32_t i = 0; i < stride; ++i) rowBuffer[i] = static_cast<uint8_t>(~from[i]);
    } else {
        std::memcpy(rowBuffer, from, stride);
    }
    return 1;
}

extern "C" int32_t FAX_CDECL HostSaveEnd(HostBitmap* bitmap, SaveRowInfo** rowInfo,
                                         int32_t* hostValue1, uint8_t** rowBuffer,
                                         SavePixelInfo** pixelInfo) {
    (void)rowInfo;
    (void)hostValue1;
    (void)rowBuffer;
    (void)pixelInfo;
    auto* source = reinterpret_cast<SaveSource*>(bitmap);
    ++source->endCalls;
    delete[] source->rowBuffer;
    source->rowBuffer = nullptr;
    return 1;
}

void SetSaveCallbacks(FltSaveParams* params) {
    params->SaveStart = HostSaveStart;
    params->SaveRow = HostSaveRow;
    params->SaveEnd = HostSaveEnd;
}

// ---- PBM -------------------------------------------------------------------

namespace {

// Largest image the readers accept: enough for any fax page at any
// resolution, small enough that a hostile header cannot ask for gigabytes.
constexpr uint64_t kMaxPbmPixels = 1ull << 32;

struct PbmCursor {
    const std::vector<uint8_t>& data;
    size_t pos = 0;

    void SkipSpaceAndComments() {
        while (pos < data.size()) {
            const uint8_t c = data[pos];
            if (c == '#') {
                while (pos < data.size() && data[pos] != '\n' && data[pos] != '\r') ++pos;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                ++pos;
            } else {
                return;
            }
        }
    }

    bool Number(uint32_t* value) {
        SkipSpaceAndComments();
        uint64_t v = 0;
        size_t digits = 0;
        while (pos < data.size() && data[pos] >= '0' && data[pos] <= '9') {
            v = v * 10 + (data[pos] - '0');
            if (v > 0xFFFFFFFFu) return false;
            ++pos;
            ++digits;
        }
        *value = static_cast<uint32_t>(v);
        return digits > 0;
    }
};

}  // namespace

bool ReadPbmBytes(const std::vector<uint8_t>& data, Image* image, std::string* error,
                  uint64_t maxPixels) {
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '4' && data[1] != '1')) {
        *error = "not a PBM file (expected P4 or P1)";
        return false;
    }
    const bool raw = data[1] == '4';
    PbmCursor cursor{data, 2};
    uint32_t width = 0, height = 0;
    if (!cursor.Number(&width) || !cursor.Number(&height)) {
        *error = "bad PBM header";
        return false;
    }
    if (width == 0 || height == 0) {
        *error = "PBM image has no pixels";
        return false;
    }
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (pixels > kMaxPbmPixels || pixels > maxPixels) {
        *error = "PBM image of " + std::to_string(width) + "x" + std::to_string(height) +
                 " pixels is larger than allowed";
        return false;
    }
    // Nothing is allocated for pixels the file cannot hold: a raw row takes
    // (width + 7) / 8 bytes, a plain pixel at least one.
    const uint64_t have = data.size() - cursor.pos;
    if ((raw && have < static_cast<uint64_t>((width + 7) / 8) * height + 1) ||
        (!raw && have < pixels)) {
        *error = "PBM data truncated";
        return false;
    }
    Image result = Image::Blank(width, height);
    const uint32_t stride = result.stride();
    if (raw) {
        // Exactly one whitespace byte ends the header.
        if (cursor.pos >= data.size()) {
            *error = "PBM data missing";
            return false;
        }
        ++cursor.pos;
        const uint64_t need = static_cast<uint64_t>(stride) * height;
        if (data.size() - cursor.pos < need) {
            *error = "PBM data truncated";
            return false;
        }
        std::memcpy(result.bits.data(), data.data() + cursor.pos, need);
    } else {
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* row = result.row(y);
            for (uint32_t x = 0; x < width; ++x) {
                cursor.SkipSpaceAndComments();
                if (cursor.pos >= data.size() ||
                    (data[cursor.pos] != '0' && data[cursor.pos] != '1')) {
                    *error = "PBM data truncated or malformed";
                    return false;
                }
                if (data[cursor.pos++] == '1')
                    row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
            }
        }
    }
    result.ClearPadBits();
    *image = std::move(result);
    return true;
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* data, std::string* error,
                   uint64_t maxBytes) {
    const bool standardInput = path == "-";
    std::unique_ptr<FILE, int (*)(FILE*)> file(
        standardInput ? stdin : std::fopen(path.c_str(), "rb"),
        standardInput ? +[](FILE*) { return 0; } : std::fclose);
    if (!file) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    data->clear();
    const auto tooLong = [&] {
        data->clear();
        data->shrink_to_fit();
        *error = "more than " + std::to_string(maxBytes) + " bytes of input; refused";
        return false;
    };
    // Memory holds the input once. A file of known size is refused, or read
    // into a buffer of its size. Other input (pipes, devices) is read a
    // step at a time into a buffer reserved for the bound, where a 64-bit
    // address space has room for it: only the pages filled are taken, and
    // nothing is copied as it grows.
    constexpr size_t kStep = size_t{1} << 20;
    struct stat status;
    if (fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode)) {
        if (static_cast<uint64_t>(status.st_size) > maxBytes) return tooLong();
        data->reserve(static_cast<size_t>(status.st_size) + 1);
    } else if (sizeof(void*) == 8 && maxBytes <= (uint64_t{1} << 32)) {
        data->reserve(static_cast<size_t>(maxBytes) + kStep);
    }
    for (;;) {
        const size_t old = data->size();
        const size_t step =
            data->capacity() > old ? std::min(data->capacity() - old, kStep) : kStep;
        data->resize(old + step);
        const size_t got = std::fread(data->data() + old, 1, step, file.get());
        data->resize(old + got);
        if (got == 0) break;
        if (data->size() > maxBytes) return tooLong();
    }
    if (std::ferror(file.get())) {
        *error = "cannot read the file";
        return false;
    }
    return true;
}

bool ReadPbm(const std::string& path, Image* image, std::string* error) {
    std::vector<uint8_t> data;
    if (!ReadFileBytes(path, &data, error)) {
        *error = path + ": " + *error;
        return false;
    }
    if (!ReadPbmBytes(data, image, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool WritePbm(const std::string& path, const Image& image, std::string* error) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!file) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(file.get(), "P4\n%u %u\n", image.width, image.height);
    const size_t bytes = static_cast<size_t>(image.stride()) * image.height;
    if (std::fwrite(image.bits.data(), 1, bytes, file.get()) != bytes) {
        *error = "cannot write " + path;
        return false;
    }
    FILE* raw = file.release();
    if (std::fclose(raw) != 0) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace fax::host
