// fax_decoder.cpp - FaxDecoder open/close and resync, the reader's slow
// paths, and the plain one- and two-dimensional row decoders.
//
// The rows, as both decoders keep them. A row's changing elements are
// counted down from the row end (an entry is width - x of a pixel where
// the colour changes), so they fall; entries at even indices start black
// runs, and a 0 (the row end) closes the list, two guard zeros after it.
// Its RunList is the run count, then the runs, white first:
//
//   width 16, row     wwwwBBBBBBBBwwww
//   ChangingElementList {12, 4, 0, 0, 0}   16 - 4, 16 - 12, the row end, two guards
//   RunList           int32 3, then {4, 8, 4}
//
// The two-dimensional row below codes a1 against b1 of the row above (the
// reference list): a1 - b1 = +1 is VR1 (the lists count down, so a VRk
// subtracts k from b1), then a2 on b2 is V0:
//
//   reference         wwwwBBBBBBBBwwww   {12, 4, 0}
//   row               wwwwwBBBBBBBwwww   {11, 4, 0}: VR1, V0, V0
//                          ^      ^
//                          a1     a2
//
// The plain path, in the order of this file: the reader's slow paths (the
// end of the buffer and of the data), the one refusal step, the EOL, a
// row's entries and its RunList (EmitRow), the mode codes, run codes and
// uncompressed mode, the two-dimensional row loop (TwoDRowsAs), the open,
// close and resync, and the one-dimensional row loop (DecodeOneD). Each
// loop hands a row start to the fast paths once (TookFastTwoDRow,
// TookFastOneDRow), and a format 67 call start once (TookFastCallStart);
// a fast path takes whole rows or nothing. The fast paths live in include
// files by kind, so that they inline as the loops' own code, each with its
// bit in codec/fast_paths.h: decoder_run_pairs.inc (two run codes in one
// lookup), decoder_white_rows.inc (white streaks and format 67's one-step
// starts), decoder_repeated_rows.inc (rows that repeat the row above) and
// decoder_wide_rows.inc (busy rows 64 bits at a time). The raw loader's
// calls taken ahead are codec/calls_ahead.cpp.
//
// Why it is fast: the row decoders copy the accumulator (bitBuffer,
// bitCount, readPos) into a local Reader for the length of a call, so the
// hot loops work in registers; 16 bits are merged at a time with a single
// bounds comparison per merge (the slow path handles the end of the buffer
// and of the data); run codes are one table lookup each (12 bits white, 13
// bits black); two-dimensional mode codes are one test for V0 and one
// 64-entry table for the rest; the RunList conversion is a single pass.
//
// Why it is safe: see the header. In short, reads beyond the stream data
// become counted zero bytes, the changing-element lists and the output area
// are never written past, and every loop either consumes bits that exist or
// ends.
#include "codec/fax_decoder.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/bit_reader.h"
#include "codec/fax_format.h"
#include "codec/fax_tables.h"
#include "filter/kernel_calls.h"

namespace fax {
namespace detail {

// Reads `want` bytes at inputBuffer + validBytes, reversing them if asked.
[[gnu::noinline]] void ReadIntoDecoder(FaxDecoder* d, uint32_t want) {
    const uint32_t start = d->validBytes;
    int32_t got;
    if (d->memory) {
        const size_t left = d->memorySize - d->memoryPos;
        got = static_cast<int32_t>(left < want ? left : want);
        std::memcpy(d->inputBuffer + start, d->memory + d->memoryPos, static_cast<size_t>(got));
        d->memoryPos += static_cast<size_t>(got);
    } else {
        got = krn::Read(d->file, d->inputBuffer + start, want);
    }
    if (got < 0 || static_cast<uint32_t>(got) > want) got = 0;  // refuse nonsense
    const uint32_t valid = start + static_cast<uint32_t>(got);
    if (d->reverseBits)
        for (uint32_t k = start; k < valid; ++k)
            d->inputBuffer[k] = BitReverseTable[d->inputBuffer[k]];
    d->validBytes = static_cast<uint16_t>(valid);
}

[[gnu::noinline]] void RefillDecoder(FaxDecoder* d) {
    const uint32_t left = d->validBytes - d->readPos;
    d->bytesBefore += d->readPos;
    std::memmove(d->inputBuffer, d->inputBuffer + d->readPos, left);
    d->validBytes = static_cast<uint16_t>(left);
    d->readPos = 0;
    ReadIntoDecoder(d, kInputBufferBytes - left);
}

// The next 16 bits when fewer than two bytes are left in the buffer.
[[gnu::noinline]] uint32_t FetchSlowDecoder(FaxDecoder* d) {
    // A row that runs past the end of a full buffer: read the next block
    // (nothing unread is left to move) rather than feed it zeros.
    if (d->validBytes == kInputBufferBytes && d->readPos >= d->validBytes) {
        d->bytesBefore += d->validBytes;
        d->validBytes = 0;
        d->readPos = 0;
        ReadIntoDecoder(d, kInputBufferBytes);
        if (d->validBytes >= 2) {
            d->readPos = 2;
            return (uint32_t{d->inputBuffer[0]} << 8) | d->inputBuffer[1];
        }
    }
    uint32_t w = 0;
    for (int k = 0; k < 2; ++k) {
        w <<= 8;
        if (d->readPos < d->validBytes)
            w |= d->inputBuffer[d->readPos++];
        else
            ++d->overreadBytes;
    }
    return w;
}

}  // namespace detail

namespace {

using Reader = BitReader;

// Entries of a ChangingElementList that may hold a stored (nonzero) value:
// indices 0..kStoreLimit-1. The last three entries only ever hold zeros, so
// every search that steps from an index up to kListEntries - 1 meets a zero
// inside the list.
constexpr uint32_t kStoreLimit = kListEntries - 3;
// Largest reference index with which a mode code may start.
constexpr uint32_t kMaxModeRefIndex = kListEntries - 3;

// The slow paths of the reader work on the FaxDecoder itself: a Reader
// stores its registers before calling them and loads them again after, so
// that its own address never escapes and its fields stay in registers.

// The one refusal step: the decoder stops giving rows, and says why. The
// first reason stays.
[[gnu::noinline]] void Refuse(FaxDecoder* d, Stop why) {
    d->errorFlag = 1;
    if (d->stop == Stop::kNone) d->stop = why;
}

// Where the EOL (and tag) read ends, `after` bits before the reader's
// position: the stream reader's (memory streams) to know.
[[gnu::always_inline]] inline void NoteEolEnd(const Reader& r, uint32_t after = 0) {
    if (r.d->memory)
        r.d->eolEndBit =
            (r.d->bytesBefore + r.pos + r.d->overreadBytes) * 8u - (16u + r.count) - after;
}

// SkipEol: fill bits, the EOL and (format 67) the tag bit. False when the
// zeros ran past the end of the data.
[[gnu::always_inline]] inline bool SkipEol(Reader& r) {
    while ((r.buf >> 16) == 0) {
        if (r.PastEnd()) return false;
        r.Consume(16);
    }
    // The two counts are raised apart (the reader's steps between them):
    // raised together they become one 8-byte load and store, and that
    // load waits for the 4-byte store of the row before (eolRun = 0) that
    // it overlaps, on every row.
    ++r.d->eolCount;
    // A one stands in the top 16 bits now: drop it and the zeros before it
    // (at most 15) at once.
    r.Consume(static_cast<uint32_t>(std::countl_zero(r.buf)) + 1);
    ++r.d->eolRun;
    if (r.d->format == FAX_FORMAT_T4_2D) {
        r.d->nextRowMode = r.buf;
        r.Consume(1);
    }
    NoteEolEnd(r);
    return !r.PastEnd();
}

// True when every bit of the stream from the reader's position on is zero:
// the bits held, the rest of the input buffer and, for a memory stream,
// the bytes not yet read. A file stream whose buffer is full may go on, so
// there the answer is false.
[[gnu::noinline]] bool OnlyZerosLeftInDecoder(const FaxDecoder* d, uint32_t buf, uint32_t pos) {
    if (buf != 0) return false;
    for (uint32_t k = pos; k < d->validBytes; ++k)
        if (d->inputBuffer[k] != 0) return false;
    if (d->memory) {
        for (size_t k = d->memoryPos; k < d->memorySize; ++k)
            if (d->memory[k] != 0) return false;
        return true;
    }
    return d->validBytes < kInputBufferBytes;
}

inline bool OnlyZerosLeft(const Reader& r) {
    return OnlyZerosLeftInDecoder(r.d, r.buf, r.pos);
}

// A row that stopped before EmitRow stored `n` entries in currentList:
// they count as written, and the three after them become the zeros that
// end the written part if it grows (entries never written read as zeros, so
// this changes no value a later row can see).
[[gnu::noinline]] void RowLeftOff(FaxDecoder* d, uint32_t n) {
    if (n + 3 <= d->currentWritten) return;
    for (uint32_t k = std::max(d->currentWritten, n); k < n + 3; ++k) d->currentList[k] = 0;
    d->currentWritten = n + 3;
}

// A damaged row's reference index has passed the written part of the
// reference list: the rest of it is zeroed, once, and all of it counts as
// written.
[[gnu::noinline]] void ZeroRestOfReference(FaxDecoder* d) {
    std::memset(d->referenceList + d->referenceWritten, 0,
                (kListEntries - d->referenceWritten) * sizeof(uint16_t));
    d->referenceWritten = kListEntries;
}

// What a row decoder call carries besides the FaxDecoder.
struct CallState {
    uint16_t* start;     // output position of the call
    uint16_t* out;       // where the next RunList row goes
    uint32_t roomWords;  // words of output area from start
    uint32_t rowsLeft;   // rows still wanted
    int32_t budget;      // words of budget left
    uint32_t written;    // rows written in this call
};

// A call's state: RowsOfCall(wanted) rows at `output`, with `roomWords` of
// output area and a fresh budget.
inline CallState StartCall(void* output, uint32_t wanted, uint32_t roomWords) {
    uint16_t* const at = static_cast<uint16_t*>(output);
    return CallState{at, at, roomWords, RowsOfCall(wanted), kOutputBudgetWords, 0};
}

// The entries of the row being decoded in currentList. Values that do not
// fit are dropped and make the row fail; a dropped 0 changes nothing, since
// EmitRow closes the list with zeros in any case.
//
// The row's run lengths are made one of two ways, to the same values:
//  * kListOnly false: while the row is regular (each entry at or below the
//    one before, nothing after a 0) and its runs fit the output, Store also
//    writes the runs straight into the output, so that EmitRow has no
//    second pass to make. Quickest for a row of few entries.
//  * kListOnly true: a store is the entry alone, and EmitRow works the runs
//    out in one pass over the list (RunsOfList), which also finds a rising
//    entry. Quickest for a busy row: its stores are the commonest step.
// Any other row is converted by EmitRow from its list (RunsFromList).
template <bool kListOnly>
struct RowEntries {
    uint16_t* list;
    uint16_t* runs;     // where the row's RunList runs go
    uint32_t runLimit;  // entries whose runs fit (at most kStoreLimit)
    uint32_t last;      // the entry before; the width at first
    uint32_t n = 0;     // kListOnly false: entries stored
    uint16_t* at;       // kListOnly true: where the next entry goes (list + entries)
    bool overflow = false;
    // Bit 31 set: the row is irregular and its runs must come from the
    // list. kListOnly false: a rising entry makes last - v negative. An
    // entry after a 0 is irregular too; only a horizontal mode whose first
    // run ends the row can store one, and it says so (FirstRunEnded)
    // before its next store.
    uint32_t irregular = 0;

