// faxconv - converts between raw fax streams (T.4 one- and two-dimensional,
// T.6) and PBM/PNG images, and decodes fax-coded TIFF files, through the
// filter library's entry points and the reference host.
//
// Decoding goes through fltLoad (raw streams, TIFF strips) or
// Q_LoadTiledFax (TIFF tiles); encoding through fltSave. The library says
// only that a stream gave no further row, so when the number of rows is
// not known in advance faxconv finds where the last complete row ends
// (the shortest prefix of the stream that still decodes to as many rows)
// and looks at what follows it: fill and end markers are a clean end,
// anything else a stream that ended early or is damaged.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "codec/fax_format.h"
#include "filter/qfaxfltr.h"
#include "host/host.h"
#include "tools/image_files.h"
#include "tools/raw_stream.h"
#include "tools/tiff_input.h"

namespace fax::tools {
namespace {

constexpr const char* kVersion = "faxconv 1.0.0";
constexpr uint64_t kDefaultMaxPixels = 1ull << 28;

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;   // an input could not be converted
constexpr int kExitUsage = 2;    // bad command line
constexpr int kExitPartial = 3;  // output written from a stream that ended early or is damaged

const char* const kHelp =
    "Usage:\n"
    "  faxconv decode [options] IN...   raw fax stream or fax TIFF -> PBM/PNG\n"
    "  faxconv encode --coding C [options] IN...   PBM/PNG -> raw fax stream\n"
    "  faxconv info [options] IN...     what decode would make of each input\n"
    "  faxconv --help | --version\n"
    "\n"
    "Codings (--coding): g3 (T.4 one-dimensional; also t4-1d, mh), g3-2d (T.4\n"
    "two-dimensional; also t4-2d, mr), g4 (T.6; also t6, mmr), auto. Without\n"
    "--coding (or with auto), decode finds a raw stream's coding, bit order and\n"
    "width in the data (the extension .g3, .g32d/.g3-2d or .g4 is tried first);\n"
    "TIFF files (.tif, .tiff) carry their own.\n"
    "\n"
    "Raw streams: RTC and EOFB end a page (several pages: several outputs);\n"
    "damaged T.4 rows are replaced by the last good row, a damaged T.6 page is\n"
    "cut there; bytes after the last page are ignored with a note.\n"
    "\n"
    "Options:\n"
    "  --coding C        coding of the raw stream (decode, info) or of the output\n"
    "                    (encode)\n"
    "  --width N         row width in pixels of a raw stream (1..32764; default:\n"
    "                    found in the data, 1728 with --height)\n"
    "  --height N        decode exactly N rows through the library's loader, as\n"
    "                    given (no page ends, no repair)\n"
    "  --offset BYTES    the raw stream starts this many bytes into the file\n"
    "  --lsb-first       bytes hold their bits least significant first\n"
    "  --msb-first       bytes hold their bits most significant first\n"
    "  --black-is-zero   coded black pixels are shown white (inverted output)\n"
    "  --max-pixels N    refuse a page of more than N pixels (default 268435456);\n"
    "                    input is read up to N + 1 MiB bytes\n"
    "  --type pbm|png    output image type with --out-dir (decode; default png)\n"
    "  -j N              convert N files at a time (default: the number of cores)\n"
    "  -o OUT            output file (one input); several pages give OUT with\n"
    "                    .p1, .p2, ... before the extension\n"
    "  --out-dir DIR     write each output into DIR, named after its input\n"
    "  --quiet           no progress line\n"
    "Without -o or --out-dir the output goes beside the input (IN's name with\n"
    ".png for decode, .g3/.g32d/.g4 for encode). Images: PBM (P4; P1 read too,\n"
    "1 = black) and PNG (1-bit written; grey or colour read, thresholded at 50%).\n"
    "\n"
    "Exit status: 0 done; 1 an input failed; 2 bad command line; 3 outputs were\n"
    "written but something was repaired, cut or skipped (the messages say what).\n";

struct Options {
    std::string command;
    std::optional<int32_t> format;  // --coding; unset (or auto): the data says
    std::optional<uint32_t> width;  // unset: the data says (1728 with --height)
    std::optional<uint32_t> height;
    std::optional<uint32_t> offset;
    std::optional<bool> lsbFirst;  // --lsb-first / --msb-first; unset: the data says
    bool blackIsZero = false;
    uint64_t maxPixels = kDefaultMaxPixels;
    std::string type = "png";
    unsigned jobs = 0;
    std::string out;
    std::string outDir;
    bool quiet = false;
    std::vector<std::string> inputs;
};

std::optional<int32_t> ParseCoding(const std::string& name) {
    if (name == "g3" || name == "t4-1d" || name == "mh") return FAX_FORMAT_T4_1D;
    if (name == "g3-2d" || name == "t4-2d" || name == "mr") return FAX_FORMAT_T4_2D;
    if (name == "g4" || name == "t6" || name == "mmr") return 0x44;
    return std::nullopt;
}

const char* CodingExtension(int32_t format) {
    return format == FAX_FORMAT_T4_1D ? ".g3" : format == FAX_FORMAT_T4_2D ? ".g32d" : ".g4";
}

std::string Stem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string ext = LowerExtension(base);
    return base.substr(0, base.size() - ext.size());
}

std::string Directory(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::optional<int32_t> CodingFromExtension(const std::string& path) {
    const std::string ext = LowerExtension(path);
    if (ext == ".g3") return FAX_FORMAT_T4_1D;
    if (ext == ".g32d" || ext == ".g3-2d") return FAX_FORMAT_T4_2D;
    if (ext == ".g4") return 0x44;
    return std::nullopt;
}

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) return false;
    *value = v;
    return true;
}

