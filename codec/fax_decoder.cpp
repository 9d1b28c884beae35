// fax_decoder.cpp - FaxDecoder open/close, the shared reading steps, and the
// one- and two-dimensional row decoders.
//
// Why it is fast: the row decoders copy the accumulator (bitBuffer,
// bitCount, readPos) into a local Reader for the length of a call, so the
// hot loops work in registers; 16 bits are merged at a time with a single
// bounds comparison per merge (the slow path handles the end of the buffer
// and of the data); run codes are one table lookup each (12 bits white, 13
// bits black); two-dimensional mode codes are one test for V0 and one
// 64-entry table for the rest; the RunList conversion is a single pass.
// Rows that repeat the row above (a scan's borders) are copied rather than
// decoded: a two-dimensional one whose codes are all V0 from the
// reference list, a one-dimensional one whose bits are the last row's
// found by comparing bytes. Under format 67, where each two-dimensional
// row is a call of its own, a call that begins with a white row (its EOL,
// tag and codes held, or in the next four bytes) takes it in one step, and
// the raw loader takes at once the calls after a block that would give its
// last row again (TakeCallsAhead): calls of white rows, each a comparison
// of its bits with the codes that the last call of its kind had, and,
// after a row that repeated the row before it, calls whose bits are the
// codes of that row again (its V0s, or the codes of its runs and then its
// V0s).
// One-dimensional white rows that repeat the white row before them are
// taken as many at a time as their bytes repeat. Busy rows (a dense
// page's) are read from a 64-bit accumulator that merges four bytes at a
// time, none inside a code (TookBusyRow, TookBusyOneDPairs), the reader
// placed where its own steps would have left it when they end.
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

// Code bits that the row-start steps compare as one value: an EOL's last
// bit (its one) and the tag after it, a two-dimensional row next (10) or a
// one-dimensional one (11); the first with a V0 after it (101: a white
// two-dimensional row on a white reference); and two V0s (11).
constexpr uint32_t kEolOne = CodeValue(kEolCode) & 1u;
constexpr uint32_t kEolEndTwoD = (kEolOne << 1) | CodeValue(kTagTwoDCode);
constexpr uint32_t kEolEndOneD = (kEolOne << 1) | CodeValue(kTagOneDCode);
constexpr uint32_t kEolEndWhiteTwoD = (kEolEndTwoD << 1) | CodeValue(kV0Code);
constexpr uint32_t kTwoV0s = (CodeValue(kV0Code) << 1) | CodeValue(kV0Code);
static_assert(CodeLength(kV0Code) == 1 && CodeLength(kTagOneDCode) == 1);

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

// The rows a call asked for `wanted` takes at most: the low 16 bits, 0
// meaning 65536.
inline uint32_t RowsOfCall(uint32_t wanted) {
    return (wanted & 0xFFFFu) ? (wanted & 0xFFFFu) : 0x10000u;
}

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
            if (e > d->width) d->rowDamage |= kRowPastEnd;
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

