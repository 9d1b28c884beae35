// A plain decoder of T.4 and T.6 streams, kept beside the fast one as the
// judge of its output: the same RunList rows, the same rows per call, the
// same sticky error. It shares nothing with the library but the record
// layout: its code words are written out here as bit strings, it reads the
// stream one bit at a time from a byte vector, it keeps its changing-element
// lists as plain vectors, and it follows the documented steps one by one,
// with the choices the library makes where the documentation leaves them
// open:
//  * bits past the end of the data read as 0; a row that consumed any of
//    them is not emitted and stops the decoder, and so does an EOL whose
//    one (or tag bit) lies past the end;
//  * a changing-element list stores at most kStoreLimit entries: a nonzero
//    entry beyond that stops the decoder (a zero one is dropped);
//  * a mode code that starts with a reference index above kMaxRefIndex
//    stops the decoder;
//  * a RunList row that would not fit the output area is closed early with
//    one run to the row end;
//  * a width of 0 or above 32764 stops the decoder at once;
//  * list entries never written read as zeros, so a damaged row whose
//    search runs past the reference row's end meets zeros or entries of
//    older rows, never unset memory.
//
// It is slow on purpose (a bit at a time, lookups by code length) and meant
// for tests and differential fuzzing only.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fax::reference {

// What one row-decoder call writes: its rows, and the RunList layout of
// them in 16-bit words (each row its run count as two words, low first,
// then its runs), as the library writes them on a little-endian machine.
struct Output {
    uint32_t rows = 0;
    std::vector<uint16_t> words;
};

namespace detail {

// T.4 code words, as written in the recommendation.
inline constexpr const char* kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",
    "1111",     "10011",    "10100",    "00111",    "01000",    "001000",   "000011",
    "110100",   "110101",   "101010",   "101011",   "0100111",  "0001100",  "0001000",
    "0010111",  "0000011",  "0000100",  "0101000",  "0101011",  "0010011",  "0100100",
    "0011000",  "00000010", "00000011", "00011010", "00011011", "00010010", "00010011",
    "00010100", "00010101", "00010110", "00010111", "00101000", "00101001", "00101010",
    "00101011", "00101100", "00101101", "00000100", "00000101", "00001010", "00001011",
    "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011",
    "00110100"};
inline constexpr const char* kWhiteMakeUp[27] = {  // 64, 128, ... 1728
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};
inline constexpr const char* kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",
    "0011",         "0010",         "00011",        "000101",       "000100",
    "0000100",      "0000101",      "0000111",      "00000100",     "00000111",
    "000011000",    "0000010111",   "0000011000",   "0000001000",   "00001100111",
    "00001101000",  "00001101100",  "00000110111",  "00000101000",  "00000010111",
    "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010",
    "000011010011", "000011010100", "000011010101", "000011010110", "000011010111",
    "000001101100", "000001101101", "000011011010", "000011011011", "000001010100",
    "000001010101", "000001010110", "000001010111", "000001100100", "000001100101",
    "000001010010", "000001010011", "000000100100", "000000110111", "000000111000",
    "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};
inline constexpr const char* kBlackMakeUp[27] = {  // 64, 128, ... 1728
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};
inline constexpr const char* kExtendedMakeUp[13] = {  // 1792, 1856, ... 2560, both colours
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};

// Run codes of one colour by length: byLength[L][bits] is the run of the
// L-bit code with those bits, or -1.
struct RunCodes {
    std::array<std::vector<int16_t>, 14> byLength;

    explicit RunCodes(bool black) {
        for (uint32_t l = 0; l < 14; ++l) byLength[l].assign(size_t{1} << l, -1);
        const char* const* terminating = black ? kBlackTerminating : kWhiteTerminating;
        const char* const* makeUp = black ? kBlackMakeUp : kWhiteMakeUp;
        for (int k = 0; k < 64; ++k) Add(terminating[k], k);
        for (int k = 0; k < 27; ++k) Add(makeUp[k], 64 * (k + 1));
        for (int k = 0; k < 13; ++k) Add(kExtendedMakeUp[k], 1792 + 64 * k);
    }
    void Add(const char* code, int run) {
        const size_t length = std::strlen(code);
        uint32_t bits = 0;
        for (size_t k = 0; k < length; ++k) bits = (bits << 1) | (code[k] == '1' ? 1u : 0u);
        if (byLength[length][bits] != -1) std::abort();  // a duplicate code: a typo above
        byLength[length][bits] = static_cast<int16_t>(run);
    }
};