// ---- Decoding ----------------------------------------------------------------

// What ReadInfo hands to fltLoad on this thread.
thread_local FaxInfo t_faxInfo;

extern "C" int32_t FAX_CDECL FillFaxInfo(int32_t, FaxInfo* info) {
    *info = t_faxInfo;
    return 1;
}

struct Load {
    int32_t result = 0;
    int32_t rows = 0;  // rows delivered
};

// Loads a stream through fltLoad into target (whose image is fixed in size,
// or grows when target->growToFit is set).
Load LoadThroughFilter(const std::string& path, const FaxInfo& info, host::LoadTarget* target) {
    t_faxInfo = info;
    target->fileInfo.Height = info.Height;
    FltLoadParams params{};
    params.FileName = path.c_str();
    params.Bitmap = &target->bitmap;
    params.RowCallback = host::HostRowCallback;
    params.UserData = reinterpret_cast<FaxUserValue>(target);
    params.ReadInfo = FillFaxInfo;
    params.FileInfo = &target->fileInfo;
    Load load;
    load.result = fltLoad(&params);
    load.rows = target->rowsDelivered;
    if (target->bitmap.Palette) DeleteObject(target->bitmap.Palette);
    target->bitmap.Palette = 0;
    return load;
}

struct Page {
    host::Image image;
};

struct Outcome {
    bool failed = false;
    bool partial = false;
    std::vector<std::string> messages;  // one line each, without the program name
    std::vector<std::string> notes;     // said, but not a fault: the status stays
    std::vector<std::string> report;    // info's lines, for standard output
    int pages = 0;
};

void InvertImage(host::Image* image) {
    for (uint8_t& b : image->bits) b = static_cast<uint8_t>(~b);
    image->ClearPadBits();
}

std::string DescribeResult(int32_t result) {
    switch (result) {
        case FAX_FAILURE: return "out of memory";
        case FAX_ERR_OPEN_READ: return "cannot open the file";
        case FAX_ERR_PARAM: return "parameters refused by the decoder";
        case host::kHostErrBadRuns: return "the decoder delivered rows of the wrong width";
        case host::kHostErrMemory: return "out of memory";
        default: return "failed with code " + std::to_string(result);
    }
}

// Input bytes a raw stream may take: more than any coding needs for a
// page of --max-pixels pixels (one byte per pixel), and below 2 GiB.
uint64_t MaxInputBytes(const Options& o) {
    return std::min<uint64_t>(o.maxPixels + (1u << 20), 0x7FFFFFFFu);
}

std::string DescribeCoding(const RawCoding& c) {
    return std::string(CodingName(c.format)) + ", " + std::to_string(c.width) +
           " pixels wide, bits " + (c.lsbFirst ? "LSB" : "MSB") + " first";
}

