// calls_ahead.h - calls of the row decoder taken ahead, for the raw loader.
//
// A caller that asks each call of DecodeRowsOneD for all the rows it still
// wants (the raw loader) gets its blocks through NextBlock: a call of the
// row decoder, then under format 67 (where each two-dimensional row ends a
// call) the calls after it that would give its last row again and again,
// as a blank page's, a page's margins and a scan's borders do, taken at
// once from their bits (TakeCallsAhead) and handed on one block at a time
// as if the calls had made them.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/fax_decoder.h"

namespace fax {

// Calls of DecodeRowsOneD taken ahead, for a caller that asks each call
// for all the rows it still wants (the raw loader), after each of its
// calls: under format 67, where each two-dimensional row ends a call, the
// calls after it that would give its last row again and again, as a blank
// page's, a page's margins and a scan's borders do.
//  * On a white reference, calls of white rows: a white two-dimensional
//    row, or a white one-dimensional row and the white two-dimensional row
//    after it.
//  * Otherwise, once the last row repeated the row before it
//    (RepeatedRowEntries), calls whose rows repeat it: a two-dimensional row
//    of a V0 for each entry, or a one-dimensional row in the codes an
//    encoder writes for the row's runs and such a two-dimensional row
//    after it.
// The decoder is left as those calls would leave it, and the caller hands
// on their rows as if it had made them (WriteAheadRows). `rowsLeft` is
// what the next call would be asked for; a call that it would bound is not
// taken, nor one that would read the stream (a refill, the end of the
// buffer), so the reads are the calls' own. At most 64 calls, all of one
// row of at most kMaxAheadRuns runs; `out` gets the calls and their row.
inline constexpr uint32_t kMaxAheadRuns = 32;
struct CallsAhead {
    uint32_t calls;     // calls taken
    uint64_t twoRows;   // bit k set: call k gave two rows, else one
    uint32_t runCount;  // the run lengths of each of their rows
    uint16_t runs[kMaxAheadRuns];
};
// The calls that TakeCallsAhead tests; `entries` is what
// RepeatedRowEntries gave on a reference that is not white.
void TakeCallsAheadTested(FaxDecoder* decoder, uint32_t rowsLeft, uint32_t entries,
                          CallsAhead* out);
// When the last row emitted repeats the row before it (the two lists then
// hold the same row, as down a stretch of rows that repeat), its entries up
// to its first 0, that 0 included, if there are 2 to kMaxAheadRuns of them;
// else 0. rowEntries, the last row's, finds the first 0: a row's entries
// end with a 0 stored or with the 0 after them, and a list never rises
// before its first 0. (The lists have room for kMaxAheadRuns entries.)
inline uint32_t RepeatedRowEntries(const FaxDecoder* d) {
    const uint16_t* const ref = d->referenceList;
    uint32_t n = d->rowEntries;
    if (n < 2 || n >= kMaxAheadRuns || ref[0] == 0) return 0;
    if (ref[n - 1] != 0) ++n;  // the 0 after them
    if (ref[n - 1] != 0 || ref[n - 2] == 0) return 0;
    for (uint32_t k = 0; k < n; k += 4) {
        uint64_t x, y;
        std::memcpy(&x, ref + k, 8);
        std::memcpy(&y, d->currentList + k, 8);
        const uint32_t tail = n - k < 4 ? n - k : 4;
        if ((x ^ y) << (64 - 16 * tail)) return 0;
    }
    return n;
}
// A call after a row that is neither white nor one that repeated the row
// before it (most of a text page's) is let by here, at no call's cost;
// TakeCallsAheadTested tests any other.
inline void TakeCallsAhead(FaxDecoder* decoder, uint32_t rowsLeft, CallsAhead* out) {
    uint32_t entries = 0;
    if (decoder->errorFlag ||
        (decoder->referenceList[0] != 0 && (entries = RepeatedRowEntries(decoder)) == 0)) {
        out->calls = 0;
        out->twoRows = 0;
        return;
    }
    TakeCallsAheadTested(decoder, rowsLeft, entries, out);
}
// `rows` RunList rows of `ahead` at `output`, as a row decoder writes them.
// The runs go in 16-byte pieces, so up to rows * (4 + 2 * kMaxAheadRuns)
// bytes of `output` may be written; the bytes after the rows are left
// undefined.
inline void WriteAheadRows(void* output, uint32_t rows, const CallsAhead& ahead) {
    static_assert(sizeof ahead.runs % 16 == 0);
    auto* out = static_cast<uint8_t*>(output);
    if (ahead.runCount == 1) return WriteWhiteRows(output, rows, ahead.runs[0]);
    const int32_t count = static_cast<int32_t>(ahead.runCount);
    const uint32_t bytes = 2 * ahead.runCount;  // at most sizeof ahead.runs
    const auto* runs = reinterpret_cast<const uint8_t*>(ahead.runs);
    for (uint32_t k = 0; k < rows; ++k, out += 4 + bytes) {
        std::memcpy(out, &count, 4);
        for (uint32_t at = 0; at < bytes; at += 16) std::memcpy(out + 4 + at, runs + at, 16);
    }
}

// What NextBlock keeps between blocks, apart from the calls' row: the
// calls still queued. The caller keeps it in a local whose address it
// never hands on (the row, passed to TakeCallsAhead, is the decoder's to
// know), so that a callback between blocks cannot reach it.
struct AheadQueue {
    uint32_t calls = 0;     // blocks still queued
    uint64_t twoRows = 0;   // bit 0: the next one gives two rows, else one
};

// The next block at `output` for a caller that wants `wanted` rows more:
// a queued call's rows, or those of a call of `decode` (DecodeRowsOneD or
// DecodeRowsTwoD), after which, when `ahead` (format 67), the calls after
// it are taken into `taken` and `queue`. The rows written, as the call
// would return them.
template <typename RowDecoder>
[[gnu::always_inline]] inline uint16_t NextBlock(FaxDecoder* decoder, RowDecoder decode,
                                                 bool ahead, CallsAhead* taken, AheadQueue& queue,
                                                 void* output, uint32_t wanted) {
    if (queue.calls == 0) {
        const uint16_t rows = decode(decoder, output, wanted);
        if (ahead) {
            TakeCallsAhead(decoder, wanted - rows, taken);
            queue.calls = taken->calls;
            queue.twoRows = taken->twoRows;
        }
        return rows;
    }
    const uint16_t rows = static_cast<uint16_t>(1 + (queue.twoRows & 1u));
    queue.twoRows >>= 1;
    --queue.calls;
    static_assert(FAX_RUN_BUFFER_BYTES >= 2 * (4 + 2 * kMaxAheadRuns));
    WriteAheadRows(output, rows, *taken);
    return rows;
}

}  // namespace fax
