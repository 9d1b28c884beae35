// A plain encoder, kept beside the fast one as the judge of its bytes: it
// finds the changing elements pixel by pixel, writes the code words of
// reference_decoder.h one bit at a time into a bit vector, and frames the
// stream as the library does (T.4: an EOL first, fill so that every EOL
// ends on a byte boundary, a tag bit before each row of the two-dimensional
// form with every fourth row one-dimensional, two more EOLs at the end;
// T.6: rows back to back and EOFB), padded with zeros to a 16-bit boundary.
// A Framing gives the other framings streams come in.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/reference_decoder.h"

namespace fax::reference {

struct Framing {
    bool eols = true;     // T.4: EOLs before the first row and after each; off: none at all
    uint32_t align = 0;   // rows without EOLs (and T.6 rows) begin on multiples of this many bits
    bool pageEnd = true;  // the EOLs that end a T.4 page with EOLs, the EOFB of T.6
};

class Encoder {
public:
    Encoder(int32_t format, uint32_t width, Framing framing = {})
        : format_(Normalize(format)), width_(width), framing_(framing) {
        ref_ = {0, 0, 0};
        if (Eols()) Put("0000000000000001");  // fill and the first EOL
    }

    // One packed row: ceil(width / 8) bytes, leftmost pixel in the top bit.
    void Row(const uint8_t* row) {
        std::vector<uint32_t>& cur = cur_;
        Changes(row, &cur);
        if (!Eols() && framing_.align)
            while (bitCount_ % framing_.align) Bit(0);
        if (format_ == 66) {
            OneD(cur);
            if (Eols()) AlignedEol();
        } else if (format_ == 67) {
            const bool oneD = (rows_++ & 3u) == 0;
            Put(oneD ? "1" : "0");
            if (oneD)
                OneD(cur);
            else
                TwoD(cur);
            AlignedEol();
        } else {
            TwoD(cur);
        }
        ref_.swap(cur);
    }

    // The whole stream; `reverse`: every byte LSB first.
    std::vector<uint8_t> Finish(bool reverse) {
        if (format_ != 0x44) {
            if (Eols() && framing_.pageEnd) {
                AlignedEol();
                AlignedEol();
            }
        } else if (framing_.pageEnd) {  // where a row would begin
            if (framing_.align)
                while (bitCount_ % framing_.align) Bit(0);
            Put("000000000001");
            Put("000000000001");
        }
        while (bitCount_ % 16) Bit(0);
        std::vector<uint8_t> bytes = bytes_;
        if (reverse)
            for (uint8_t& b : bytes) {
                uint8_t r = 0;
                for (int k = 0; k < 8; ++k) r = static_cast<uint8_t>(r | (((b >> k) & 1) << (7 - k)));
                b = r;
            }
        return bytes;
    }

private:
    bool Eols() const { return format_ != 0x44 && (framing_.eols || format_ == 67); }
    static int32_t Normalize(int32_t format) {
        return format == 66 || format == 67 ? format : 0x44;
    }
    // Appends one bit, first bit of the stream in the top bit of a byte.
    // A byte goes into bytes_ once its eighth bit is in.
    void Bit(uint32_t bit) {
        partial_ = static_cast<uint8_t>((partial_ << 1) | (bit & 1u));
        if (++bitCount_ % 8 == 0) {
            bytes_.push_back(partial_);
            partial_ = 0;
        }
    }
    void Put(const char* code) {
        for (const char* c = code; *c; ++c) Bit(*c == '1' ? 1 : 0);
    }
    void AlignedEol() {
        while ((bitCount_ + 12) % 8) Bit(0);
        Put("000000000001");
    }
    void Run(uint32_t length, bool black) {
        const char* const* terminating =
            black ? detail::kBlackTerminating : detail::kWhiteTerminating;
        const char* const* makeUp = black ? detail::kBlackMakeUp : detail::kWhiteMakeUp;
        while (length >= 2560) {
            Put(detail::kExtendedMakeUp[12]);
            length -= 2560;
        }
        if (length >= 1792)
            Put(detail::kExtendedMakeUp[(length - 1792) / 64]);
        else if (length >= 64)
            Put(makeUp[length / 64 - 1]);
        Put(terminating[length % 64]);
    }

    // Count-down positions (width - x) of the pixels that differ from the
    // pixel before them (white before the row), then three zeros.
    void Changes(const uint8_t* row, std::vector<uint32_t>* changes) const {
        std::vector<uint32_t>& list = *changes;
        list.clear();
        uint32_t before = 0;
        for (uint32_t x = 0; x < width_; ++x) {
            // A whole byte of the colour before holds no change.
            if (x % 8 == 0 && x + 8 <= width_ && row[x / 8] == (before ? 0xFF : 0x00)) {
                x += 7;
                continue;
            }
            const uint32_t pixel = (row[x / 8] >> (7 - x % 8)) & 1u;
            if (pixel != before) list.push_back(width_ - x);
            before = pixel;
        }
        list.insert(list.end(), {0, 0, 0});
    }

    void OneD(const std::vector<uint32_t>& cur) {
        uint32_t position = width_;
        bool black = false;
        for (size_t k = 0;; ++k) {
            Run(position - cur[k], black);
            position = cur[k];
            if (position == 0) break;
            black = !black;
        }
    }

    void TwoD(const std::vector<uint32_t>& cur) {
        const std::vector<uint32_t>& ref = ref_;
        static const char* const kVertical[7] = {"0000010", "000010", "010",    "1",
                                                 "011",     "000011", "0000011"};
        uint32_t a0 = width_;
        size_t ci = 0, ri = 0;
        for (;;) {
            const uint32_t a1 = cur[ci];
            const uint32_t b1 = ref[ri];
            const int32_t delta = static_cast<int32_t>(b1) - static_cast<int32_t>(a1);
            if (delta >= -3 && delta <= 3) {
                Put(kVertical[3 + delta]);
                a0 = a1;
                if (a0 == 0) return;
                ++ci;
                ri = ri ? ri - 1 : 1;
                while (ref[ri] >= a0) ri += 2;
                continue;
            }
            const uint32_t b2 = ref[ri + 1];
            if (b2 > a1) {
                Put("0001");
                a0 = b2;
                ri += 2;
                while (ref[ri] >= a0) ri += 2;
                continue;
            }
            Put("001");
            const bool blackFirst = (ri & 1u) != 0;
            const uint32_t first = cur[ci++];
            const uint32_t second = cur[ci++];
            Run(a0 - first, blackFirst);
            Run(first - second, !blackFirst);
            a0 = second;
            if (a0 == 0) return;
            while (ref[ri] >= a0) ri += 2;
        }
    }

    int32_t format_;
    uint32_t width_;
    Framing framing_;
    uint32_t rows_ = 0;
    std::vector<uint32_t> ref_;
    std::vector<uint32_t> cur_;  // the row being coded (its storage kept from row to row)
    std::vector<uint8_t> bytes_;  // the stream's whole bytes so far, MSB first
    uint8_t partial_ = 0;         // then the bitCount_ % 8 bits after them
    uint64_t bitCount_ = 0;
};

}  // namespace fax::reference