std::string CodingOptions(const RawCoding& c) {
    return std::string("--coding ") + CodingName(c.format) + " --width " + std::to_string(c.width) +
           (c.lsbFirst ? " --lsb-first" : "");
}

// A page that the given options decode to little but damage.
bool MostlyDamaged(const PageReport& r) {
    if (r.rows == 0) return true;
    if (r.Cut() && r.rows < 16) return true;
    return static_cast<uint64_t>(r.badRows) * 2 >= r.rows;
}

// Exactly --height rows, through the filter's loader as a host would.
bool DecodeRawRows(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                   int32_t format, std::vector<Page>* pages, Outcome* outcome) {
    const uint32_t width = o.width.value_or(1728);
    const uint32_t offset = o.offset.value_or(0);
    FaxInfo info{};
    info.Format = format;
    info.Width = static_cast<int32_t>(width);
    info.DataOffset = static_cast<int32_t>(offset);
    info.Flags = FAXF_ORIENT_0 | (o.lsbFirst.value_or(false) ? FAXF_REVERSE_BITS : 0) |
                 (o.blackIsZero ? FAXF_BLACK_WHITE : 0);
    info.XResolution = 204;
    info.YResolution = 196;
    // Rows are counted with their pad bits, so that narrow pages cannot
    // cost more memory than wide ones.
    const uint64_t rowPixels = static_cast<uint64_t>((width + 7) / 8) * 8;
    if (static_cast<uint64_t>(*o.height) * rowPixels > o.maxPixels) {
        outcome->messages.push_back(path + ": " + std::to_string(width) + "x" +
                                    std::to_string(*o.height) +
                                    " is more than --max-pixels allows");
        return false;
    }
    Page page;
    page.image = host::Image::Blank(width, *o.height);
    host::LoadTarget target;
    host::InitLoadTarget(&target, &page.image);
    info.Height = static_cast<int32_t>(*o.height);
    const Load load = LoadThroughFilter(path, info, &target);
    if (load.result != FAX_SUCCESS) {
        outcome->messages.push_back(path + ": " + DescribeResult(load.result));
        return false;
    }
    if (load.rows < info.Height) {
        // Why the rows ran out, from the stream reader (no repair: the
        // loader repairs nothing either).
        FaxStreamReader reader;
        StreamOptions options;
        options.format = format;
        options.width = width;
        options.reverseBits = o.lsbFirst.value_or(false);
        options.repair = false;
        options.maxRows = *o.height;
        reader.Open(bytes.data(), bytes.size(), options, uint64_t{offset} * 8);
        std::string why = "no rows";
        if (reader.NextPage()) {
            while (reader.NextRow()) {
            }
            const PageReport& r = reader.Report();
            why = r.end == PageEnd::kDamaged
                      ? "damaged stream: decoding stopped at row " + std::to_string(r.stopRow)
                  : r.end == PageEnd::kTruncated ? std::string("the data ended early")
                  : r.end == PageEnd::kRtc || r.end == PageEnd::kEofb
                      ? std::string("the page ends there (") + PageEndName(r.end) + ")"
                      : std::string("the stream ends there");
        }
        outcome->messages.push_back(path + ": expected " + std::to_string(*o.height) +
                                    " rows, found " + std::to_string(load.rows) + " (" + why + ")");
        return false;
    }
    if (o.blackIsZero) InvertImage(&page.image);
    pages->push_back(std::move(page));
    return true;
}