inline const RunCodes& WhiteCodes() {
    static const RunCodes codes(false);
    return codes;
}
inline const RunCodes& BlackCodes() {
    static const RunCodes codes(true);
    return codes;
}

}  // namespace detail

inline constexpr uint32_t kListEntries = 32768;
inline constexpr uint32_t kStoreLimit = kListEntries - 3;
inline constexpr uint32_t kMaxRefIndex = kListEntries - 3;
inline constexpr uint32_t kOutputWords = 32768;  // the 64 KiB run buffer
inline constexpr int32_t kBudgetWords = 32766;
inline constexpr uint32_t kMaxWidth = 32764;

class Decoder {
public:
    // `data` is the stream as stored; `reverse`: its bytes are LSB first.
    Decoder(std::vector<uint8_t> data, int32_t format, uint32_t width, bool reverse)
        : data_(std::move(data)),
          format_(Normalize(format)),
          width_(width & 0xFFFFu) {
        if (reverse)
            for (uint8_t& b : data_) {
                uint8_t r = 0;
                for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
                b = r;
            }
        if (width_ == 0 || width_ > kMaxWidth) error_ = true;
    }

    bool error() const { return error_; }

    // One row-decoder call: up to `wanted` rows (low 16 bits, 0 = 65536).
    Output Call(uint32_t wanted) {
        Output out;
        if (error_) return out;
        CallState call{&out, (wanted & 0xFFFFu) ? (wanted & 0xFFFFu) : 0x10000u, kBudgetWords, 0};
        if (format_ == 66 || format_ == 67)
            OneD(call);
        else
            TwoD(call, false);
        return out;
    }

private:
    struct CallState {
        Output* out;
        uint32_t rowsLeft;
        int32_t budget;
        uint32_t usedWords;  // output words written in this call
    };
    // A changing-element list: entries never written read as 0.
    struct List {
        std::vector<uint16_t> entries;
        uint32_t operator[](size_t k) const { return k < entries.size() ? entries[k] : 0u; }
        void Set(size_t k, uint32_t v) {
            if (k >= entries.size()) entries.resize(k + 1, 0);
            entries[k] = static_cast<uint16_t>(v);
        }
    };
    // The entries of the row being decoded.
    struct Entries {
        List* list;
        uint32_t n = 0;
        bool overflow = false;
        void Store(uint32_t v) {
            v &= 0xFFFFu;
            if (n < kStoreLimit)
                list->Set(n++, v);
            else if (v != 0)
                overflow = true;
        }
    };
    enum class Emit { kGoOn, kEndCall, kError };

    static int32_t Normalize(int32_t format) {
        return format == 66 || format == 67 ? format : 0x44;
    }

    uint32_t Bit(uint64_t at) const {
        const uint64_t byte = at >> 3;
        if (byte >= data_.size()) return 0;
        return (data_[byte] >> (7 - (at & 7))) & 1u;
    }
    // The next n (1..24) bits, first bit highest.
    uint32_t Peek(uint32_t n) const {
        const uint64_t byte = pos_ >> 3;
        uint64_t window = 0;  // five bytes from `byte`, zeros past the data
        for (uint64_t k = 0; k < 5; ++k)
            window = (window << 8) | (byte + k < data_.size() ? data_[byte + k] : 0u);
        return static_cast<uint32_t>((window >> (40 - (pos_ & 7) - n)) & ((1u << n) - 1));
    }
    bool PastEnd() const { return pos_ > data_.size() * 8; }

    // A run code of the colour: its run, or -1 for the EOL prefix (eight
    // zero bits).
    int32_t RunCode(bool black) {
        if (Peek(8) == 0) return -1;
        const detail::RunCodes& codes = black ? detail::BlackCodes() : detail::WhiteCodes();
        const uint32_t next = Peek(13);
        for (uint32_t l = 1; l <= 13; ++l) {
            const int16_t run = codes.byLength[l][next >> (13 - l)];
            if (run >= 0) {
                pos_ += l;
                return run;
            }
        }
        std::abort();  // the T.4 codes cover every pattern that is not an EOL prefix
    }
    // A whole run (make-up codes, then a terminating one), subtracted from
    // `position`; false at an EOL prefix (make-up pixels stay subtracted).
    bool Run(bool black, uint32_t& position) {
        for (;;) {
            const int32_t run = RunCode(black);
            if (run < 0) return false;
            position = (position - static_cast<uint32_t>(run)) & 0xFFFFu;
            if (run < 64) return true;
        }
    }
    // Fill, the EOL's one and (format 67) the tag bit. False when no one
    // is left in the data, or the tag lies past it.
    bool SkipEol() {
        const uint64_t end = data_.size() * 8;
        uint64_t p = pos_;
        while (p < end && Bit(p) == 0) ++p;
        if (p >= end) return false;
        pos_ = p + 1;
        if (format_ == 67) {
            nextRowOneD_ = Bit(pos_) != 0;
            ++pos_;
        }
        return !PastEnd();
    }