    [[gnu::always_inline]] void Store(uint32_t value) {
        const uint32_t v = value & 0xFFFFu;
        if constexpr (kListOnly) {
            if (at < list + kStoreLimit) [[likely]] {
                *at++ = static_cast<uint16_t>(v);
                return;
            }
            irregular = 0x80000000u;
            if (v != 0) overflow = true;
        } else {
            if (n < runLimit) [[likely]] {
                list[n] = static_cast<uint16_t>(v);
                runs[n] = static_cast<uint16_t>(last - v);
                irregular |= last - v;
                last = v;
                ++n;
                return;
            }
            irregular = 0x80000000u;
            if (n < kStoreLimit) {
                list[n++] = static_cast<uint16_t>(v);
            } else if (v != 0) {
                overflow = true;
            }
        }
    }
    // The entry just stored was the row end and another store follows it.
    [[gnu::always_inline]] void FirstRunEnded() { irregular = 0x80000000u; }
    // What EmitRow needs, by value: the entries themselves stay in registers.
    struct Summary {
        uint16_t* runs;
        uint32_t runLimit;
        uint32_t last;
        uint32_t n;
        bool overflow;
        bool irregular;
    };
    // Entries stored.
    uint32_t Count() const {
        if constexpr (kListOnly) return static_cast<uint32_t>(at - list);
        return n;
    }
    Summary Done() const {
        return {runs, runLimit, last, Count(), overflow, (irregular >> 31) != 0};
    }
};

// Starts the entries of a row whose RunList goes to cs.out.
// Runs that fit: the room left less the run count and the last run; never
// more than a list holds, since the output area is no larger than a list.
static_assert(kOutputAreaWords - 3 <= kStoreLimit);
inline uint32_t RunsThatFit(const CallState& cs) {
    return cs.roomWords - static_cast<uint32_t>(cs.out - cs.start) - 3;  // >= 1 by the budget rule
}
template <bool kListOnly>
inline RowEntries<kListOnly> StartRow(FaxDecoder* d, const CallState& cs) {
    return RowEntries<kListOnly>{d->currentList, cs.out + 2, RunsThatFit(cs), d->width, 0,
                                 d->currentList};
}

// A row of this many entries or more makes the next two-dimensional row
// be taken with kListOnly true (a hint only: both ways give the same rows).
constexpr uint32_t kBusyRowEntries = 16;
// A row of this many entries or more makes the next one be read by a
// 64-bit accumulator (a hint as well).
constexpr uint32_t kWideRowEntries = 64;

// The run lengths of a row's n entries: runs[k] is the entry before (the
// width before the first) less entry k. False when an entry rises above
// the one before it; the runs written are then of no use.
[[gnu::always_inline]] inline bool RunsOfList(const uint16_t* list, uint32_t n, uint32_t width,
                                              uint16_t* runs) {
    uint32_t rise = 0;
    uint32_t k = 0;
    uint32_t prev = width;
#if defined(__SSE2__)
    // A long row, eight entries a step: the runs by a 16-bit subtraction, a
    // rise by a saturating one (nonzero only where an entry is above the
    // one before). A short one is quicker entry by entry.
    if (n >= 16) {
        rise = list[0] > width;
        runs[0] = static_cast<uint16_t>(width - list[0]);
        k = 1;
        __m128i rises = _mm_setzero_si128();
        for (; k + 8 <= n; k += 8) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + k));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + k - 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(runs + k), _mm_sub_epi16(before, here));
            rises = _mm_or_si128(rises, _mm_subs_epu16(here, before));
        }
        rise |= _mm_movemask_epi8(_mm_cmpeq_epi16(rises, _mm_setzero_si128())) != 0xFFFF;
    }