bool DecodeRawFile(const Options& o, const std::string& path, std::vector<Page>* pages,
                   Outcome* outcome) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!host::ReadFileBytes(path, &bytes, &error, MaxInputBytes(o))) {
        outcome->messages.push_back(path + ": " + error);
        return false;
    }
    if (o.offset && *o.offset > bytes.size()) {
        outcome->messages.push_back(path + ": --offset " + std::to_string(*o.offset) +
                                    " is past the end of the file (" +
                                    std::to_string(bytes.size()) + " bytes)");
        return false;
    }
    const std::optional<int32_t> named = CodingFromExtension(path);
    if (o.height) {
        const std::optional<int32_t> format = o.format ? o.format : named;
        if (!format) {
            outcome->messages.push_back(path + ": unknown coding (give --coding g3, g3-2d or g4)");
            return false;
        }
        return DecodeRawRows(o, path, bytes, *format, pages, outcome);
    }

    // The coding: what was given, and what the data says for the rest.
    ProbeHints hints;
    hints.format = o.format;
    hints.width = o.width;
    hints.lsbFirst = o.lsbFirst;
    if (o.offset) hints.offsetBytes = *o.offset;
    hints.preferredFormat = named;
    RawCoding coding;
    const bool allGiven = o.format && o.width && o.lsbFirst;
    if (allGiven) {
        coding = {*o.format, *o.width, *o.lsbFirst, uint64_t{o.offset.value_or(0)} * 8};
    } else {
        const ProbeResult probe = ProbeRawStream(bytes, hints);
        if (!probe.found) {
            outcome->messages.push_back(
                path + ": no coding, bit order and fax width decodes this stream " +
                "(give --coding, --width and --lsb-first or --msb-first)");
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
        if (!asAssumed) {
            std::string note = path + ": the data is " + DescribeCoding(coding);
            if (!o.format && named && NormalizeFormat(*named) != coding.format)
                note += std::string(" (not ") + CodingName(*named) + " as its name says)";
            if (coding.startBit / 8 > o.offset.value_or(0))
                note += "; " + std::to_string(coding.startBit / 8 - o.offset.value_or(0)) +
                        " bytes before its first EOL skipped";
            outcome->notes.push_back(note);
        }
    }

    const uint32_t firstPage = static_cast<uint32_t>(pages->size());
    std::vector<PageReport> reports;
    const RawDecodeResult decoded = DecodeRawPages(bytes, coding, o.maxPixels, [&](RawPage&& page) {
        if (o.blackIsZero) InvertImage(&page.image);
        reports.push_back(page.report);
        pages->push_back(Page{std::move(page.image)});
        return true;
    });
    if (decoded.outOfMemory) {
        outcome->messages.push_back(path + ": out of memory");
        return false;
    }
    if (decoded.tooLarge) {
        outcome->messages.push_back(path + ": page " + std::to_string(decoded.pages + 1) +
                                    " decodes to more than --max-pixels (" +
                                    std::to_string(o.maxPixels) + " pixels); stopped");
        return false;
    }
    // Options that the data contradicts: say what the data suggests.
    if (allGiven && (reports.empty() || MostlyDamaged(reports[0]))) {
        ProbeHints open;
        if (o.offset) open.offsetBytes = *o.offset;
        const ProbeResult probe = ProbeRawStream(bytes, open);
        const RawCoding& c = probe.coding;
        const uint32_t good = reports.empty() ? 0 : reports[0].rows - reports[0].badRows;
        if (probe.found && probe.score.goodRows > good &&
            (c.format != coding.format || c.width != coding.width ||
             c.lsbFirst != coding.lsbFirst)) {
            std::string what;
            if (c.format != coding.format)
                what = std::string("the data is not ") + CodingName(coding.format);
            else if (c.width != coding.width)
                what = "rows end " + std::string(c.width < coding.width ? "before" : "after") +
                       " width " + std::to_string(coding.width) + " at every EOL";
            else
                what = std::string("the bits are ") + (c.lsbFirst ? "LSB" : "MSB") + " first";
            outcome->messages.push_back(path + ": " + what + "; it decodes as " +
                                        DescribeCoding(c) + " (" + CodingOptions(c) + ")");
            pages->resize(firstPage);
            return false;
        }
    }
    if (reports.empty() || reports[0].rows == 0) {
        const std::string why = reports.empty() ? "no page" : PageEndName(reports[0].end);
        outcome->messages.push_back(path + ": no rows decoded (" + why + " at row 0; " +
                                    "check --coding, --width and --lsb-first)");
        return false;
    }
    for (size_t p = 0; p < reports.size(); ++p) {
        const PageReport& r = reports[p];
        const uint32_t number = static_cast<uint32_t>(p + 1);
        const std::string page = "page " + std::to_string(number);
        const std::string repaired = RepairLine(number, r);
        if (!repaired.empty()) {
            outcome->partial = true;
            outcome->messages.push_back(path + ": " + repaired);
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
    if (decoded.trailingBytes > 0)
        outcome->notes.push_back(path + ": " + std::to_string(decoded.trailingBytes) +
                                 " bytes after the end of page " + std::to_string(decoded.pages) +
                                 " ignored (not fax rows)");
    return true;
}

bool DecodeTiffFile(const Options& o, const std::string& path, std::vector<Page>* pages,
                    Outcome* outcome) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!host::ReadFileBytes(path, &bytes, &error, MaxInputBytes(o))) {
        outcome->messages.push_back(path + ": " + error);
        return false;
    }
    std::vector<TiffPage> tiffPages;
    if (!ReadTiffPages(bytes, &tiffPages, &error)) {
        outcome->messages.push_back(path + ": " + error);
        return false;
    }
    if (o.format || o.width || o.height || o.offset || o.lsbFirst)
        outcome->notes.push_back(path +
                                 ": --coding, --width, --height, --offset and the bit order do "
                                 "not apply to TIFF input (its tags say); ignored");
    for (const TiffPage& t : tiffPages) {
        const std::string where = path + ": page " + std::to_string(t.number) + ": ";
        if (!t.skip.empty()) {
            outcome->partial = true;
            outcome->messages.push_back(where + "skipped: " + t.skip);
            continue;
        }
        TiffPageResult result = DecodeTiffPage(bytes, t, o.maxPixels);
        if (result.tooLarge) {
            outcome->partial = true;
            outcome->messages.push_back(where + "skipped: " + std::to_string(t.width) + "x" +
                                        std::to_string(t.height) +
                                        " is more than --max-pixels allows");
            continue;
        }
        for (const std::string& note : result.notes) {
            outcome->partial = true;
            outcome->messages.push_back(path + ": " + note);
        }
        if (t.minIsBlack != o.blackIsZero) InvertImage(&result.image);
        pages->push_back(Page{std::move(result.image)});
    }
    if (pages->empty()) {
        outcome->messages.push_back(path + ": no page could be decoded");
        return false;
    }
    return true;
}

