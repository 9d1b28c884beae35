// fax_encoder.cpp - FaxEncoder open/close and write-out, row conversion,
// and the one- and two-dimensional row encoders.
//
// Why it is fast: the bit writer touches the buffer once per 16 bits; row
// conversion turns each 64 pixels into a word of colour changes and takes
// each change with one count-leading-zeros, so its cost follows the number
// of changes, not the width, and passes over a white row or a long run of
// one colour 16 bytes a load (SSE2 builds); run lengths are differences of
// neighbouring count-down positions.
#include "codec/fax_encoder.h"

#include "codec/bit_writer.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/fax_format.h"
#include "filter/kernel_calls.h"

namespace fax {
namespace {

inline void WriteOutTest(FaxEncoder* e) {
    if (e->writePos > kWriteOutThreshold) FlushOutput(e);
}

inline void SwapLists(FaxEncoder* e) {
    uint16_t* t = e->referenceList;
    e->referenceList = e->currentList;
    e->currentList = t;
}

// Codes the row in currentList against referenceList (both converted).
[[gnu::noinline]] void CodeTwoD(FaxEncoder* e) {
    const uint16_t* cur = e->currentList;
    const uint16_t* ref = e->referenceList;
    EncoderWriter w(e);
    uint32_t a0 = e->width;
    size_t ci = 0;
    size_t ri = 0;
    for (;;) {
        w.InRowWriteOut();
        const uint32_t a1 = cur[ci];
        const uint32_t b1 = ref[ri];
        const int32_t delta = static_cast<int32_t>(b1) - static_cast<int32_t>(a1);
        if (delta >= -3 && delta <= 3) {
            w.Code(VerticalCodeTable[3 + delta]);
            a0 = a1;
            if (a0 == 0) break;
            ++ci;
            ri = ri ? ri - 1 : 1;
            while (ref[ri] >= a0) ri += 2;
            continue;
        }
        const uint32_t b2 = ref[ri + 1];
        if (b2 > a1) {
            w.Code(kPassCode);
            a0 = b2;
            ri += 2;
            while (ref[ri] >= a0) ri += 2;
            continue;
        }
        w.Code(kHorizontalCode);
        const bool whiteFirst = (ri & 1u) == 0;
        const uint32_t first = cur[ci++];
        const uint32_t second = cur[ci++];
        w.Run(a0 - first, whiteFirst ? WhiteCodeTable : BlackCodeTable);
        w.Run(first - second, whiteFirst ? BlackCodeTable : WhiteCodeTable);
        a0 = second;
        if (a0 == 0) break;
        while (ref[ri] >= a0) ri += 2;
    }
    w.Store();
}

void SetWhiteRowCode(FaxEncoder* e) {
    const RunCodes white = WhiteRunCodes(e->width);
    e->whiteRowCode = white.code;
    e->whiteRowBits = white.bits;
}

}  // namespace

uint16_t FaxEncoderOpen(FaxEncoder* e, int32_t format, int32_t width, int32_t reverseBits,
                        KrnFile file) {
    e->referenceList = nullptr;
    e->currentList = nullptr;
    e->outputBuffer = nullptr;
    e->sink = nullptr;
    e->sinkContext = nullptr;
    if (width < 1 || width > FAX_MAX_SAVE_WIDTH) return 2;
    e->referenceList = static_cast<uint16_t*>(krn::Alloc(kEncoderListBytes));
    if (!e->referenceList) return 1;
    e->currentList = static_cast<uint16_t*>(krn::Alloc(kEncoderListBytes));
    if (!e->currentList) return 1;
    e->outputBuffer = static_cast<uint8_t*>(krn::Alloc(kOutputBufferBytes));
    if (!e->outputBuffer) return 1;

    e->format = static_cast<uint16_t>(NormalizeFormat(format));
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
    SetWhiteRowCode(e);
    if (IsT4(e->format)) PutAlignedEol(e);  // fill 0000, then the EOL
    return 0;
}

uint16_t FaxEncoderOpenSink(FaxEncoder* e, int32_t format, int32_t width, int32_t reverseBits,
                            bool (*sink)(void* context, const uint8_t* bytes, uint32_t count),
                            void* sinkContext) {
    const uint16_t opened = FaxEncoderOpen(e, format, width, reverseBits, -1);
    e->sink = sink;
    e->sinkContext = sinkContext;
    return opened;
}

void FlushOutput(FaxEncoder* e) {
    const uint32_t n = e->writePos;
    e->writePos = 0;
    if (n == 0) return;
    if (e->reverseBits)
        for (uint32_t k = 0; k < n; ++k) e->outputBuffer[k] = BitReverseTable[e->outputBuffer[k]];
    // Kernels differ in what a good write answers (a count, 0, 1), so only
    // a negative answer means failure, and every block is handed over
    // whatever an earlier one answered.
    if (e->sink) {
        if (!e->sink(e->sinkContext, e->outputBuffer, n)) e->writeFailed = 1;
    } else if (krn::Write(e->file, e->outputBuffer, n) < 0) {
        e->writeFailed = 1;
    }
    const int64_t total = static_cast<int64_t>(e->totalWritten) + n;
    e->totalWritten = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

void PutAlignedEol(FaxEncoder* e) {
    EncoderWriter w(e);
    w.AlignedEol();
    w.Store();
}

void FaxEncoderClose(FaxEncoder* e) {
    if (e->referenceList && e->currentList && e->outputBuffer) {
        if (IsT4(e->format)) {
            PutAlignedEol(e);
            PutAlignedEol(e);
        } else {
            PutCode(e, kEolCode);  // the EOFB
            PutCode(e, kEolCode);
        }
        if (e->freeBits < 16) PutBits(e, 0, e->freeBits);
        if (e->writePos != 0) FlushOutput(e);
    }
    if (e->referenceList) {
        krn::Free(e->referenceList);
        e->referenceList = nullptr;
    }
    if (e->currentList) {
        krn::Free(e->currentList);
        e->currentList = nullptr;
    }
    if (e->outputBuffer) {
        krn::Free(e->outputBuffer);
        e->outputBuffer = nullptr;
    }
}

namespace {

// Chunk c of a row: its 64 pixels as stored (first pixel in the low byte's
// top bit on a little-endian machine).
inline uint64_t LoadChunk(const uint8_t* row, uint32_t c) {
    uint64_t w;
    std::memcpy(&w, row + 8 * static_cast<size_t>(c), 8);
    return w;
}

// The bytes of a row from `byte` to its end (one to eight of them), the
// first in bits 63..56.
inline uint64_t TailWord(const uint8_t* row, uint32_t byte, uint32_t rowBytes) {
    if (rowBytes >= 8) {  // the row's last eight bytes, those before `byte` shifted out
        uint64_t w;
        std::memcpy(&w, row + rowBytes - 8, 8);
        return __builtin_bswap64(w) << (8 * (8 - (rowBytes - byte)));
    }
    uint64_t w = 0;
    for (uint32_t b = 0; byte + b < rowBytes; ++b) w |= uint64_t{row[byte + b]} << (56 - 8 * b);
    return w;
}

#if defined(__SSE2__)
inline __m128i Load16(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Whether the 64 bytes at p all equal the byte of `fill` (SSE2: four
// 16-byte compares, one test).
inline bool Uniform64(const uint8_t* p, __m128i fill) {
    const __m128i a = _mm_and_si128(_mm_cmpeq_epi8(Load16(p), fill),
                                    _mm_cmpeq_epi8(Load16(p + 16), fill));
    const __m128i b = _mm_and_si128(_mm_cmpeq_epi8(Load16(p + 32), fill),
                                    _mm_cmpeq_epi8(Load16(p + 48), fill));
    return _mm_movemask_epi8(_mm_and_si128(a, b)) == 0xFFFF;
}
#endif

// The changing elements of a row whose first k chunks are white.
[[gnu::noinline]] void ChangesFrom(FaxEncoder* e, const uint8_t* row, uint32_t k) {
    // 64 pixels at a time: bit 63 - i of `changes` is set where pixel i of
    // the chunk differs from the pixel before it (white before the row),
    // so each changing element costs one count-leading-zeros. A chunk of
    // one colour that goes on the colour before it is passed over with one
    // comparison; pixels past the width (pad bits) are masked off.
    const uint32_t width = e->width;
    const uint32_t rowBytes = (width + 7) / 8;
    uint16_t* list = e->currentList;
    uint32_t n = 0;
    uint64_t before = 0;  // the pixel before the chunk, in bit 63
    const uint32_t fullChunks = width / 64;
    auto load = [row](uint32_t c) { return LoadChunk(row, c); };
    while (k < fullChunks) {
        // A chunk all of the colour before it (0 or ~0: the same in either
        // byte order) changes nothing. After one such chunk the rest of the
        // run is passed over eight chunks at a time (SSE2 builds), then
        // four.
        const uint64_t fill = 0 - (before >> 63);
        if (load(k) == fill) {
            ++k;
#if defined(__SSE2__)
            const __m128i fillBytes = _mm_set1_epi8(static_cast<char>(fill));
            while (k + 8 <= fullChunks && Uniform64(row + 8 * static_cast<size_t>(k), fillBytes))
                k += 8;
#endif
            while (k + 4 <= fullChunks &&
                   ((load(k) ^ fill) | (load(k + 1) ^ fill) | (load(k + 2) ^ fill) |
                    (load(k + 3) ^ fill)) == 0)
                k += 4;
            while (k < fullChunks && load(k) == fill) ++k;
            if (k == fullChunks) break;
        }
        const uint32_t x0 = 64 * k;
        const uint64_t w = __builtin_bswap64(load(k));
        ++k;
        uint64_t changes = w ^ ((w >> 1) | before);
        before = w << 63;
        do {
            const uint32_t lz = static_cast<uint32_t>(std::countl_zero(changes));
            list[n++] = static_cast<uint16_t>(width - x0 - lz);
            changes &= ~(0x8000000000000000ull >> lz);
        } while (changes);
    }
    const uint32_t x0 = 64 * fullChunks;
    if (x0 < width) {
        const uint64_t w = TailWord(row, x0 >> 3, rowBytes);
        uint64_t changes = (w ^ ((w >> 1) | before)) & ~(~0ull >> (width - x0));
        while (changes) {
            const uint32_t lz = static_cast<uint32_t>(std::countl_zero(changes));
            list[n++] = static_cast<uint16_t>(width - x0 - lz);
            changes &= ~(0x8000000000000000ull >> lz);
        }
    }
    list[n] = 0;
    list[n + 1] = 0;
    list[n + 2] = 0;
}

#if defined(__SSE2__)
// Whether bytes [0, n) of p are all zero (n >= 16): 16-byte ORs into one
// value, four a step, and the last 16 bytes once more (overlapping those
// already taken), then one test.
inline bool ZeroBytes(const uint8_t* p, uint32_t n) {
    const uint8_t* const end = p + n;
    __m128i acc = Load16(end - 16);
    for (; end - p >= 64; p += 64)
        acc = _mm_or_si128(acc, _mm_or_si128(_mm_or_si128(Load16(p), Load16(p + 16)),
                                             _mm_or_si128(Load16(p + 32), Load16(p + 48))));
    for (; end - p >= 16; p += 16) acc = _mm_or_si128(acc, Load16(p));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) == 0xFFFF;
}
#endif

}  // namespace

namespace {

// Converts the row into currentList; true when it is white (the list is
// then the white row's three 0s). The row encoders take it inline, so
// that a white row costs them no call.
[[gnu::always_inline]] inline bool ToChangingElements(FaxEncoder* e, const uint8_t* row) {
    const uint32_t width = e->width;
#if defined(__SSE2__)
    // A white row, the commonest row there is, by one test of its whole
    // bytes and one of the pixels of a last partial byte (its pad bits
    // masked off); any other row from its start.
    if (const uint32_t wholeBytes = width / 8; wholeBytes >= 16) {
        if (ZeroBytes(row, wholeBytes) &&
            (width % 8 == 0 || (row[wholeBytes] & (0xFF00u >> (width % 8))) == 0)) {
            uint16_t* const list = e->currentList;
            list[0] = 0;
            list[1] = 0;
            list[2] = 0;
            return true;
        }
        ChangesFrom(e, row, 0);
        return false;
    }
#endif
    // The white chunks a row begins with (all of a white row), eight at a
    // time by one test; the last eight of the row, overlapping those
    // already passed, by one test more.
    const uint32_t fullChunks = width / 64;
    auto load = [row](uint32_t c) { return LoadChunk(row, c); };
    auto white8 = [load](uint32_t c) {
        return ((load(c) | load(c + 1)) | (load(c + 2) | load(c + 3)) |
                (load(c + 4) | load(c + 5)) | (load(c + 6) | load(c + 7))) == 0;
    };
    uint32_t k = 0;
    while (k + 8 <= fullChunks && white8(k)) k += 8;
    if (k + 8 > fullChunks && k < fullChunks && k >= 8 && white8(fullChunks - 8)) k = fullChunks;
    // Past the whole chunks, the pixels of the last partial one (its pad
    // bits masked off).
    if (k == fullChunks &&
        (width % 64 == 0 || (TailWord(row, fullChunks * 8, (width + 7) / 8) &
                             ~(~0ull >> (width % 64))) == 0)) {
        uint16_t* const list = e->currentList;
        list[0] = 0;
        list[1] = 0;
        list[2] = 0;
        return true;
    }
    ChangesFrom(e, row, k);
    return false;
}

// A row's two-dimensional coding up to its list swap, but for a white row
// under a white one, whose single V0 is left to the caller (true): T.6
// puts it alone, format 67 with the row's EOL.
[[gnu::always_inline]] inline bool CodedTwoDOrWhiteOnWhite(FaxEncoder* e, const uint8_t* row) {
    WriteOutTest(e);
    if (ToChangingElements(e, row) && e->referenceList[0] == 0) return true;
    CodeTwoD(e);
    return false;
}


}  // namespace

void RowToChangingElements(FaxEncoder* e, const uint8_t* row) {
    ToChangingElements(e, row);
}

void EncodeRowTwoD(FaxEncoder* e, const uint8_t* row) {
    if (CodedTwoDOrWhiteOnWhite(e, row)) PutCode(e, kV0Code);
    SwapLists(e);
}

namespace {

// The one-dimensional codes of the runs in currentList (converted, not
// white), the EOL after them.
[[gnu::noinline]] void CodeOneD(FaxEncoder* e) {
    uint32_t d = e->width;
    EncoderWriter w(e);
    for (const uint16_t* p = e->currentList;;) {
        w.InRowWriteOut();
        uint32_t g = *p++;
        w.Run(d - g, WhiteCodeTable);
        if (g == 0) break;
        d = g;
        g = *p++;
        w.Run(d - g, BlackCodeTable);
        if (g == 0) break;
        d = g;
    }
    w.AlignedEol();
    w.Store();
    SwapLists(e);
}

// Appends `bits` (1..32) codes given from bit 31 of `code`, the fill
// AlignedEol would put after them and the EOL (eleven zeros and a one), in
// one step: with the bits held they end on a byte boundary, so they come
// to a multiple of 8 no more than 15 + 32 + 7 + 12 = 66, 64 at most, as
// PutLong takes them. For a row start, whose write-out test left pos far
// from the buffer's end.
inline void PutCodesAndEol(FaxEncoder* e, uint32_t code, uint32_t bits) {
    static_assert(kWriteOutThreshold + 8 <= kOutputBufferBytes);
    EncoderWriter w(e);
    const uint32_t all = bits + EncoderWriter::EolFill(16 - (16 - w.free + bits) % 16) + 12;
    w.PutLong((uint64_t{code} << 32) | (uint64_t{1} << (64 - all)), all);
    w.Store();
}

}  // namespace

void EncodeRowOneD(FaxEncoder* e, const uint8_t* row) {
    if (e->format == FAX_FORMAT_T4_2D) {
        const uint32_t n = e->rowCounter++;
        if (n & 3u) {  // tag bit 0, the row as EncodeRowTwoD codes it, the EOL
            PutCode(e, kTagTwoDCode);
            if (CodedTwoDOrWhiteOnWhite(e, row)) [[likely]]
                PutCodesAndEol(e, (kV0Code & 0xFFFFu) << 16, kV0Code >> 16);
            else
                PutAlignedEol(e);
            SwapLists(e);
            return;
        }
        PutCode(e, kTagOneDCode);
    }
    WriteOutTest(e);
    // A white row, the commonest row: its codes at once.
    if (ToChangingElements(e, row) && e->whiteRowBits != 0) [[likely]] {
        PutCodesAndEol(e, e->whiteRowCode, e->whiteRowBits);
        SwapLists(e);
        return;
    }
    CodeOneD(e);
}

}  // namespace fax
