// fax_encoder.h - FaxEncoder: the state of one coded fax stream being
// written, its bit writer and output buffering, and the row encoders.
//
// The save driver opens one FaxEncoder (FaxEncoderOpen), hands it every
// packed row (1 = black, leftmost pixel in the top bit) through one row
// encoder, and closes it (FaxEncoderClose), which appends the trailer,
// completes the last 16-bit unit and writes the rest. EncodeRowOneD serves
// formats 66 and 67 (format 67 codes one row in four one-dimensionally,
// tag bit 1, and the others as EncodeRowTwoD codes them, tag bit 0);
// EncodeRowTwoD serves T.6 (every other format code).
//
// Capacities: widths 1..FAX_MAX_SAVE_WIDTH (32765). Every such row fits a
// list buffer: at most 32765 changing elements, the row end and two guards
// make the 32768 entries.
// Rows above about 28000 pixels can produce more codes than the 25000 bytes
// left after the write-out test at the row start, so the row encoders also
// write out inside a row once the buffer nears its end; the bytes of the
// stream are the same, only the write boundaries move.
//
// Writes: every block of the stream is handed to KrnWrite and counted in
// totalWritten (the bytes handed over, held at INT32_MAX for a stream of
// 2 GiB or more rather than wrapped). A negative answer sets writeFailed;
// any other answer is taken as success, since kernels differ in what a
// good write returns.
#pragma once

#include <cstdint>

#include "codec/fax_tables.h"
#include "filter/qfaxfltr.h"

namespace fax {

inline constexpr uint32_t kOutputBufferBytes = 65000;
inline constexpr uint32_t kWriteOutThreshold = 40000;
inline constexpr uint32_t kEncoderListBytes = 65536;
// writePos above which a row encoder writes out inside a row.
inline constexpr uint32_t kInRowWriteOutMark = kOutputBufferBytes - 512;

struct FaxEncoder {
    uint16_t format;          // 66, 67 or T.6
    uint32_t rowCounter;      // rows coded under format 67
    uint16_t reverseBits;     // nonzero: bytes are written bit-reversed
    uint16_t width;           // pixels per row
    uint16_t* referenceList;  // ChangingElementList of the previous row
    uint16_t* currentList;    // list of the row being coded
    KrnFile file;             // written with KrnWrite
    uint8_t* outputBuffer;    // kOutputBufferBytes of coded bytes not yet written
    uint32_t bitBuffer;       // pending bits directly above bit 16
    uint16_t freeBits;        // 1..16 free bits of the current unit
    uint16_t writePos;        // bytes in outputBuffer; always even
    int32_t totalWritten;     // bytes handed to KrnWrite, at most INT32_MAX
    int16_t writeFailed;      // a KrnWrite answered negative
    // Beyond the save driver's contract: when set, coded bytes go to
    // sink(sinkContext, bytes, count) instead of KrnWrite (a document
    // writer that keeps the stream in memory). A false answer is a failed
    // write.
    bool (*sink)(void* context, const uint8_t* bytes, uint32_t count);
    void* sinkContext;
    // The codes of one white run of the width (its make-up codes, then its
    // terminating code), first bit at bit 31, and their length: how
    // EncodeRowOneD codes a white row. 0 when they do not fit 32 bits.
    uint32_t whiteRowCode;
    uint32_t whiteRowBits;
};

// 0: ready; 1: a buffer could not be allocated; 2: the width is outside
// 1..FAX_MAX_SAVE_WIDTH (nothing allocated). Any format other than 66 and
// 67 is T.6, all 32 bits compared. Call FaxEncoderClose in every case.
uint16_t FaxEncoderOpen(FaxEncoder* encoder, int32_t format, int32_t width, int32_t reverseBits,
                        KrnFile file);
// The same, handing the coded bytes to sink instead of a kernel file.
uint16_t FaxEncoderOpenSink(FaxEncoder* encoder, int32_t format, int32_t width, int32_t reverseBits,
                            bool (*sink)(void* context, const uint8_t* bytes, uint32_t count),
                            void* sinkContext);
// Writes the trailer and the rest when open; releases the buffers.
void FaxEncoderClose(FaxEncoder* encoder);

void EncodeRowOneD(FaxEncoder* encoder, const uint8_t* row);
void EncodeRowTwoD(FaxEncoder* encoder, const uint8_t* row);

// The shared steps, exposed for tests. The bit writer is in bit_writer.h.
void FlushOutput(FaxEncoder* encoder);
void PutAlignedEol(FaxEncoder* encoder);
void RowToChangingElements(FaxEncoder* encoder, const uint8_t* row);

}  // namespace fax