std::string OutputName(const Options& o, const std::string& input, const std::string& extension,
                       size_t page, size_t pageCount) {
    std::string base;
    if (!o.out.empty()) {
        base = o.out;
    } else if (!o.outDir.empty()) {
        base = o.outDir + (o.outDir.back() == '/' ? "" : "/") + Stem(input) + extension;
    } else {
        base = Directory(input) + Stem(input) + extension;
    }
    if (pageCount <= 1) return base;
    const std::string ext = LowerExtension(base);
    return base.substr(0, base.size() - ext.size()) + ".p" + std::to_string(page + 1) + ext;
}

Outcome DecodeOne(const Options& o, const std::string& path) {
    Outcome outcome;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        outcome.failed = true;
        outcome.messages.push_back(path + ": " +
                                   (S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(errno)));
        return outcome;
    }
    std::vector<Page> pages;
    const bool ok = IsTiffPath(path) ? DecodeTiffFile(o, path, &pages, &outcome)
                                     : DecodeRawFile(o, path, &pages, &outcome);
    if (!ok) {
        outcome.failed = true;
        outcome.partial = false;
        return outcome;
    }
    for (size_t p = 0; p < pages.size(); ++p) {
        const std::string name = OutputName(o, path, "." + o.type, p, pages.size());
        std::string error;
        if (!WriteImage(name, pages[p].image, &error)) {
            outcome.failed = true;
            outcome.messages.push_back(name + ": " + error);
            return outcome;
        }
        ++outcome.pages;
    }
    return outcome;
}

// ---- Describing ----------------------------------------------------------------

std::string Given(bool given) {
    return given ? " (given)" : " (found in the data)";
}

std::string Resolution(const TiffPage& t) {
    if (t.xResolution <= 0 || t.yResolution <= 0) return "no resolution";
    const char* unit = t.resolutionUnit == 3 ? " dpcm" : t.resolutionUnit == 1 ? "" : " dpi";
    char text[64];
    std::snprintf(text, sizeof text, "%gx%g%s", static_cast<double>(t.xResolution),
                  static_cast<double>(t.yResolution), unit);
    return text;
}

