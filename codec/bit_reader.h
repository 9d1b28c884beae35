// bit_reader.h - the decoder's bit reader: a FaxDecoder's accumulator
// held in locals for the length of one row-decoder call.
//
// Invariant, where the fields are declared: buf holds 16 + count unread
// bits of the stream, the first at bit 31, zeros below them; count is
// 1..16. Consume(n) drops n (0..16) bits and merges the next 16 when the
// count runs out, through Fetch16; ConsumeHeld(n) drops up to 32 bits
// (all 16 + count held, or more whose stream data the caller has seen in
// the buffer); Skip(n) drops n by steps of 16; DropFromWindow(n) drops
// bits of Window() (those held and the next four bytes) in one step,
// leaving the state the Consume steps would leave. Past the end of the
// stream data Fetch16 feeds zero bytes and counts them in
// FaxDecoder::overreadBytes; while
// 8 * overreadBytes <= 16 + count none of them has been consumed
// (PastEnd() is false). Nothing outside the input buffer is ever read.
//
// Load() copies the decoder's fields in, Store() writes them back; the
// slow paths (a refill, the end of a buffer) work on the decoder itself, so
// the reader stores before and loads after them and its own address never
// escapes: its fields stay in registers in the hot loops.
//
// Since a merge comes only when the count runs out, the reader's state is
// fixed by the bits consumed: MoveTo(at) gives, in one step, the state that
// Consume steps to bit `at` of the buffer would leave (the steps that read
// the buffer in other units hand the reader back so).
#pragma once

#include <cstdint>
#include <cstring>

#include "codec/fax_decoder.h"

namespace fax {
namespace detail {

// Reads `want` bytes at inputBuffer + validBytes, reversing them if asked.
void ReadIntoDecoder(FaxDecoder* d, uint32_t want);
// Moves the unread tail of a full buffer to its front and reads the rest.
void RefillDecoder(FaxDecoder* d);
// The next 16 bits when fewer than two bytes are left in the buffer.
uint32_t FetchSlowDecoder(FaxDecoder* d);

}  // namespace detail

// The bits of the input buffer from bit `at` on, the first at bit 63: 64
// less (at & 7) of them are the buffer's, zeros below. Eight bytes from
// at / 8 must be in the buffer.
inline uint64_t BitsAt(const uint8_t* in, uint32_t at) {
    uint64_t w;
    std::memcpy(&w, in + (at >> 3), 8);
    return __builtin_bswap64(w) << (at & 7u);
}

// Where a reader that stood at `pos` (its held bits ending there) stands
// once the bits of the buffer before bit `at` are consumed: the next pair
// of bytes to merge. The reader merges a pair only when fewer than 17 bits
// would be left held, so that is the least pos + 2k leaving at least 17.
inline uint32_t MergedTo(uint32_t pos, uint32_t at) {
    const int32_t lacking = static_cast<int32_t>(at + 17 - pos * 8);
    return lacking > 0 ? pos + 2 * ((static_cast<uint32_t>(lacking) + 15) / 16) : pos;
}

struct BitReader {
    FaxDecoder* d;      // whose state this is a copy of between Load and Store
    const uint8_t* in;  // d->inputBuffer
    // The accumulator: 16 + count unread stream bits, the first at bit 31;
    // the bits below them are zero.
    uint32_t buf;
    uint32_t count;  // 1..16: bits of buf beyond the first 16
    uint32_t pos;    // next byte of in to merge (d->readPos), always <= valid
    uint32_t valid;  // bytes of in holding stream data (d->validBytes)

    explicit BitReader(FaxDecoder* decoder) : d(decoder) { Load(); }

    void Load() {
        in = d->inputBuffer;
        buf = d->bitBuffer;
        count = d->bitCount;
        pos = d->readPos;
        valid = d->validBytes;
    }
    void Store() const {
        d->bitBuffer = buf;
        d->bitCount = static_cast<uint16_t>(count);
        d->readPos = static_cast<uint16_t>(pos);
    }

    bool PastEnd() const { return d->overreadBytes * 8u > 16u + count; }

