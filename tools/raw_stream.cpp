// raw_stream.cpp - probing and page-by-page decoding of raw fax streams.
#include "tools/raw_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <tuple>

#include "codec/fax_format.h"
#include "codec/fax_tables.h"

namespace fax::tools {

StreamOptions ReaderOptions(const RawCoding& coding) {
    StreamOptions options;
    options.format = coding.format;
    options.width = coding.width;
    options.reverseBits = coding.lsbFirst;
    options.align = coding.align;
    return options;
}

ProbeScore ScoreCoding(const std::vector<uint8_t>& data, const RawCoding& coding, size_t maxBytes,
                       FaxStreamReader* given) {
    ProbeScore score;
    FaxStreamReader own;
    FaxStreamReader& reader = given ? *given : own;
    const size_t startByte =
        static_cast<size_t>(std::min<uint64_t>(coding.startBit / 8, data.size()));
    const bool whole = maxBytes >= data.size() - startByte;
    const size_t size = whole ? data.size() : startByte + maxBytes;
    reader.Open(data.data(), size, ReaderOptions(coding), coding.startBit);
    if (!reader.NextPage()) return score;
    bool repaired = false;
    bool damaged = false;
    uint64_t before = coding.startBit;
    uint32_t rows = 0;
    while (reader.NextRow(&repaired)) {
        ++rows;
        const uint64_t after = reader.BitPosition();
        if (repaired) {
            // Rows framed by EOLs are repaired and reading goes on: a few
            // such rows are a damaged fax, many are not a fax.
            damaged = !reader.Report().eols || (rows - score.goodRows) * 4 > rows + 4;
            if (damaged) break;
            ++score.badRows;
        } else {
            ++score.goodRows;
            score.goodBits += after - before;
        }
        before = after;
    }
    const PageReport& r = reader.Report();
    score.eols = r.eols;
    // Where only a part of the data was read, the data's end cuts the
    // page there: no damage.
    const bool cutByPart = !whole && (r.end == PageEnd::kTruncated || r.end == PageEnd::kEndOfData);
    // A page must have taken most of what was read: bits that stop
    // decoding as rows early (at what looks like an RTC, say) are no page.
    const uint64_t readBits = static_cast<uint64_t>(size - startByte) * 8;
    score.complete = !damaged && !cutByPart && r.end != PageEnd::kNone &&
                     2 * (r.endBit - coding.startBit) >= readBits;
    score.clean = !damaged && score.goodRows > 0 && (cutByPart || !r.Cut()) &&
                  r.end != PageEnd::kWidth && r.end != PageEnd::kOutOfMemory;
    // Without EOLs any bits decode as one-dimensional rows of some kind
    // for a while: such rows count only where they reach the page's end
    // (or, more than one of them, all that was read).
    if (IsT4(coding.format) && !r.eols && !score.complete && (!cutByPart || score.goodRows < 2))
        score.clean = false;
    // A T.6 page's EOFB is two EOLs: the bits before it decode as one
    // row framed by them at the width measured there.
    if (IsT4(coding.format) && r.eols && score.goodRows < 2) score.clean = false;
    return score;
}

namespace {

// The positions where a RunList row changes colour, in order (the row's end
// left out).
void ChangesOf(const uint8_t* row, std::vector<uint32_t>* changes) {
    changes->clear();
    int32_t count;
    std::memcpy(&count, row, 4);
    uint32_t x = 0;
    for (int32_t k = 0; k + 1 < count; ++k) {
        uint16_t run;
        std::memcpy(&run, row + 4 + 2 * k, 2);
        x += run;
        changes->push_back(x);
    }
}

}  // namespace

std::vector<uint32_t> WidthCandidates(const std::vector<uint8_t>& data, const RawCoding& coding,
                                      FaxDecoder* kept) {
    // At a width wider than the page's, its rows decode as they do at its
    // own (white to the end), until the first row that ends at its own
    // width by a run or a code that reaches it: there the row goes on (and
    // soon fails), and its change there is the width. So the width is where
    // a row's changes first reach further than any row's before. Changes
    // placed from the end of the row above (a row that is black to its
    // end) move with the width: only those found at two wide widths alike
    // count.
    constexpr uint32_t kWidths[2] = {FAX_MAX_WIDTH, FAX_MAX_WIDTH - 1000};
    constexpr uint32_t kBeyond = 16;
    std::vector<uint32_t> widths(std::begin(kFaxWidths), std::end(kFaxWidths));
    widths.push_back(FAX_MAX_WIDTH);
    const size_t startByte =
        static_cast<size_t>(std::min<uint64_t>(coding.startBit / 8, data.size()));
    FaxDecoder own[2] = {};
    FaxDecoder* decoders = kept ? kept : own;
    bool opened = true;
    for (int k = 0; k < 2; ++k) {
        FaxDecoder& d = decoders[k];
        if (FaxDecoderRestartMemory(&d, coding.format, static_cast<int32_t>(kWidths[k]),
                                    coding.lsbFirst ? 1 : 0, data.data() + startByte,
                                    data.size() - startByte) != 0) {
            opened = false;
            continue;
        }
        d.stopAtPageEnd = 1;
        ConsumeBits(&d, static_cast<uint32_t>(coding.startBit % 8));
    }
    if (opened) {
        std::unique_ptr<uint8_t[]> runs(new uint8_t[FAX_RUN_BUFFER_BYTES]);
        std::vector<uint32_t> changes[2];
        uint32_t furthest = 0;
        for (uint32_t row = 0; row < (1u << 16); ++row) {
            bool ended = false;
            for (int k = 0; k < 2; ++k) {
                FaxDecoder& d = decoders[k];
                if (DecodeRowsTwoD(&d, runs.get(), 1) == 1) {
                    ChangesOf(runs.get(), &changes[k]);
                    continue;
                }
                // The row the decoder gave up in: its changes so far (the
                // entries written since the start; a kept decoder's list
                // holds older ones beyond them).
                ended = true;
                changes[k].clear();
                const uint32_t written = std::min<uint32_t>(d.currentWritten, kListEntries);
                for (uint32_t e = 0;
                     e < written && d.currentList[e] != 0 && d.currentList[e] <= kWidths[k]; ++e)
                    changes[k].push_back(kWidths[k] - d.currentList[e]);
                std::sort(changes[k].begin(), changes[k].end());
            }
            uint32_t last = 0;
            size_t j = 0;
            for (uint32_t x : changes[0]) {
                while (j < changes[1].size() && changes[1][j] < x) ++j;
                if (j < changes[1].size() && changes[1][j] == x) last = x;
            }
            if (last > furthest) {
                // A row black to its end has its last change short of
                // the width: the width is a little further on.
                furthest = last;
                for (uint32_t w = last; w <= last + kBeyond && w <= FAX_MAX_WIDTH; ++w)
                    widths.push_back(w);
            }
            if (ended) break;
        }
    }
    for (FaxDecoder& d : own) FaxDecoderClose(&d);
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    widths.erase(std::remove(widths.begin(), widths.end(), 0u), widths.end());
    return widths;
}

namespace {

// What one width gives on a part of the data, and a digest of every row
// decoded on the way (its changes short of the width, where it ends in
// the stream).
struct WidthTry {
    bool opened = false;
    bool damaged = false;
    uint32_t rows = 0;
    uint64_t bits = 0;  // read by the good rows before damage or the data's end
    PageEnd end = PageEnd::kNone;
    bool cut = false;
    uint64_t digest = 0;
    uint64_t endDigest = 0;  // the same with changes near the end taken from it
};

uint64_t Mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 31);
}

