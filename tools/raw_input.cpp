// raw_input.cpp - a raw fax stream as faxconv's input: its coding taken
// from the options and the probe, its pages decoded, checked against what
// the options claimed, and described for info.
#include "tools/raw_input.h"

#include <algorithm>

#include "codec/fax_format.h"
#include "codec/fax_stream_reader.h"
#include "tools/formats.h"
#include "tools/raw_stream.h"

namespace fax::tools {

namespace {

// The word also serves as the value of --row-align in CodingOptions. Callers that print a sentence
// leave kNone out, so "none" shows only in info's alignment line, when --row-align was given as
// none.
const char* AlignName(RowAlign align) {
    return align == RowAlign::kByte ? "byte" : align == RowAlign::kWord ? "word" : "none";
}

std::string DescribeCoding(const RawCoding& c) {
    return std::string(CodingOf(c.format).name) + ", " + std::to_string(c.width) +
           " pixels wide, bits " + (c.lsbFirst ? "LSB" : "MSB") + " first" +
           (c.align != RowAlign::kNone ? std::string(", rows on ") + AlignName(c.align) + "s" : "");
}

// The same coding as DescribeCoding puts in words, here as options the user can give back. MSB
// first and unaligned rows are left out, and so is the start position.
std::string CodingOptions(const RawCoding& c) {
    return std::string("--coding ") + CodingOf(c.format).name + " --width " +
           std::to_string(c.width) + (c.lsbFirst ? " --lsb-first" : "") +
           (c.align != RowAlign::kNone ? std::string(" --row-align ") + AlignName(c.align) : "");
}

// Why the probe found no candidate at all.
std::string NoCandidate(const std::vector<uint8_t>& bytes) {
    // all_of is true of an empty range, so the empty test has to come first: without it the
    // message would read bytes[0] of no data. Empty input gets the general answer below.
    if (!bytes.empty() &&
        std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == bytes[0]; })) {
        static const char kHex[] = "0123456789ABCDEF";
        // The high four bits pick the first digit and the low four the second: 0xA5 gives 10 and
        // 5, so "A5".
        return std::string("every byte is 0x") + kHex[bytes[0] >> 4] + kHex[bytes[0] & 15];
    }
    return "no coding, bit order and width decodes a row of it";
}

// What the options say of a raw stream, for the probe; the coding the
// file's name suggests is tried first.
ProbeHints HintsFrom(const Options& o, std::optional<int32_t> named) {
    ProbeHints hints;
    hints.format = o.format;
    hints.width = o.width;
    hints.lsbFirst = o.lsbFirst;
    hints.align = o.rowAlign;
    // Set only when --offset was given, even as 0. Without it the probe also tries the first EOL
    // it finds as a start; with it the stream starts exactly there.
    if (o.offset) hints.offsetBytes = *o.offset;
    // This one only orders the search. A format set above limits the probe to that coding, while
    // the name's coding is merely tried before the others.
    hints.preferredFormat = named;
    return hints;
}

// A T.6 page that decodes cleanly at more than one width is a fax whose
// width the data does not tell (white margins code alike at any width).
bool WidthAmbiguous(const ProbeResult& probe) {
    // The probe also sets widthUnknown when no width at all decoded cleanly; cleanWidths is 0
    // then. The count tells that case from a page that fits many widths.
    return probe.found && probe.widthUnknown && probe.cleanWidths > 1;
}

// Why a probed stream is refused: the nearest candidate and how to force
// it ("" when the probe's candidate explains the data).
std::string NotFax(const ProbeResult& probe, const PageReport* first, uint64_t bytes,
                   uint64_t trailing) {
    const RawCoding& c = probe.coding;
    // Without a sure width there is no page worth judging, so this branch uses the probe alone.
    // Callers may then pass a null report and zero sizes. They must have checked probe.found,
    // since the coding is read in either case.
    if (probe.widthUnknown) {
        const std::string coding = std::string(CodingOf(c.format).name) + ", bits " +
                                   (c.lsbFirst ? "LSB" : "MSB") + " first";
        return WidthAmbiguous(probe)
                   ? std::string("a ") + CodingOf(c.format).name + " stream (bits " +
                         (c.lsbFirst ? "LSB" : "MSB") +
                         " first) whose rows decode cleanly at several widths (" +
                         std::to_string(c.width) + " among them): give --width (and --coding " +
                         CodingOf(c.format).name + ")"
                   : "the nearest is " + coding +
                         ", but at no width do its rows decode cleanly: to force it, give "
                         "--coding " +
                         CodingOf(c.format).name + " --width N";
    }
    // Explains fills this in only when it refuses the page. One of its rules is that more than a
    // quarter of the rows damaged is too many: 25 of 100 pass (25 * 4 is not above 100), 26 do
    // not.
    std::string why;
    if (!first) {
        why = "no row decodes";
    } else if (Explains(*first, bytes, trailing, c, &why)) {
        return "";
    }
    return "the nearest is " + DescribeCoding(c) + ", but " + why + "; to force it, give " +
           CodingOptions(c);
}