Outcome InfoOne(const Options& o, const std::string& path) {
    Outcome outcome;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!host::ReadFileBytes(path, &bytes, &error, MaxInputBytes(o))) {
        outcome.failed = true;
        outcome.messages.push_back(path + ": " + error);
        return outcome;
    }
    std::vector<std::string>& out = outcome.report;
    if (LooksLikeTiff(bytes)) {
        std::vector<TiffPage> pages;
        if (!ReadTiffPages(bytes, &pages, &error)) {
            outcome.failed = true;
            outcome.messages.push_back(path + ": " + error);
            return outcome;
        }
        out.push_back(path + ": TIFF, " + std::to_string(bytes.size()) + " bytes, " +
                      std::to_string(pages.size()) + " page" + (pages.size() == 1 ? "" : "s"));
        for (const TiffPage& t : pages) {
            std::string line = "  page " + std::to_string(t.number) + ": " +
                               std::to_string(t.width) + "x" + std::to_string(t.height);
            if (!t.skip.empty()) {
                out.push_back(line + ", skipped: " + t.skip);
                continue;
            }
            line += std::string(", ") + CodingName(t.format) + ", " + Resolution(t) +
                    ", fill order " + (t.lsbFirst ? "LSB" : "MSB") + " first, " +
                    (t.minIsBlack ? "min-is-black" : "min-is-white") + ", ";
            if (t.tiled)
                line += std::to_string(t.chunks.size()) + " tiles of " +
                        std::to_string(t.tileWidth) + "x" + std::to_string(t.tileHeight);
            else
                line += std::to_string(t.chunks.size()) + " strip" +
                        (t.chunks.size() == 1 ? "" : "s") + " of " +
                        std::to_string(t.rowsPerStrip) + " rows";
            out.push_back(line);
            if (!t.layoutNote.empty()) out.push_back("    " + t.layoutNote);
        }
        return outcome;
    }
    ProbeHints hints;
    hints.format = o.format;
    hints.width = o.width;
    hints.lsbFirst = o.lsbFirst;
    if (o.offset) hints.offsetBytes = *o.offset;
    hints.preferredFormat = CodingFromExtension(path);
    const ProbeResult probe = ProbeRawStream(bytes, hints);
    out.push_back(path + ": raw fax stream, " + std::to_string(bytes.size()) + " bytes");
    if (!probe.found) {
        outcome.failed = true;
        outcome.messages.push_back(path + ": no coding, bit order and fax width decodes it");
        return outcome;
    }
    const RawCoding& c = probe.coding;
    out.push_back(std::string("  coding: ") + CodingName(c.format) + Given(o.format.has_value()));
    out.push_back(std::string("  bit order: ") + (c.lsbFirst ? "LSB" : "MSB") + " first" +
                  Given(o.lsbFirst.has_value()));
    out.push_back("  width: " + std::to_string(c.width) + Given(o.width.has_value()));
    out.push_back("  starts at byte " + std::to_string(c.startBit / 8) +
                  (c.startBit % 8 ? " bit " + std::to_string(c.startBit % 8) : "") +
                  (o.offset         ? " (given)"
                   : c.startBit > 0 ? " (the first EOL; what comes before it is not fax data)"
                                    : ""));
    std::vector<PageReport> reports;
    const RawDecodeResult decoded = DecodeRawPages(bytes, c, o.maxPixels, [&](RawPage&& page) {
        reports.push_back(page.report);
        return true;
    });
    out.push_back("  pages: " + std::to_string(reports.size()) +
                  (decoded.tooLarge ? " (then a page beyond --max-pixels)" : ""));
    for (size_t p = 0; p < reports.size(); ++p) {
        const PageReport& r = reports[p];
        std::string line = "  page " + std::to_string(p + 1) + ": " + std::to_string(r.rows) +
                           " rows, ends with " + PageEndName(r.end);
        if (IsT4(c.format)) {
            line += std::string(", EOLs ") + (r.eols ? "yes" : "no");
            if (r.eols)
                line += r.rowEols > 0 && r.alignedEols == r.rowEols ? " (byte-aligned)"
                                                                    : " (not byte-aligned)";
        }
        line += ", damaged rows " + std::to_string(r.badRows);
        if (r.Cut()) line += ", cut at row " + std::to_string(r.stopRow);
        out.push_back(line);
        if (p == 0 && r.Cut() && !o.width && !IsT4(c.format))
            out.push_back(
                "    (a T.6 width cannot be measured: if it is none of the usual fax "
                "widths, give --width)");
        const std::string repaired = RepairLine(static_cast<uint32_t>(p + 1), r);
        if (!repaired.empty()) out.push_back("    " + repaired);
    }
    out.push_back("  trailing bytes: " + std::to_string(decoded.trailingBytes));
    return outcome;
}