// How near the row's end a change is taken as placed from it. A change
// placed from the end lies a few pixels short of it (a vertical code steps
// at most 3 from the change above); the bound only decides how many widths
// are seen to decode alike, not whether two that are seen so do.
constexpr uint32_t kNearEnd = 8;

WidthTry TryWidth(FaxStreamReader& reader, const std::vector<uint8_t>& data, size_t size,
                  const RawCoding& coding, uint32_t width) {
    WidthTry t;
    RawCoding c = coding;
    c.width = width;
    reader.Open(data.data(), size, ReaderOptions(c), coding.startBit);
    if (!reader.NextPage()) return t;
    t.opened = true;
    bool repaired = false;
    uint64_t h = 0;
    uint64_t e = 0;
    bool split = false;
    while (const uint8_t* runs = reader.NextRow(&repaired)) {
        if (repaired) {
            t.damaged = true;
            break;
        }
        ++t.rows;
        t.bits = reader.BitPosition();
        int32_t count;
        std::memcpy(&count, runs, 4);
        // The row's changes; the last run ends at the width: it is left
        // out. For the second digest a change within kNearEnd of the row's
        // end enters as its distance from the end (flagged), every other
        // one as itself: a change placed from the end of the row above
        // then digests alike at every width, and one placed from the left
        // alike only where it lies clear of the end at each. Changes only
        // grow along the row: the near ones are its last.
        uint32_t x = 0;
        uint64_t asIs = 0;
        int32_t k = 0;
        for (; k + 1 < count; ++k) {
            uint16_t run;
            std::memcpy(&run, runs + 4 + 2 * k, 2);
            if (x + run + kNearEnd > width) break;
            x += run;
            asIs = asIs * 0x100000001B3ull + x;
        }
        uint64_t fromEnd = asIs;
        for (; k + 1 < count; ++k) {
            uint16_t run;
            std::memcpy(&run, runs + 4 + 2 * k, 2);
            x += run;
            asIs = asIs * 0x100000001B3ull + x;
            fromEnd = fromEnd * 0x100000001B3ull + ((uint64_t{1} << 32) | (width - x));
        }
        // The second digest is the first until a row has changes near
        // its end.
        const uint64_t before = h;
        h = Mix(Mix(Mix(h, t.bits), static_cast<uint64_t>(count)), asIs);
        if (split || fromEnd != asIs) {
            e = Mix(Mix(Mix(split ? e : before, t.bits), static_cast<uint64_t>(count)), fromEnd);
            split = true;
        }
    }
    const PageReport& r = reader.Report();
    t.end = r.end;
    t.cut = r.Cut();
    const auto close = [&](uint64_t v) {
        return Mix(Mix(Mix(v, static_cast<uint64_t>(r.end)), static_cast<uint64_t>(r.stop)),
                   reader.BitPosition());
    };
    t.digest = close(h);
    t.endDigest = close(split ? e : h);
    return t;
}