// A page that the given options decode to little but damage.
bool MostlyDamaged(const PageReport& r) {
    // Used only when coding, width and bit order were all given, to decide whether another coding
    // should be looked for. A page cut before row 16 counts as damaged whatever its rows look
    // like. Otherwise half is the limit: 50 bad rows of 100 are enough, 49 are not. The cast keeps
    // the doubling from wrapping.
    if (r.rows == 0) return true;
    if (r.Cut() && r.rows < 16) return true;
    return static_cast<uint64_t>(r.badRows) * 2 >= r.rows;
}

// Exactly --height rows, as the library's loader gives them: no page
// ends, no repair (RTC and EOFB are read through).
bool DecodeRawRows(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                   int32_t format, const PageFn& onPage, Outcome* outcome) {
    // No probe runs on this path, so what the options leave open takes a fixed value: 1728 pixels,
    // MSB first, no alignment, start at byte 0.
    const uint32_t width = o.width.value_or(1728);
    // Rows are counted with their pad bits, so that narrow pages cannot
    // cost more memory than wide ones.
    const uint64_t rowPixels = static_cast<uint64_t>((width + 7) / 8) * 8;
    // Tested before the image is allocated, as the height comes straight from the options. Width
    // 1729 counts as 217 bytes, or 1736 pixels a row; 1728 fills its 216 bytes exactly. The
    // product is taken in 64 bits so that a large height cannot wrap past the limit.
    if (static_cast<uint64_t>(*o.height) * rowPixels > o.maxPixels) {
        outcome->messages.push_back(path + ": " + std::to_string(width) + "x" +
                                    std::to_string(*o.height) +
                                    " is more than --max-pixels allows");
        return false;
    }
    FaxStreamReader reader;
    StreamOptions options;
    options.format = format;
    options.width = width;
    options.reverseBits = o.lsbFirst.value_or(false);
    options.maxRows = *o.height;
    options.rows = *o.height;
    options.align = o.rowAlign.value_or(RowAlign::kNone);
    options.asLoaded = true;
    // The offset is in bytes and the reader starts at a bit, so --offset 3 opens at bit 24. It is
    // widened before the multiplication.
    reader.Open(bytes.data(), bytes.size(), options, uint64_t{o.offset.value_or(0)} * 8);
    Page page;
    // The page has its full height from the start, and the target set up next refers to this
    // image. Each row is therefore written into page.image itself, and the page must stay in place
    // until the loop ends.
    page.image = host::Image::Blank(width, *o.height);
    host::LoadTarget target;
    host::InitLoadTarget(&target, &page.image);
    uint32_t rows = 0;
    // NextPage is called once only: with --height the whole stream is a single page.
    if (reader.NextPage()) {
        while (const uint8_t* runs = reader.NextRow()) {
            // The running count is also the row number handed to the callback, so it may be raised
            // only after the call. The cast is there because the callback takes a pointer to
            // non-const data.
            host::HostRowCallback(&target.fileInfo, &target.bitmap, const_cast<uint8_t*>(runs),
                                  ROW_FLAGS_BASE, static_cast<int32_t>(rows), 1,
                                  reinterpret_cast<FaxUserValue>(&target));
            ++rows;
        }
    }
    const PageReport& r = reader.Report();
    // Lost rows come out of NextRow like others and are in the count, so a full count alone proves
    // nothing. If all of them were lost, the data gave no row and the page is refused.
    if (rows < *o.height || r.lostRows == rows) {
        const std::string why = r.end == PageEnd::kDamaged
                                    ? "damaged stream: decoding stopped at row " +
                                          std::to_string(r.stopRow) + " (" + StopName(r.stop) + ")"
                                : r.end == PageEnd::kTruncated ? std::string("the data ended early")
                                : r.end == PageEnd::kWidth     ? std::string("width not supported")
                                                           : std::string("the stream ends there");
        // Lost rows are taken off the number found: 2200 rows delivered with 2200 of them lost
        // reads "found 0".
        outcome->messages.push_back(path + ": expected " + std::to_string(*o.height) +
                                    " rows, found " + std::to_string(rows - r.lostRows) + " (" +
                                    why + ")");
        return false;
    }
    if (r.lostRows > 0) {
        // The page keeps its height: the rows the data did not give are white.
        outcome->partial = true;
        outcome->messages.push_back(path + ": " + LostLine(1, r));
    }
    if (o.blackIsZero) InvertImage(&page.image);
    page.quality = {r.badRows, r.consecutiveBadRows, r.CleanFaxData()};
    page.resolution = o.resolution.value_or(Resolution{});
    page.coding = format;
    page.lsbFirst = options.reverseBits;
    return onPage(std::move(page));
}

