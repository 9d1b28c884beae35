// raw_stream.cpp - probing and page-by-page decoding of raw fax streams.
#include "tools/raw_stream.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "codec/fax_format.h"
#include "codec/fax_tables.h"

namespace fax::tools {

ProbeScore ScoreCoding(const std::vector<uint8_t>& data, const RawCoding& coding,
                       uint32_t rowsToTry) {
    ProbeScore score;
    FaxStreamReader reader;
    StreamOptions options;
    options.format = coding.format;
    options.width = coding.width;
    options.reverseBits = coding.lsbFirst;
    options.maxRows = rowsToTry;
    reader.Open(data.data(), data.size(), options, coding.startBit);
    if (!reader.NextPage()) return score;
    bool repaired = false;
    bool damageSeen = false;
    while (reader.NextRow(&repaired)) {
        ++score.rows;
        if (repaired) damageSeen = true;
        if (!damageSeen) {
            ++score.goodRows;
            score.goodBits = reader.BitPosition() - coding.startBit;
        }
    }
    const PageReport& r = reader.Report();
    score.endsCleanly = !damageSeen && !r.Cut() && score.rows > 0 && r.end != PageEnd::kWidth &&
                        r.end != PageEnd::kOutOfMemory;
    // Without EOLs any bits decode as one-dimensional rows of some kind;
    // only EOL framing makes a T.4 guess credible.
    if (IsT4(coding.format) && !r.eols) {
        score.goodRows = std::min<uint32_t>(score.goodRows, 1);
        score.goodBits = std::min<uint64_t>(score.goodBits, 1);
        score.endsCleanly = false;
    }
    return score;
}

std::optional<uint64_t> FirstEolBit(const std::vector<uint8_t>& data, bool lsbFirst,
                                    size_t limitBytes) {
    const size_t bytes = std::min(data.size(), limitBytes);
    uint64_t zeros = 0;
    for (size_t k = 0; k < bytes; ++k) {
        const uint8_t b = lsbFirst ? BitReverseTable[data[k]] : data[k];
        for (int bit = 7; bit >= 0; --bit) {
            if (((b >> bit) & 1u) == 0) {
                ++zeros;
                continue;
            }
            const uint64_t at = static_cast<uint64_t>(k) * 8 + static_cast<uint64_t>(7 - bit);
            if (zeros >= 11) return at - zeros;
            zeros = 0;
        }
    }
    return std::nullopt;
}

std::optional<uint32_t> MeasureT4Width(const std::vector<uint8_t>& data, int32_t format,
                                       bool lsbFirst, uint64_t startBit) {
    // Decoded as rows of the widest width, each row of an EOL-framed
    // stream ends early at its EOL, where its runs add up to its width.
    FaxDecoder d;
    const size_t byte = static_cast<size_t>(std::min<uint64_t>(startBit / 8, data.size()));
    std::optional<uint32_t> width;
    if (FaxDecoderOpenMemory(&d, format, FAX_MAX_WIDTH, lsbFirst ? 1 : 0, data.data() + byte,
                             data.size() - byte) == 0) {
        ConsumeBits(&d, static_cast<uint32_t>(startBit % 8));
        std::vector<uint8_t> runs(FAX_RUN_BUFFER_BYTES);
        for (int row = 0; row < 4; ++row) {
            // The two-dimensional rows of format 67 and the data's end stop
            // the measuring; the rows before them count.
            if (!NextRowIsOneD(&d)) break;
            d.rowDamage = 0;
            const uint16_t got = DecodeRowsOneD(&d, runs.data(), 1);
            if (got == 0 && width && (d.stop == Stop::kDataEnded || d.stop == Stop::kTruncated))
                break;
            if (got != 1 || d.rowDamage != (kRowEndedShort | kRowEndedAtEol)) {
                width.reset();
                break;
            }
            int32_t count;
            std::memcpy(&count, runs.data(), 4);
            uint16_t last;
            std::memcpy(&last, runs.data() + 4 + 2 * (count - 1), 2);
            const uint32_t w = FAX_MAX_WIDTH - last;
            if (w == 0 || (width && *width != w)) {
                width.reset();
                break;
            }
            width = w;
        }
    }
    FaxDecoderClose(&d);
    return width;
}

ProbeResult ProbeRawStream(const std::vector<uint8_t>& data, const ProbeHints& hints,
                           uint32_t rowsToTry) {
    std::vector<int32_t> formats;
    if (hints.format) {
        formats.push_back(NormalizeFormat(*hints.format));
    } else {
        if (hints.preferredFormat) formats.push_back(NormalizeFormat(*hints.preferredFormat));
        for (int32_t f : {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, FAX_FORMAT_T6})
            if (std::find(formats.begin(), formats.end(), f) == formats.end()) formats.push_back(f);
    }
    std::vector<bool> orders;
    if (hints.lsbFirst)
        orders.push_back(*hints.lsbFirst);
    else
        orders = {false, true};
    std::vector<uint32_t> widths;
    if (hints.width)
        widths.push_back(*hints.width);
    else
        widths.assign(std::begin(kFaxWidths), std::end(kFaxWidths));
    const uint64_t offsetBit = hints.offsetBytes.value_or(0) * 8;

    ProbeResult best;
    // Larger is better: a first page that decodes cleanly to its end, then
    // (T.6 rows decode at any width above their own, padded white) the
    // narrowest such width; else the most data decoded before the first
    // damage (garbage can make many short rows of few bits), then the
    // order of preference.
    std::tuple<bool, int64_t, uint64_t, int> bestKey{false, 0, 0, 0};
    int preference = 0;
    for (bool lsb : orders) {
        std::vector<uint64_t> starts = {offsetBit};
        if (!hints.offsetBytes) {
            const std::optional<uint64_t> eol = FirstEolBit(data, lsb);
            if (eol && *eol > offsetBit) starts.push_back(*eol);
        }
        for (int32_t format : formats) {
            for (uint64_t start : starts) {
                if (start != offsetBit && !IsT4(format)) continue;
                std::vector<uint32_t> tried = widths;
                if (IsT4(format) && !hints.width) {
                    const std::optional<uint32_t> measured =
                        MeasureT4Width(data, format, lsb, start);
                    if (measured && std::find(tried.begin(), tried.end(), *measured) == tried.end())
                        tried.insert(tried.begin(), *measured);
                }
                for (uint32_t width : tried) {
                    const RawCoding candidate{format, width, lsb, start};
                    const ProbeScore score = ScoreCoding(data, candidate, rowsToTry);
                    const std::tuple<bool, int64_t, uint64_t, int> key{
                        score.endsCleanly, score.endsCleanly ? -int64_t{width} : 0, score.goodBits,
                        -preference};
                    ++preference;
                    if (score.goodRows == 0) continue;
                    if (!best.found || key > bestKey) {
                        best.found = true;
                        best.coding = candidate;
                        best.score = score;
                        bestKey = key;
                    }
                    // A clean first page settles it where the width cannot
                    // be beaten: fixed by the caller, or measured at EOLs.
                    if (score.endsCleanly && (hints.width || IsT4(format))) return best;
                }
            }
        }
    }
    return best;
}

RawDecodeResult DecodeRawPages(const std::vector<uint8_t>& data, const RawCoding& coding,
                               uint64_t maxPixels, const std::function<bool(RawPage&&)>& onPage) {
    RawDecodeResult result;
    const uint64_t rowPixels = static_cast<uint64_t>((coding.width + 7) / 8) * 8;
    const uint64_t maxRows = std::min<uint64_t>(maxPixels / rowPixels, 0x7FFFFFFEu);
    FaxStreamReader reader;
    StreamOptions options;
    options.format = coding.format;
    options.width = coding.width;
    options.reverseBits = coding.lsbFirst;
    // One row more than the bound allows, to tell a page at the bound from
    // one beyond it.
    options.maxRows = static_cast<uint32_t>(maxRows + 1);
    reader.Open(data.data(), data.size(), options, coding.startBit);
    while (reader.NextPage()) {
        RawPage page;
        page.image.width = coding.width;
        host::LoadTarget target;
        host::InitLoadTarget(&target, &page.image, true);
        target.maxPixels = maxPixels;
        int32_t row = 0;
        while (const uint8_t* runs = reader.NextRow()) {
            if (static_cast<uint64_t>(row) >= maxRows) {
                result.tooLarge = true;
                return result;
            }
            const int32_t r = host::HostRowCallback(&target.fileInfo, &target.bitmap,
                                                    const_cast<uint8_t*>(runs), ROW_FLAGS_BASE, row,
                                                    1, reinterpret_cast<FaxUserValue>(&target));
            if (r == host::kHostErrTooLarge) {
                result.tooLarge = true;
                return result;
            }
            if (r != 1) {
                result.outOfMemory = true;
                return result;
            }
            ++row;
        }
        page.report = reader.Report();
        if (page.report.end == PageEnd::kOutOfMemory) {
            result.outOfMemory = true;
            return result;
        }
        if (page.report.end == PageEnd::kRowLimit) {
            result.tooLarge = true;
            return result;
        }
        ++result.pages;
        if (!onPage(std::move(page))) return result;
    }
    result.trailingBytes = reader.TrailingBytes();
    return result;
}

std::string RepairLine(uint32_t pageNumber, const PageReport& report) {
    if (report.badRows == 0) return "";
    std::string line = "page " + std::to_string(pageNumber) + ": " +
                       std::to_string(report.badRows) + " damaged row" +
                       (report.badRows == 1 ? "" : "s") + " repaired (";
    for (size_t k = 0; k < report.badRanges.size(); ++k) {
        const BadRowRange& range = report.badRanges[k];
        if (k > 0) line += ", ";
        if (k == 8) {
            line += "...";
            break;
        }
        line += std::to_string(range.first);
        if (range.last != range.first) {
            line += '-';
            line += std::to_string(range.last);
        }
    }
    return line + ")";
}

}  // namespace fax::tools
