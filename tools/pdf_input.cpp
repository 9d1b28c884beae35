// pdf_input.cpp - the fax images of a PDF decoded by the codec's stream
// reader, with the framing their DecodeParms give.
#include "tools/pdf_input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "codec/fax_format.h"
#include "codec/fax_stream_reader.h"
#include "tools/fax_input.h"
#include "tools/formats.h"
#include "tools/pdf_reader.h"
#include "tools/plugins.h"
#include "tools/raw_stream.h"

namespace fax::tools {

namespace {

// Only the sign of K counts: K 1 and K 4 both give T4_2D, and each negative K gives T6.
int32_t FormatOf(const PdfFaxImage& im) {
    return im.k < 0 ? FAX_FORMAT_T6 : im.k == 0 ? FAX_FORMAT_T4_1D : FAX_FORMAT_T4_2D;
}

// Why an image that was found cannot be decoded; "" when it can.
std::string Unreadable(const PdfFaxImage& im, uint64_t maxPixels) {
    // The tests run in an order that later ones rely on: a reason the PDF reader already gave
    // comes first, and the width is bounded before it enters the pixel arithmetic below.
    // DecodeImage is called only for images that give "" here.
    if (!im.skip.empty()) return im.skip;
    if (im.width == 0 || im.width > FAX_MAX_WIDTH)
        return "width " + std::to_string(im.width) + " out of range (1..32764)";
    // DecodeImage takes Height - 1 as the last row when it fills in lost rows, so an image without
    // rows must stop here.
    if (im.height == 0) return "no rows (Height 0)";
    // The stream reader is given Width as its row length, while the data was coded in rows of
    // Columns pixels; if the two differed, no row would come out at the right length.
    if (im.columns != im.width)
        return "its DecodeParms Columns " + std::to_string(im.columns) + " differ from its Width " +
               std::to_string(im.width);
    // Rows are counted padded to whole bytes: a width of 1729 counts as 1736. The product below is
    // made in 64 bits, so a huge Height cannot wrap round and slip under the limit.
    const uint64_t rowPixels = static_cast<uint64_t>((im.width + 7) / 8) * 8;
    if (rowPixels * im.height > maxPixels)
        return std::to_string(im.width) + "x" + std::to_string(im.height) +
               " is more than --max-pixels allows";
    return "";
}

// The rows the data holds: Rows ends it where no EOFB is expected (an
// expected EOFB overrides Rows); the image's Height bounds it.
uint32_t DataRows(const PdfFaxImage& im) {
    // With Height 1100 and Rows 1000, the answer is 1000 when EndOfBlock is false and 1100 when it
    // is true. Rows 0 means not given, so Height stands.
    return !im.endOfBlock && im.rows > 0 ? std::min(im.rows, im.height) : im.height;
}

// Turns the image's DecodeParms into the reader's options. Rows is already limited by DataRows, so
// the reader may stop before Height; DecodeImage counts the difference as lost.
StreamOptions StreamOptionsOf(const PdfFaxImage& im, bool blackIsZero) {
    StreamOptions s;
    s.format = FormatOf(im);
    s.width = im.width;
    s.rows = DataRows(im);
    s.align = im.encodedByteAlign ? RowAlign::kByte : RowAlign::kNone;
    // Two inversions cancel: an image shown inverted, read with --black-is-zero, is decoded
    // without any.
    s.invert = im.shownInverted != blackIsZero;
    // Damaged rows are tolerated only as far as the image allows, where it
    // says its rows end at EOLs (and so can be repaired).
    if (im.endOfLine && im.k >= 0) s.maxRepairs = im.damagedRowsBeforeError;
    return s;
}

// The image turned and mirrored as the page shows it; the resolution
// follows the axes.
void Orient(const PdfFaxImage& im, Page* page) {
    // Columns already run rightwards and rows downwards, so the decoded bitmap is used as it is.
    if (im.columnX == 1 && im.rowY == 1) return;
    const host::Image& in = page->image;
    const bool across = im.columnX != 0;  // columns still run across the page
    host::Image out =
        host::Image::Blank(across ? in.width : in.height, across ? in.height : in.width);
    // One coordinate's share from one image axis: direction 1 keeps the index, -1 counts from the
    // far end, 0 adds nothing. Each page coordinate is the sum of two shares, so exactly one image
    // axis may drive it. For a quarter turn with columnY 1 and rowX -1, column 10 of row 0 in a
    // 1728x2200 image lands at x 2199, y 10.
    auto place = [](int direction, uint32_t k, uint32_t count) {
        return direction > 0 ? k : direction < 0 ? count - 1 - k : 0;
    };
    for (uint32_t j = 0; j < in.height; ++j) {
        const uint8_t* row = in.row(j);
        for (uint32_t i = 0; i < in.width; ++i) {
            // Only black pixels are moved; white ones stay as Blank left them.
            if (!((row[i >> 3] >> (7 - (i & 7))) & 1)) continue;
            const uint32_t x = place(im.columnX, i, in.width) + place(im.rowX, j, in.height);
            const uint32_t y = place(im.columnY, i, in.width) + place(im.rowY, j, in.height);
            out.row(y)[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
    }
    // in refers to this same image, so it can be replaced only once the loop has read all of it.
    page->image = std::move(out);
    if (!across) std::swap(page->resolution.x, page->resolution.y);
}

// The report keeps the row numbers of the image as coded, while the page may already be turned;
// damage messages therefore count rows in the data's order.
struct DecodedImage {
    Page page;
    PageReport report;
    bool empty = false;  // not one row came from the data
};

// Decodes one image that Unreadable let through: rows go into a blank bitmap of the full Width and
// Height, the report is extended to cover rows the data lacks, lost rows are whitened, and the
// result is given its resolution and turned last.
DecodedImage DecodeImage(const PdfFaxImage& im, bool blackIsZero) {
    DecodedImage out;
    FaxStreamReader reader;
    reader.Open(im.data.data(), im.data.size(), StreamOptionsOf(im, blackIsZero));
    out.page.image = host::Image::Blank(im.width, im.height);
    host::LoadTarget target;
    host::InitLoadTarget(&target, &out.page.image);
    uint32_t rows = 0;
    if (reader.NextPage()) {
        while (const uint8_t* runs = reader.NextRow()) {
            // The bitmap has exactly Height rows, so a further row from the reader must not be
            // drawn.
            if (rows >= im.height) break;
            // The reader gives a row as runs; the host callback draws them as pixels in the
            // bitmap, one row a call, at offset rows.
            host::HostRowCallback(&target.fileInfo, &target.bitmap, const_cast<uint8_t*>(runs),
                                  ROW_FLAGS_BASE, static_cast<int32_t>(rows), 1,
                                  reinterpret_cast<FaxUserValue>(&target));
            ++rows;
        }
    }
    out.report = reader.Report();
    // Rows of the Height that the data does not hold (Rows ends it) are
    // lost as well.
    if (rows < im.height) {
        PageReport& r = out.report;
        // For clean data of 1000 rows under a Height of 1100, extra is 100 and the range 1000-1099
        // is added.
        const uint32_t extra = im.height - rows;
        // If the reader's own lost rows end right where its rows stopped, that range is lengthened
        // instead of a second one added, so the run is measured whole: 900-999 becomes 900-1099,
        // 200 rows in a row.
        if (r.lostRows > 0 && !r.badRanges.empty() && r.badRanges.back().last + 1 == rows)
            r.badRanges.back().last = im.height - 1;
        else if (r.badRanges.size() < PageReport::kMaxBadRanges)
            r.badRanges.push_back({rows, im.height - 1});
        const BadRowRange& tail = r.badRanges.back();
        r.consecutiveBadRows = std::max(r.consecutiveBadRows, tail.last - tail.first + 1);
        r.rows = im.height;
        // lostRows and badRows grow by the same amount, so their difference, which DamageLines
        // gives as the repaired rows, stays the same.
        r.lostRows += extra;
        r.badRows += extra;
        // Lets the whitening loop below reach the last row of the bitmap.
        rows = im.height;
    }
    // When the data gives no row at all, the block above has already counted the whole Height as
    // lost, so the second test holds.
    out.empty = rows == 0 || out.report.lostRows >= im.height;
    // Lost rows are white as the page shows them, whatever inverts the
    // rows that the data gave.
    for (uint32_t y = out.report.lostFrom(); y < rows; ++y)
        std::fill(out.page.image.row(y), out.page.image.row(y) + out.page.image.stride(), 0);
    // Taken after the missing rows were added, so the page's quality counts them too.
    out.page.quality = {out.report.badRows, out.report.consecutiveBadRows,
                        out.report.CleanFaxData()};
    // Pixels over inches on the page, to a hundredth.
    auto dpi = [](uint32_t pixels, double points) {
        // 1728 pixels across 612 points give 203.29. A side of 0 points gives infinity, which
        // sensible turns down.
        return std::round(pixels * 72.0 / points * 100.0) / 100.0;
    };
    // A placement that gives no sensible resolution (drawn to nothing, or
    // to a size no page has) leaves the default.
    const Resolution placed{dpi(im.width, im.widthPoints), dpi(im.height, im.heightPoints)};
    auto sensible = [](double v) { return std::isfinite(v) && v >= 1 && v <= 100000; };
    // Both axes must pass; one good value is not mixed with a default for the other.
    if (sensible(placed.x) && sensible(placed.y)) out.page.resolution = placed;
    // Has to come last: the whitening above works on rows in coded order, and the resolution must
    // be set before its axes can be swapped.
    Orient(im, &out.page);
    return out;
}

std::string Rows(uint32_t first, uint32_t last) {
    return first == last ? "row " + std::to_string(first)
                         : "rows " + std::to_string(first) + "-" + std::to_string(last);
}

// What damage did to a decoded image, one line each.
std::vector<std::string> DamageLines(const std::string& where, const PdfFaxImage& im,
                                     const PageReport& r) {
    std::vector<std::string> lines;
    // badRows includes the lost rows; what remains was repaired and is still in the picture.
    const uint32_t repaired = r.badRows - r.lostRows;
    if (repaired > 0) {
        std::string ranges;
        size_t shown = 0;
        for (const BadRowRange& range : r.badRanges) {
            // Ranges come in row order, so from the first one in the lost tail on there is nothing
            // repaired to list.
            if (range.first >= r.lostFrom()) break;
            // Eight ranges are written out; a ninth becomes "...".
            if (shown++ == 8) {
                ranges += ", ...";
                break;
            }
            // A range may run on from repaired rows into lost ones: with rows lost from 900, a
            // range 895-1099 is listed as 895-899. The test above makes lostFrom() at least 1
            // here, so the subtraction cannot wrap.
            const uint32_t last = std::min(range.last, r.lostFrom() - 1);
            ranges += (ranges.empty() ? "" : ", ") + std::to_string(range.first) +
                      (last != range.first ? "-" + std::to_string(last) : "");
        }
        lines.push_back(where + std::to_string(repaired) + " damaged row" +
                        (repaired == 1 ? "" : "s") + " repaired (" + ranges + ")");
    }
    if (r.lostRows > 0) {
        // The cause comes from how the page ended. Rows is blamed only if the reader stopped at
        // its row count and that count was below Height: Rows 1000 under Height 1100 gives "rows
        // 1000-1099 lost (its DecodeParms Rows is 1000)".
        const std::string why =
            r.end == PageEnd::kDamaged
                ? "damaged row " + std::to_string(r.stopRow) + " (" +
                      (r.stop != Stop::kNone ? StopName(r.stop) : "row length mismatch") +
                      " at bit " + std::to_string(r.stopBit) + ")"
            : r.end == PageEnd::kTruncated
                ? "the data ended inside row " + std::to_string(r.stopRow)
            : r.end == PageEnd::kHeight && DataRows(im) < im.height
                ? "its DecodeParms Rows is " + std::to_string(im.rows)
                : "the data holds " + std::to_string(r.lostFrom()) + " rows";
        lines.push_back(where + Rows(r.lostFrom(), r.rows - 1) + " lost (" + why + "): white");
    }
    return lines;
}

// The image name is added only where the page has several fax images and its number alone would be
// ambiguous.
std::string Where(const PdfPageImages& page, const PdfFaxImage& im) {
    std::string where = "page " + std::to_string(page.number);
    if (page.fax.size() > 1) where += ", image " + im.name;
    return where + ": ";
}

// What a page draws instead of a fax image.
std::string Instead(const PdfPageImages& page) {
    std::string what;
    for (const std::string& o : page.other) what += (what.empty() ? "" : "; ") + o;
    if (page.text) what += what.empty() ? "text" : "; text";
    return what.empty() ? "nothing drawn" : what;
}

// The coding and K are given each time, the rest only where it departs from the plain case; Rows
// is left out when it is 0 or equals Height.
std::string Framing(const PdfFaxImage& im) {
    std::string text =
        std::string(CodingOf(FormatOf(im)).name) + " (K " + std::to_string(im.k) + ")";
    if (im.encodedByteAlign) text += ", EncodedByteAlign";
    if (im.endOfLine) text += ", EndOfLine";
    if (!im.endOfBlock) text += ", EndOfBlock false";
    if (im.blackIs1) text += ", BlackIs1";
    if (im.damagedRowsBeforeError > 0)
        text += ", DamagedRowsBeforeError " + std::to_string(im.damagedRowsBeforeError);
    if (im.rows != 0 && im.rows != im.height) text += ", Rows " + std::to_string(im.rows);
    if (im.imageMask) text += ", ImageMask";
    if (im.decodeInverted) text += ", Decode [1 0]";
    if (im.shownInverted) text += ", shown inverted";
    if (im.columnX != 1 || im.rowY != 1) text += ", shown turned or mirrored";
    return text;
}

// %g drops trailing zeros: 204 prints as "204", 203.29 in full.
std::string DpiText(const Resolution& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%gx%g dpi", r.x, r.y);
    return text;
}

}  // namespace

// Works page by page inside the reader's callback, where true asks for the next page and false
// stops. Skipped pages and images make the outcome partial and the work goes on. A false result
// comes with a message from here or from the sink; outcome->failed is not set here.
bool DecodePdfInput(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                    const PageFn& onPage, Outcome* outcome) {
    // Put in notes rather than messages, so ignored options leave the status alone.
    const std::string given = RawOptionsGiven(o);
    if (!given.empty())
        outcome->notes.push_back(path + ": raw-stream options do not apply to PDF input (its " +
                                 "images say): " + given + " ignored");
    uint32_t pageCount = 0, written = 0;
    bool stopped = false;
    std::string error;
    const bool read = PluginReadPdfFaxImages(
        bytes, MaxInputBytes(o),
        [&](PdfPageImages&& page) {
            if (page.fax.empty()) {
                outcome->partial = true;
                outcome->messages.push_back(path + ": page " + std::to_string(page.number) +
                                            ": skipped: no fax image (" + Instead(page) + ")");
                return true;
            }
            for (const PdfFaxImage& im : page.fax) {
                const std::string where = path + ": " + Where(page, im);
                // Checked before decoding, so that an image over --max-pixels never gets a bitmap.
                const std::string why = Unreadable(im, o.maxPixels);
                if (!why.empty()) {
                    outcome->partial = true;
                    outcome->messages.push_back(where + "skipped: image " + im.name + ": " + why);
                    // Leaves out this image only; the others on the page are still converted.
                    continue;
                }
                DecodedImage decoded = DecodeImage(im, o.blackIsZero);
                if (decoded.empty) {
                    outcome->partial = true;
                    outcome->messages.push_back(
                        where + "skipped: image " + im.name + ": no rows decode as " +
                        CodingOf(FormatOf(im)).name + " (" + PageEndName(decoded.report.end) + ")");
                    continue;
                }
                for (const std::string& line : DamageLines(where, im, decoded.report)) {
                    outcome->partial = true;
                    outcome->messages.push_back(line);
                }
                ++written;
                // The page is moved away here; the damage lines were made before this, and from
                // the separate report.
                if (!onPage(std::move(decoded.page))) {
                    stopped = true;
                    return false;
                }
            }
            return true;
        },
        &pageCount, &error);
    // A read error makes the whole input fail, even if earlier pages were already handed on.
    if (!read) {
        outcome->messages.push_back(path + ": " + error);
        return false;
    }
    // The sink has given its reason, so no message is added.
    if (stopped) return false;
    // Also reached when fax images were found but each one was skipped; their own messages then
    // come before this one.
    if (written == 0) {
        outcome->messages.push_back(path + ": a PDF without a fax image (" +
                                    std::to_string(pageCount) + " page" +
                                    (pageCount == 1 ? "" : "s") + "); nothing written");
        return false;
    }
    return true;
}

// Makes the same checks and decodes as a conversion, but keeps only the report and the resolution
// and hands no page on.
void DescribePdfInput(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                      Outcome* outcome) {
    // Held back because the file's line comes first and needs totals known only after the last
    // page.
    std::vector<std::string> lines;
    uint32_t pageCount = 0, faxImages = 0;
    std::string error;
    const bool read = PluginReadPdfFaxImages(
        bytes, MaxInputBytes(o),
        [&](PdfPageImages&& page) {
            const std::string head = "  page " + std::to_string(page.number) + ": ";
            if (page.fax.empty()) lines.push_back(head + "no fax image (" + Instead(page) + ")");
            for (const PdfFaxImage& im : page.fax) {
                std::string line = head + im.name + " " + std::to_string(im.width) + "x" +
                                   std::to_string(im.height) + ", ";
                const std::string why = Unreadable(im, o.maxPixels);
                if (!why.empty()) {
                    lines.push_back(line + "skipped: " + why);
                    continue;
                }
                // --black-is-zero plays no part here, as the pixels are not used.
                const DecodedImage decoded = DecodeImage(im, false);
                // The size earlier in the line is the image's own; the resolution is that of the
                // page as shown, with its axes swapped after a quarter turn.
                line += Framing(im) + ", " + DpiText(decoded.page.resolution);
                const PageReport& r = decoded.report;
                line += ", ends with " + std::string(PageEndName(r.end)) + ", damaged rows " +
                        std::to_string(r.badRows - r.lostRows);
                if (r.lostRows > 0) line += ", lost rows " + std::to_string(r.lostRows);
                lines.push_back(line);
                // Images skipped above are not counted, so a PDF with nothing but those is
                // reported as failed below.
                ++faxImages;
            }
            return true;
        },
        &pageCount, &error);
    // The lines gathered before the error are dropped; only the error is told.
    if (!read) {
        outcome->failed = true;
        outcome->messages.push_back(path + ": " + error);
        return;
    }
    outcome->report.push_back(path + ": PDF, " + std::to_string(bytes.size()) + " bytes, " +
                              std::to_string(pageCount) + " page" + (pageCount == 1 ? "" : "s") +
                              ", " + std::to_string(faxImages) + " fax image" +
                              (faxImages == 1 ? "" : "s"));
    outcome->report.insert(outcome->report.end(), lines.begin(), lines.end());
    // The report lines stay, so the user still sees what each page holds.
    if (faxImages == 0) {
        outcome->failed = true;
        outcome->messages.push_back(path + ": a PDF without a fax image");
    }
}

}  // namespace fax::tools