    Emit EmitRow(CallState& call, Entries& row) {
        if (row.overflow || PastEnd()) {
            error_ = true;
            return Emit::kError;
        }
        List& list = *row.list;
        for (uint32_t k = 0; k < 3; ++k) list.Set(row.n + k, 0);
        const uint32_t maxRuns = kOutputWords - call.usedWords - 2;
        std::vector<uint16_t>& words = call.out->words;
        const size_t countAt = words.size();
        words.resize(countAt + 2);
        size_t runCount = 0;
        uint32_t remaining = width_;
        for (uint32_t k = 0;; ++k) {
            const uint32_t e = list[k];
            if (e > remaining || runCount + 1 >= maxRuns) {
                words.push_back(static_cast<uint16_t>(remaining));
                ++runCount;
                for (uint32_t z = 0; z < 3; ++z) list.Set(k + z, 0);
                break;
            }
            words.push_back(static_cast<uint16_t>(remaining - e));
            ++runCount;
            remaining = e;
            if (remaining == 0) break;
        }
        words[countAt] = static_cast<uint16_t>(runCount & 0xFFFFu);
        words[countAt + 1] = static_cast<uint16_t>(runCount >> 16);
        ++call.out->rows;
        call.usedWords += static_cast<uint32_t>(runCount) + 2;
        call.budget -= static_cast<int32_t>(runCount) + 3;
        std::swap(ref_, cur_);
        --call.rowsLeft;
        return call.rowsLeft != 0 && static_cast<int32_t>(width_) + 1 < call.budget
                   ? Emit::kGoOn
                   : Emit::kEndCall;
    }

    void OneD(CallState& call) {
        for (;;) {
            Entries row{&cur_};
            uint32_t remaining = width_;
            for (;;) {
                if (!nextRowOneD_) {
                    nextRowOneD_ = true;
                    TwoD(call, true);
                    return;
                }
                bool eol = !Run(false, remaining);
                if (!eol) {
                    row.Store(remaining);
                    if (remaining == 0) break;
                    eol = !Run(true, remaining);
                    if (!eol) {
                        row.Store(remaining);
                        if (remaining == 0) break;
                        continue;
                    }
                }
                if (!SkipEol()) {
                    error_ = true;
                    return;
                }
                if (row.n == 0) continue;
                row.Store(0);
                break;
            }
            if (EmitRow(call, row) != Emit::kGoOn) return;
        }
    }