    // Reads `want` bytes at inputBuffer + validBytes, reversing them if asked.
    void ReadInto(uint32_t want) {
        Store();
        detail::ReadIntoDecoder(d, want);
        Load();
    }

    // RefillInput: at row starts, once more than kRefillThreshold bytes of a
    // full buffer are used, the unread tail moves to the front and the rest
    // of the buffer is read.
    [[gnu::always_inline]] void Refill() {
        if (valid != kInputBufferBytes || pos <= kRefillThreshold) [[likely]]
            return;
        Store();
        detail::RefillDecoder(d);
        Load();
    }

    [[gnu::always_inline]] uint32_t Fetch16() {
        if (pos + 2 <= valid) [[likely]] {
            const uint32_t w = (uint32_t{in[pos]} << 8) | in[pos + 1];
            pos += 2;
            return w;
        }
        Store();
        const uint32_t w = detail::FetchSlowDecoder(d);
        Load();
        return w;
    }

    // ConsumeBits: drop n (0..16) bits; merge 16 more when the count runs out.
    [[gnu::always_inline]] void Consume(uint32_t n) {
        if (count > n) [[likely]] {
            buf <<= n;
            count -= n;
            return;
        }
        const uint32_t w = Fetch16();
        buf = (buf << n) | (w << (n - count));
        count += 16 - n;
    }

    // The 16 + count bits held, then the 32 bits of the four bytes at pos,
    // first at bit 63, zeros below: stream data. Needs pos + 4 <= valid.
    uint64_t Window() const {
        const uint32_t next = (uint32_t{in[pos]} << 24) | (uint32_t{in[pos + 1]} << 16) |
                              (uint32_t{in[pos + 2]} << 8) | in[pos + 3];
        return (uint64_t{buf} << 32) | (uint64_t{next} << (16 - count));
    }
    // Drops n bits of Window(), count <= n <= 31 + count, in one step: the
    // state that Consume steps over them would leave (pos moved on by the
    // pairs of bytes they merge, one or two), without the steps.
    [[gnu::always_inline]] void DropFromWindow(uint64_t window, uint32_t n) {
        const uint32_t pairs = (n - count) / 16 + 1;  // 1 or 2
        count = count + 16 * pairs - n;               // 1..16
        buf = static_cast<uint32_t>((window << n) >> 32) & (~0u << (16 - count));
        pos += 2 * pairs;
    }

    // Drops n bits by Consume steps of 16: past those held, bits the caller
    // has seen to be stream data in the buffer.
    [[gnu::always_inline]] void Skip(uint32_t n) {
        for (; n > 16; n -= 16) Consume(16);
        Consume(n);
    }

    // Drops n (0..32) bits in at most two steps: bits held (n <= 16 +
    // count), or bits the caller has seen to be stream data in the buffer.
    [[gnu::always_inline]] void ConsumeHeld(uint32_t n) {
        if (n > 16) {
            Consume(16);
            n -= 16;
        }
        Consume(n);
    }

    // Whether the bits held are all in the buffer (a refill moves the
    // buffer on under them, and a stream's start holds zeros of no byte).
    bool HeldInBuffer() const { return pos * 8u >= 16u + count; }

    // Consumes the bits before bit `at` of the buffer (at or past the
    // first held), as Consume steps would. Needs HeldInBuffer() and 8
    // bytes of the buffer from at / 8.
    [[gnu::always_inline]] void MoveTo(uint32_t at) {
        const uint32_t to = MergedTo(pos, at);
        const uint32_t heldAfter = to * 8u - at;
        buf = static_cast<uint32_t>(BitsAt(in, at) >> 32) & (~0u << (32u - heldAfter));
        count = heldAfter - 16u;
        pos = to;
    }
};

// The decoder's reader once the bits of the buffer before bit `at` are
// consumed, as the Consume steps leave it (BitReader::MoveTo).
inline void PlaceReader(FaxDecoder* d, uint32_t at) {
    BitReader r(d);
    r.MoveTo(at);
    r.Store();
}

}  // namespace fax