#endif
    if (k > 0) prev = list[k - 1];
    for (; k < n; ++k) {
        const uint32_t v = list[k];
        rise |= v > prev;
        runs[k] = static_cast<uint16_t>(prev - v);
        prev = v;
    }
    return rise == 0;
}

// The runs of an irregular row from its list: an entry that does not fall
// ends the row (the rest of it is one run), and so does the end of the
// output area.
[[gnu::noinline]] uint32_t RunsFromList(FaxDecoder* d, const CallState& cs, uint16_t* cur) {
    const uint32_t used = static_cast<uint32_t>(cs.out - cs.start);
    const uint32_t maxRuns = cs.roomWords - used - 2;  // >= 2 by the budget rule
    uint16_t* runs = cs.out + 2;
    uint32_t remaining = d->width;
    uint32_t runCount = 0;
    for (uint32_t k = 0;; ++k) {
        const uint32_t e = cur[k];
        if (e > remaining || runCount + 1 >= maxRuns) [[unlikely]] {
            if (e > d->width)
                d->rowDamage |= kRowPastEnd;
            else if (e > remaining)
                d->rowDamage |= kRowSteppedBack;
            runs[runCount++] = static_cast<uint16_t>(remaining);
            cur[k] = 0;
            cur[k + 1] = 0;
            cur[k + 2] = 0;
            break;
        }
        runs[runCount++] = static_cast<uint16_t>(remaining - e);
        remaining = e;
        if (remaining == 0) break;
    }
    return runCount;
}

// A row of runCount runs, standing after its count word, leaves the call's
// output: the count is written, the output and budget move on. True when
// the call goes on with another row.
[[gnu::always_inline]] inline bool CountRow(CallState& cs, uint32_t runCount, uint32_t width) {
    const int32_t n32 = static_cast<int32_t>(runCount);
    std::memcpy(cs.out, &n32, 4);
    cs.out += 2 + runCount;
    cs.budget -= static_cast<int32_t>(runCount + 3);
    --cs.rowsLeft;
    ++cs.written;
    return cs.rowsLeft != 0 && static_cast<int32_t>(width) + 1 < cs.budget;
}

// The end of EmitRow: CountRow, and the row becomes the reference.
[[gnu::always_inline]] inline bool FinishRow(FaxDecoder* d, CallState& cs, uint32_t runCount) {
    const bool goOn = CountRow(cs, runCount, d->width);
    uint16_t* const cur = d->currentList;
    d->currentList = d->referenceList;
    d->referenceList = cur;
    std::swap(d->currentWritten, d->referenceWritten);
    return goOn;
}

// EmitRow: the row is complete. Returns true when the call goes on with
// another row; false when it ends (by rows, budget, or an error).
template <bool kListOnly>
[[gnu::always_inline]] inline bool EmitRow(FaxDecoder* d, bool pastEnd, CallState& cs,
                                           const typename RowEntries<kListOnly>::Summary row) {
    if (row.overflow || pastEnd) {
        RowLeftOff(d, row.n);
        Refuse(d, row.overflow ? Stop::kListFull : Stop::kTruncated);
        return false;
    }
    d->eolRun = 0;
    uint16_t* cur = d->currentList;
    const uint32_t n = row.n;
    cur[n] = 0;
    cur[n + 1] = 0;
    cur[n + 2] = 0;
    if (n + 3 > d->currentWritten) d->currentWritten = n + 3;

    // A white row (its one entry the row end) leaves the hint as
    // EmitWhiteRow does.
    if (n != 1 || cur[0] != 0) d->rowEntries = n;
    bool regular = !row.irregular;
    uint32_t last = row.last;
    if constexpr (kListOnly) {
        regular = regular && n <= row.runLimit && RunsOfList(cur, n, d->width, row.runs);
        last = n ? cur[n - 1] : d->width;
    }
    uint32_t runCount;
    if (regular) [[likely]] {
        // The runs are written; a row that did not end on a stored 0 ends
        // with the run from its last entry to the row end.
        runCount = n;
        if (n == 0 || last != 0) row.runs[runCount++] = static_cast<uint16_t>(last);
    } else {
        d->rowDamage |= kRowOverran;
        runCount = RunsFromList(d, cs, cur);
    }
    return FinishRow(d, cs, runCount);
}

// The rest of a white row's list (0, then the zeros that end it), whose
// cur[0] is written already, and its one run of the width at cs.out.
[[gnu::always_inline]] inline void WhiteRowOut(uint16_t* cur, uint32_t& curWritten, CallState& cs,
                                               uint32_t width) {
    cur[1] = 0;
    cur[2] = 0;
    cur[3] = 0;
    if (curWritten < 4) curWritten = 4;
    cs.out[2] = static_cast<uint16_t>(width);
}

// EmitRow for the commonest row of all, a white one (a V0 on an all-white
// reference, or one white run): the list 0 and one run of the width,
// written directly.
[[gnu::always_inline]] inline bool EmitWhiteRow(FaxDecoder* d, bool pastEnd, CallState& cs) {
    uint16_t* cur = d->currentList;
    cur[0] = 0;
    if (pastEnd) [[unlikely]] {
        RowLeftOff(d, 1);
        Refuse(d, Stop::kTruncated);
        return false;
    }
    d->eolRun = 0;
    WhiteRowOut(cur, d->currentWritten, cs, d->width);
    return FinishRow(d, cs, 1);
}

// The mode codes other than V0 by the top seven bits of the accumulator
// (V0, the only code with a leading one, is told apart before), so that one
// lookup tells every vertical code from the rest: the kind; the length of a
// vertical, horizontal or pass code (the extension and the EOFB read
// further bits of their own); and for a vertical code the change to b1
// (the lists count down from the row end, so VRk subtracts k) and its side.
// The lengths are the table's record and are not packed into kModeWords:
// each kind's step consumes its own, a vertical code its leading zeros and
// two (checked against the table below).
enum class ModeKind : uint8_t { kVertical, kHorizontal, kPass, kExtension, kEofb };

// kModeWords packs them with the delta in the top byte, so that it is
// sign-extended by one shift.
struct ModeCode {
    ModeKind kind;
    uint8_t length;
    bool right;
    int8_t delta;
};

// Each entry from the code table's mode codes: the one that the seven bits
// begin with (the codes are prefix-free, which the build checks here).
constexpr std::array<ModeCode, 64> BuildModeCodes() {
    std::array<ModeCode, 64> t{};
    for (uint32_t x = 0; x < 64; ++x) {  // the seven bits 0xxxxxx
        const uint32_t bits = x << 25;    // first at bit 31
        ModeCode& m = t[x];
        uint32_t found = 0;
        // Seven zeros: the start of the EOFB, or no code at all.
        m = {ModeKind::kEofb, 0, false, 0};
        if (StartsWith(bits, kExtensionCode)) {
            m = {ModeKind::kExtension, 0, false, 0};
            ++found;
        }
        if (StartsWith(bits, kPassCode)) {
            m = {ModeKind::kPass, static_cast<uint8_t>(CodeLength(kPassCode)), false, 0};
            ++found;
        }
        if (StartsWith(bits, kHorizontalCode)) {
            m = {ModeKind::kHorizontal, static_cast<uint8_t>(CodeLength(kHorizontalCode)), false,
                 0};
            ++found;
        }
        // VL3 .. VR3 but V0: b1 moves by 3 - k (the lists count down).
        for (int k = 0; k < 7; ++k) {
            if (k == 3 || !StartsWith(bits, VerticalCodeTable[k])) continue;
            m = {ModeKind::kVertical, static_cast<uint8_t>(CodeLength(VerticalCodeTable[k])), k > 3,
                 static_cast<int8_t>(3 - k)};
            ++found;
        }
        if (found > 1) throw "mode codes not prefix-free";
    }
    return t;
}