// Ends info's lines, to tell a value the user set from one the probe chose.
std::string Given(bool given) {
    return given ? " (given)" : " (found in the data)";
}

}  // namespace

// There are three ways through. With --height the rows are decoded at once, with no probe. With
// coding, width and bit order given, the stream is decoded as told and another coding is looked
// for only if the result is poor. Otherwise the probe fills in what is missing. The first page is
// held back until the checks are done or a second page arrives. Refusals go to outcome->messages,
// remarks to notes, and damage in accepted pages sets partial.
bool DecodeRawInput(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                    const PageFn& onPage, Outcome* outcome) {
    // An offset equal to the size passes this test and leaves no data to decode; only one beyond
    // it is refused here.
    if (o.offset && *o.offset > bytes.size()) {
        outcome->messages.push_back(path + ": --offset " + std::to_string(*o.offset) +
                                    " is past the end of the file (" +
                                    std::to_string(bytes.size()) + " bytes)");
        return false;
    }
    const CodingInfo* namedCoding = CodingByExtension(path);
    const std::optional<int32_t> named =
        namedCoding ? std::optional<int32_t>(namedCoding->format) : std::nullopt;
    // The coding must then come from --coding or the file's name, because nothing on this path
    // looks at the data to find it.
    if (o.height) {
        const std::optional<int32_t> format = o.format ? o.format : named;
        if (!format) {
            outcome->messages.push_back(path + ": unknown coding (give --coding g3, g3-2d or g4)");
            return false;
        }
        return DecodeRawRows(o, path, bytes, *format, onPage, outcome);
    }

    // The coding: what was given, and what the data says for the rest.
    const ProbeHints hints = HintsFrom(o, named);
    RawCoding coding;
    // Together with probed below this makes three cases. All three given: no probe. Coding and
    // width given but no bit order: the probe runs, yet its result is not held against NotFax.
    // Coding or width missing: the probe runs and its candidate must explain the data.
    const bool allGiven = o.format && o.width && o.lsbFirst;
    // Given the coding and the width, the data is decoded as they say;
    // otherwise what the probe found must explain it.
    const bool probed = !(o.format && o.width);
    ProbeResult probe;
    if (allGiven) {
        // The start is kept in bits: --offset 4 becomes bit 32. The coding is taken as given here,
        // while the probe's candidates have gone through NormalizeFormat.
        coding = {*o.format, *o.width, *o.lsbFirst, uint64_t{o.offset.value_or(0)} * 8,
                  o.rowAlign.value_or(RowAlign::kNone)};
    } else {
        probe = ProbeRawStream(bytes, hints);
        // Refused before any page is decoded. A candidate of unknown width carries a width only as
        // an example, and decoding at it would give pages of a guessed shape.
        if (!probe.found || (probed && probe.widthUnknown)) {
            outcome->messages.push_back(
                path + (WidthAmbiguous(probe) ? ": " + NotFax(probe, nullptr, 0, 0)
                        : probe.found ? ": not a fax stream: " + NotFax(probe, nullptr, 0, 0)
                                      : ": not a fax stream (" + NoCandidate(bytes) + ")"));
            return false;
        }
        coding = probe.coding;
        // Said when the data is not what the name and the defaults (1728
        // pixels, MSB first, from the first byte) would have made of it.
        const bool asAssumed =
            coding.format == NormalizeFormat(o.format.value_or(named.value_or(coding.format))) &&
            (named || o.format) && coding.width == o.width.value_or(1728) &&
            coding.lsbFirst == o.lsbFirst.value_or(false) &&
            coding.startBit == uint64_t{o.offset.value_or(0)} * 8;
        // With neither a telling name nor --coding nothing was assumed, so the note is then always
        // made.
        if (!asAssumed) {
            std::string note = path + ": the data is " + DescribeCoding(coding);
            if (!o.format && named && NormalizeFormat(*named) != coding.format)
                note += std::string(" (not ") + CodingOf(*named).name + " as its name says)";
            // Compared in whole bytes: a start at bit 43 with no offset gives "5 bytes". The test
            // also keeps the unsigned subtraction from going below zero.
            if (coding.startBit / 8 > o.offset.value_or(0))
                note += "; " + std::to_string(coding.startBit / 8 - o.offset.value_or(0)) +
                        " bytes before its first EOL skipped";
            outcome->notes.push_back(note);
        }
    }

    // Pages go out as they are decoded, except the first: the options it
    // was decoded with may be contradicted by the data, and then nothing
    // is written.
    std::vector<PageReport> reports;
    std::optional<Page> first;
    // Set only when onPage refuses a page. The callback below also returns false when the data
    // turns out not to be a fax, and the code after decoding must tell the two apart.
    bool stopped = false;
    std::string notFax;
    // Once onPage has returned false it is not called again, whatever pages are still offered.
    const auto deliver = [&](Page&& page) {
        if (!stopped && !onPage(std::move(page))) stopped = true;
        return !stopped;
    };
    const RawDecodeResult decoded = DecodeRawPages(bytes, coding, o.maxPixels, [&](RawPage&& raw) {
        Page page;
        page.image = std::move(raw.image);
        if (o.blackIsZero) InvertImage(&page.image);
        page.resolution = o.resolution.value_or(Resolution{});
        page.quality = {raw.report.badRows, raw.report.consecutiveBadRows,
                        raw.report.CleanFaxData()};
        page.coding = coding.format;
        page.lsbFirst = coding.lsbFirst;
        page.damaged = raw.report.badRanges;
        if (raw.report.Cut()) page.cutAt = raw.report.stopRow;
        // The reports of all pages stay here after the images have been handed on; the checks and
        // messages after decoding work from them alone.
        reports.push_back(raw.report);
        if (reports.size() == 1) {
            first = std::move(page);
            // Returning true asks for the next page, though nothing has gone out yet. The page
            // waits in first until a second one arrives or the stream ends.
            return true;
        }
        // A second page: the first, with pages after it, must explain the data.
        if (probed && reports.size() == 2 &&
            !(notFax = NotFax(probe, &reports[0], bytes.size(), 0)).empty())
            return false;
        if (first) {
            if (!deliver(std::move(*first))) return false;
            // A moved-from optional still holds a value. Without the reset the first page would be
            // delivered again with the next page and at the end.
            first.reset();
        }
        return deliver(std::move(page));
    });
    // The receiver ended the run, so no message is added here.
    if (stopped) return false;
    if (decoded.outOfMemory) {
        outcome->messages.push_back(path + ": out of memory");
        return false;
    }
    if (decoded.tooLarge) {
        // decoded.pages counts finished pages only, so the one that broke the limit is the next:
        // after 2 finished pages the message names page 3.
        outcome->messages.push_back(path + ": page " + std::to_string(decoded.pages + 1) +
                                    " decodes to more than --max-pixels (" +
                                    std::to_string(o.maxPixels) + " pixels); stopped");
        return false;
    }
    // A stream of one page has not been judged yet, and only now is the size of the unused tail
    // known. Of 1000 bytes read from the start, a tail of 600 is refused (1000 is more than twice
    // 400), while a tail of 500 still passes.
    if (probed && notFax.empty())
        notFax = NotFax(probe, reports.empty() ? nullptr : &reports[0], bytes.size(),
                        decoded.trailingBytes);
    if (!notFax.empty()) {
        outcome->notes.clear();  // what the probe guessed is not so
        outcome->messages.push_back(path + ": not a fax stream: " + notFax);
        return false;
    }
    // Options that the data contradicts: say what the data suggests.
    if (allGiven && (reports.empty() || MostlyDamaged(reports[0]))) {
        // Only the offset is carried over. The coding, width and bit order given are what is in
        // doubt, so the probe must be free to find others.
        ProbeHints open;
        if (o.offset) open.offsetBytes = *o.offset;
        const ProbeResult suggested = ProbeRawStream(bytes, open);
        const RawCoding& c = suggested.coding;
        const uint32_t good = reports.empty() ? 0 : reports[0].rows - reports[0].badRows;
        // The suggestion must have one sure width and be clean or have more good rows than the
        // first page: with 10 rows, 6 of them bad, it has to beat 4. It must also differ in
        // coding, width or bit order, or the message would only repeat the options given.
        if (suggested.found && !suggested.widthUnknown &&
            (suggested.score.clean || suggested.score.goodRows > good) &&
            (c.format != coding.format || c.width != coding.width ||
             c.lsbFirst != coding.lsbFirst)) {
            std::string what;
            // Only the first difference is named, in the order coding, width, bit order, because a
            // wrong coding makes the other two meaningless. The full description follows in the
            // message.
            if (c.format != coding.format)
                what = std::string("the data is not ") + CodingOf(coding.format).name;
            else if (c.width != coding.width)
                what = "rows end " + std::string(c.width < coding.width ? "before" : "after") +
                       " width " + std::to_string(coding.width) + " at every EOL";
            else
                what = std::string("the bits are ") + (c.lsbFirst ? "LSB" : "MSB") + " first";
            outcome->messages.push_back(path + ": " + what + "; it decodes as " +
                                        DescribeCoding(c) + " (" + CodingOptions(c) + ")");
            return false;
        }
    }
    // Comes after the search for another coding, so that a user who gave wrong options is told of
    // a better set where there is one. A page may exist and still have no rows; its own end is
    // then the reason shown.
    if (reports.empty() || reports[0].rows == 0) {
        const std::string why = reports.empty() ? "no page" : PageEndName(reports[0].end);
        outcome->messages.push_back(path + ": no rows decoded (" + why + " at row 0; " +
                                    "check --coding, --width and --lsb-first)");
        return false;
    }
    // From here on the stream is accepted. Damage is reported page by page and makes the result
    // partial, but does not refuse it. One page can give several lines, such as repaired rows and
    // then the cut that ended it.
    for (size_t p = 0; p < reports.size(); ++p) {
        const PageReport& r = reports[p];
        const uint32_t number = static_cast<uint32_t>(p + 1);
        const std::string page = "page " + std::to_string(number);
        // Empty when nothing was repaired. Lost rows are not counted in it: 7 bad rows with 3 of
        // them lost give "4 damaged rows repaired", and LostLine tells of the other 3.
        const std::string repaired = RepairLine(number, r);
        if (!repaired.empty()) {
            outcome->partial = true;
            outcome->messages.push_back(path + ": " + repaired);
        }
        if (r.lostRows > 0) {
            outcome->partial = true;
            outcome->messages.push_back(path + ": " + LostLine(number, r));
        }
        if (r.end == PageEnd::kTruncated) {
            outcome->partial = true;
            outcome->messages.push_back(path + ": " + page + ": the data ended inside row " +
                                        std::to_string(r.stopRow) + "; " + std::to_string(r.rows) +
                                        " complete rows kept");
        } else if (r.end == PageEnd::kDamaged) {
            outcome->partial = true;
            outcome->messages.push_back(
                path + ": " + page + ": damaged row " + std::to_string(r.stopRow) + " (" +
                (r.stop != Stop::kNone ? StopName(r.stop) : "row length mismatch") + " at bit " +
                std::to_string(r.stopBit) + "): decoding stopped, " + std::to_string(r.rows) +
                " rows kept");
        }
    }
    // Only a note: bytes left over do not make the result partial. With 1000 bytes and 24 left
    // over, the text says "from byte 976 on".
    if (decoded.trailingBytes > 0)
        outcome->notes.push_back(path + ": " + std::to_string(decoded.trailingBytes) +
                                 " bytes after the end of page " + std::to_string(decoded.pages) +
                                 " ignored (not fax rows; from byte " +
                                 std::to_string(bytes.size() - decoded.trailingBytes) + " on)");
    // A page is still held here only if the stream had just one. It goes out after every check
    // above, so a refused single page is never written.
    if (first && !deliver(std::move(*first))) return false;
    return true;
}