bool SameTry(const WidthTry& a, const WidthTry& b) {
    return a.opened == b.opened && a.damaged == b.damaged && a.rows == b.rows &&
           a.bits == b.bits && a.end == b.end && a.cut == b.cut &&
           (a.digest == b.digest || a.endDigest == b.endDigest);
}

}  // namespace

CleanWidthsFound CleanWidths(const std::vector<uint8_t>& data, const RawCoding& coding,
                             std::vector<uint32_t> widths, size_t enough) {
    CleanWidthsFound found;
    const size_t startByte =
        static_cast<size_t>(std::min<uint64_t>(coding.startBit / 8, data.size()));
    // One reader for every try: its blocks are obtained once.
    FaxStreamReader reader;
    // Most widths fail in the first rows that are not white: they are
    // tried on the first bytes only, the survivors on eight times as many,
    // and so on; one survivor is the answer, which decoding the page
    // then proves or not.
    for (size_t part = 256;; part *= 8) {
        const bool whole = part >= data.size() - startByte;
        const size_t size = whole ? data.size() : startByte + part;
        std::vector<WidthTry> tries(widths.size());
        if (!whole && !widths.empty()) {
            // Each step of a row compares a position with the width (a
            // change placed from the end of the row above is the width
            // plus or minus a little), so what the rows decode to changes
            // with the width only where such a comparison turns: two
            // widths whose rows decode alike, every row's changes and its
            // end in the stream, have every width between them decode
            // alike. The same holds where a change lies at the same
            // distance from the end at both widths (placed from the end of
            // the row above, it moves with the width at every width between
            // too). (Rows are compared by two 64-bit digests, one of the
            // changes as they are, one with those near the end taken from
            // it.) Only the widths between two that differ are decoded.
            std::vector<bool> known(widths.size(), false);
            const auto at = [&](size_t k) {
                if (!known[k]) tries[k] = TryWidth(reader, data, size, coding, widths[k]);
                known[k] = true;
            };
            std::vector<std::pair<size_t, size_t>> spans = {{0, widths.size() - 1}};
            while (!spans.empty()) {
                const auto [lo, hi] = spans.back();
                spans.pop_back();
                at(lo);
                at(hi);
                if (hi - lo < 2) continue;
                if (SameTry(tries[lo], tries[hi])) {
                    for (size_t k = lo + 1; k < hi; ++k) {
                        tries[k] = tries[lo];
                        known[k] = true;
                    }
                    continue;
                }
                const size_t mid = lo + (hi - lo) / 2;
                spans.push_back({mid, hi});
                spans.push_back({lo, mid});
            }
        }
        if (whole) std::reverse(widths.begin(), widths.end());
        std::vector<uint32_t> kept;
        uint64_t mostBits = 0;  // read by the good rows before damage or the data's end
        uint32_t mostAt = 0;
        for (size_t k = 0; k < widths.size(); ++k) {
            const uint32_t w = widths[k];
            const WidthTry t = whole ? TryWidth(reader, data, size, coding, w) : tries[k];
            if (!t.opened) continue;
            if (t.bits > mostBits || (whole && t.bits == mostBits && t.bits > 0)) {  // the narrowest
                mostBits = t.bits;
                mostAt = w;
            }
            if (t.damaged || t.end == PageEnd::kDamaged || t.end == PageEnd::kWidth ||
                t.end == PageEnd::kOutOfMemory)
                continue;
            if (whole && (t.rows == 0 || t.cut)) continue;
            kept.push_back(w);
            if (whole && kept.size() >= enough) break;
        }
        if (kept.empty()) found.nearest = mostBits > 0 ? std::vector<uint32_t>{mostAt} : widths;
        widths = std::move(kept);
        found.widths = widths;
        found.whole = whole;
        if (whole || widths.size() <= 1) return found;
    }
}

