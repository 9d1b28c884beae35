// fax_stream_reader.cpp - pages, repair and stop reasons over the row
// decoders (see the header).
//
// One FaxDecoder per page, opened over the bytes in memory at the page's
// first byte, with stopAtPageEnd set so that RTC and EOFB stop it. Rows are
// asked for one at a time: after each row of an EOL-framed T.4 stream the
// reader takes the EOL that must follow, which is also how a row that ran
// into the next one is found.
#include "codec/fax_stream_reader.h"

#include <bit>
#include <cstring>

#include "codec/fax_format.h"
#include "codec/fax_tables.h"
#include "filter/kernel_calls.h"

namespace fax {

const char* PageEndName(PageEnd end) {
    switch (end) {
        case PageEnd::kNone: return "not ended";
        case PageEnd::kEndOfData: return "end of data";
        case PageEnd::kRtc: return "RTC";
        case PageEnd::kEofb: return "EOFB";
        case PageEnd::kRowLimit: return "row limit";
        case PageEnd::kHeight: return "declared height";
        case PageEnd::kTruncated: return "the data ended inside a row";
        case PageEnd::kDamaged: return "damaged row";
        case PageEnd::kWidth: return "width not supported";
        case PageEnd::kOutOfMemory: return "out of memory";
    }
    return "unknown";
}

FaxStreamReader::~FaxStreamReader() {
    if (held_) FaxDecoderClose(&decoder_);
}

void FaxStreamReader::Open(const uint8_t* data, size_t size, const StreamOptions& options,
                           uint64_t startBit) {
    open_ = false;
    data_ = data;
    size_ = size;
    options_ = options;
    options_.format = NormalizeFormat(options.format);
    startBit_ = startBit;
    pages_ = 0;
    pageOpen_ = false;
    eols_ = false;
    firstRowSeen_ = false;
    trailingBytes_ = 0;
    lostLeft_ = 0;
    report_ = PageReport{};
    if (!runs_) runs_.reset(new uint8_t[FAX_RUN_BUFFER_BYTES]);
    lastGood_.clear();
}

bool FaxStreamReader::OpenDecoder(uint64_t bit) {
    open_ = true;
    const size_t byte = static_cast<size_t>(bit / 8);
    base_ = static_cast<uint64_t>(byte) * 8;
    const size_t offset = byte < size_ ? byte : size_;
    // The decoder's blocks are obtained once and kept for every later page
    // and stream this reader reads.
    const auto start = held_ ? FaxDecoderRestartMemory : FaxDecoderOpenMemory;
    held_ = true;
    if (start(&decoder_, options_.format, static_cast<int32_t>(options_.width),
              options_.reverseBits ? 1 : 0, data_ + offset, size_ - offset) != 0)
        return false;
    decoder_.stopAtPageEnd = options_.asLoaded ? 0 : 1;
    ConsumeBits(&decoder_, static_cast<uint32_t>(bit % 8));
    return true;
}

bool FaxStreamReader::OnlyZerosFrom(uint64_t bit) const {
    size_t byte = static_cast<size_t>(bit / 8);
    if (byte >= size_) return true;
    if (bit % 8) {
        uint8_t b = data_[byte];
        if (options_.reverseBits) b = BitReverseTable[b];
        if (static_cast<uint8_t>(b << (bit % 8)) != 0) return false;
        ++byte;
    }
    for (; byte < size_; ++byte)
        if (data_[byte] != 0) return false;
    return true;
}

// The white run of 0 that some writers put after a row's last run.
constexpr uint32_t kWhiteZeroCode = 0x35;  // 0011 0101

// The 8 stream bits from `bit` on (zeros past the data's end).
uint32_t FaxStreamReader::EightBitsAt(uint64_t bit) const {
    uint32_t two = 0;
    for (size_t k = static_cast<size_t>(bit / 8); k < bit / 8 + 2; ++k)
        two = (two << 8) |
              (k < size_ ? (options_.reverseBits ? BitReverseTable[data_[k]] : data_[k]) : 0u);
    return (two >> (8 - bit % 8)) & 0xFFu;
}

// Only fill from `bit` to the end of the data: under T.4 perhaps a white
// run of 0 after the row's last run, then ones or zeros to the end of the
// byte, then zero bytes.
bool FaxStreamReader::OnlyFillFrom(uint64_t bit) const {
    if (IsT4(options_.format) && bit / 8 < size_ && EightBitsAt(bit) == kWhiteZeroCode) bit += 8;
    if (bit / 8 >= size_) return true;
    const uint32_t inByte = static_cast<uint32_t>(bit % 8);
    if (inByte != 0) {
        const uint32_t rest = EightBitsAt(bit) >> inByte;  // the byte's last 8 - inByte bits
        if (rest != 0 && rest != (0xFFu >> inByte)) return false;
        bit += 8 - inByte;
    }
    return OnlyZerosFrom(bit);
}

// A white run of 0 at `bit`, then an EOL.
bool FaxStreamReader::WhiteZeroThenEol(uint64_t bit) const {
    if (bit / 8 >= size_ || EightBitsAt(bit) != kWhiteZeroCode) return false;
    uint64_t b = bit + 8;
    while (b / 8 < size_ && EightBitsAt(b) == 0) b += 8;
    // Eleven zeros or more, then a one.
    if (b / 8 >= size_) return false;
    const uint32_t next = EightBitsAt(b);
    b += static_cast<uint64_t>(std::countl_zero(next) - 24);
    return b - (bit + 8) >= 11;
}

// A later page counts only when it decodes as one: at least one row, the
// first of them good, few repairs, and an end of its own.
bool FaxStreamReader::PageFollows(uint64_t bit) const {
    FaxStreamReader probe;
    StreamOptions options = options_;
    options.rows = 0;
    probe.Open(data_, size_, options, bit);
    // The EOLs between pages went with the RTC; the framing is the stream's.
    probe.eols_ = eols_;
    probe.firstRowSeen_ = firstRowSeen_;
    if (!probe.NextPage()) return false;
    while (probe.NextRow()) {
    }
    const PageReport& r = probe.Report();
    if (r.rows == 0 || r.Cut() || r.end == PageEnd::kOutOfMemory) return false;
    if (!r.badRanges.empty() && r.badRanges[0].first == 0) return false;
    return static_cast<uint64_t>(r.badRows) * 4 <= r.rows;
}

bool FaxStreamReader::NextPage() {
    if (!data_) return false;
    uint64_t bit = startBit_;
    if (pages_ > 0) {
        if (pageOpen_) {
            while (NextRow()) {
            }
        }
        if (report_.end != PageEnd::kRtc && report_.end != PageEnd::kEofb) return false;
        bit = report_.endBit;
        if (OnlyZerosFrom(bit)) return false;
        if (!PageFollows(bit)) {
            trailingBytes_ = size_ - bit / 8;
            return false;
        }
    }
    report_ = PageReport{};
    report_.startBit = bit;
    report_.eols = eols_;
    repairUntilOneD_ = false;
    fillToEnd_ = false;
    badRun_ = 0;
    shortPixels_ = 0;
    lostLeft_ = 0;
    lastGood_.clear();
    ++pages_;
    pageOpen_ = true;
    if (!OpenDecoder(bit)) {
        EndPage(PageEnd::kOutOfMemory);
        return true;
    }
    return true;
}

void FaxStreamReader::EndPage(PageEnd end, Stop stop) {
    pageOpen_ = false;
    report_.end = end;
    report_.stop = stop;
    // The rest of an RTC (six EOLs in all) and its fill belong to the page.
    // EOLs after an EOFB are fill too.
    if (end == PageEnd::kRtc || end == PageEnd::kEofb)
        while (SkipEolIfNext(&decoder_)) {
        }
    report_.endBit = open_ ? base_ + StreamBitPosition(&decoder_) : report_.startBit;
    // Zero bytes after an EOFB (a writer's padding to an even length) are
    // fill of this page, not the start of the next.
    if (end == PageEnd::kEofb && report_.endBit % 8 == 0)
        while (report_.endBit / 8 < size_ && data_[report_.endBit / 8] == 0) report_.endBit += 8;
    if (end == PageEnd::kTruncated || end == PageEnd::kDamaged) report_.stopRow = report_.rows;
    // The rows of a declared height that the data did not give.
    const bool early = end == PageEnd::kEndOfData || end == PageEnd::kRtc ||
                       end == PageEnd::kEofb || end == PageEnd::kTruncated ||
                       end == PageEnd::kDamaged;
    if (early && options_.rows > report_.rows) {
        lostLeft_ = options_.rows - report_.rows;
        if (lostLeft_ > options_.maxRows - report_.rows)
            lostLeft_ = options_.maxRows - report_.rows;
        report_.lostRows = lostLeft_;
    }
}

void FaxStreamReader::NoteEol() {
    // The EOL just read ends before the tag bit of format 67.
    uint64_t end = BitPosition();
    if (options_.format == FAX_FORMAT_T4_2D) --end;
    ++report_.rowEols;
    if (end % 8 == 0) ++report_.alignedEols;
}

const uint8_t* FaxStreamReader::Good(bool* repaired) {
    // Kept only where a repair can use it: T.6 and rows as loaded never
    // repair.
    if (options_.repair && !options_.asLoaded && IsT4(options_.format)) {
        int32_t count;
        std::memcpy(&count, runs_.get(), 4);
        lastGood_.assign(runs_.get(), runs_.get() + 4 + 2 * static_cast<size_t>(count));
    }
    badRun_ = 0;
    ++report_.rows;
    if (repaired) *repaired = false;
    return runs_.get();
}

void FaxStreamReader::CountBad() {
    const uint32_t row = report_.rows;
    if (badRun_ > 0 && !report_.badRanges.empty() && report_.badRanges.back().last + 1 == row)
        report_.badRanges.back().last = row;
    else if (report_.badRanges.size() < PageReport::kMaxBadRanges)
        report_.badRanges.push_back({row, row});
    ++badRun_;
    ++report_.badRows;
    if (badRun_ > report_.consecutiveBadRows) report_.consecutiveBadRows = badRun_;
    ++report_.rows;
}

const uint8_t* FaxStreamReader::Lost(bool* repaired) {
    --lostLeft_;
    WriteWhiteRows(runs_.get(), 1, options_.width);
    CountBad();
    if (repaired) *repaired = true;
    return runs_.get();
}

const uint8_t* FaxStreamReader::Repaired(bool* repaired) {
    if (lastGood_.empty()) {  // nothing good yet: a white row
        const int32_t one = 1;
        const uint16_t width = static_cast<uint16_t>(options_.width);
        lastGood_.resize(6);
        std::memcpy(lastGood_.data(), &one, 4);
        std::memcpy(lastGood_.data() + 4, &width, 2);
    }
    std::memcpy(runs_.get(), lastGood_.data(), lastGood_.size());
    CountBad();
    if (repaired) *repaired = true;
    return runs_.get();
}

// Fill up to the boundary where the next row begins.
void FaxStreamReader::AlignRow() {
    const uint32_t unit = options_.align == RowAlign::kWord ? 16 : 8;
    const uint32_t past = static_cast<uint32_t>(BitPosition() % unit);
    if (past != 0) ConsumeBits(&decoder_, unit - past);
}

// The row in runs_ with its colours exchanged: a leading run of 0 taken
// away, or one put in front. (A row has at most FAX_MAX_WIDTH + 1 runs,
// so one more still fits the buffer.)
void FaxStreamReader::Invert() {
    uint8_t* const row = runs_.get();
    int32_t count;
    std::memcpy(&count, row, 4);
    uint16_t first;
    std::memcpy(&first, row + 4, 2);
    if (first == 0 && count > 1) {
        std::memmove(row + 4, row + 6, 2 * static_cast<size_t>(count - 1));
        --count;
    } else {
        std::memmove(row + 6, row + 4, 2 * static_cast<size_t>(count));
        std::memset(row + 4, 0, 2);
        ++count;
    }
    std::memcpy(row, &count, 4);
}

const uint8_t* FaxStreamReader::NextRow(bool* repaired) {
    const uint8_t* row = pageOpen_ ? Row(repaired) : nullptr;
    if (!row && lostLeft_ > 0) row = Lost(repaired);
    if (row && options_.invert) Invert();
    return row;
}

const uint8_t* FaxStreamReader::Row(bool* repaired) {
    FaxDecoder* d = &decoder_;
    if (report_.rows >= options_.maxRows) {
        EndPage(PageEnd::kRowLimit);
        return nullptr;
    }
    if (options_.rows != 0 && report_.rows >= options_.rows) {
        EndPage(PageEnd::kHeight);
        return nullptr;
    }
    if (fillToEnd_) {
        EndPage(PageEnd::kEndOfData);
        return nullptr;
    }
    const bool t4 = IsT4(options_.format);
    if (options_.align != RowAlign::kNone && !eols_ && !options_.asLoaded && report_.rows > 0)
        AlignRow();
    if (options_.asLoaded) {
        const uint64_t bitBefore = BitPosition();
        const uint16_t n =
            t4 ? DecodeRowsOneD(d, runs_.get(), 1) : DecodeRowsTwoD(d, runs_.get(), 1);
        if (n == 1) return Good(repaired);
        report_.stopBit = bitBefore;
        EndPage(d->stop == Stop::kDataEnded   ? PageEnd::kEndOfData
                : d->stop == Stop::kTruncated ? PageEnd::kTruncated
                : d->stop == Stop::kWidth     ? PageEnd::kWidth
                                              : PageEnd::kDamaged,
                d->stop);
        return nullptr;
    }
    if (repairUntilOneD_) {
        if (!NextRowIsOneD(d)) {
            // A two-dimensional row after damage: its reference is gone.
            // An EOL right after the last one is an empty row: the RTC.
            if (SkipEolIfNext(d)) {
                EndPage(PageEnd::kRtc);
                return nullptr;
            }
            const bool more = ResyncAfterNextEol(d);
            const uint8_t* row = Repaired(repaired);
            if (!more) repairUntilOneD_ = false;
            return row;
        }
        repairUntilOneD_ = false;
    }

    // A damaged row can hold a false EOL, which splits it into two short
    // rows: a short row right after a short repaired one, whose pixels
    // together do not pass the width, is the rest of that row.
    for (;;) {
        // Under format 67 an EOL where a two-dimensional row should begin is
        // an empty row: the page has ended (an RTC written without tag bits).
        if (options_.format == FAX_FORMAT_T4_2D && eols_ && !NextRowIsOneD(d) && SkipEolIfNext(d)) {
            EndPage(PageEnd::kRtc);
            return nullptr;
        }
        const uint64_t bitBefore = base_ + StreamBitPosition(d);
        // A falling run of changing elements is a one-dimensional row's only
        // form, where a rise means a run passed the row end. A
        // two-dimensional row may hold runs of 0 (a horizontal mode's), but
        // each changing element lies to the right of a0: one past the row
        // end or left of the one before it is damage.
        const bool oneDRow = t4 && NextRowIsOneD(d);
        d->rowDamage = 0;
        const uint16_t n =
            t4 ? DecodeRowsOneD(d, runs_.get(), 1) : DecodeRowsTwoD(d, runs_.get(), 1);
        if (!firstRowSeen_ && (n == 1 || d->stop != Stop::kDataEnded)) {
            firstRowSeen_ = true;
            eols_ = t4 && d->eolCount > 0;
            report_.eols = eols_;
        }
        const bool repairable =
            options_.repair && t4 && eols_ && report_.badRows < options_.maxRepairs;

        // A changing element past the row's end, or left of the one before
        // it (each lies to the right of a0), is damage in any row; only a
        // two-dimensional row's run of 0 is not.
        if (!oneDRow && !(d->rowDamage & (kRowPastEnd | kRowSteppedBack)))
            d->rowDamage &= static_cast<uint8_t>(~kRowOverran);
        if (n == 1) {
            // A stream whose first row had no EOL before it may still put one
            // after every row.
            bool eolTaken = false;
            if (t4 && !eols_ && options_.align == RowAlign::kNone && report_.rows == 0 &&
                pages_ == 1 && !d->errorFlag &&
                ((d->rowDamage & kRowEndedAtEol) || SkipEolIfNext(d))) {
                eols_ = true;
                report_.eols = true;
                eolTaken = true;
                NoteEol();
            }
            bool damaged = (d->rowDamage & kRowDamaged) != 0;
            bool resync = false;
            if (t4 && eols_ && !eolTaken && !(d->rowDamage & kRowEndedAtEol) && !d->errorFlag) {
                // Every row of an EOL-framed stream ends at an EOL, or at the
                // end of the data.
                const uint64_t at = base_ + StreamBitPosition(d);
                if (SkipEolIfNext(d)) {
                    NoteEol();
                } else if (WhiteZeroThenEol(at)) {
                    ConsumeBits(d, 8);
                    SkipEolIfNext(d);
                    NoteEol();
                } else if (OnlyFillFrom(at)) {
                    fillToEnd_ = true;
                } else {
                    damaged = true;
                    resync = true;
                }
            } else if ((d->rowDamage & kRowOverran) && !(d->rowDamage & kRowEndedAtEol)) {
                resync = true;
            }
            if (!damaged) {
                shortPixels_ = 0;
                return Good(repaired);
            }
            if (d->rowDamage & kRowEndedShort) {
                int32_t count;
                std::memcpy(&count, runs_.get(), 4);
                uint16_t last;
                std::memcpy(&last, runs_.get() + 4 + 2 * (count - 1), 2);
                const uint32_t pixels = options_.width - last;
                if (repairable && shortPixels_ > 0 && shortPixels_ + pixels <= options_.width) {
                    shortPixels_ += pixels;
                    continue;
                }
                shortPixels_ = pixels;
            } else {
                shortPixels_ = 0;
            }
            if (!repairable) {
                report_.stopBit = bitBefore;
                EndPage(PageEnd::kDamaged);
                return nullptr;
            }
            if (resync) ResyncAfterNextEol(d);
            if (options_.format == FAX_FORMAT_T4_2D && !NextRowIsOneD(d) && !d->errorFlag)
                repairUntilOneD_ = true;
            return Repaired(repaired);
        }

        switch (d->stop) {
            case Stop::kRtc: EndPage(PageEnd::kRtc); return nullptr;
            case Stop::kEofb: EndPage(PageEnd::kEofb); return nullptr;
            case Stop::kDataEnded: EndPage(PageEnd::kEndOfData); return nullptr;
            case Stop::kWidth: EndPage(PageEnd::kWidth, Stop::kWidth); return nullptr;
            case Stop::kTruncated:
                // Ones filling the last byte after the last row are no row.
                if (OnlyFillFrom(bitBefore)) {
                    EndPage(PageEnd::kEndOfData);
                    return nullptr;
                }
                report_.stopBit = bitBefore;
                EndPage(PageEnd::kTruncated, Stop::kTruncated);
                return nullptr;
            default: break;
        }
        // A bad code, a full list or a reference index out of range. Under
        // format 67, nothing read since an EOL and another EOL now: an
        // empty two-dimensional row, the end of the page (an RTC written
        // without tag bits).
        const Stop why = d->stop;
        if (OnlyFillFrom(bitBefore)) {
            EndPage(PageEnd::kEndOfData);
            return nullptr;
        }
        if (options_.format == FAX_FORMAT_T4_2D && eols_ && StreamBitPosition(d) == d->eolEndBit &&
            SkipEolIfNext(d)) {
            EndPage(PageEnd::kRtc);
            return nullptr;
        }
        if (!repairable || !ResyncAfterNextEol(d)) {
            report_.stopBit = bitBefore;
            EndPage(repairable ? PageEnd::kTruncated : PageEnd::kDamaged, why);
            return nullptr;
        }
        if (options_.format == FAX_FORMAT_T4_2D && !NextRowIsOneD(d)) repairUntilOneD_ = true;
        return Repaired(repaired);
    }
}

bool ReadKernelFile(KrnFile file, uint64_t maxBytes, std::vector<uint8_t>* out, bool* tooLong) {
    out->clear();
    *tooLong = false;
    std::vector<uint8_t> block(KRN_MAX_READ);
    for (;;) {
        const int32_t got = krn::Read(file, block.data(), KRN_MAX_READ);
        if (got < 0 || got > static_cast<int32_t>(KRN_MAX_READ)) {
            out->clear();
            return false;
        }
        if (got == 0) return true;
        if (out->size() + static_cast<size_t>(got) > maxBytes) {
            out->clear();
            *tooLong = true;
            return false;
        }
        out->insert(out->end(), block.begin(), block.begin() + got);
    }
}

}  // namespace fax
