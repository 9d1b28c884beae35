// fax_decoder.h - FaxDecoder: the state of one coded fax stream being read,
// and the row decoders that turn it into RunList rows.
//
// A loader opens one FaxDecoder per stream (FaxDecoderOpen), calls a row
// decoder until it has its rows or the sticky errorFlag is set, and closes
// it (FaxDecoderClose). DecodeRowsOneD reads T.4 one-dimensional rows
// (format 66) and the tag bits of format 67, handing two-dimensional rows
// of format 67 to DecodeRowsTwoD one at a time; DecodeRowsTwoD reads T.6
// (every other format) and the two-dimensional rows of format 67.
//
// Output: RunList rows back to back from the output position, each an int32
// run count N and N uint16 run lengths (white first), little-endian. The
// output area is FAX_RUN_BUFFER_BYTES from the output position; a call
// writes at most 32766 words there by the row budget, and never past it.
//
// Hostile data. Every byte sequence of every length, every width and every
// row count ends in a defined way:
//  * Past the end of the stream data the accumulator is fed zero bytes that
//    are counted in overreadBytes (nothing outside the data is read). A row
//    that needed any of those bits cannot be completed from the data: it is
//    not emitted, errorFlag is set. Zero bits cannot run forever: SkipEol
//    checks the count, and the other paths end within a row.
//  * A row is refused (errorFlag) when it would store more changing
//    elements than a ChangingElementList holds or walk its reference index
//    out of the list; a RunList row that would not fit the output area is
//    closed early with a final run to the row end, so it still sums to the
//    width.
//  * A width of 0 or above FAX_MAX_WIDTH cannot be held: the open succeeds
//    but sets errorFlag, so every row decoder call returns 0 rows.
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/fast_paths.h"
#include "filter/qfaxfltr.h"

namespace fax {

inline constexpr uint32_t kInputBufferBytes = 65000;
inline constexpr uint32_t kRefillThreshold = 40000;
inline constexpr uint32_t kListEntries = 32768;
inline constexpr uint32_t kListBytes = kListEntries * 2;
inline constexpr int32_t kOutputBudgetWords = 32766;
inline constexpr uint32_t kOutputAreaWords = FAX_RUN_BUFFER_BYTES / 2;

// Why a decoder stopped giving rows: set, with errorFlag, by the one
// refusal step where the decoder stops. kRtc and kEofb end a page only
// when stopAtPageEnd is set (the stream reader); the loaders never see
// them.
enum class Stop : uint8_t {
    kNone,       // still decoding
    kDataEnded,  // only fill (zero bits) was left before the end of the data
    kTruncated,  // a row needed bits past the end of the data
    kBadCode,    // a code that no table holds (unknown extension, broken EOFB)
    kListFull,   // a row with more changing elements than a list holds
    kRefIndex,   // a mode code that walks the reference index out of the list
    kWidth,      // a width the decoder cannot hold (0 or above FAX_MAX_WIDTH)
    kRtc,        // T.4: two EOLs in a row, the return to control (page end)
    kEofb,       // T.6: the end-of-facsimile-block code (page end)
};

// The stop reason in words, for messages ("end of data", "bad code", ...).
const char* StopName(Stop stop);

// rowDamage bits: what was wrong with the last row emitted. The loaders
// deliver such rows as the decoding steps make them; the stream reader
// repairs or cuts them.
inline constexpr uint8_t kRowEndedShort = 0x01;  // an EOL came before the width
inline constexpr uint8_t kRowOverran = 0x02;     // a changing element passed the row end
// With kRowOverran: a changing element lay past the row's last pixel (not
// only before the element before it); the row's runs stop short of it.
inline constexpr uint8_t kRowPastEnd = 0x08;
// With kRowOverran: a changing element lay left of the one before it (a
// code that stepped back past a0); the row's runs stop short of it.
inline constexpr uint8_t kRowSteppedBack = 0x10;
// Not damage: the EOL after the row's codes was read with the row.
inline constexpr uint8_t kRowEndedAtEol = 0x04;
inline constexpr uint8_t kRowDamaged = kRowEndedShort | kRowOverran;

struct FaxDecoder {
    int16_t format;           // 66 T.4 1-D, 67 T.4 2-D, other T.6
    uint32_t nextRowMode;     // bit 31: the next row is one-dimensional
    int16_t reverseBits;      // nonzero: bytes are stored LSB first
    uint16_t width;           // pixels per row
    uint16_t* referenceList;  // ChangingElementList of the previous row
    uint16_t* currentList;    // ChangingElementList of the row being decoded
    KrnFile file;             // read with KrnRead from its current position
    uint8_t* inputBuffer;     // kInputBufferBytes of stream data
    uint32_t bitBuffer;       // next stream bits, first at bit 31
    uint16_t bitCount;        // 1..16; 16 + bitCount unread bits in bitBuffer
    uint16_t validBytes;      // bytes of inputBuffer holding stream data
    uint16_t readPos;         // next pair of bytes to merge into bitBuffer
    int16_t errorFlag;        // sticky: set once a row cannot be decoded
    // Zero bytes fed to bitBuffer past the end of the stream data. While
    // 8 * overreadBytes <= 16 + bitCount none of them has been consumed.
    uint32_t overreadBytes;
    // Entries of referenceList / currentList that have been written since
    // the open (they move with their lists). Entries beyond them are read
    // as zeros, and the last three of them are always zeros.
    uint32_t referenceWritten;
    uint32_t currentWritten;