bool Explains(const PageReport& first, uint64_t dataBytes, uint64_t trailingBytes,
              const RawCoding& coding, std::string* why) {
    if (first.rows == 0) {
        *why = std::string("no row decodes (") + PageEndName(first.end) + ")";
        return false;
    }
    const uint64_t from = std::min<uint64_t>(coding.startBit / 8, dataBytes);
    // A page framed by EOLs that the data's end or damage cuts is still a
    // fax when its rows up to the cut take most of the bytes (a call that
    // broke off, modem noise after the last row); the rule on damaged rows
    // below still holds for it.
    const uint64_t cutByte = std::clamp(first.stopBit / 8, from, dataBytes);
    const bool cutAfterMost = first.eols && first.Cut() && 2 * (cutByte - from) >= dataBytes - from;
    if (first.end == PageEnd::kTruncated && !cutAfterMost) {
        *why = "the data ends inside row " + std::to_string(first.stopRow);
        return false;
    }
    if (first.end == PageEnd::kDamaged && !cutAfterMost) {
        *why = "row " + std::to_string(first.stopRow) + " is damaged (" +
               (first.stop != Stop::kNone ? StopName(first.stop) : "row length mismatch") + ")";
        return false;
    }
    if (first.end == PageEnd::kWidth || first.end == PageEnd::kOutOfMemory) {
        *why = PageEndName(first.end);
        return false;
    }
    // Rows framed by EOLs are repaired: a few such rows are a damaged
    // fax, many are not a fax.
    if (static_cast<uint64_t>(first.badRows) * 4 > first.rows) {
        *why = std::to_string(first.badRows) + " of its " + std::to_string(first.rows) +
               " rows are damaged";
        return false;
    }
    if ((dataBytes - from) > 2 * (dataBytes - from - std::min(trailingBytes, dataBytes - from))) {
        *why = "its pages end after " + std::to_string(dataBytes - from - trailingBytes) + " of " +
               std::to_string(dataBytes - from) + " bytes";
        return false;
    }
    return true;
}

