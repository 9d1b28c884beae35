// fax_stream_reader.h - reads coded fax streams the way fax software must:
// page by page, damaged rows repaired or cut, and the reason decoding
// stopped given by name.
//
// This is the codec's own C++ interface, beside the loaders, over the same
// row decoders (FaxDecoder, one row per call). It adds what the loaders'
// contract leaves out:
//  * Page ends. RTC (T.4: two EOLs with no row between) and EOFB (T.6) end
//    a page; the stream may hold further pages after it. A later page must
//    decode cleanly to its own end to count as one: bytes that do not
//    (modem text, junk) are reported as trailing bytes, not decoded as rows.
//  * Repair. In T.4 streams whose rows are framed by EOLs, a damaged row (a
//    bad code, an EOL before the width, a row that overruns it or does not
//    end at an EOL) is replaced by a copy of the last good row and reading
//    resumes after the next EOL; under format 67 the two-dimensional rows
//    after it are repaired too, until a one-dimensional row (tag bit 1)
//    re-synchronises. T.6 and T.4 without EOLs cannot re-synchronise: the
//    page is cut at the damaged row and the rows before it are kept.
//  * Framings (StreamOptions): rows without EOLs aligned to bytes or 16-bit
//    words, a declared height, inverted pixels, a bound on repairs.
//  * Lost rows. A page with a declared height that damage or the data's
//    end cuts short is completed with white rows, counted as bad rows.
//  * Counts as TIFF records them: bad rows, the longest run of consecutive
//    bad rows, and clean / regenerated / unclean.
//
// The stream is held in memory (from the caller, or read from a kernel
// file with a byte limit); nothing is read past it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/fax_decoder.h"

namespace fax {

// Where rows that are not framed by EOLs begin.
enum class RowAlign : uint8_t {
    kNone,  // right after the row before
    kByte,  // on a byte of the data (TIFF Compression 2, PDF EncodedByteAlign)
    kWord,  // on a 16-bit word of the data (TIFF Compression 32771)
};

struct StreamOptions {
    int32_t format = FAX_FORMAT_T6;  // any code; 66 and 67 are T.4, the rest T.6
    uint32_t width = 1728;           // 1..FAX_MAX_WIDTH
    bool reverseBits = false;        // bytes hold their bits LSB first
    bool repair = true;              // repair damaged rows where the stream allows it
    uint32_t maxRows = 0xFFFFFFFFu;  // rows per page at most (a memory bound)
    // Rows exactly as the loaders deliver them: no page ends (RTC and EOFB
    // are read through), no damage checks, no repair; only a refusal of
    // the decoder (or maxRows) ends the page.
    bool asLoaded = false;
    // Rows not framed by EOLs (T.4 one-dimensional rows without them, T.6)
    // each begin on this boundary, counted from the data's first byte; the
    // bits before it are fill. EOL-framed rows need nothing: the fill that
    // aligns an EOL's end is skipped with the EOL.
    RowAlign align = RowAlign::kNone;
    // The page's height where a container declares it (TIFF ImageLength,
    // PDF Rows), 0 when not known. The page ends after this many rows,
    // RTC or EOFB or not; one that ends or is cut before them is completed
    // with white rows, each counted as bad (PageReport::lostRows).
    uint32_t rows = 0;
    // Coded black comes out white and coded white black: each row's runs
    // begin with a black one (a leading run of 0 where the row is white
    // first).
    bool invert = false;
    // Damaged rows repaired at most per page; the next one cuts the page
    // (PDF DamagedRowsBeforeError; 0: none repaired).
    uint32_t maxRepairs = 0xFFFFFFFFu;
};

// Why a page ended.
enum class PageEnd : uint8_t {
    kNone,         // not ended yet
    kEndOfData,    // the data ended after a complete row (fill aside)
    kRtc,          // T.4 return to control
    kEofb,         // T.6 end of facsimile block
    kRowLimit,     // StreamOptions::maxRows rows were read
    kHeight,       // StreamOptions::rows rows were read: the declared height
    kTruncated,    // the data ended inside a row: the rows before it are kept
    kDamaged,      // a damaged row that cannot be repaired: the rows before it are kept
    kWidth,        // the width cannot be held
    kOutOfMemory,  // the decoder's buffers could not be obtained
};

const char* PageEndName(PageEnd end);

struct BadRowRange {
    uint32_t first;
    uint32_t last;
};

struct PageReport {
    uint32_t rows = 0;                   // rows of the page, repaired and lost ones included
    uint32_t badRows = 0;                // rows repaired or lost
    uint32_t consecutiveBadRows = 0;     // the longest run of them
    std::vector<BadRowRange> badRanges;  // the first kMaxBadRanges runs of them
    PageEnd end = PageEnd::kNone;
    Stop stop = Stop::kNone;   // the decoder's reason, where damage or truncation ended it
    uint32_t stopRow = 0;      // where damage or truncation ended the page
    uint64_t stopBit = 0;      // bit offset in the stream of the row that ended it
    uint64_t startBit = 0;     // where the page begins in the stream
    uint64_t endBit = 0;       // where its last code (RTC/EOFB included) ends
    bool eols = false;         // T.4 rows framed by EOLs
    uint32_t rowEols = 0;      // EOLs read after rows
    uint32_t alignedEols = 0;  // of them, those that end on a byte boundary
    // White rows that complete the declared height after the page ended
    // or was cut early: the last lostRows rows (counted in badRows and
    // badRanges too).
    uint32_t lostRows = 0;
    uint32_t lostFrom() const { return rows - lostRows; }