// ---- Encoding ----------------------------------------------------------------

Outcome EncodeOne(const Options& o, const std::string& path) {
    Outcome outcome;
    outcome.failed = true;
    host::Image image;
    std::string error;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        outcome.messages.push_back(path + ": is a directory");
        return outcome;
    }
    if (!ReadImage(path, o.maxPixels, &image, &error)) {
        outcome.messages.push_back(path + ": " + error);
        return outcome;
    }
    if (image.width > FAX_MAX_WIDTH) {
        outcome.messages.push_back(path + ": width " + std::to_string(image.width) +
                                   " out of range (1..32764)");
        return outcome;
    }
    const std::string name = OutputName(o, path, CodingExtension(*o.format), 0, 1);
    PendingFile pending(name);
    if (!pending.ok()) {
        outcome.messages.push_back(name + ": cannot create: " + std::strerror(errno));
        return outcome;
    }
    host::SaveSource source;
    host::InitSaveSource(&source, &image, 0);
    FltSaveParams params{};
    params.FileName = pending.temp().c_str();
    params.Bitmap = &source.bitmap;
    params.BitsPerPixel = 1;
    params.Format = *o.format;
    params.Flags = o.lsbFirst.value_or(false) ? SAVE_REVERSE_BITS : 0;
    host::SetSaveCallbacks(&params);
    const int32_t result = fltSave(&params);
    if (result != FAX_SUCCESS) {
        outcome.messages.push_back(
            name + ": " +
            (result == FAX_FAILURE ? std::string("write failed (disk full?) or out of memory")
             : result == FAX_ERR_OPEN_WRITE ? std::string("cannot create the file")
                                            : DescribeResult(result)));
        return outcome;
    }
    if (!pending.Commit(&error)) {
        outcome.messages.push_back(error);
        return outcome;
    }
    outcome.failed = false;
    outcome.pages = 1;
    return outcome;
}

// ---- Command line ------------------------------------------------------------

int Usage(const std::string& message) {
    std::fprintf(stderr, "faxconv: %s\nTry 'faxconv --help'.\n", message.c_str());
    return kExitUsage;
}