// A streak of white rows (each a V0 on an all-white reference): the rows of
// EmitWhiteRow, one after another, with the two lists and their written
// counts in locals, so that a row costs no store and reload of the
// decoder's fields. The reader is at the V0 of the first row. Each row
// leaves its list all white at the front, so the next reference is all
// white and a V0 next is another white row. Returns what EmitWhiteRow
// would: true when the call goes on (with a row that is not a V0 next).
[[gnu::always_inline]] inline bool WhiteRows(Reader& r, CallState& cs) {
    FaxDecoder* const d = r.d;
    const uint32_t width = d->width;
    uint16_t* cur = d->currentList;
    uint16_t* ref = d->referenceList;
    uint32_t curWritten = d->currentWritten;
    uint32_t refWritten = d->referenceWritten;
    bool pastEnd = false;
    bool goOn;
    for (;;) {
        r.Consume(1);
        cur[0] = 0;
        if (r.PastEnd()) [[unlikely]] {
            pastEnd = true;
            goOn = false;
            break;
        }
        d->eolRun = 0;
        WhiteRowOut(cur, curWritten, cs, width);
        std::swap(cur, ref);
        std::swap(curWritten, refWritten);
        if (!CountRow(cs, 1, width)) {
            goOn = false;
            break;
        }
        r.Refill();  // the next row's start
        if (!StartsWith(r.buf, kV0Code)) {
            goOn = true;
            break;
        }
    }
    d->currentList = cur;
    d->referenceList = ref;
    d->currentWritten = curWritten;
    d->referenceWritten = refWritten;
    if (pastEnd) {
        RowLeftOff(d, 1);
        Refuse(d, Stop::kTruncated);
    }
    return goOn;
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

// Pairs of short terminating codes of the two colours, found with one
// lookup on the next 12 bits: the commonest step of a dense row (a black
// run and the white run after it in one-dimensional rows, the two runs of
// a horizontal mode). Entry 0: no such pair starts there (a longer code, a
// make-up code, an EOL). Otherwise bits 0..5 the first run, 6..11 the
// second, 12..15 the first code's length, 16..20 both lengths.
//
// The run tables index 12 bits (white) and 13 bits (black); a code of up to
// 12 bits gives the same entry whatever the bits after it, so a code that
// the 12 bits hold whole is found with those bits and zeros below.
constexpr std::array<uint32_t, 4096> BuildPairs(bool blackFirst) {
    std::array<uint32_t, 4096> pairs{};
    for (uint32_t x = 0; x < 4096; ++x) {
        const uint32_t a = blackFirst ? BlackRunLookup[x << 1] : WhiteRunLookup[x];
        const uint32_t la = a >> 12;
        if (la == 0 || la > 12 || (a & 0x0FFFu) >= 64) continue;
        const uint32_t rest = (x << la) & 0x0FFFu;
        const uint32_t b = blackFirst ? WhiteRunLookup[rest] : BlackRunLookup[rest << 1];
        const uint32_t lb = b >> 12;
        if (lb == 0 || la + lb > 12 || (b & 0x0FFFu) >= 64) continue;
        pairs[x] = (a & 63u) | ((b & 63u) << 6) | (la << 12) | ((la + lb) << 16);
    }
    return pairs;
}
constexpr std::array<uint32_t, 4096> kBlackWhitePairs = BuildPairs(true);
constexpr std::array<uint32_t, 4096> kWhiteBlackPairs = BuildPairs(false);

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

// A row that is its reference again, as the repeated-row steps below take
// it: the reference list's entries up to its first 0, at most `limit` of
// them (no more than RunsThatFit), copied to the current list with their
// runs worked out into the row's place in the output. Returns the entries,
// or 0 when no 0 came within the limit (what was copied is then of no use).
[[gnu::always_inline]] inline uint32_t CopyReferenceRow(FaxDecoder* d, const CallState& cs,
                                                        uint32_t limit) {
    const uint16_t* const ref = d->referenceList;
    uint16_t* const cur = d->currentList;
    uint16_t* const runs = cs.out + 2;
    uint32_t prev = d->width;
    for (uint32_t k = 0; k < limit;) {
        const uint32_t v = ref[k];
        cur[k] = static_cast<uint16_t>(v);
        runs[k] = static_cast<uint16_t>(prev - v);
        prev = v;
        ++k;
        if (v == 0) return k;
    }
    return 0;
}

// A row of n entries that CopyReferenceRow copied, emitted as the mode loop
// would emit it: 2 when the call goes on, 1 when it ends.
[[gnu::always_inline]] inline int EmitCopiedRow(FaxDecoder* d, CallState& cs, uint32_t n) {
    return EmitRow<false>(d, false, cs, {cs.out + 2, RunsThatFit(cs), 0, n, false, false}) ? 2 : 1;
}

// A row that repeats its reference, a V0 for each of its entries (as down
// the borders of a scanned page), at a row start with a reference that is
// not white: the ones at the top of the accumulator (the bits below those
// held are zeros, and a one is never past the data) are its V0s. The row
// is copied from the reference list in a loop without the mode loop's
// tests, and emitted as the mode loop would emit it. Those tests cannot
// fail here: a reference list never rises before its first 0 (EmitRow
// keeps no list that does), and its written part ends in zeros, so the
// copy stops at a 0 inside it. Taken when the V0s up to that 0 are held
// and their runs fit where the mode loop would store them. 0: not such a
// row, nothing taken; else the row is emitted, and 2 when the call goes on.
[[gnu::always_inline]] inline int TookRepeatedRow(Reader& r, CallState& cs) {
    const uint32_t held = static_cast<uint32_t>(std::countl_one(r.buf));
    const uint32_t n = CopyReferenceRow(r.d, cs, std::min(held, RunsThatFit(cs)));
    if (n == 0) return 0;
    r.ConsumeHeld(n);
    return EmitCopiedRow(r.d, cs, n);
}

#if UINTPTR_MAX > 0xFFFFFFFFu
// The busy rows' 64-bit steps (64-bit builds only: elsewhere the
// accumulator would take two registers of the few there are). Each keeps,
// in locals, acc: `held` bits of the stream, the first at bit 63, zeros
// below; p: the next byte to merge; and `last`, the last byte a merge may
// start at, 12 before the data's end, so that every byte merged is stream
// data and the reader handed back (BitReader::MoveTo) holds bytes of the
// buffer only.

// Whether a 64-bit step may take over from the reader: its held bits are
// in the buffer and 16 bytes of data lie ahead.
inline bool WideReaderMay(const Reader& r) {
    return r.HeldInBuffer() && r.pos + 16 <= r.valid;
}

// A 64-bit step's merge: four bytes more when fewer than 32 bits are held,
// so that a code of up to 32 bits then needs no merge inside it. False
// when one is due and would pass `last`, or the caller's condition for
// one, `mayMerge`, does not hold.
[[gnu::always_inline]] inline bool MergeFour(uint64_t& acc, uint32_t& held, const uint8_t*& p,
                                             const uint8_t* last, bool mayMerge = true) {
    if (held < 32) {
        if (p > last || !mayMerge) return false;
        uint32_t w;
        std::memcpy(&w, p, 4);
        acc |= uint64_t{__builtin_bswap32(w)} << (32 - held);
        p += 4;
        held += 32;
    }
    return true;
}

// Run pairs of a busy one-dimensional row (black, then white) while each
// pair's codes are short enough for one lookup of kBlackWhitePairs, read
// by a 64-bit step as TookBusyRow reads its codes, and stored as the pair
// loop stores them. Stops before a pair that the table does not hold, or
// where a merge would pass the last byte, with the decoder's reader
// (stored before the call, loaded after) where the pair loop's Consume
// steps would leave it, for the pair loop to go on. Returns the pairs
// taken, `remaining` and `row` moved on as the pair loop moves them, and
// whether the row's last run was taken.
struct PairsTaken {
    RowEntries<false> row;
    uint32_t remaining;
    uint32_t pairs;
    bool rowEnded;
};
[[gnu::noinline]] PairsTaken TookBusyOneDPairs(FaxDecoder* d, RowEntries<false> row,
                                               uint32_t remaining) {
    Reader r(d);
    if (!WideReaderMay(r)) return {row, remaining, 0, false};
    bool rowEnded = false;
    const uint8_t* p = r.in + r.pos;
    const uint8_t* const last = r.in + r.valid - 12;
    uint64_t acc = uint64_t{r.buf} << 32;
    uint32_t held = 16 + r.count;
    uint32_t pairs = 0;
    for (;;) {
        if (!MergeFour(acc, held, p, last)) break;
        const uint32_t pair = kBlackWhitePairs[acc >> 52];
        if (pair == 0) break;
        ++pairs;
        remaining = (remaining - (pair & 63u)) & 0xFFFFu;
        if (remaining == 0) {  // the black run ends the row
            const uint32_t n = (pair >> 12) & 15u;
            acc <<= n;
            held -= n;
            row.Store(0);
            rowEnded = true;
            break;
        }
        const uint32_t n = pair >> 16;
        acc <<= n;
        held -= n;
        row.Store(remaining);
        remaining = (remaining - ((pair >> 6) & 63u)) & 0xFFFFu;
        row.Store(remaining);
        if (remaining == 0) {
            rowEnded = true;
            break;
        }
    }
    r.MoveTo(static_cast<uint32_t>(p - r.in) * 8u - held);
    r.Store();
    return {row, remaining, pairs, rowEnded};
}

// A vertical code's change to b1 by the top seven bits (as kModeWords
// has it), 0 for the other kinds: one load gives a vertical code's delta,
// its kind (not 0) and its side (the sign).
constexpr std::array<int8_t, 64> BuildVerticalDeltas() {
    const std::array<ModeCode, 64> codes = BuildModeCodes();
    std::array<int8_t, 64> t{};
    for (uint32_t x = 0; x < 64; ++x)
        if (codes[x].kind == ModeKind::kVertical) t[x] = codes[x].delta;
    return t;
}
constexpr std::array<int8_t, 64> kVerticalDeltas = BuildVerticalDeltas();

// The leading zeros of a word that is not zero, and two: a vertical code's
// length. On x86 the bsr's result register is set first (bsr leaves it as
// it was for a zero source, so it would wait for its last value) and no
// test for zero comes before it.
[[gnu::always_inline]] inline uint32_t VerticalLength(uint64_t bits) {
#if defined(__GNUC__) && defined(__x86_64__)
    uint64_t top;
    asm("bsrq %1, %0" : "=r"(top) : "r"(bits), "0"(uint64_t{64}) : "cc");
    return 65u - static_cast<uint32_t>(top);
#else
    return static_cast<uint32_t>(std::countl_zero(bits)) + 2u;
#endif
}

// A busy row (one whose entries are stored alone, kListOnly true) read
// from a 64-bit accumulator that takes four bytes at a time: a merge every
// 32 bits or more, where the reader merges every 16, and no merge inside a
// code, since a code starts with 32 bits held at least. The commonest
// codes are taken as the mode loop takes them: V0 and the vertical codes,
// pass, and horizontal ones whose runs have no EOL. Anything else (an EOL,
// the extension, seven zeros, a full list, a reference index past its
// limit, fewer than 12 bytes of the buffer after a merge) leaves the row
// to the mode loop, from its start and with the reader as it was: the mode
// loop stores the same entries up to that point, so nothing this step did
// stays. Returns where the row's entries, stored from `at`, end, with the
// reader moved on to the state its Consume steps would have left; null
// when the row is left. Only the loop's own state lives in locals: what
// the row's end needs is read from the reader again there.
[[gnu::noinline]] uint16_t* TookBusyRow(Reader& r, uint16_t* at) {
    if (!WideReaderMay(r)) return nullptr;
    const uint16_t* const ref = r.d->referenceList;
    uint16_t* out = at;
    // A merge comes at least every 63 bits, and no more entries than bits
    // are stored between merges: room for 64 at each merge is room for
    // every store until the next.
    uint16_t* const outLast = r.d->currentList + kStoreLimit - 64;
    if (out > outLast) return nullptr;
    size_t refLast = r.d->referenceWritten - 2;
    const uint8_t* p = r.in + r.pos;
    const uint8_t* const last = r.in + r.valid - 12;
    uint64_t acc = uint64_t{r.buf} << 32;
    uint32_t held = 16 + r.count;
    uint32_t a0 = r.d->width;
    size_t i = 0;
    // A merge, with room checked for the stores until the next.
    auto merge = [&]() { return MergeFour(acc, held, p, last, out <= outLast); };
    auto consume = [&](uint32_t n) {
        acc <<= n;
        held -= n;
    };
    // One run of colour kBlack, as DecodeRunOf takes it; false at an EOL
    // (or a merge that cannot be made).
    auto runOf = [&]<bool kBlack>() {
        for (;;) {
            if (!merge()) return false;
            const uint32_t e = kBlack ? BlackRunLookup[acc >> 51] : WhiteRunLookup[acc >> 52];
            const uint32_t length = e >> 12;
            if (length == 0) return false;
            consume(length);
            const uint32_t run = e & 0x0FFFu;
            a0 = (a0 - run) & 0xFFFFu;
            if (run < 64) return true;
        }
    };
    for (;;) {
        if (!merge()) return nullptr;
        if (i > refLast) [[unlikely]] {
            if (i > kMaxModeRefIndex) return nullptr;
            ZeroRestOfReference(r.d);
            refLast = kListEntries - 2;
        }
        // The codes are looked at in acc itself, so that no shift stands
        // between one code's bits and the next's.
        if (static_cast<int64_t>(acc) < 0) {  // V0s, as many as the leading ones
            // (The bits below those held are zeros: a streak ends there at
            // the latest, so every store of it is one of the bits held.)
            bool rowDone = false;
            do {
                consume(1);
                a0 = ref[i];
                ++i;
                *out++ = static_cast<uint16_t>(a0);
                if (a0 == 0) {
                    rowDone = true;
                    break;
                }
            } while (static_cast<int64_t>(acc) < 0 && i <= refLast);
            if (rowDone) break;
            continue;
        }
        const int32_t delta = kVerticalDeltas[acc >> 57];
        if (delta != 0) [[likely]] {  // a vertical code
            consume(VerticalLength(acc));
            a0 = (ref[i] + static_cast<uint32_t>(delta)) & 0xFFFFu;
            if (a0 == 0) break;
            StepPastVertical(ref, i, a0, delta < 0);
            *out++ = static_cast<uint16_t>(a0);
            continue;
        }
        const ModeKind kind = static_cast<ModeKind>(kModeWords[acc >> 57] & 0xFFu);
        if (kind == ModeKind::kHorizontal) {
            const bool blackFirst = (i & 1u) != 0;
            const uint32_t pair =
                (blackFirst ? kBlackWhitePairs
                            : kWhiteBlackPairs)[(acc << CodeLength(kHorizontalCode)) >> 52];
            if (pair != 0) {
                consume(CodeLength(kHorizontalCode) + (pair >> 16));
                a0 = (a0 - (pair & 63u)) & 0xFFFFu;
                *out++ = static_cast<uint16_t>(a0);
                a0 = (a0 - ((pair >> 6) & 63u)) & 0xFFFFu;
                *out++ = static_cast<uint16_t>(a0);
                if (a0 == 0) break;
                while (ref[i] >= a0) i += 2;
                continue;
            }
            consume(CodeLength(kHorizontalCode));
            if (!(blackFirst ? runOf.template operator()<true>()
                             : runOf.template operator()<false>()))
                return nullptr;
            *out++ = static_cast<uint16_t>(a0);
            if (!(blackFirst ? runOf.template operator()<false>()
                             : runOf.template operator()<true>()))
                return nullptr;
            *out++ = static_cast<uint16_t>(a0);
            if (a0 == 0) break;
            while (ref[i] >= a0) i += 2;
            continue;
        }
        if (kind == ModeKind::kPass) {
            consume(CodeLength(kPassCode));
            a0 = ref[i + 1];
            i += 2;
            if (a0 == 0) break;
            continue;
        }
        return nullptr;  // the extension, or seven zeros
    }
    r.MoveTo(static_cast<uint32_t>(p - r.in) * 8u - held);
    return out;
}
#endif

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
        const uint16_t* ref = d->referenceList;
        if (ref[0] == 0 && StartsWith(r.buf, kV0Code) && FastOn(d, kWhiteStreak)) {
            // V0 on an all-white reference
            if (!WhiteRows(r, cs)) return false;
            continue;
        }
        if constexpr (!kListOnly) {
            if ((r.buf >> 30) == kTwoV0s && FastOn(d, kRepeated2D)) {
                if (const int repeated = TookRepeatedRow(r, cs)) {
                    if (repeated == 1) return false;
                    continue;
                }
            }
        }
        if ((d->rowEntries >= kBusyRowEntries && FastOn(d, kBusyList)) != kListOnly) return true;
        // The largest reference index whose entry and the one after it are
        // written (the written part is never shorter than three).
        uint32_t refLast = d->referenceWritten - 2;
        RowEntries<kListOnly> row = StartRow<kListOnly>(d, cs);
#if UINTPTR_MAX > 0xFFFFFFFFu
        if constexpr (kListOnly) {
            if (uint16_t* const end =
                    d->rowEntries >= kWideRowEntries && FastOn(d, kWide2D) ? TookBusyRow(r, row.at)
                                                                            : nullptr) {
                row.at = end;
                // A 0 before the last entry is a first run that ended the
                // row (the only store of a 0 that a row goes on from).
                if (end - row.list >= 2 && end[-2] == 0) row.FirstRunEnded();
                if (!EmitRow<kListOnly>(d, r.PastEnd(), cs, row.Done())) break;
                continue;
            }
        }
#endif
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
// Format 67 at a row start: fill, an EOL and tag 0, all held, with the next
// row's mode one-dimensional and no EOL read since the last row. Returns
// the bits of the fill, the EOL and the tag (at most 16 + count), or 0
// when anything else comes next.
[[gnu::always_inline]] inline uint32_t TwoDRowNext(const FaxDecoder* d, uint32_t buf,
                                                   uint32_t count) {
    if (d->format != FAX_FORMAT_T4_2D) return 0;
    const uint32_t zeros = static_cast<uint32_t>(std::countl_zero(buf));
    const bool next = zeros >= 11 && zeros + 2 <= 16 + count && ((buf << zeros) >> 30) == kEolEndTwoD &&
                      (d->nextRowMode & 0x80000000u) && d->eolRun == 0;
    return next ? zeros + 2 : 0;
}

// After TwoDRowNext gave `eolBits`: the commonest row of format 67, a white
// one (a V0, held too, on an all-white reference), taken in one step to
// where the general steps (SkipEol, the hand-over, the refill at the
// two-dimensional row's start, the V0, EmitWhiteRow) leave the decoder.
// The bit after the tag is a one only if it is held (the bits below those
// held are zeros), and a one is never past the data. False, with nothing
// taken, for any other row.
[[gnu::always_inline]] inline bool TookWhiteTwoDRow(Reader& r, CallState& cs, uint32_t eolBits) {
    FaxDecoder* const d = r.d;
    // (Two shifts: eolBits may be 32, all the bits held.)
    if (!StartsWith(r.buf << (eolBits - 2) << 2, kV0Code) || d->referenceList[0] != 0)
        return false;
    r.ConsumeHeld(eolBits);
    NoteEolEnd(r);
    r.Refill();
    r.Consume(1);
    ++d->eolCount;     // SkipEol raises eolRun too, and EmitWhiteRow clears it
    d->nextRowMode = 0x80000000u;
    EmitWhiteRow(d, false, cs);
    return true;
}

// After TwoDRowNext: the general loop's SkipEol; then the commonest row of
// format 67, a white one (a V0 on an all-white reference), is emitted into
// cs as the two-dimensional decoder would emit it, with the hand-over and
// the refill at the row start before it. True when the call ends there (a
// two-dimensional row ends it, and so does the data ending); false: any
// other row is next, with the next row's mode two-dimensional as SkipEol
// leaves it.
[[gnu::always_inline]] inline bool TookTwoDStart(Reader& r, CallState& cs) {
    FaxDecoder* const d = r.d;
    if (!SkipEol(r)) {  // the tag bit lies past the end of the data
        Refuse(d, Stop::kDataEnded);
        return true;
    }
    r.Refill();
    if (d->referenceList[0] != 0 || !StartsWith(r.buf, kV0Code)) return false;
    d->nextRowMode = 0x80000000u;
    r.Consume(1);
    EmitWhiteRow(d, false, cs);  // the V0 is a one: no bit of it lies past the data
    return true;
}

// Format 67 at a row start, with no EOL read since the last row, the next
// row's mode one-dimensional, the reference white (where white rows follow
// one another) and whiteRowBits nonzero: fill, an EOL, tag 1 and the codes
// of one white run of the width (whiteRowCode), all in the accumulator and
// the next four bytes of the buffer (stream data, so no bit of them lies
// past the data), taken in one step to where the general steps (SkipEol,
// the white row's codes, EmitWhiteRow) leave the decoder. The length test
// comes before the shifts, which it keeps below 64. 0: not such a row,
// nothing taken; else the row is emitted, and 2 when the call goes on.
[[gnu::always_inline]] inline int TookWhiteOneDRow(Reader& r, CallState& cs) {
    FaxDecoder* const d = r.d;
    const uint32_t whiteBits = d->whiteRowBits;
    if (r.pos + 4 > r.valid) return 0;
    const uint64_t window = r.Window();
    const uint32_t zeros = static_cast<uint32_t>(std::countl_zero(window));
    const uint32_t bits = zeros + 2 + whiteBits;  // the zeros, the EOL's one, the tag, the codes
    if (zeros < 11 || bits > 48 + r.count || ((window << zeros) >> 62) != kEolEndOneD ||
        ((window << (zeros + 2)) >> (64 - whiteBits)) != (d->whiteRowCode >> (32 - whiteBits)))
        return 0;
    // bits >= 11 + 2 + 4 (the shortest white code) > count, as
    // DropFromWindow needs.
    if (bits <= 31 + r.count)
        r.DropFromWindow(window, bits);
    else
        r.Skip(bits);
    NoteEolEnd(r, whiteBits);
    ++d->eolCount;  // SkipEol raises eolRun too, and EmitWhiteRow clears it
    d->nextRowMode = 0x80000000u;
    return EmitWhiteRow(d, false, cs) ? 2 : 1;
}

uint16_t DecodeOneD(FaxDecoder* d, void* output, uint32_t wanted, const CallState* from);

// After format 67's hand-over to a two-dimensional row, on a caller's
// reader and call state: the two-dimensional decoder's first steps for a
// row of few entries (TwoDRowsAs: the refill at the row start, then a row
// that repeats its reference, not white, taken by TookRepeatedRow). True
// when that row was taken; false, with nothing taken, for any other row.
[[gnu::always_inline]] inline bool TookRepeatedRowFirst(Reader& r, CallState& cs) {
    const FaxDecoder* const d = r.d;
    if (!FastOn(d, kRepeated2D) ||
        (d->rowEntries >= kBusyRowEntries && FastOn(d, kBusyList)) || d->referenceList[0] == 0)
        return false;
    r.Refill();
    return (r.buf >> 30) == kTwoV0s && TookRepeatedRow(r, cs) != 0;
}

// A call of format 67 that may begin with a white one-dimensional row
// (TookWhiteOneDRow), as a blank page's calls do: that row and a white
// two-dimensional one after it, which ends the call, are taken here; the
// one-dimensional decoder goes on with any other row.
[[gnu::noinline]] uint16_t WhiteRowsFirst(FaxDecoder* d, void* output, uint32_t wanted) {
    CallState cs = StartCall(output, wanted, kOutputAreaWords);
    Reader r(d);
    r.Refill();
    const int took = TookWhiteOneDRow(r, cs);
    if (took == 1) {
        r.Store();
        return static_cast<uint16_t>(cs.written);
    }
    if (took == 2) {
        r.Refill();  // the next row's start
        if (const uint32_t eolBits = TwoDRowNext(d, r.buf, r.count);
            eolBits && TookWhiteTwoDRow(r, cs, eolBits)) {
            r.Store();
            return static_cast<uint16_t>(cs.written);
        }
    }
    r.Store();
    return DecodeOneD(d, nullptr, 0, &cs);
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
        if (took) return static_cast<uint16_t>(cs.written);
        return DecodeTwoD(d, output, 1, kOutputAreaWords);
    }
    if (d->format == FAX_FORMAT_T4_2D && d->referenceList[0] == 0 &&
        (d->nextRowMode & 0x80000000u) && d->eolRun == 0 && d->whiteRowBits != 0 &&
        FastOn(d, kWhiteOneDStart))
        return WhiteRowsFirst(d, output, wanted);
    return DecodeOneD(d, output, wanted, nullptr);
}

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

