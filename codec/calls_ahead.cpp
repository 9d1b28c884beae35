// calls_ahead.cpp - the calls of DecodeRowsOneD that TakeCallsAhead takes
// at once from their bits (codec/calls_ahead.h): white rows, and rows that
// repeat the row before them, under format 67.
//
// The calls are worked out from the input buffer, the reader's state kept
// as a bit position of it, and the decoder left as the calls would leave
// it. Nothing here reads the stream: a call is taken only where none of
// its row starts would refill the buffer and where every byte looked at is
// the buffer's.
#include "codec/calls_ahead.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/bit_reader.h"
#include "codec/fast_paths.h"
#include "codec/fax_format.h"
#include "codec/fax_tables.h"

namespace fax {
namespace {

// The reader's position as a bit of the buffer, `at`, when the bits it
// holds are all in the buffer (a refill moves the buffer on under them)
// and 24 bytes of the buffer lie ahead of it, with `atLimit`, the last
// `at` at which a call taken ahead may start: one whose reader's pos
// leaves 24 bytes ahead, and no refill due there. False: nothing may be
// taken.
bool AheadLimits(const FaxDecoder* d, uint32_t* at, uint32_t* atLimit) {
    const uint32_t valid = d->validBytes;
    const uint32_t pos0 = d->readPos;
    if (pos0 * 8 < 16u + d->bitCount || pos0 + 24 > valid) return false;
    const uint32_t lastPos =
        std::min(valid == kInputBufferBytes ? kRefillThreshold : valid, valid - 24);
    if (lastPos < pos0) return false;
    *at = pos0 * 8 - 16 - d->bitCount;
    *atLimit = (pos0 + (lastPos - pos0) / 2 * 2) * 8 - 17;
    return true;
}

// The two lists change places, as each row's end leaves them.
void SwapLists(FaxDecoder* d) {
    std::swap(d->currentList, d->referenceList);
    std::swap(d->currentWritten, d->referenceWritten);
}

// The zeros before "101" (an EOL's one, tag 0, a V0) at the top of w, at
// least 11, the three bits within the first `real` bits of w; 0 when w
// does not begin so. `guess` (11 or more) is tried first: rows of a page
// mostly have the fill of the row before.
// (The bits of w past `real` are zeros, so the V0's one, once matched,
// lies within them.)
inline uint32_t TwoDWhiteZeros(uint64_t w, uint32_t real, uint32_t guess) {
    if ((w >> (61 - guess)) == kEolEndWhiteTwoD) return guess;
    const uint32_t zeros = static_cast<uint32_t>(std::countl_zero(w));
    if (zeros < 11 || zeros + 3 > real || ((w << zeros) >> 61) != kEolEndWhiteTwoD) return 0;
    return zeros;
}

// The calls are those that DecodeRowsOneD makes of white rows, one after
// another, with the reader's state kept as a bit position of the buffer:
// `at`, the first bit not consumed, and the pos that a reader there has
// (MergedTo), its 16 + count held bits being those from `at` to pos. A
// call is fill, an EOL, tag 0 and a V0 (a white two-dimensional row), or
// fill, an EOL, tag 1 and the codes of a white run of the width, then such
// a two-dimensional row (a white one-dimensional row and the row that ends
// its call). Whether the steps take such a call in one step (TwoDRowNext
// and TookWhiteTwoDRow; WhiteRowsFirst) or, where the codes are not all in
// the bits they look at, by the general ones, the rows and the decoder
// they leave are the same. A call is taken only when nothing in it can
// read the stream: no refill is due at any of its row starts (where the
// call would make one: a one-dimensional row's before its EOL, a
// two-dimensional row's after its tag), which holds when the call ends by
// atLimit, and 24 bytes of the buffer lie ahead of its reader. A call's
// codes take at most 128 bits from its start, which is less than 2 bytes
// before that pos, so every 8 bytes looked at, and the reader where the
// calls end, are the buffer's. Each call's position is the last one's plus
// the bits of its codes, known once its test is passed, so that the calls
// do not wait on one another's loads.
struct WhiteCalls {
    uint32_t calls;    // calls taken
    uint64_t twoRows;  // bit k set: call k gave two rows, else one
};
// TakeCallsAhead's first kind: a format 67 decoder without error, its
// reference white.
WhiteCalls TakeWhiteCallsAhead(FaxDecoder* d, uint32_t rowsLeft) {
    WhiteCalls taken{0, 0};
    uint32_t at, atLimit;
    if (!(d->nextRowMode & 0x80000000u) || d->eolRun != 0 || !AheadLimits(d, &at, &atLimit))
        return taken;
    const uint8_t* const in = d->inputBuffer;

    const uint32_t whiteBits = d->whiteRowBits;
    // A one-dimensional white row after its fill: the EOL's one, tag 1 and
    // the codes of a white run of the width.
    const uint64_t oneDCodes =
        whiteBits ? (uint64_t{kEolEndOneD} << whiteBits) | (d->whiteRowCode >> (32 - whiteBits))
                  : 0;
    // After a one-dimensional row a call goes on while its budget holds a
    // row more (CountRow).
    const bool budgetHoldsTwo = d->width + 1u < static_cast<uint32_t>(kOutputBudgetWords - 4);
    uint32_t rows = 0;
    uint32_t zerosA = 11, zerosB = 11, zerosB2 = 11;  // the last fills
    while (taken.calls < 64 && rowsLeft != 0 && at <= atLimit) {
        const uint64_t w = BitsAt(in, at);
        const uint32_t real = 64 - (at & 7u);  // bits of w that are the buffer's
        if (const uint32_t zeros = TwoDWhiteZeros(w, real, zerosA)) {
            if (at + zeros + 3 > atLimit) break;  // its refills are due
            zerosA = zeros;
            at += zeros + 3;
            rows += 1;
            rowsLeft -= 1;
        } else {
            // A white one-dimensional row, then a two-dimensional one as
            // above.
            if (whiteBits == 0 || RowsOfCall(rowsLeft) < 2 || !budgetHoldsTwo) break;
            uint32_t lead = zerosB;
            uint32_t bits = lead + 2 + whiteBits;
            if (bits > 64 || (w >> (64 - bits)) != oneDCodes) {
                lead = static_cast<uint32_t>(std::countl_zero(w));
                bits = lead + 2 + whiteBits;
                if (lead < 11 || bits > 64 || (w >> (64 - bits)) != oneDCodes) break;
            }
            if (bits > real) break;
            const uint32_t at2 = at + bits;
            const uint32_t zeros2 = TwoDWhiteZeros(BitsAt(in, at2), 64 - (at2 & 7u), zerosB2);
            if (zeros2 == 0 || at2 + zeros2 + 3 > atLimit) break;
            zerosB = lead;
            zerosB2 = zeros2;
            at = at2 + zeros2 + 3;
            taken.twoRows |= uint64_t{1} << taken.calls;
            rows += 2;
            rowsLeft -= 2;
        }
        ++taken.calls;
    }
    if (rows == 0) return taken;
    PlaceReader(d, at);
    // Each row as EmitWhiteRow leaves it: the list 0 and its zeros, then
    // the lists swapped.
    for (uint32_t k = 0; k < std::min(rows, 2u); ++k) {
        std::memset(d->currentList, 0, 8);
        d->currentWritten = std::max(d->currentWritten, 4u);
        SwapLists(d);
    }
    if (rows > 2 && rows % 2 == 1) SwapLists(d);
    d->eolCount += rows;  // each row its EOL; eolRun stays 0
    d->nextRowMode = 0x80000000u;
    if (d->memory) d->eolEndBit = StreamBitPosition(d) - 1;  // the last EOL and tag, before the V0
    return taken;
}

// The one-dimensional codes of a row of `n` runs (white first), as an
// encoder writes them (ForEachRunCode), first bit at bit 63 of codes[0]
// and on into codes[1]; returns their length in bits, or 0 when they take
// more than 128.
inline uint32_t OneDCodes(const uint16_t* runs, uint32_t n, uint64_t codes[2]) {
    codes[0] = codes[1] = 0;
    uint32_t total = 0;
    for (uint32_t k = 0; k < n && total <= 128; ++k) {
        ForEachRunCode(runs[k], k % 2 ? BlackCodeTable : WhiteCodeTable, [&](CodeWord c) {
            const uint32_t length = c >> 16;
            const uint64_t v = (c & 0xFFFFu) >> (16 - length);
            const uint32_t end = total + length;
            if (end > 128) {
                total = end;
                return;
            }
            if (end <= 64) {
                codes[0] |= v << (64 - end);
            } else if (total >= 64) {
                codes[1] |= v << (128 - end);
            } else {
                codes[0] |= v >> (end - 64);
                codes[1] |= v << (128 - end);
            }
            total = end;
        });
    }
    return total <= 128 ? total : 0;
}

// Whether the `bits` (1..128) bits of the buffer from bit `at` are `codes`,
// 56 at a time (8 bytes from each position read must be in the buffer).
inline bool BitsAre(const uint8_t* in, uint32_t at, const uint64_t codes[2], uint32_t bits) {
    for (uint32_t off = 0; off < bits; off += 56) {
        const uint32_t take = std::min(bits - off, 56u);
        const uint64_t want = off == 0   ? codes[0]
                              : off < 64 ? (codes[0] << off) | (codes[1] >> (64 - off))
                                         : codes[1] << (off - 64);
        if ((BitsAt(in, at + off) ^ want) >> (64 - take)) return false;
    }
    return true;
}

// Calls whose rows all repeat the reference, R, not white, of n entries
// (its first 0 the last), after a row that repeated the row before it
// (RepeatedRowEntries), one after another from `at` (the reader's bit of
// the buffer; AheadLimits bounds where a call may be):
//  * a two-dimensional row: fill, an EOL, tag 0 and a V0 for each of R's
//    n entries (as down the borders of a scan);
//  * a one-dimensional row, then such a two-dimensional row, which ends
//    the call: fill, an EOL, tag 1 and R's runs in the codes an encoder
//    writes for them (OneDCodes), then the row above.
// However the calls take such rows (in one step or by the general ones),
// each row is R again, and the decoder is left as below. Every row of a
// call lies within the 64 bits looked at from its start, and the call ends
// by atLimit, so that its refills (at row starts, after tags) find none
// due. Taken, the calls go to `out`.
void TakeRepeatingCalls(FaxDecoder* d, uint32_t n, uint32_t rowsLeft, uint32_t at, uint32_t atLimit,
                        CallsAhead* out) {
    if (d->rowDamage != 0 || d->eolRun != 0 || d->nextRowMode != 0x80000000u) return;
    const uint8_t* const in = d->inputBuffer;
    const uint16_t* const ref = d->referenceList;
    // The EOL's 1, tag 0 and n V0s.
    const uint64_t v0s = (uint64_t{kEolEndTwoD} << n) | ((uint64_t{1} << n) - 1);
    // After a one-dimensional row the call goes on while its budget holds
    // a row more (CountRow).
    const bool budgetHoldsTwo = d->width + 1u < static_cast<uint32_t>(kOutputBudgetWords) - (n + 3);
    // R's runs, for its one-dimensional codes and for the calls taken.
    for (uint32_t k = 0, before = d->width; k < n; before = ref[k++])
        out->runs[k] = static_cast<uint16_t>(before - ref[k]);
    uint64_t codes[2];
    uint32_t codeBits = ~0u;  // R's one-dimensional codes, once worked out; 0: none
    uint32_t pos = at, left = rowsLeft, calls = 0, rows = 0;
    uint64_t twoRows = 0;
    // The two-dimensional row at `p`, whose first 64 bits are w: the bits
    // to its end, or 0.
    const auto repeatedTwoD = [&](uint32_t p, uint64_t w) -> uint32_t {
        const uint32_t zeros = static_cast<uint32_t>(std::countl_zero(w));
        const uint32_t bits = zeros + 2 + n;
        if (zeros < 11 || bits > 64 - (p & 7u) || p + bits > atLimit ||
            ((w << zeros) >> (64 - (n + 2))) != v0s)
            return 0;
        return bits;
    };
    while (calls < 64 && left != 0) {
        const uint64_t w = BitsAt(in, pos);
        if (const uint32_t bits = repeatedTwoD(pos, w)) {
            pos += bits;
            --left;
            ++rows;
        } else {
            const uint32_t zeros = static_cast<uint32_t>(std::countl_zero(w));
            if (zeros < 11 || zeros + 2 > 64 - (pos & 7u) || ((w << zeros) >> 62) != kEolEndOneD ||
                RowsOfCall(left) < 2 || !budgetHoldsTwo)
                break;
            if (codeBits == ~0u) codeBits = OneDCodes(out->runs, n, codes);
            const uint32_t from = pos + zeros + 2;
            if (codeBits == 0 || from + codeBits > atLimit || !BitsAre(in, from, codes, codeBits))
                break;
            const uint32_t next = from + codeBits;
            const uint32_t twoD = repeatedTwoD(next, BitsAt(in, next));
            if (twoD == 0) break;
            pos = next + twoD;
            twoRows |= uint64_t{1} << calls;
            left -= 2;
            rows += 2;
        }
        ++calls;
    }
    if (calls == 0) return;
    PlaceReader(d, pos);
    // Each row as the calls leave it: R copied to the current list, which
    // holds its entries already (RepeatedRowEntries), then the three zeros
    // after them, then the lists swapped; once both lists hold R so, the
    // swaps alone. Its entries are n, its 0 stored.
    for (uint32_t k = 0; k < std::min(rows, 2u); ++k) {
        uint16_t* const cur = d->currentList;
        cur[n] = 0;
        cur[n + 1] = 0;
        cur[n + 2] = 0;
        d->currentWritten = std::max(d->currentWritten, n + 3);
        SwapLists(d);
    }
    if (rows > 2 && rows % 2 == 1) SwapLists(d);
    d->rowEntries = n;
    d->eolCount += rows;                                     // each row its EOL; eolRun stays 0
    if (d->memory) d->eolEndBit = StreamBitPosition(d) - n;  // the last tag, before the V0s
    out->calls = calls;
    out->twoRows = twoRows;
    out->runCount = n;
}

}  // namespace

void TakeCallsAheadTested(FaxDecoder* d, uint32_t rowsLeft, uint32_t entries, CallsAhead* out) {
    out->calls = 0;
    out->twoRows = 0;
    if (d->errorFlag || d->format != FAX_FORMAT_T4_2D) return;
    if (d->referenceList[0] == 0) {
        if (!FastOn(d, kWhiteCallsAhead)) return;
        const WhiteCalls white = TakeWhiteCallsAhead(d, rowsLeft);
        out->calls = white.calls;
        out->twoRows = white.twoRows;
        out->runCount = 1;
        out->runs[0] = d->width;
        return;
    }
    uint32_t at, atLimit;
    if (entries >= 2 && entries <= kMaxAheadRuns && FastOn(d, kRepeatingCallsAhead) &&
        AheadLimits(d, &at, &atLimit))
        TakeRepeatingCalls(d, entries, rowsLeft, at, atLimit, out);
}

}  // namespace fax
