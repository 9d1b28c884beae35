// bit_writer.h - the encoder's bit writer: a FaxEncoder's output state
// held in locals while a row is coded.
//
// Invariant, where the fields are declared: buf holds the bits of the
// 16-bit unit being filled, left-aligned at bit 31, with free (1..16)
// bits of it still to fill; out holds pos bytes of whole units, so pos is
// even. Put(bits, count) appends count (0..16) bits given left-aligned in
// the low 16 bits; a unit that fills is stored big-endian, two bytes at a
// time. PutLong(bits, count) appends bits given left-aligned in 64, as
// Put steps would, with one 8-byte store. The row encoders write
// out inside a row once pos passes kInRowWriteOutMark, so a row never
// outgrows the buffer.
//
// Load() copies the encoder's fields in and Store() writes them back: the
// row encoders keep one writer for a whole row, so the encoder's fields
// are not reloaded after every byte stored (byte stores may alias
// anything); PutBits, PutCode and PutRun use one for a single step.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "codec/fax_encoder.h"
#include "codec/fax_tables.h"

namespace fax {

struct EncoderWriter {
    FaxEncoder* e;  // whose state this is a copy of between Load and Store
    uint8_t* out;   // e->outputBuffer
    uint32_t pos;   // bytes of out written (e->writePos): always even
    // Pending bits directly above bit 16: the 16 - free bits of the unit
    // being filled, left-aligned at bit 31; the rest zero.
    uint32_t buf;
    uint32_t free;  // 1..16: bits still free in that unit

    explicit EncoderWriter(FaxEncoder* encoder) : e(encoder) { Load(); }
    void Load() {
        out = e->outputBuffer;
        pos = e->writePos;
        buf = e->bitBuffer;
        free = e->freeBits;
    }
    void Store() const {
        e->writePos = static_cast<uint16_t>(pos);
        e->bitBuffer = buf;
        e->freeBits = static_cast<uint16_t>(free);
    }
    [[gnu::always_inline]] void Put(uint32_t bits, uint32_t count) {
        uint32_t buffer = buf | bits;
        if (count < free) {
            buf = buffer << count;
            free -= count;
            return;
        }
        buffer <<= free;
        out[pos] = static_cast<uint8_t>(buffer >> 24);
        out[pos + 1] = static_cast<uint8_t>(buffer >> 16);
        buf = buffer << (count - free);
        pos += 2;
        free = free + 16 - count;
    }
    // Appends count bits given left-aligned in `bits` (the first at bit 63,
    // zeros below them), with the bits held no more than 64, leaving the
    // state the Put steps over them would leave. The units they fill are
    // stored by one 8-byte store, so eight bytes from pos must be in the
    // buffer; the bytes after the units are left undefined.
    [[gnu::always_inline]] void PutLong(uint64_t bits, uint32_t count) {
        const uint32_t held = 16 - free;  // 0..15 bits, directly above bit 16
        const uint64_t v = ((uint64_t{buf} << 32) << free) | (bits >> held);
        const uint32_t total = held + count;  // 1..64
        const uint64_t bigEndian = __builtin_bswap64(v);
        std::memcpy(out + pos, &bigEndian, 8);
        pos += 2 * (total / 16);
        buf = static_cast<uint32_t>(v >> (64 - total)) << 16;
        free = 16 - total % 16;
    }
    [[gnu::always_inline]] void Code(CodeWord code) { Put(code & 0xFFFFu, code >> 16); }
    [[gnu::always_inline]] void Run(uint32_t length, const std::array<CodeWord, 104>& table) {
        ForEachRunCode(length, table, [this](CodeWord code) __attribute__((always_inline)) { Code(code); });
    }
    // Fill up to the byte boundary four bits before a unit boundary, then
    // the EOL, so that the EOL ends on a byte boundary.
    [[gnu::always_inline]] void AlignedEol() {
        Put(0, EolFill(free));
        Code(kEolCode);
    }
    // The fill AlignedEol puts when `bitsFree` (1..16) bits of the unit are
    // free.
    static uint32_t EolFill(uint32_t bitsFree) { return (bitsFree - 4u) & 7u; }
    // Writes out inside a row once the buffer nears its end.
    [[gnu::always_inline]] void InRowWriteOut() {
        if (pos > kInRowWriteOutMark) [[unlikely]] {
            Store();
            FlushOutput(e);
            Load();
        }
    }
};

// PutBits: appends count (0..16) bits, left-aligned in the low 16 bits.
inline void PutBits(FaxEncoder* e, uint32_t bits, uint32_t count) {
    EncoderWriter w(e);
    w.Put(bits, count);
    w.Store();
}

inline void PutCode(FaxEncoder* e, CodeWord code) {
    PutBits(e, code & 0xFFFFu, code >> 16);
}

// PutRun: the codes of one run of `length` pixels from `table`.
inline void PutRun(FaxEncoder* e, uint32_t length, const std::array<CodeWord, 104>& table) {
    EncoderWriter w(e);
    w.Run(length, table);
    w.Store();
}

}  // namespace fax