    static constexpr size_t kMaxBadRanges = 64;
    bool Cut() const { return end == PageEnd::kTruncated || end == PageEnd::kDamaged; }
    // TIFF CleanFaxData: 0 clean, 1 regenerated (rows repaired), 2 unclean
    // (the page was cut at damage it could not repair).
    int CleanFaxData() const { return Cut() ? 2 : badRows > 0 ? 1 : 0; }
};

class FaxStreamReader {
public:
    FaxStreamReader() = default;
    ~FaxStreamReader();
    FaxStreamReader(const FaxStreamReader&) = delete;
    FaxStreamReader& operator=(const FaxStreamReader&) = delete;

    // Reads `size` bytes at `data` (kept by the caller while the reader is
    // used), from bit `startBit` on.
    void Open(const uint8_t* data, size_t size, const StreamOptions& options,
              uint64_t startBit = 0);

    // Begins the next page. False when no further page is there: the data
    // ended, the last page was cut, or what follows does not decode as a
    // page (then TrailingBytes() says how many bytes were left).
    bool NextPage();
    // The next row of the current page as a RunList (int32 count, then the
    // uint16 runs, white first), valid until the next call; nullptr at the
    // page end (Report().end says why). *repaired: the row is not the
    // data's: a copy of the last good row standing in for a damaged one,
    // or a white row standing in for a lost one.
    const uint8_t* NextRow(bool* repaired = nullptr);

    const PageReport& Report() const { return report_; }
    // Where reading has got to in the stream, in bits.
    uint64_t BitPosition() const {
        return open_ ? base_ + StreamBitPosition(&decoder_) : startBit_;
    }
    uint32_t PagesBegun() const { return pages_; }
    // Bytes after the last page's end that are not fill (0 when only zero
    // bytes, or nothing, follow).
    uint64_t TrailingBytes() const { return trailingBytes_; }

private:
    bool OpenDecoder(uint64_t bit);
    void EndPage(PageEnd end, Stop stop = Stop::kNone);
    const uint8_t* Row(bool* repaired);
    const uint8_t* Repaired(bool* repaired);
    const uint8_t* Good(bool* repaired);
    const uint8_t* Lost(bool* repaired);
    void CountBad();
    void AlignRow();
    void Invert();
    bool OnlyZerosFrom(uint64_t bit) const;
    uint32_t EightBitsAt(uint64_t bit) const;
    bool OnlyFillFrom(uint64_t bit) const;
    bool WhiteZeroThenEol(uint64_t bit) const;
    void NoteEol();
    bool PageFollows(uint64_t bit) const;

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    StreamOptions options_;
    FaxDecoder decoder_{};
    bool open_ = false;  // the decoder is on this stream (BitPosition() asks it)
    bool held_ = false;  // the decoder has been opened once: its blocks are kept until the end
    uint64_t base_ = 0;  // stream bit of the decoder's first byte
    uint64_t startBit_ = 0;
    uint32_t pages_ = 0;
    bool pageOpen_ = false;
    bool eols_ = false;
    bool firstRowSeen_ = false;
    bool repairUntilOneD_ = false;
    bool fillToEnd_ = false;  // only fill is left after the last row
    uint32_t badRun_ = 0;
    uint32_t shortPixels_ = 0;  // pixels of the last row if it was repaired for ending short
    uint32_t lostLeft_ = 0;     // white rows still to give after the page's end
    uint64_t trailingBytes_ = 0;
    PageReport report_;
    // The decoder's output area (FAX_RUN_BUFFER_BYTES); only the rows the
    // decoder writes there are ever read, so it is not cleared.
    std::unique_ptr<uint8_t[]> runs_;
    std::vector<uint8_t> lastGood_;  // the last good row, as a RunList
};

// Reads a kernel file from its current position to its end, at most
// maxBytes. False when the file holds more (nothing is kept then) or a
// read fails; *tooLong tells which.
bool ReadKernelFile(KrnFile file, uint64_t maxBytes, std::vector<uint8_t>* out, bool* tooLong);

}  // namespace fax