// A vertical code's length is its leading zeros and two: 3 for 01x, 6 for
// 00001x, 7 for 000001x.
constexpr bool VerticalLengthsAreLeadingZerosAndTwo() {
    const std::array<ModeCode, 64> codes = BuildModeCodes();
    for (uint32_t x = 0; x < 64; ++x) {
        if (codes[x].kind == ModeKind::kVertical &&
            codes[x].length != static_cast<uint32_t>(std::countl_zero(x << 25)) + 2u)
            return false;
    }
    return true;
}
static_assert(VerticalLengthsAreLeadingZerosAndTwo());

// The entries packed in a word (kind, side, then the delta in the top
// byte), so that the decoder holds one in a register and takes its fields
// by shifts.
constexpr std::array<uint32_t, 64> BuildModeWords() {
    const std::array<ModeCode, 64> codes = BuildModeCodes();
    std::array<uint32_t, 64> t{};
    for (uint32_t x = 0; x < 64; ++x) {
        const ModeCode& m = codes[x];
        t[x] = static_cast<uint32_t>(m.kind) | (uint32_t{m.right} << 16) |
               (static_cast<uint32_t>(m.delta & 0xFF) << 24);
    }
    return t;
}
constexpr std::array<uint32_t, 64> kModeWords = BuildModeWords();

// After a vertical code that made a0, the reference index i (at b1) moves
// on to the next code's b1: right of b1 the search goes on as far as it
// must; left of it, one step at most, a branch (nearly always taken: a
// reference run is seldom shorter than the delta), so that the next code's
// b1 need not wait for this code's loads.
template <typename Index>
[[gnu::always_inline]] inline void StepPastVertical(const uint16_t* ref, Index& i, uint32_t a0,
                                                    bool rightOfB1) {
    if (rightOfB1) {
        ++i;
        while (ref[i] >= a0) i += 2;
    } else {
        i = i > 0 ? i - 1 : 1;
        if (ref[i] >= a0) {
            asm volatile("");  // a branch, not a conditional move
            i += 2;
        }
    }
}

// Decodes one run of colour kBlack: lookups until a terminating code.
// Returns false when an EOL (LOOKUP_EOL) stands where a code is expected;
// the pixels of make-up codes read before it stay subtracted.
template <bool kBlack>
[[gnu::always_inline]] inline bool DecodeRunOf(Reader& r, uint32_t& position) {
    for (;;) {
        const uint32_t e = kBlack ? BlackRunLookup[r.buf >> 19] : WhiteRunLookup[r.buf >> 20];
        const uint32_t length = e >> 12;
        if (length == 0) [[unlikely]]
            return false;
        r.Consume(length);
        const uint32_t run = e & 0x0FFFu;
        position = (position - run) & 0xFFFFu;
        if (run < 64) return true;
    }
}

// Uncompressed mode, entered after its ten-bit code. Returns 1 when the row
// is complete, 0 to go back to mode codes, -1 when the data ran out.
template <bool kListOnly>
[[gnu::always_inline]] inline int Uncompressed(Reader& r, const uint16_t* ref, uint32_t& a0,
                                               uint32_t& i, RowEntries<kListOnly>& row) {
    uint32_t count = 0;
    uint32_t colour = r.buf >> 31;
    for (;;) {
        if (r.PastEnd() || row.overflow) return -1;
        if (StartsWith(r.buf, kUncompressedFiveWhiteCode)) {
            r.Consume(CodeLength(kUncompressedFiveWhiteCode));
            if (colour) {
                a0 = (a0 - count) & 0xFFFFu;
                row.Store(a0);
                count = 5;
            } else {
                count += 5;
            }
            colour = 0;
            if (((a0 - count) & 0xFFFFu) == 0) return 1;
            continue;
        }
        if (StartsWith(r.buf, kUncompressedExitCode)) {  // then T, the next run's colour
            constexpr uint32_t kExitBits = CodeLength(kUncompressedExitCode);
            i = (r.buf >> (31 - kExitBits)) & 1u;
            r.Consume(kExitBits + 1);
            a0 = (a0 - count) & 0xFFFFu;
            if (a0 == 0) return 1;
            row.Store(a0);
            while (ref[i] >= a0) i += 2;
            return 0;
        }
        const uint32_t bit = r.buf >> 31;
        if (bit == colour) {
            ++count;
            r.Consume(1);
            if (((a0 - count) & 0xFFFFu) == 0) return 1;
        } else {
            a0 = (a0 - count) & 0xFFFFu;
            if (a0 == 0) return 1;
            row.Store(a0);
            count = 0;
            colour = bit;
        }
    }
}

// What a fast path did at a row start: nothing (the plain steps take the
// row), rows taken with the call going on or ending, or (kBusyList) the
// hint asks for the rows to be taken the other way (TwoDRowsAs's other
// copy).
enum FastRow : uint8_t { kFastRowNone = 0, kFastRowGoOn, kFastRowCallEnds, kFastRowOtherWay };

// ---- The fast paths, by kind (each inlines as the loops' own code).
#include "codec/decoder_run_pairs.inc"
#include "codec/decoder_white_rows.inc"
#include "codec/decoder_repeated_rows.inc"
#include "codec/decoder_wide_rows.inc"

// The fast paths of a two-dimensional row start, after the refill: white
// rows on a white reference, a row of V0s that repeats its reference, the
// choice of the busy rows' copy, and a busy row read 64 bits at a time.
template <bool kListOnly>
[[gnu::always_inline]] inline FastRow TookFastTwoDRow(Reader& r, CallState& cs) {
    FaxDecoder* const d = r.d;
    if (d->referenceList[0] == 0 && StartsWith(r.buf, kV0Code) && FastOn(d, kWhiteStreak))
        return WhiteRows(r, cs) ? kFastRowGoOn : kFastRowCallEnds;
    if constexpr (!kListOnly) {
        if ((r.buf >> 30) == kTwoV0s && FastOn(d, kRepeated2D)) {
            if (const int repeated = TookRepeatedRow(r, cs))
                return repeated == 1 ? kFastRowCallEnds : kFastRowGoOn;
        }
    }
    if ((d->rowEntries >= kBusyRowEntries && FastOn(d, kBusyList)) != kListOnly)
        return kFastRowOtherWay;
#if UINTPTR_MAX > 0xFFFFFFFFu
    if constexpr (kListOnly) {
        if (d->rowEntries >= kWideRowEntries && FastOn(d, kWide2D)) {
            RowEntries<kListOnly> row = StartRow<kListOnly>(d, cs);
            if (uint16_t* const end = TookBusyRow(r, row.at)) {
                row.at = end;
                // A 0 before the last entry is a first run that ended the
                // row (the only store of a 0 that a row goes on from).
                if (end - row.list >= 2 && end[-2] == 0) row.FirstRunEnded();
                return EmitRow<kListOnly>(d, r.PastEnd(), cs, row.Done()) ? kFastRowGoOn
                                                                          : kFastRowCallEnds;
            }
        }
    }
#endif
    return kFastRowNone;
}