// The decoder's reader once the bits of the buffer before bit `at` are
// consumed, as the Consume steps leave it (BitReader::MoveTo).
void PlaceReader(FaxDecoder* d, uint32_t at) {
    Reader r(d);
    r.MoveTo(at);
    r.Store();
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

namespace {

// A one-dimensional row whose bits repeat those of the row before it (its
// fill, EOL and codes: a page's rows that repeat the row above, their EOLs
// byte-aligned) is found by comparing bytes rather than decoding them: the
// same bits from the same state at a row top decode to the same row. The
// row before must have begun with its one EOL, have no damage and have
// been emitted in the same call (so that its top followed a row too).
// At most this many bytes are compared.
constexpr uint32_t kMaxRepeatBytes = 64;

// Whether the n (1..kMaxRepeatBytes + 1) bytes at a and b are the same,
// eight at a time; eight bytes from each past the last 8-byte step are
// readable.
[[gnu::always_inline]] inline bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
    uint32_t k = 0;
    for (;; k += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (k + 8 >= n) {
            const uint32_t left = n - k;  // 1..8
            const uint64_t keep = left == 8 ? ~0ull
                                  : std::endian::native == std::endian::little
                                      ? (uint64_t{1} << (8 * left)) - 1
                                      : ~0ull << (64 - 8 * left);
            return ((x ^ y) & keep) == 0;
        }
        if (x != y) return false;
    }
}

// The repeated row, once its bits have been compared: copied from the
// reference (which the row before became; a one-dimensional row's first 0
// is its last entry), the EOL counted, and emitted as EmitRow would emit
// it. The caller moves its reader on by `bits`. (The row before had no
// damage and nothing has run since; the bytes compared lie in the data.)
// 0: the row does not fit the output, nothing emitted; else 2 when the
// call goes on, 1 when it ends.
[[gnu::noinline]] int RepeatOneDRow(FaxDecoder* d, CallState& cs, uint32_t bits) {
    const uint32_t n = CopyReferenceRow(d, cs, RunsThatFit(cs));
    if (n == 0) return 0;
    ++d->eolCount;
    if (d->memory) d->eolEndBit += bits;
    return EmitCopiedRow(d, cs, n);
}

// White rows that repeat, from the row at `top` whose bits (`bits` of
// them, whole bytes) the caller has compared with the white row's before
// it: that row and every one after it whose bytes compare the same, each
// with its EOL counted and emitted as EmitWhiteRow emits it, while the
// call goes on, the bytes compared lie 8 before the data's end and no
// refill would be due at the next row's top (so that the reads are those
// of a row at a time). The reader is placed after the last row taken;
// returns that row's top, and whether the call goes on.
struct WhiteRepeats {
    uint32_t lastTop;
    bool goOn;
};
[[gnu::noinline]] WhiteRepeats RepeatWhiteRows(FaxDecoder* d, CallState& cs, uint32_t top,
                                               uint32_t bits) {
    const uint8_t* const in = d->inputBuffer;
    const uint32_t valid = d->validBytes;
    const uint32_t pos0 = d->readPos;
    const uint32_t bytes = bits >> 3;
    uint32_t rowTop = top;
    bool goOn;
    for (;;) {
        ++d->eolCount;
        if (d->memory) d->eolEndBit += bits;
        goOn = EmitWhiteRow(d, false, cs);
        rowTop += bits;
        if (!goOn) break;
        const uint32_t at = rowTop >> 3;
        if (at + bytes + 8 > valid ||
            (valid == kInputBufferBytes && MergedTo(pos0, rowTop) > kRefillThreshold) ||
            !SameBytes(in + at - bytes, in + at, bytes + 1))
            break;
    }
    PlaceReader(d, rowTop);
    return {rowTop - bits, goOn};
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
        {  // a row that repeats the row before it
            const uint32_t before = repeatTop;
            repeatTop = ~0u;
            // Positions fall when the buffer moves on: then nothing repeats.
            const uint32_t bits = top - before;
            if (before < top && (bits & 7u) == 0 && bits <= 8 * kMaxRepeatBytes &&
                FastOn(d, kRepeated1D) &&
                (top >> 3) + (bits >> 3) + 8 <= r.valid &&
                SameBytes(r.in + (before >> 3), r.in + (top >> 3), (bits >> 3) + 1)) {
                if (d->referenceList[0] == 0) {  // white rows, as many as repeat
                    r.Store();
                    const WhiteRepeats taken = RepeatWhiteRows(d, cs, top, bits);
                    r.Load();
                    if (!taken.goOn) break;
                    repeatTop = taken.lastTop;
                    continue;
                }
                if (const int repeated = RepeatOneDRow(d, cs, bits)) {
                    // The bytes compared are all in the buffer: no step
                    // here reads past the data.
                    r.Skip(bits);
                    if (repeated == 1) break;
                    repeatTop = top;
                    continue;
                }
            }
        }
        // (After the test above, which needs the row top: TookTwoDStart may
        // read an EOL and tag 0 and leave the row to the hand-over.)
        const uint32_t eolBits = FastOn(d, kTwoDStart) ? TwoDRowNext(d, r.buf, r.count) : 0;
        if (eolBits && (TookWhiteTwoDRow(r, cs, eolBits) || TookTwoDStart(r, cs))) {
            r.Store();  // a white row ended the call, or the data ended
            return static_cast<uint16_t>(cs.written);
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
