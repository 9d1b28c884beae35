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
};

// The usual fax row widths, in the order the probe prefers them.
inline constexpr uint32_t kFaxWidths[] = {1728, 2048, 2432, 3456, 864, 1216, 2592};

// What a candidate coding gives on the first rows of the stream.
struct ProbeScore {
    uint32_t goodRows = 0;     // good rows before the first damaged one
    uint64_t goodBits = 0;     // stream bits that those rows took
    uint32_t rows = 0;         // rows read (at most the rows tried)
    bool endsCleanly = false;  // the first page ended (or the rows tried ran out) undamaged
};

ProbeScore ScoreCoding(const std::vector<uint8_t>& data, const RawCoding& coding,
                       uint32_t rowsToTry = 64);

// What the caller fixed; everything left open is tried.
struct ProbeHints {
    std::optional<int32_t> format;
    std::optional<uint32_t> width;
    std::optional<bool> lsbFirst;
    std::optional<uint64_t> offsetBytes;     // given: the stream starts there
    std::optional<int32_t> preferredFormat;  // tried first (from the file name)
};

struct ProbeResult {
    bool found = false;  // some candidate decodes at least one good row
    RawCoding coding;
    ProbeScore score;
};

// The best candidate: a first page that decodes cleanly to its end (or to
// rowsToTry rows), the narrowest width that does so (T.6 rows also decode
// at widths above their own), then the most good rows, then the order of
// preference (what was given, MSB first, T.4 before T.6, kFaxWidths).
// T.4 candidates may also start at the stream's first EOL, which skips
// junk in front of it. T.4 counts only with EOLs.
// The first page is decoded up to rowsToTry rows.
ProbeResult ProbeRawStream(const std::vector<uint8_t>& data, const ProbeHints& hints,
                           uint32_t rowsToTry = 8192);

// Where the zeros of the first EOL (eleven or more zeros, then a one) begin,
// searched in the first `limitBytes` bytes.
std::optional<uint64_t> FirstEolBit(const std::vector<uint8_t>& data, bool lsbFirst,
                                    size_t limitBytes = 1 << 20);

// The width of an EOL-framed T.4 stream, from where its first rows end at
// their EOLs; nothing when they do not agree or have no EOLs.
std::optional<uint32_t> MeasureT4Width(const std::vector<uint8_t>& data, int32_t format,
                                       bool lsbFirst, uint64_t startBit);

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

}  // namespace fax::tools