// The rows of one two-dimensional call, on the caller's reader, taken with
// RowEntries<kListOnly>: a row start whose hint (the entries of the last
// row emitted) asks for the other kind returns true, for DecodeTwoD to go
// on with the other. False: the call ends. Only DecodeTwoD (kListOnly
// false) and BusyTwoDRows (true) hold a copy, each in a function of its
// own: the one-dimensional decoder calls DecodeTwoD for a two-dimensional
// row of format 67 rather than holding a copy whose registers it would
// share with its own loop (with both, more of their state, the reader's
// fields among it, was kept on the stack; one call a row costs less), and
// a busy row's loop keeps more of its state in registers alone.
template <bool kListOnly>
[[gnu::always_inline]] inline bool TwoDRowsAs(Reader& r, CallState& cs) {
    FaxDecoder* const d = r.d;
    const uint32_t width = d->width;

    for (;;) {  // rows
        r.Refill();
        // The one hand-over to the fast paths at a row start.
        if (const FastRow took = TookFastTwoDRow<kListOnly>(r, cs)) {
            if (took == kFastRowOtherWay) return true;
            if (took == kFastRowCallEnds) return false;
            continue;
        }
        const uint16_t* const ref = d->referenceList;
        // The largest reference index whose entry and the one after it are
        // written (the written part is never shorter than three).
        uint32_t refLast = d->referenceWritten - 2;
        RowEntries<kListOnly> row = StartRow<kListOnly>(d, cs);
        uint32_t a0 = width;
        uint32_t i = 0;
        Stop fail = Stop::kNone;
        bool eofb = false;

        for (;;) {  // mode codes of one row
            // A mode code reads ref[i] and ref[i + 1], and its searches stop
            // at the zeros that end the written part of the list.
            if (i > refLast) [[unlikely]] {
                if (i > kMaxModeRefIndex) {
                    fail = Stop::kRefIndex;
                    goto row_end;
                }
                ZeroRestOfReference(d);
                refLast = kListEntries - 2;
            }
            const uint32_t b = r.buf;
            if (StartsWith(b, kV0Code)) {
                r.Consume(CodeLength(kV0Code));
                a0 = ref[i];
                ++i;
                row.Store(a0);
                if (a0 == 0) break;
                continue;
            }
            const uint32_t mode = kModeWords[b >> 25];
            const ModeKind kind = static_cast<ModeKind>(mode & 0xFFu);
            if (kind == ModeKind::kVertical) [[likely]] {
                // VR1..3, VL1..3: a0 is b1 moved by the code's delta, and b1
                // moves on from there. Right of b1 the search goes on as far
                // as it must; left of it, one step at most.
                //
                // Two steps are kept off the chains that run from one code
                // to the next. The code's length (3, 6 or 7) is its leading
                // zeros and two: the next code's bits wait for those, not
                // for the table entry. Left of b1 the one step is a branch
                // (nearly always taken: a reference run is seldom shorter
                // than the delta), so the next code's b1 need not wait for
                // this code's loads either.
                // (std::countl_zero, not __builtin_clz: its zero case writes
                // the result register first, so that the bsr after it does
                // not wait for the register's last value.)
                r.Consume(static_cast<uint32_t>(std::countl_zero(b)) + 2u);
                a0 = (ref[i] + static_cast<uint32_t>(static_cast<int32_t>(mode) >> 24)) & 0xFFFFu;
                if (a0 == 0) break;
                StepPastVertical(ref, i, a0, (mode & 0xFF0000u) != 0);
                row.Store(a0);
                continue;
            }
            if (kind == ModeKind::kHorizontal) {  // two runs, the colour of a0 first
                // The 12 bits after the code (the accumulator holds at least
                // 17) say whether two short run codes follow: then the mode
                // code and both run codes go at once.
                const bool blackFirst = (i & 1u) != 0;
                const uint32_t pair =
                    FastOn(d, kRunPairs) ? (blackFirst ? kBlackWhitePairs : kWhiteBlackPairs)
                                               [(b << CodeLength(kHorizontalCode)) >> 20]
                                         : 0;
                if (pair != 0) {  // two short codes
                    r.Consume(CodeLength(kHorizontalCode) + (pair >> 16));
                    a0 = (a0 - (pair & 63u)) & 0xFFFFu;
                    row.Store(a0);
                    if (a0 == 0) [[unlikely]]
                        row.FirstRunEnded();
                    a0 = (a0 - ((pair >> 6) & 63u)) & 0xFFFFu;
                    row.Store(a0);
                    if (a0 == 0) goto row_complete;
                    while (ref[i] >= a0) i += 2;
                    continue;
                }
                r.Consume(CodeLength(kHorizontalCode));
                if (!(blackFirst ? DecodeRunOf<true>(r, a0) : DecodeRunOf<false>(r, a0)))
                    goto horizontal_eol;
                row.Store(a0);
                // The second run, or the EOL's closing 0, is stored next.
                if (a0 == 0) [[unlikely]]
                    row.FirstRunEnded();
                if (!(blackFirst ? DecodeRunOf<false>(r, a0) : DecodeRunOf<true>(r, a0)))
                    goto horizontal_eol;
                row.Store(a0);
                if (a0 == 0) goto row_complete;
                while (ref[i] >= a0) i += 2;
                continue;
            horizontal_eol:
                if (!SkipEol(r)) {
                    fail = Stop::kTruncated;
                    goto row_end;
                }
                if (row.Count() == 0) continue;  // EOL before the row began
                // A make-up code that reached the row end without its
                // terminating code is a complete row all the same.
                d->rowDamage |= a0 != 0 ? kRowEndedAtEol | kRowEndedShort : kRowEndedAtEol;
                row.Store(0);
                goto row_complete;
            }
            if (kind == ModeKind::kPass) {
                r.Consume(CodeLength(kPassCode));
                a0 = ref[i + 1];
                i += 2;
                if (a0 == 0) goto row_complete;
                continue;
            }
            if (kind == ModeKind::kExtension) {
                if (!StartsWith(b, kUncompressedCode)) {  // the only one known
                    fail = Stop::kBadCode;
                    goto row_end;
                }
                r.Consume(CodeLength(kUncompressedCode));
                const int u = Uncompressed(r, ref, a0, i, row);
                if (u < 0) {
                    fail = row.overflow ? Stop::kListFull : Stop::kTruncated;
                    goto row_end;
                }
                if (u > 0) goto row_complete;
                continue;
            }
            // Seven zeros: the EOFB, or no code at all.
            if (!StartsWith(b, kEofbFirstCode)) {
                fail = Stop::kBadCode;
                goto row_end;
            }
            r.Consume(CodeLength(kEofbFirstCode));
            if (!StartsWith(r.buf, kEofbLastCode)) {
                fail = Stop::kBadCode;
                goto row_end;
            }
            r.Consume(CodeLength(kEofbLastCode));
            r.Consume(r.count % 8);
            eofb = true;
            goto row_end;
        }
    row_complete:
        if (!EmitRow<kListOnly>(d, r.PastEnd(), cs, row.Done())) break;
        continue;
    row_end:
        if (fail != Stop::kNone) {
            RowLeftOff(d, row.Count());
            // Fill to the end of the data where a row would begin is the
            // data ending, not a bad code.
            if (fail == Stop::kBadCode || fail == Stop::kTruncated) {
                if (row.overflow)
                    fail = Stop::kListFull;
                else if (OnlyZerosLeft(r))  // fill, or the data cut off inside a row
                    fail = row.Count() == 0 && a0 == width ? Stop::kDataEnded : Stop::kTruncated;
                else if (r.PastEnd())
                    fail = Stop::kTruncated;
            }
            Refuse(d, fail);
            break;
        }
        if (eofb) {
            bool goOn = true;
            if (row.Count() != 0) {  // the EOFB ends a row that had begun
                row.Store(0);
                if (!EmitRow<kListOnly>(d, r.PastEnd(), cs, row.Done())) {
                    if (d->errorFlag) break;
                    goOn = false;
                }
            } else if (r.PastEnd()) {
                Refuse(d, Stop::kTruncated);
                break;
            }
            d->referenceList[0] = 0;
            d->referenceList[1] = 0;
            d->referenceList[2] = 0;
            if (d->stopAtPageEnd) [[unlikely]] {
                Refuse(d, Stop::kEofb);
                break;
            }
            if (!goOn || cs.rowsLeft == 0 || static_cast<int32_t>(width) + 1 >= cs.budget) break;
        }
    }
    return false;
}