    // Beyond the loaders' contract; the loaders leave them as opened.
    Stop stop;              // why errorFlag was set; kNone before
    uint8_t stopAtPageEnd;  // nonzero: RTC and EOFB stop the decoder
    uint8_t rowDamage;      // kRow* bits of the last row emitted
    uint32_t eolCount;      // EOLs read since the open
    uint32_t eolRun;        // EOLs read since the last row began
    uint64_t eolEndBit;     // stream bit just after the last EOL (and tag) read (memory streams)
    uint64_t bytesBefore;   // stream bytes before inputBuffer[0]
    const uint8_t* memory;  // non-null: the stream is these bytes, not file
    size_t memorySize;      // bytes of memory
    size_t memoryPos;       // next byte of memory to read
    // The codes of one white run of the width as an encoder writes them
    // (the make-up codes, then the terminating code), first bit at bit 31,
    // and their length; 0 when they do not fit 32 bits.
    uint32_t whiteRowCode;
    uint32_t whiteRowBits;
    // Changing elements of the last row emitted other than a white one:
    // how the two-dimensional decoder makes the runs of the next (a speed
    // hint only; the rows are the same either way).
    uint32_t rowEntries;
    // FastPath bits switched off (test builds; see codec/fast_paths.h).
    uint32_t fastOff;
};

// 0 on success, 1 when a block could not be allocated. Call FaxDecoderClose
// afterwards in either case. The file must be at the first byte of the data.
uint16_t FaxDecoderOpen(FaxDecoder* decoder, int32_t format, int32_t width, int32_t reverseBits,
                        KrnFile file);
// The same over `size` bytes in memory (kept by the caller until the
// close) in place of a kernel file.
uint16_t FaxDecoderOpenMemory(FaxDecoder* decoder, int32_t format, int32_t width,
                              int32_t reverseBits, const uint8_t* data, size_t size);
// Starts an opened decoder (its open may have failed) over on `size` bytes
// in memory, as FaxDecoderOpenMemory would, keeping the blocks it holds
// rather than obtaining them again; a decoder without all of them is
// opened afresh. 0 on success, 1 when a block could not be allocated.
uint16_t FaxDecoderRestartMemory(FaxDecoder* decoder, int32_t format, int32_t width,
                                 int32_t reverseBits, const uint8_t* data, size_t size);
// Releases what the open obtained; safe after a failed open and twice.
void FaxDecoderClose(FaxDecoder* decoder);

// Bits of the stream consumed so far, counted from its first byte (the
// EOLs, fill and codes of the rows decoded).
uint64_t StreamBitPosition(const FaxDecoder* decoder);
// Skips fill and one EOL (with its tag bit under format 67) if they come
// next. Returns true when it did; false leaves the position unchanged.
bool SkipEolIfNext(FaxDecoder* decoder);
// Moves to just after the next EOL (and its tag bit), bit by bit, and
// clears errorFlag and stop: decoding resumes at the row after it. False
// when the data ends first (errorFlag then set, stop kDataEnded).
bool ResyncAfterNextEol(FaxDecoder* decoder);
// Under format 67: true when the row after the last EOL read is
// one-dimensional (its tag bit was 1).
inline bool NextRowIsOneD(const FaxDecoder* d) {
    return (d->nextRowMode & 0x80000000u) != 0;
}

// Row decoders: write up to `wanted` (low 16 bits; 0 means 65536) RunList
// rows at `output` and return how many. A call that returns 0 has set
// errorFlag; with errorFlag set on entry nothing is read.
uint16_t DecodeRowsOneD(FaxDecoder* decoder, void* output, uint32_t wanted);
uint16_t DecodeRowsTwoD(FaxDecoder* decoder, void* output, uint32_t wanted);

// `rows` white RunList rows of `width` at `output`, as a row decoder
// writes them (a count of 1 and a run of the width, each).
inline void WriteWhiteRows(void* output, uint32_t rows, uint32_t width) {
    auto* out = static_cast<uint8_t*>(output);
    const int32_t one = 1;
    const uint16_t run = static_cast<uint16_t>(width);
    for (uint32_t k = 0; k < rows; ++k, out += 6) {
        std::memcpy(out, &one, 4);
        std::memcpy(out + 4, &run, 2);
    }
}
// The rows a call asked for `wanted` takes at most: the low 16 bits, 0
// meaning 65536.
inline uint32_t RowsOfCall(uint32_t wanted) {
    return (wanted & 0xFFFFu) ? (wanted & 0xFFFFu) : 0x10000u;
}

// The shared steps, exposed for tests.
void RefillInput(FaxDecoder* decoder);
void ConsumeBits(FaxDecoder* decoder, uint32_t count);
// True when the zero bytes fed past the end of the data have been consumed.
inline bool PastEndOfData(const FaxDecoder* d) {
    return d->overreadBytes * 8u > 16u + d->bitCount;
}

}  // namespace fax