std::optional<uint64_t> FirstEolBit(const std::vector<uint8_t>& data, bool lsbFirst,
                                    size_t limitBytes, size_t fromByte) {
    const size_t bytes = std::min(data.size(), limitBytes);
    uint64_t zeros = 0;  // zero bits just before byte k
    for (size_t k = fromByte; k < bytes; ++k) {
        const uint32_t b = lsbFirst ? BitReverseTable[data[k]] : data[k];
        if (b == 0) {
            zeros += 8;
            continue;
        }
        const uint32_t lead = static_cast<uint32_t>(std::countl_zero(b)) - 24;
        if (zeros + lead >= 11) return static_cast<uint64_t>(k) * 8 + lead - (zeros + lead);
        // Within the byte: a one, then the zeros after the last one.
        zeros = static_cast<uint64_t>(std::countr_zero(b));
    }
    return std::nullopt;
}

std::optional<uint32_t> MeasureT4Width(const std::vector<uint8_t>& data, int32_t format,
                                       bool lsbFirst, uint64_t startBit, FaxDecoder* kept) {
    // Decoded as rows of the widest width, each row of an EOL-framed
    // stream ends early at its EOL, where its runs add up to its width.
    // (Four rows of the widest width take at most 4 * 32764 * 12 bits.)
    FaxDecoder own{};
    FaxDecoder& d = kept ? *kept : own;
    const size_t byte = static_cast<size_t>(std::min<uint64_t>(startBit / 8, data.size()));
    const size_t size = std::min<size_t>(data.size() - byte, 4 * FAX_MAX_WIDTH * 12 / 8 + 16);
    std::optional<uint32_t> width;
    if (FaxDecoderRestartMemory(&d, format, FAX_MAX_WIDTH, lsbFirst ? 1 : 0, data.data() + byte,
                                size) == 0) {
        ConsumeBits(&d, static_cast<uint32_t>(startBit % 8));
        std::unique_ptr<uint8_t[]> runs(new uint8_t[FAX_RUN_BUFFER_BYTES]);
        for (int row = 0; row < 4; ++row) {
            // The two-dimensional rows of format 67 and the data's end stop
            // the measuring; the rows before them count.
            if (!NextRowIsOneD(&d)) break;
            d.rowDamage = 0;
            const uint16_t got = DecodeRowsOneD(&d, runs.get(), 1);
            if (got == 0 && width && (d.stop == Stop::kDataEnded || d.stop == Stop::kTruncated))
                break;
            if (got != 1 || d.rowDamage != (kRowEndedShort | kRowEndedAtEol)) {
                width.reset();
                break;
            }
            int32_t count;
            std::memcpy(&count, runs.get(), 4);
            uint16_t last;
            std::memcpy(&last, runs.get() + 4 + 2 * (count - 1), 2);
            const uint32_t w = FAX_MAX_WIDTH - last;
            if (w == 0 || (width && *width != w)) {
                width.reset();
                break;
            }
            width = w;
        }
    }
    FaxDecoderClose(&own);
    return width;
}