// The rows of a call taken with kListOnly true, on a reader and call state
// of its own (kept in registers), until the call ends (false) or the hint
// asks for the other way (true). The call's state comes and goes in
// `carry`.
[[gnu::noinline]] bool BusyTwoDRows(FaxDecoder* d, CallState& carry) {
    Reader r(d);
    CallState cs = carry;
    const bool more = TwoDRowsAs<true>(r, cs);
    r.Store();
    carry = cs;
    return more;
}

[[gnu::noinline]] uint16_t DecodeTwoD(FaxDecoder* d, void* output, uint32_t wanted,
                                     uint32_t roomWords) {
    if (d->errorFlag) return 0;
    CallState cs = StartCall(output, wanted, roomWords);
    for (;;) {
        if (d->rowEntries >= kBusyRowEntries && FastOn(d, kBusyList)) {
            // Through a copy, so that cs itself stays in registers for the
            // rows of few entries below.
            CallState carry = cs;
            const bool more = BusyTwoDRows(d, carry);
            cs = carry;
            if (!more) break;
        }
        Reader r(d);
        const bool more = TwoDRowsAs<false>(r, cs);
        r.Store();
        if (!more) break;
    }
    return static_cast<uint16_t>(cs.written);
}

}  // namespace

#if FAX_FAST_PATH_SWITCHES
namespace {
std::atomic<uint32_t> g_fastPathsOff{0};
}  // namespace
uint32_t FastPathsOffByDefault() {
    return g_fastPathsOff.load(std::memory_order_relaxed);
}
void SetFastPathsOffByDefault(uint32_t off) {
    g_fastPathsOff.store(off, std::memory_order_relaxed);
}
#endif

namespace {

// whiteRowCode and whiteRowBits for the decoder's width.
void SetWhiteRowCode(FaxDecoder* d) {
    const RunCodes white = WhiteRunCodes(d->width);
    d->whiteRowCode = white.code;
    d->whiteRowBits = white.bits;
}

// Everything but the blocks: the state of a decoder at the first bit of
// its stream, and the first input read.
void StartDecoder(FaxDecoder* d, int32_t format, int32_t width, int32_t reverseBits, KrnFile file,
                  const uint8_t* memory, size_t memorySize) {
    d->format = static_cast<int16_t>(NormalizeFormat(format));
    d->width = static_cast<uint16_t>(width);
    d->reverseBits = static_cast<int16_t>(reverseBits);
    d->file = file;
    d->nextRowMode = 0x80000000u;
    d->validBytes = 0;
    d->readPos = 0;
    d->errorFlag = 0;
    d->overreadBytes = 0;
    d->bitBuffer = 0;
    d->bitCount = 16;
    d->stop = Stop::kNone;
    d->stopAtPageEnd = 0;
    d->rowDamage = 0;
    d->eolCount = 0;
    d->eolRun = 0;
    d->eolEndBit = 0;
    d->rowEntries = 0;
    d->fastOff = FastPathsOffByDefault();
    d->bytesBefore = 0;
    d->memory = memory;
    d->memorySize = memory ? memorySize : 0;
    d->memoryPos = 0;
    // The lists read as zeros wherever they have not been written: the
    // first row's reference is all white, and a search of a damaged row
    // never meets memory that was not written (the part beyond the written
    // entries is zeroed when a search could reach it).
    for (uint32_t k = 0; k < 3; ++k) d->referenceList[k] = d->currentList[k] = 0;
    d->referenceWritten = 3;
    d->currentWritten = 3;
    SetWhiteRowCode(d);

    Reader r(d);
    r.ReadInto(kInputBufferBytes);
    r.Load();
    r.count = 16;
    r.buf = 0;
    for (int k = 0; k < 2; ++k) r.buf = (r.buf << 16) | r.Fetch16();
    r.Store();
    if (d->width == 0 || d->width > FAX_MAX_WIDTH) Refuse(d, Stop::kWidth);
}

uint16_t OpenDecoder(FaxDecoder* d, int32_t format, int32_t width, int32_t reverseBits,
                     KrnFile file, const uint8_t* memory, size_t memorySize) {
    d->referenceList = nullptr;
    d->currentList = nullptr;
    d->inputBuffer = nullptr;
    d->referenceList = static_cast<uint16_t*>(krn::Alloc(kListBytes));
    if (!d->referenceList) return 1;
    d->currentList = static_cast<uint16_t*>(krn::Alloc(kListBytes));
    if (!d->currentList) return 1;
    d->inputBuffer = static_cast<uint8_t*>(krn::Alloc(kInputBufferBytes));
    if (!d->inputBuffer) return 1;
    StartDecoder(d, format, width, reverseBits, file, memory, memorySize);
    return 0;
}

// The bit at stream position `bit` of a memory stream; past the end, 0.
uint32_t MemoryBit(const FaxDecoder* d, uint64_t bit) {
    const uint64_t byte = bit >> 3;
    if (byte >= d->memorySize) return 0;
    uint8_t b = d->memory[byte];
    if (d->reverseBits) b = BitReverseTable[b];
    return (b >> (7 - (bit & 7u))) & 1u;
}

// Consumes `count` bits through the accumulator.
void ConsumeMany(FaxDecoder* d, uint64_t count) {
    Reader r(d);
    while (count > 0) {
        const uint32_t n = count > 16 ? 16u : static_cast<uint32_t>(count);
        r.Consume(n);
        count -= n;
    }
    r.Store();
}

// After `length` bits that end with an EOL's one: consume them, and the
// tag bit under format 67.
void TakeEol(FaxDecoder* d, uint64_t length) {
    ConsumeMany(d, length);
    ++d->eolCount;
    ++d->eolRun;
    if (d->format == FAX_FORMAT_T4_2D) {
        d->nextRowMode = d->bitBuffer;
        ConsumeMany(d, 1);
    }
    d->eolEndBit = StreamBitPosition(d);
}

}  // namespace

uint16_t FaxDecoderOpen(FaxDecoder* d, int32_t format, int32_t width, int32_t reverseBits,
                        KrnFile file) {
    return OpenDecoder(d, format, width, reverseBits, file, nullptr, 0);
}