// Probes even when every option was given; the hints then leave it little to choose. It hands no
// page on and does not look at --height. Its lines go to outcome->report, and a stream that cannot
// be described sets failed.
void DescribeRawInput(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                      Outcome* outcome) {
    std::vector<std::string>& out = outcome->report;
    const CodingInfo* named = CodingByExtension(path);
    const ProbeHints hints =
        HintsFrom(o, named ? std::optional<int32_t>(named->format) : std::nullopt);
    const ProbeResult probe = ProbeRawStream(bytes, hints);
    const bool probed = !(o.format && o.width);
    const std::string size = std::to_string(bytes.size()) + " bytes";
    if (!probe.found) {
        out.push_back(path + ": not a fax stream, " + size);
        out.push_back("  " + NoCandidate(bytes));
        outcome->failed = true;
        return;
    }
    const RawCoding& c = probe.coding;
    std::vector<PageReport> reports;
    RawDecodeResult decoded;
    // With the width unknown nothing is decoded: reports stays empty, and NotFax answers from the
    // probe alone.
    if (!(probed && probe.widthUnknown))
        decoded = DecodeRawPages(bytes, c, o.maxPixels, [&](RawPage&& page) {
            // Only the report is copied. The image goes when the callback's page does, so a long
            // stream needs memory for one page at a time.
            reports.push_back(page.report);
            return true;
        });
    // With both coding and width given the stream is described as they decode it, however poor the
    // result.
    if (probed) {
        const std::string notFax = NotFax(probe, reports.empty() ? nullptr : &reports[0],
                                          bytes.size(), decoded.trailingBytes);
        if (!notFax.empty()) {
            out.push_back(path +
                          (WidthAmbiguous(probe) ? ": raw fax stream of unknown width, "
                                                 : ": not a fax stream, ") +
                          size);
            out.push_back("  " + notFax);
            outcome->failed = true;
            return;
        }
    }
    out.push_back(path + ": raw fax stream, " + size);
    out.push_back(std::string("  coding: ") + CodingOf(c.format).name +
                  Given(o.format.has_value()));
    out.push_back(std::string("  bit order: ") + (c.lsbFirst ? "LSB" : "MSB") + " first" +
                  Given(o.lsbFirst.has_value()));
    out.push_back("  width: " + std::to_string(c.width) + Given(o.width.has_value()));
    // Also shown when --row-align was given as none, to confirm the choice; unaligned rows that
    // were merely found get no line.
    if (c.align != RowAlign::kNone || o.rowAlign)
        out.push_back(std::string("  rows aligned to: ") + AlignName(c.align) +
                      Given(o.rowAlign.has_value()));
    // The bit is added only when the start lies inside a byte: bit 43 reads "byte 5 bit 3".
    out.push_back("  starts at byte " + std::to_string(c.startBit / 8) +
                  (c.startBit % 8 ? " bit " + std::to_string(c.startBit % 8) : "") +
                  (o.offset         ? " (given)"
                   : c.startBit > 0 ? " (the first EOL; what comes before it is not fax data)"
                                    : ""));
    out.push_back("  pages: " + std::to_string(reports.size()) +
                  (decoded.tooLarge ? " (then a page beyond --max-pixels)" : ""));
    for (size_t p = 0; p < reports.size(); ++p) {
        const PageReport& r = reports[p];
        std::string line = "  page " + std::to_string(p + 1) + ": " + std::to_string(r.rows) +
                           " rows, ends with " + PageEndName(r.end);
        if (IsT4(c.format)) {
            line += std::string(", EOLs ") + (r.eols ? "yes" : "no");
            // Byte-aligned means that every row's EOL was, and that there was at least one: 1099
            // of 1100 is "not byte-aligned".
            if (r.eols)
                line += r.rowEols > 0 && r.alignedEols == r.rowEols ? " (byte-aligned)"
                                                                    : " (not byte-aligned)";
        }
        // This count includes the lost rows, so it can be higher than the number in the repair
        // line below.
        line += ", damaged rows " + std::to_string(r.badRows);
        if (r.Cut()) line += ", cut at row " + std::to_string(r.stopRow);
        out.push_back(line);
        const std::string repaired = RepairLine(static_cast<uint32_t>(p + 1), r);
        if (!repaired.empty()) out.push_back("    " + repaired);
    }
    out.push_back("  trailing bytes: " + std::to_string(decoded.trailingBytes) +
                  (decoded.trailingBytes > 0
                       ? " (from byte " + std::to_string(bytes.size() - decoded.trailingBytes) +
                             " on, after the end of page " + std::to_string(decoded.pages) + ")"
                       : ""));
}

}  // namespace fax::tools