ProbeResult ProbeRawStream(const std::vector<uint8_t>& data, const ProbeHints& hints) {
    // Each candidate is tried on this much of the data at first (rows
    // framed by EOLs tell themselves sooner).
    constexpr size_t kPart = 16384;
    constexpr size_t kEolPart = 4096;
    FaxStreamReader reader;  // for every try: its blocks are obtained once
    // The same for the decoders that measure widths and find candidates.
    struct KeptDecoders {
        FaxDecoder d[2] = {};
        ~KeptDecoders() {
            for (FaxDecoder& one : d) FaxDecoderClose(&one);
        }
    } kept;
    // One byte value over and over (a blank medium, a stuck line) holds no
    // page, though some codings read it as rows.
    const size_t from =
        static_cast<size_t>(std::min<uint64_t>(hints.offsetBytes.value_or(0), data.size()));
    if (!(hints.format && hints.width) &&
        std::all_of(data.begin() + static_cast<long>(from), data.end(),
                    [&](uint8_t b) { return b == data[from]; }))
        return ProbeResult{};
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
    const uint64_t offsetBit = hints.offsetBytes.value_or(0) * 8;
    std::vector<RowAlign> aligns;
    if (hints.align)
        aligns.push_back(*hints.align);
    else
        aligns = {RowAlign::kNone, RowAlign::kByte, RowAlign::kWord};

    ProbeResult best;
    // Larger is better: clean, then more than one row, then the fewest
    // repaired rows, then the most data decoded before damage, then the
    // order of preference.
    // (A single row, a long one of garbage in particular, tells little.)
    std::tuple<bool, bool, int64_t, uint64_t, int> bestKey{false, false, 0, 0, 0};
    int preference = 0;
    const auto consider = [&](const RawCoding& candidate, const ProbeScore& score) {
        const std::tuple<bool, bool, int64_t, uint64_t, int> key{
            score.clean, score.goodRows > 1, -int64_t{score.badRows}, score.goodBits, -preference};
        ++preference;
        if (score.goodRows == 0) return;
        if (!best.found || key > bestKey) {
            best.found = true;
            best.coding = candidate;
            best.score = score;
            best.widthUnknown = false;
            bestKey = key;
        }
    };

    // T.4 framed by EOLs: the width is measured at them.
    for (bool lsb : orders) {
        std::vector<uint64_t> starts = {offsetBit};
        if (!hints.offsetBytes) {
            const std::optional<uint64_t> eol = FirstEolBit(data, lsb);
            if (eol && *eol > offsetBit) starts.push_back(*eol);
        }
        for (int32_t format : formats) {
            if (!IsT4(format)) continue;
            for (uint64_t start : starts) {
                // Rows framed by EOLs show one in the part tried; without
                // one there, neither measuring nor scoring can find them.
                const size_t startByte =
                    static_cast<size_t>(std::min<uint64_t>(start / 8, data.size()));
                if (!FirstEolBit(data, lsb, startByte + kEolPart, startByte)) continue;
                std::vector<uint32_t> tried;
                if (hints.width) {
                    tried.push_back(*hints.width);
                } else if (const std::optional<uint32_t> measured =
                               MeasureT4Width(data, format, lsb, start, kept.d)) {
                    tried.push_back(*measured);
                } else {
                    tried.push_back(kFaxWidths[0]);  // first rows damaged: the usual width
                }
                for (uint32_t width : tried) {
                    const RawCoding candidate{format, width, lsb, start, RowAlign::kNone};
                    const ProbeScore score = ScoreCoding(data, candidate, kEolPart, &reader);
                    if (!score.eols) continue;
                    consider(candidate, score);
                    if (score.clean && score.badRows == 0) return best;
                }
            }
        }
    }
    if (best.found && best.score.clean) return best;

    // T.6, and one-dimensional rows without EOLs: their width is what
    // the first page decodes cleanly at. T.6 first, unless the name or
    // the options say otherwise.
    std::vector<int32_t> unframed;
    for (int32_t format : formats)
        if (format != FAX_FORMAT_T4_2D) unframed.push_back(format);
    if (!hints.format && hints.preferredFormat.value_or(0) != FAX_FORMAT_T4_1D)
        std::stable_partition(unframed.begin(), unframed.end(),
                              [](int32_t f) { return f == FAX_FORMAT_T6; });
    for (int32_t format : unframed) {
        for (bool lsb : orders) {
            for (RowAlign align : aligns) {
                if (format == FAX_FORMAT_T6 && align == RowAlign::kWord && !hints.align) continue;
                const RawCoding base{format, hints.width.value_or(1728), lsb, offsetBit, align};
                if (format == FAX_FORMAT_T6 && !hints.width) {
                    const CleanWidthsFound found =
                        CleanWidths(data, base, WidthCandidates(data, base, kept.d));
                    const std::vector<uint32_t>& widths = found.widths;
                    if (widths.empty() && found.nearest.size() == 1) {
                        // Cut by damage or the data's end at one width
                        // only: the nearest candidate, to be refused.
                        RawCoding candidate = base;
                        candidate.width = found.nearest[0];
                        consider(candidate, ScoreCoding(data, candidate, kPart, &reader));
                        continue;
                    }
                    if (widths.size() == 1) {
                        // Decoding the page proves it (Explains).
                        RawCoding candidate = base;
                        candidate.width = widths[0];
                        ProbeScore score;
                        score.clean = true;
                        score.complete = true;
                        score.goodRows = 1;
                        consider(candidate, score);
                        return best;
                    } else if (!best.found || (!best.score.clean && !widths.empty())) {
                        // The nearest candidate: no width, or more than one.
                        RawCoding candidate = base;
                        candidate.width = widths.empty() ? 1728 : widths.back();
                        const ProbeScore score = ScoreCoding(data, candidate, kPart, &reader);
                        const bool was = best.found;
                        consider(candidate, score);
                        if (best.coding.format == FAX_FORMAT_T6 && best.coding.lsbFirst == lsb &&
                            (!was || best.coding.width == candidate.width)) {
                            best.widthUnknown = true;
                            best.cleanWidths = static_cast<uint32_t>(widths.size());
                            best.score.clean = false;
                        }
                    }
                    continue;
                }
                std::vector<uint32_t> tried;
                if (hints.width)
                    tried.push_back(*hints.width);
                else
                    tried.assign(std::begin(kFaxWidths), std::end(kFaxWidths));
                for (uint32_t width : tried) {
                    RawCoding candidate = base;
                    candidate.width = width;
                    const ProbeScore score = ScoreCoding(data, candidate, kPart, &reader);
                    if (format != FAX_FORMAT_T6 && score.eols) continue;
                    consider(candidate, score);
                    if (score.clean && (score.complete || hints.width)) return best;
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
    StreamOptions options = ReaderOptions(coding);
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
    const uint32_t repaired = report.badRows - report.lostRows;
    if (repaired == 0) return "";
    std::string line = "page " + std::to_string(pageNumber) + ": " + std::to_string(repaired) +
                       " damaged row" + (repaired == 1 ? "" : "s") + " repaired (";
    size_t shown = 0;
    for (const BadRowRange& range : report.badRanges) {
        if (report.lostRows > 0 && range.first >= report.lostFrom()) break;
        if (shown > 0) line += ", ";
        if (shown == 8) {
            line += "...";
            break;
        }
        ++shown;
        line += std::to_string(range.first);
        const uint32_t last =
            report.lostRows > 0 ? std::min(range.last, report.lostFrom() - 1) : range.last;
        if (last != range.first) {
            line += '-';
            line += std::to_string(last);
        }
    }
    return line + ")";
}

std::string LostLine(uint32_t pageNumber, const PageReport& report) {
    if (report.lostRows == 0) return "";
    const uint32_t from = report.lostFrom();
    std::string line = "page " + std::to_string(pageNumber) + ": row";
    // Appended piece by piece (GCC 12's -Wrestrict misreads "literal" +
    // string at -O3).
    line += report.lostRows == 1 ? " " : "s ";
    line += std::to_string(from);
    if (report.lostRows != 1) {
        line += '-';
        line += std::to_string(report.rows - 1);
    }
    line += " lost, white (";
    if (report.end == PageEnd::kDamaged)
        line += std::string("damaged row: ") +
                (report.stop != Stop::kNone ? StopName(report.stop) : "row length mismatch");
    else if (report.end == PageEnd::kTruncated)
        line += "the data ended inside the row";
    else
        line += std::string("the page ended with ") + PageEndName(report.end);
    return line + ")";
}

}  // namespace fax::tools