uint16_t FaxDecoderOpenMemory(FaxDecoder* d, int32_t format, int32_t width, int32_t reverseBits,
                              const uint8_t* data, size_t size) {
    return OpenDecoder(d, format, width, reverseBits, -1, data, size);
}

uint16_t FaxDecoderRestartMemory(FaxDecoder* d, int32_t format, int32_t width,
                                 int32_t reverseBits, const uint8_t* data, size_t size) {
    if (!d->referenceList || !d->currentList || !d->inputBuffer) {
        FaxDecoderClose(d);
        return FaxDecoderOpenMemory(d, format, width, reverseBits, data, size);
    }
    StartDecoder(d, format, width, reverseBits, -1, data, size);
    return 0;
}

const char* StopName(Stop stop) {
    switch (stop) {
        case Stop::kNone: return "not stopped";
        case Stop::kDataEnded: return "end of data";
        case Stop::kTruncated: return "the data ended inside a row";
        case Stop::kBadCode: return "bad code";
        case Stop::kListFull: return "too many changes in a row";
        case Stop::kRefIndex: return "reference position out of range";
        case Stop::kWidth: return "width not supported";
        case Stop::kRtc: return "RTC";
        case Stop::kEofb: return "EOFB";
    }
    return "unknown";
}

uint64_t StreamBitPosition(const FaxDecoder* d) {
    return (d->bytesBefore + d->readPos + d->overreadBytes) * 8u - (16u + d->bitCount);
}

bool SkipEolIfNext(FaxDecoder* d) {
    if (!d->memory) return false;
    const uint64_t start = StreamBitPosition(d);
    const uint64_t end = static_cast<uint64_t>(d->memorySize) * 8u;
    uint64_t p = start;
    while (p < end && MemoryBit(d, p) == 0) ++p;
    if (p >= end || p - start < 11) return false;
    TakeEol(d, p + 1 - start);
    return true;
}

bool ResyncAfterNextEol(FaxDecoder* d) {
    if (!d->memory) return false;
    const uint64_t start = StreamBitPosition(d);
    const uint64_t end = static_cast<uint64_t>(d->memorySize) * 8u;
    uint64_t zeros = 0;
    for (uint64_t p = start; p < end; ++p) {
        if (MemoryBit(d, p) == 0) {
            ++zeros;
            continue;
        }
        if (zeros >= 11) {
            d->errorFlag = 0;
            d->stop = Stop::kNone;
            TakeEol(d, p + 1 - start);
            return true;
        }
        zeros = 0;
    }
    d->errorFlag = 1;
    d->stop = Stop::kDataEnded;
    return false;
}

void FaxDecoderClose(FaxDecoder* d) {
    if (d->referenceList) {
        krn::Free(d->referenceList);
        d->referenceList = nullptr;
    }
    if (d->currentList) {
        krn::Free(d->currentList);
        d->currentList = nullptr;
    }
    if (d->inputBuffer) {
        krn::Free(d->inputBuffer);
        d->inputBuffer = nullptr;
    }
}

void RefillInput(FaxDecoder* d) {
    Reader r(d);
    r.Refill();
    r.Store();
}

void ConsumeBits(FaxDecoder* d, uint32_t count) {
    Reader r(d);
    r.Consume(count);
    r.Store();
}

uint16_t DecodeRowsTwoD(FaxDecoder* d, void* output, uint32_t wanted) {
    return DecodeTwoD(d, output, wanted, kOutputAreaWords);
}

namespace {

// Format 67's call start: the fast paths that begin a call (each
// two-dimensional row ends one) without the one-dimensional loop's setting
// up: an EOL and tag 0 then a white row, a row that repeats its reference
// or the hand-over of any other to the two-dimensional decoder; or a white
// one-dimensional row and the white two-dimensional row after it. True,
// with the call's rows in `rows`, when they took the call.
[[gnu::always_inline]] inline bool TookFastCallStart(FaxDecoder* d, void* output, uint32_t wanted,
                                                     uint16_t* rows) {
    if (const uint32_t eolBits =
            FastOn(d, kTwoDStart) ? TwoDRowNext(d, d->bitBuffer, d->bitCount) : 0) {
        Reader r(d);
        r.Refill();
        CallState cs = StartCall(output, 1, kOutputAreaWords);
        bool took = TookWhiteTwoDRow(r, cs, eolBits) || TookTwoDStart(r, cs);
        if (!took) {
            d->nextRowMode = 0x80000000u;  // the hand-over
            took = TookRepeatedRowFirst(r, cs);
        }
        r.Store();
        *rows = took ? static_cast<uint16_t>(cs.written)
                     : DecodeTwoD(d, output, 1, kOutputAreaWords);
        return true;
    }
    if (d->referenceList[0] == 0 && (d->nextRowMode & 0x80000000u) && d->eolRun == 0 &&
        d->whiteRowBits != 0 && FastOn(d, kWhiteOneDStart)) {
        *rows = WhiteRowsFirst(d, output, wanted);
        return true;
    }
    return false;
}

}  // namespace

// A call that begins with a two-dimensional row of format 67 (each such
// row is a call of its own) takes the general loop's steps (the refill at
// the row start, SkipEol, the hand-over) without the setting up of that
// loop: a white row and one that repeats its reference are emitted here,
// any other by the two-dimensional decoder. One that may begin with a
// white one-dimensional row after a white row (a blank page's) takes it in
// WhiteRowsFirst.
uint16_t DecodeRowsOneD(FaxDecoder* d, void* output, uint32_t wanted) {
    if (d->errorFlag) return 0;
    uint16_t rows;
    if (d->format == FAX_FORMAT_T4_2D && TookFastCallStart(d, output, wanted, &rows)) return rows;
    return DecodeOneD(d, output, wanted, nullptr);
}

