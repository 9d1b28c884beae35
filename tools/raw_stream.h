// raw_stream.h - raw fax streams as faxconv meets them: probed for their
// coding, bit order, width and start, and decoded page by page through the
// codec's stream reader (repair, page ends, trailing bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/fax_stream_reader.h"
#include "host/host.h"

namespace fax::tools {

// How a raw stream is coded, and where its first code is.
struct RawCoding {
    int32_t format = FAX_FORMAT_T6;
    uint32_t width = 1728;
    bool lsbFirst = false;
    uint64_t startBit = 0;
    RowAlign align = RowAlign::kNone;  // rows without EOLs begin on bytes or words
};

// The stream reader's options for a coding.
StreamOptions ReaderOptions(const RawCoding& coding);

// The usual fax row widths, in the order the probe prefers them.
inline constexpr uint32_t kFaxWidths[] = {1728, 2048, 2432, 3456, 864, 1216, 2592};

// What a candidate coding gives on the first page, read from at most
// `maxBytes` bytes of the data from the candidate's start on; reading
// stops at the first damaged row.
struct ProbeScore {
    uint32_t goodRows = 0;  // good rows (before the first damage that stops reading)
    uint64_t goodBits = 0;  // stream bits that those rows took
    uint32_t badRows = 0;   // rows repaired (framed by EOLs) among them
    bool clean = false;     // at least one row, and no damage in what was read
    bool complete = false;  // the page ended (RTC, EOFB, the data's end) in what was read
    bool eols = false;      // T.4 rows framed by EOLs
};

// (reader: one to use, whose blocks are kept from try to try.)
ProbeScore ScoreCoding(const std::vector<uint8_t>& data, const RawCoding& coding,
                       size_t maxBytes = SIZE_MAX, FaxStreamReader* reader = nullptr);

// What the caller fixed; everything left open is tried.
struct ProbeHints {
    std::optional<int32_t> format;
    std::optional<uint32_t> width;
    std::optional<bool> lsbFirst;
    std::optional<RowAlign> align;
    std::optional<uint64_t> offsetBytes;     // given: the stream starts there
    std::optional<int32_t> preferredFormat;  // tried first (from the file name)
};

struct ProbeResult {
    bool found = false;    // a candidate that may explain the data (see Explains)
    RawCoding coding;      // it, or the nearest candidate when none was found
    bool nearest = false;  // coding is a candidate that does not explain the data
    // T.6 or rows without EOLs: no width, or several, at which the first
    // page decodes cleanly (then --width is needed).
    bool widthUnknown = false;
    uint32_t cleanWidths = 0;  // how many were found (at most 2 are looked for)
    ProbeScore score;
};

// The candidates, each a coding (T.4 one- or two-dimensional, T.6), a
// framing (EOLs, or rows without them back to back or aligned to bytes or
// words), a bit order and a start (the offset, or for T.4 the first EOL),
// are tried on the start of the data, each until its first damage:
//  * T.4 framed by EOLs, at the width measured at the EOLs (or given);
//  * T.6 at every width from 1 to FAX_MAX_WIDTH (or the given one): the
//    first page must decode cleanly to its end at exactly one of them;
//  * T.4 one-dimensional rows without EOLs at the usual widths (or given).
// The best is the candidate whose first page decodes cleanly, then the
// most data decoded before damage, then the order of preference (what
// was given, MSB first, T.4 before T.6). Whether it explains the data is
// told by Explains() on its decoded pages.
ProbeResult ProbeRawStream(const std::vector<uint8_t>& data, const ProbeHints& hints);

// The widths worth trying for a T.6 page: where its rows, decoded at the
// widest width, first reach further than the rows before them (and one
// more), the usual widths and the widest. (kept: two decoders to use, whose
// blocks are kept from call to call; the caller closes them.)
std::vector<uint32_t> WidthCandidates(const std::vector<uint8_t>& data, const RawCoding& coding,
                                      FaxDecoder* kept = nullptr);

// Of `widths` (ascending), those at which the first page of `coding` (its
// width aside) decodes cleanly: widths are dropped as soon as they fail, on
// the first bytes of the data first, then on eight times as many, and so
// on. Ends when at most one is left (not yet tried on the whole data), or
// on the whole data with the widest `enough` that decode cleanly to the
// page's end.
struct CleanWidthsFound {
    std::vector<uint32_t> widths;
    bool whole = false;  // tried on the whole data
    // None clean on the whole data: those that were clean on the most of
    // it that any was (the page cut by damage or the data's end later).
    std::vector<uint32_t> nearest;
};
CleanWidthsFound CleanWidths(const std::vector<uint8_t>& data, const RawCoding& coding,
                             std::vector<uint32_t> widths, size_t enough = 2);

// Where the zeros of the first EOL (eleven or more zeros, then a one) begin,
// searched from byte `fromByte` up to byte `limitBytes`.
std::optional<uint64_t> FirstEolBit(const std::vector<uint8_t>& data, bool lsbFirst,
                                    size_t limitBytes = 1 << 20, size_t fromByte = 0);

// The width of an EOL-framed T.4 stream, from where its first rows end at
// their EOLs; nothing when they do not agree or have no EOLs.
// (kept: a decoder to use, as for WidthCandidates.)
std::optional<uint32_t> MeasureT4Width(const std::vector<uint8_t>& data, int32_t format,
                                       bool lsbFirst, uint64_t startBit,
                                       FaxDecoder* kept = nullptr);

// Whether a probed coding explains the data, from its decoded first page
// and the bytes left after the last page: the page decodes cleanly to its
// end (RTC, EOFB or the data's end), or, framed by EOLs, has few damaged
// rows; and the pages cover most of the data. Otherwise *why says what
// is wrong.
bool Explains(const PageReport& first, uint64_t dataBytes, uint64_t trailingBytes,
              const RawCoding& coding, std::string* why);

// One decoded page.
struct RawPage {
    host::Image image;
    PageReport report;
};

struct RawDecodeResult {
    bool outOfMemory = false;
    bool tooLarge = false;  // a page passed the pixel bound
    uint32_t pages = 0;
    uint64_t trailingBytes = 0;
};

// Decodes every page; onPage gets each one as it is complete and may stop
// the decoding by returning false. Pages of more than maxPixels (rows
// counted with their pad bits) end the decoding with tooLarge.
RawDecodeResult DecodeRawPages(const std::vector<uint8_t>& data, const RawCoding& coding,
                               uint64_t maxPixels, const std::function<bool(RawPage&&)>& onPage);

// "page 2: 3 damaged rows repaired (1186-1187, 1500)", or "" when the page
// was clean.
std::string RepairLine(uint32_t pageNumber, const PageReport& report);
// "page 1: rows 1000-2199 lost, white (damaged row: bad code)", or "" when
// no row of a declared height was lost.
std::string LostLine(uint32_t pageNumber, const PageReport& report);

}  // namespace fax::tools