    // `single`: one row for the one-dimensional decoder (its budget is a
    // fresh one; its output room is what that call has left).
    void TwoD(CallState& outer, bool single) {
        CallState local{outer.out, 1, kBudgetWords, outer.usedWords};
        CallState& call = single ? local : outer;
        for (;;) {
            Entries row{&cur_};
            uint32_t a0 = width_;
            uint32_t i = 0;
            const List& ref = ref_;
            enum { kComplete, kEofb, kFail } how = kFail;
            for (;;) {
                if (i > kMaxRefIndex) break;  // kFail
                if (Peek(1) == 1) {  // V0
                    pos_ += 1;
                    a0 = ref[i++];
                    row.Store(a0);
                    if (a0 == 0) {
                        how = kComplete;
                        break;
                    }
                    continue;
                }
                const uint32_t top7 = Peek(7);
                int k = 0;  // vertical: +k right, -k left
                if (Peek(3) == 0b011) {
                    pos_ += 3;
                    k = 1;
                } else if (Peek(3) == 0b010) {
                    pos_ += 3;
                    k = -1;
                } else if (Peek(3) == 0b001) {  // horizontal
                    pos_ += 3;
                    const bool blackFirst = (i & 1) != 0;
                    bool eol = !Run(blackFirst, a0);
                    if (!eol) {
                        row.Store(a0);
                        eol = !Run(!blackFirst, a0);
                    }
                    if (eol) {
                        if (!SkipEol()) break;  // kFail
                        if (row.n == 0) continue;
                        row.Store(0);
                        how = kComplete;
                        break;
                    }
                    row.Store(a0);
                    if (a0 == 0) {
                        how = kComplete;
                        break;
                    }
                    while (ref[i] >= a0) i += 2;
                    continue;
                } else if (Peek(4) == 0b0001) {  // pass
                    pos_ += 4;
                    a0 = ref[i + 1];
                    i += 2;
                    if (a0 == 0) {
                        how = kComplete;
                        break;
                    }
                    continue;
                } else if (Peek(6) == 0b000011) {
                    pos_ += 6;
                    k = 2;
                } else if (Peek(6) == 0b000010) {
                    pos_ += 6;
                    k = -2;
                } else if (top7 == 0b0000011) {
                    pos_ += 7;
                    k = 3;
                } else if (top7 == 0b0000010) {
                    pos_ += 7;
                    k = -3;
                } else if (top7 == 0b0000001) {
                    if (Peek(10) != 0b0000001111) break;  // kFail
                    pos_ += 10;
                    const int u = Uncompressed(ref, a0, i, row);
                    if (u < 0) break;  // kFail
                    if (u > 0) {
                        how = kComplete;
                        break;
                    }
                    continue;
                } else {  // seven zeros: EOFB or nothing
                    if (Peek(16) != 0x0010u) break;
                    pos_ += 16;
                    if (Peek(8) != 0x01u) break;
                    pos_ += 8;
                    // Up to the next byte boundary of the stream.
                    pos_ = (pos_ + 7) / 8 * 8;
                    how = kEofb;
                    break;
                }
                if (k > 0) {
                    a0 = (ref[i] - static_cast<uint32_t>(k)) & 0xFFFFu;
                    ++i;
                    if (a0 == 0) {
                        how = kComplete;
                        break;
                    }
                    while (ref[i] >= a0) i += 2;
                    row.Store(a0);
                } else {
                    a0 = (ref[i] + static_cast<uint32_t>(-k)) & 0xFFFFu;
                    if (a0 == 0) {
                        how = kComplete;
                        break;
                    }
                    i = i > 0 ? i - 1 : 1;
                    if (ref[i] >= a0) i += 2;
                    row.Store(a0);
                }
            }
            if (how == kFail) {
                error_ = true;
                return;
            }
            if (how == kComplete) {
                if (EmitRow(call, row) != Emit::kGoOn) return;
                continue;
            }
            // EOFB.
            Emit e = Emit::kGoOn;
            if (row.n != 0) {
                row.Store(0);
                e = EmitRow(call, row);
                if (e == Emit::kError) return;
            } else if (PastEnd()) {
                error_ = true;
                return;
            }
            for (uint32_t z = 0; z < 3; ++z) ref_.Set(z, 0);
            if (e == Emit::kEndCall || call.rowsLeft == 0 ||
                static_cast<int32_t>(width_) + 1 >= call.budget)
                return;
        }
    }

    // 1: the row is complete; 0: back to mode codes; -1: stopped.
    int Uncompressed(const List& ref, uint32_t& a0, uint32_t& i, Entries& row) {
        uint32_t count = 0;
        uint32_t colour = Peek(1);
        for (;;) {
            if (PastEnd() || row.overflow) return -1;
            if (Peek(6) == 0b000001) {
                pos_ += 6;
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
            if (Peek(7) == 0b0000001) {
                i = Peek(8) & 1u;
                pos_ += 8;
                a0 = (a0 - count) & 0xFFFFu;
                if (a0 == 0) return 1;
                row.Store(a0);
                while (ref[i] >= a0) i += 2;
                return 0;
            }
            const uint32_t bit = Peek(1);
            if (bit == colour) {
                ++count;
                pos_ += 1;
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

    std::vector<uint8_t> data_;
    int32_t format_;
    uint32_t width_;
    List ref_;  // the previous row (all white at first)
    List cur_;  // the row being decoded
    uint64_t pos_ = 0;           // next stream bit
    bool nextRowOneD_ = true;    // format 67: the last tag bit
    bool error_ = false;
};

// What a raw load delivers, block by block: the loader asks for every row
// still missing (height - rows so far) and stops after the block in which
// the decoder stopped.
inline std::vector<Output> Load(std::vector<uint8_t> data, int32_t format, uint32_t width,
                               bool reverse, int32_t height) {
    Decoder d(std::move(data), format, width, reverse);
    std::vector<Output> blocks;
    int32_t rows = 0;
    while (rows < height) {
        Output b = d.Call(static_cast<uint32_t>(height - rows));
        const int32_t got = static_cast<int32_t>(b.rows);
        blocks.push_back(std::move(b));
        if (d.error()) break;
        rows += got;
    }
    return blocks;
}

}  // namespace fax::reference