namespace {

// The fast paths of a one-dimensional row start (format 67's too), after
// the refill at the row top `top` (a bit of the buffer): a row whose bytes
// repeat those of the row before it, from the row top `repeatTop` (~0u:
// none; the next row top that may repeat is left there), and under format
// 67 an EOL, tag 0 and a white row, or the EOL and tag of a
// two-dimensional row, which end the call.
[[gnu::always_inline]] inline FastRow TookFastOneDRow(Reader& r, CallState& cs, uint32_t top,
                                                      uint32_t& repeatTop) {
    FaxDecoder* const d = r.d;
    const uint32_t before = repeatTop;
    repeatTop = ~0u;
    // Positions fall when the buffer moves on: then nothing repeats.
    const uint32_t bits = top - before;
    if (before < top && (bits & 7u) == 0 && bits <= 8 * kMaxRepeatBytes &&
        FastOn(d, kRepeated1D) && (top >> 3) + (bits >> 3) + 8 <= r.valid &&
        SameBytes(r.in + (before >> 3), r.in + (top >> 3), (bits >> 3) + 1)) {
        if (d->referenceList[0] == 0) {  // white rows, as many as repeat
            r.Store();
            const WhiteRepeats taken = RepeatWhiteRows(d, cs, top, bits);
            r.Load();
            if (!taken.goOn) return kFastRowCallEnds;
            repeatTop = taken.lastTop;
            return kFastRowGoOn;
        }
        if (const int repeated = RepeatOneDRow(d, cs, bits)) {
            // The bytes compared are all in the buffer: no step here reads
            // past the data.
            r.Skip(bits);
            if (repeated == 1) return kFastRowCallEnds;
            repeatTop = top;
            return kFastRowGoOn;
        }
    }
    if (FastOn(d, kWhiteOneDStreak))
        if (const FastRow took = TookWhiteOneDRows(r, cs)) return took;
    // (After the test above, which needs the row top: TookTwoDStart may
    // read an EOL and tag 0 and leave the row to the hand-over.)
    const uint32_t eolBits = FastOn(d, kTwoDStart) ? TwoDRowNext(d, r.buf, r.count) : 0;
    if (eolBits && (TookWhiteTwoDRow(r, cs, eolBits) || TookTwoDStart(r, cs)))
        return kFastRowCallEnds;  // a white row ended the call, or the data ended
    return kFastRowNone;
}

// From a row start: a call for `wanted` rows at `output`, or the rest of
// the call whose state `from` is (its rows so far emitted).
[[gnu::noinline]] uint16_t DecodeOneD(FaxDecoder* d, void* output, uint32_t wanted,
                                      const CallState* from) {
    CallState cs = from ? *from : StartCall(output, wanted, kOutputAreaWords);
    Reader r(d);
    const uint32_t width = d->width;
    // The buffer bit position of the last row top whose row may repeat (a
    // row top, then its fill, EOL and codes); ~0u: none.
    uint32_t repeatTop = ~0u;

    for (;;) {  // rows
        r.Refill();
        const uint32_t top = r.pos * 8u - 16u - r.count;
        // The one hand-over to the fast paths at a row start.
        if (const FastRow took = TookFastOneDRow(r, cs, top, repeatTop)) {
            if (took == kFastRowCallEnds) break;
            continue;
        }
        uint32_t remaining = width;
        // Before the row's first run: the EOLs (and tags) in front of it,
        // and under format 67 the hand-over of a two-dimensional row. Only
        // an EOL here can change the mode, so the test is made here alone.
        for (;;) {
            if (!(d->nextRowMode & 0x80000000u)) {  // a two-dimensional row of format 67
                // One row, by a call with a budget of its own and the room
                // this call has left.
                d->nextRowMode = 0x80000000u;
                const uint32_t used = static_cast<uint32_t>(cs.out - cs.start);
                // That call's first steps for a row that repeats its
                // reference (a scan's rows, mostly) are taken here.
                if (CallState row = StartCall(cs.out, 1, kOutputAreaWords - used);
                    TookRepeatedRowFirst(r, row)) {
                    r.Store();
                    return static_cast<uint16_t>(cs.written + row.written);
                }
                r.Store();
                return static_cast<uint16_t>(cs.written +
                                             DecodeTwoD(d, cs.out, 1, kOutputAreaWords - used));
            }
            if (DecodeRunOf<false>(r, remaining)) break;  // the row's first run
            // An EOL before the row's first run (make-up pixels read before
            // it stay counted).
            if (!SkipEol(r)) {
                Refuse(d, remaining == width ? Stop::kDataEnded : Stop::kTruncated);
                r.Store();
                return static_cast<uint16_t>(cs.written);
            }
            if (d->stopAtPageEnd && d->eolRun >= 2) [[unlikely]] {
                Refuse(d, Stop::kRtc);
                r.Store();
                return static_cast<uint16_t>(cs.written);
            }
            // After the EOL, a white row as an encoder writes it, whole in
            // the accumulator or in it and the next two bytes of the buffer
            // (a wide row's codes): its codes go at once. (Any other coding
            // of it takes the general steps, to the same end.)
            const uint32_t whiteBits = d->whiteRowBits;
            const bool held = whiteBits <= 16 + r.count;
            if (whiteBits != 0 && remaining == width && (d->nextRowMode & 0x80000000u) &&
                (held || r.pos + 2 <= r.valid) && FastOn(d, kWhiteOneDCodes)) {
                // The 32 bits from the reader's position: the last 16 -
                // count of them, where the codes are not all held, from the
                // buffer (stream data there).
                uint32_t next = r.buf;
                if (!held) next |= ((uint32_t{r.in[r.pos]} << 8) | r.in[r.pos + 1]) >> r.count;
                if (((next ^ d->whiteRowCode) >> (32 - whiteBits)) == 0) {
                    r.ConsumeHeld(whiteBits);
                    remaining = 0;
                    break;
                }
            }
        }
        if (remaining == 0) {  // one white run: the row is white
            // A white row of one EOL may repeat as well (a blank page's rows).
            const bool mayRepeat = cs.written != 0 && d->eolRun == 1 && d->rowDamage == 0;
            if (!EmitWhiteRow(d, r.PastEnd(), cs)) break;
            if (mayRepeat) repeatTop = top;
            continue;
        }
        RowEntries<false> row = StartRow<false>(d, cs);
        row.Store(remaining);
#if UINTPTR_MAX > 0xFFFFFFFFu
        // A busy row's pairs (the last row's entries the hint) go by the
        // 64-bit step while it takes enough of them at a time.
        bool busy = d->rowEntries >= kWideRowEntries && FastOn(d, kWide1D);
#endif
        for (;;) {  // black and white run pairs
#if UINTPTR_MAX > 0xFFFFFFFFu
            if (busy) {
                r.Store();
                const PairsTaken taken = TookBusyOneDPairs(d, row, remaining);
                r.Load();
                row = taken.row;
                remaining = taken.remaining;
                busy = taken.pairs >= 8;
                if (taken.rowEnded) break;
            }
#endif
            if (const uint32_t pair = FastOn(d, kRunPairs) ? kBlackWhitePairs[r.buf >> 20] : 0) {
                remaining = (remaining - (pair & 63u)) & 0xFFFFu;
                if (remaining == 0) {  // the black run ends the row
                    r.Consume((pair >> 12) & 15u);
                    row.Store(0);
                    break;
                }
                r.Consume(pair >> 16);
                row.Store(remaining);
                remaining = (remaining - ((pair >> 6) & 63u)) & 0xFFFFu;
                row.Store(remaining);
                if (remaining == 0) break;
                continue;
            }
            bool eol = !DecodeRunOf<true>(r, remaining);
            if (!eol) {
                row.Store(remaining);
                if (remaining == 0) break;
                eol = !DecodeRunOf<false>(r, remaining);
                if (!eol) {
                    row.Store(remaining);
                    if (remaining == 0) break;
                    continue;
                }
            }
            // An EOL inside the row.
            if (!SkipEol(r)) {
                RowLeftOff(d, static_cast<uint32_t>(row.n));
                Refuse(d, row.overflow ? Stop::kListFull : Stop::kTruncated);
                r.Store();
                return static_cast<uint16_t>(cs.written);
            }
            // A make-up code that reached the row end without its
            // terminating code is a complete row all the same.
            d->rowDamage |= remaining != 0 ? kRowEndedAtEol | kRowEndedShort : kRowEndedAtEol;
            row.Store(0);  // the EOL ends the row early
            break;
        }
        // A row of one EOL and no damage, its runs written as it went, may
        // repeat: the next row top compares the bits.
        const auto done = row.Done();
        // (Not the call's first row, whose top may follow an EOL read before.)
        const bool mayRepeat =
            cs.written != 0 && d->eolRun == 1 && d->rowDamage == 0 && !done.irregular;
        if (!EmitRow<false>(d, r.PastEnd(), cs, done)) break;
        if (mayRepeat) repeatTop = top;
    }
    r.Store();
    return static_cast<uint16_t>(cs.written);
}

}  // namespace

}  // namespace fax