int Run(int argc, char** argv) {
    if (argc < 2) return Usage("missing command (decode, encode or info)");
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    if (args[0] == "--help" || args[0] == "-h") {
        std::fputs(kHelp, stdout);
        return kExitOk;
    }
    if (args[0] == "--version") {
        std::printf("%s\n", kVersion);
        return kExitOk;
    }
    o.command = args[i++];
    if (o.command != "decode" && o.command != "encode" && o.command != "info")
        return Usage("unknown command '" + o.command + "' (decode, encode or info)");
    bool endOfOptions = false;
    while (i < args.size()) {
        std::string arg = args[i++];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        auto need = [&](std::string* into) -> bool {
            if (inlineValue) {
                *into = value;
                return true;
            }
            if (i >= args.size()) return false;
            *into = args[i++];
            return true;
        };
        uint64_t number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("%s\n", kVersion);
            return kExitOk;
        } else if (arg == "--coding") {
            if (!need(&value)) return Usage("--coding needs a value");
            if (value == "auto") {
                o.format.reset();
            } else {
                o.format = ParseCoding(value);
                if (!o.format)
                    return Usage("unknown coding '" + value + "' (g3, g3-2d, g4 or auto)");
            }
        } else if (arg == "--width") {
            if (!need(&value)) return Usage("--width needs a value");
            if (!ParseNumber(value, FAX_MAX_WIDTH, &number) || number == 0)
                return Usage("width '" + value + "' out of range (1..32764)");
            o.width = static_cast<uint32_t>(number);
        } else if (arg == "--height") {
            if (!need(&value)) return Usage("--height needs a value");
            if (!ParseNumber(value, 0x7FFFFFFE, &number) || number == 0)
                return Usage("height '" + value + "' out of range (1..2147483646)");
            o.height = static_cast<uint32_t>(number);
        } else if (arg == "--offset") {
            if (!need(&value)) return Usage("--offset needs a value");
            if (!ParseNumber(value, 0x7FFFFFFF, &number))
                return Usage("offset '" + value + "' out of range (0..2147483647)");
            o.offset = static_cast<uint32_t>(number);
        } else if (arg == "--max-pixels") {
            if (!need(&value)) return Usage("--max-pixels needs a value");
            if (!ParseNumber(value, UINT64_MAX, &number) || number == 0)
                return Usage("--max-pixels '" + value + "' is not a positive number");
            o.maxPixels = number;
        } else if (arg == "--type") {
            if (!need(&value)) return Usage("--type needs a value");
            if (value != "pbm" && value != "png") return Usage("--type is pbm or png");
            o.type = value;
        } else if (arg == "-j" || arg.rfind("-j", 0) == 0) {
            if (arg.size() > 2) {
                value = arg.substr(2);
            } else if (!need(&value)) {
                return Usage("-j needs a value");
            }
            if (!ParseNumber(value, 1024, &number) || number == 0)
                return Usage("-j '" + value + "' out of range (1..1024)");
            o.jobs = static_cast<unsigned>(number);
        } else if (arg == "-o" || arg == "--output") {
            if (!need(&o.out) || o.out.empty()) return Usage("-o needs a file name");
        } else if (arg == "--out-dir") {
            if (!need(&o.outDir) || o.outDir.empty()) return Usage("--out-dir needs a directory");
        } else if (arg == "--lsb-first") {
            o.lsbFirst = true;
        } else if (arg == "--msb-first") {
            o.lsbFirst = false;
        } else if (arg == "--black-is-zero") {
            o.blackIsZero = true;
        } else if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
        } else {
            return Usage("unknown option '" + arg + "'");
        }
    }
    if (o.inputs.empty()) return Usage("no input files");
    if (!o.out.empty() && !o.outDir.empty()) return Usage("give -o or --out-dir, not both");
    if (!o.out.empty() && o.inputs.size() > 1)
        return Usage("-o takes one input; use --out-dir for several");
    if (o.command == "encode" && !o.format) return Usage("encode needs --coding g3, g3-2d or g4");
    if (o.command == "decode" && !o.out.empty() && ImageTypeOf(o.out) == ImageType::kUnknown)
        return Usage("output '" + o.out + "': unknown image type (use .pbm or .png)");
    if (!o.outDir.empty()) {
        struct stat st;
        if (stat(o.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Usage("--out-dir '" + o.outDir + "' is not a directory");
    }

    unsigned jobs = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = std::min<unsigned>(jobs, static_cast<unsigned>(o.inputs.size()));
    const bool progress = !o.quiet && o.inputs.size() > 1 && isatty(STDERR_FILENO);

    std::mutex mutex;
    std::atomic<size_t> next{0};
    size_t done = 0;
    int pages = 0;
    bool anyFailed = false, anyPartial = false;
    const auto started = std::chrono::steady_clock::now();
    auto worker = [&] {
        for (;;) {
            const size_t k = next++;
            if (k >= o.inputs.size()) return;
            const Outcome outcome = o.command == "decode" ? DecodeOne(o, o.inputs[k])
                                    : o.command == "info" ? InfoOne(o, o.inputs[k])
                                                          : EncodeOne(o, o.inputs[k]);
            std::lock_guard<std::mutex> lock(mutex);
            if (progress) std::fputs("\r\033[K", stderr);
            for (const std::string& m : outcome.report) std::printf("%s\n", m.c_str());
            std::fflush(stdout);
            for (const std::string& m : outcome.notes)
                std::fprintf(stderr, "faxconv: note: %s\n", m.c_str());
            for (const std::string& m : outcome.messages)
                std::fprintf(stderr, "faxconv: %s\n", m.c_str());
            anyFailed = anyFailed || outcome.failed;
            anyPartial = anyPartial || outcome.partial;
            pages += outcome.pages;
            ++done;
            if (progress) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
                        .count();
                std::fprintf(stderr, "faxconv: %zu/%zu files, %.1f pages/s", done, o.inputs.size(),
                             seconds > 0 ? pages / seconds : 0.0);
                std::fflush(stderr);
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    if (progress) std::fputs("\r\033[K", stderr);
    if (anyFailed) return kExitFailed;
    if (anyPartial) return kExitPartial;
    return kExitOk;
}

}  // namespace
}  // namespace fax::tools

int main(int argc, char** argv) {
    return fax::tools::Run(argc, argv);
}
