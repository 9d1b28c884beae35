// tiff_input.cpp - TIFF tags through libtiff (from memory), the coded
// strips and tiles through the codec's stream reader; and a TIFF as
// faxconv's input, its pages handed on and described for info.
#include "tools/tiff_input.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "codec/fax_format.h"
#include "tools/formats.h"
#include "tools/image_files.h"
#include "tools/tiff_messages.h"

namespace fax::tools {

namespace {

// The file's bytes as libtiff's client I/O: read only, never mapped.
struct MemoryTiff {
    const std::vector<uint8_t>* data;
    uint64_t pos;
};

tmsize_t MemoryRead(thandle_t h, void* buffer, tmsize_t size) {
    auto* m = static_cast<MemoryTiff*>(h);
    if (size < 0 || m->pos >= m->data->size()) return 0;
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), m->data->size() - m->pos);
    std::memcpy(buffer, m->data->data() + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t MemoryWrite(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t MemorySeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<MemoryTiff*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = m->pos;
    if (whence == SEEK_END) base = m->data->size();
    const uint64_t target = base + offset;
    if (target < base) return static_cast<toff_t>(-1);
    m->pos = target;
    return m->pos;
}

int MemoryClose(thandle_t) {
    return 0;
}

toff_t MemorySize(thandle_t h) {
    return static_cast<MemoryTiff*>(h)->data->size();
}

// libtiff reads directories straight from a mapping rather than through
// reads into buffers it grows. Opened read-only, it never writes through it.
int MemoryMap(thandle_t h, void** base, toff_t* size) {
    const std::vector<uint8_t>& data = *static_cast<MemoryTiff*>(h)->data;
    if (data.empty()) return 0;
    *base = const_cast<uint8_t*>(data.data());
    *size = data.size();
    return 1;
}

void MemoryUnmap(thandle_t, void*, toff_t) {}

// Reads the page of the current directory. *room: the chunk ranges the
// file's pages may still hold; this page's come out of it.
TiffPage ReadPage(TIFF* tif, uint32_t number, uint64_t fileSize, uint64_t* room) {
    TiffPage page;
    page.number = number;
    uint16_t bits = 1, samples = 1, fillOrder = FILLORDER_MSB2LSB,
             photometric = PHOTOMETRIC_MINISWHITE;
    uint32_t group3Options = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.xResolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page.yResolution);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &page.resolutionUnit);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &page.orientation);
    page.lsbFirst = fillOrder == FILLORDER_LSB2MSB;
    page.minIsBlack = photometric == PHOTOMETRIC_MINISBLACK;
    if (page.compression == COMPRESSION_CCITTFAX3) {
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &group3Options);
        if (group3Options & GROUP3OPT_UNCOMPRESSED)
            page.skip = "T.4 uncompressed mode is not supported";
        page.format = (group3Options & GROUP3OPT_2DENCODING) ? FAX_FORMAT_T4_2D : FAX_FORMAT_T4_1D;
    } else if (page.compression == COMPRESSION_CCITTFAX4) {
        page.format = FAX_FORMAT_T6;
    } else if (page.compression == COMPRESSION_CCITTRLE) {
        // One-dimensional rows without EOLs, each on a byte.
        page.format = FAX_FORMAT_T4_1D;
        page.align = RowAlign::kByte;
    } else if (page.compression == COMPRESSION_CCITTRLEW) {  // 32771: each on a 16-bit word
        page.format = FAX_FORMAT_T4_1D;
        page.align = RowAlign::kWord;
    } else {
        page.skip = "not fax coded (compression " + std::to_string(page.compression) + ")";
    }
    if (page.skip.empty() && (bits != 1 || samples != 1)) page.skip = "not a bi-level image";
    if (page.skip.empty() && (page.width == 0 || page.width > FAX_MAX_WIDTH))
        page.skip = "width " + std::to_string(page.width) + " out of range (1..32764)";
    if (page.skip.empty() && page.height == 0) page.skip = "no rows";
    if (!page.skip.empty()) return page;

    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (tiled) {
        page.tiled = true;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &page.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &page.tileHeight);
        if (!TIFFGetField(tif, TIFFTAG_TILEOFFSETS, &offsets) || page.tileWidth == 0 ||
            page.tileHeight == 0 || page.tileWidth > FAX_MAX_WIDTH) {
            page.skip = "tile layout missing or unusable";
            return page;
        }
        TIFFGetField(tif, TIFFTAG_TILEBYTECOUNTS, &counts);
    } else {
        page.rowsPerStrip = page.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &page.rowsPerStrip);
        if (page.rowsPerStrip == 0 || page.rowsPerStrip > page.height)
            page.rowsPerStrip = page.height;
        if (!TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets)) {
            page.skip = "strip offsets missing";
            return page;
        }
        TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    }
    // Every chunk as a byte range inside the file: a count of 0 (some
    // writers leave it so) runs to the next chunk or the file's end; an
    // offset outside the file is an empty chunk. Those after the last
    // inside the file are not held.
    page.chunkCount = chunks;
    auto insideFile = [fileSize](uint64_t offset) { return offset >= 8 && offset < fileSize; };
    uint32_t held = 0;
    for (uint32_t k = 0; k < chunks; ++k)
        if (insideFile(offsets[k])) held = k + 1;
    // Every range held stands for an offset in the file, of two bytes at
    // least. Pages that share one offset array could make a small file
    // hold ranges without end: those past what the file has room for are
    // skipped.
    if (held > *room) {
        page.skip = std::string("more ") + (tiled ? "tiles" : "strips") +
                    " than the file has room for, with the pages before it";
        return page;
    }
    *room -= held;
    page.chunks.reserve(held);
    // The offsets in order, for the next one after a chunk's own (looked
    // up, not searched for: a page may have a great many chunks).
    std::vector<uint64_t> sorted;
    uint32_t inside = 0;
    for (uint32_t k = 0; k < held; ++k) {
        TiffPage::Range r{offsets[k], counts ? counts[k] : 0};
        if (!insideFile(r.offset)) {
            r = {0, 0};
        } else {
            if (r.bytes == 0) {
                if (sorted.empty()) {
                    sorted.assign(offsets, offsets + chunks);
                    std::sort(sorted.begin(), sorted.end());
                }
                const auto next = std::upper_bound(sorted.begin(), sorted.end(), r.offset);
                const uint64_t end =
                    next != sorted.end() ? std::min<uint64_t>(*next, fileSize) : fileSize;
                r.bytes = end - r.offset;
            }
            r.bytes = std::min(r.bytes, fileSize - r.offset);
            ++inside;
        }
        page.chunks.push_back(r);
    }
    if (!tiled && chunks > 1 && inside == 1 && !page.chunks.empty() && page.chunks[0].bytes > 0) {
        // RowsPerStrip says several strips, the file holds one: the one
        // strip is taken as the whole page.
        page.layoutNote = "RowsPerStrip " + std::to_string(page.rowsPerStrip) + " gives " +
                          std::to_string(chunks) +
                          " strips but the file holds one; decoded as one strip";
        page.rowsPerStrip = page.height;
        page.chunks.resize(1);
        page.chunkCount = 1;
    } else if (inside < chunks) {
        page.layoutNote = std::to_string(chunks - inside) + " of " + std::to_string(chunks) +
                          (tiled ? " tiles" : " strips") + " lie outside the file";
    }
    return page;
}

// Why a page's strips or tiles ended early: the first such chunk's reason
// and how many more there were.
struct Cuts {
    std::string first;
    size_t more = 0;
    void Add(const char* kind, size_t index, const std::string& why) {
        if (first.empty())
            first = kind + std::to_string(index) + ": " + why;
        else
            ++more;
    }
};

// The most bytes a chunk of `rows` rows can take: no code word is longer
// than 13 bits, and a row of width pixels changes colour at most width
// times (under a byte a pixel in any coding), with room for fill before
// each EOL. A range longer than that (strips that all point at one range
// to the file's end) is read only that far, so no strip costs more than
// its rows.
uint64_t ChunkBudget(uint32_t width, uint32_t rows) {
    return static_cast<uint64_t>(rows) * (width + 256) + 4096;
}

// How a strip or tile of the page is read: the page's coding, fill order
// and row alignment, at most `rows` rows of `width`.
StreamOptions ChunkStreamOptions(const TiffPage& page, uint32_t width, uint32_t rows) {
    StreamOptions options;
    options.format = page.format;
    options.width = width;
    options.reverseBits = page.lsbFirst;
    options.align = page.align;
    options.maxRows = rows;
    return options;
}

// Decodes one strip or tile: `rows` rows of `width` from the chunk's bytes
// into image, made blank here (one image serves every chunk of a page).
// The rows that were not good (repaired, or lost to damage or the data's
// end: those are white) are added to badRows, plus badBase; returns why the
// chunk ended early, or "" if it did not; *decoded (when given): the rows
// decoded, the lost ones after them.
std::string DecodeChunk(const std::vector<uint8_t>& data, const TiffPage& page,
                        const TiffPage::Range& range, uint32_t width, uint32_t rows,
                        host::Image* image, FaxStreamReader& reader, std::vector<uint32_t>* badRows,
                        uint32_t badBase, uint32_t* decoded) {
    image->width = width;
    image->height = rows;
    image->bits.assign(static_cast<size_t>(image->stride()) * rows, 0);
    std::string cut;
    host::LoadTarget target;
    host::InitLoadTarget(&target, image);
    StreamOptions options = ChunkStreamOptions(page, width, rows);
    options.rows = rows;
    uint32_t got = 0;
    if (range.bytes > 0) {
        reader.Open(data.data() + range.offset,
                    static_cast<size_t>(std::min(range.bytes, ChunkBudget(width, rows))), options);
        if (reader.NextPage()) {
            bool repaired = false;
            while (const uint8_t* runs = reader.NextRow(&repaired)) {
                host::HostRowCallback(&target.fileInfo, &target.bitmap, const_cast<uint8_t*>(runs),
                                      ROW_FLAGS_BASE, static_cast<int32_t>(got), 1,
                                      reinterpret_cast<FaxUserValue>(&target));
                if (repaired) badRows->push_back(badBase + got);
                ++got;
            }
            const PageReport& r = reader.Report();
            if (got < rows || r.lostRows > 0) {
                cut = r.end == PageEnd::kDamaged
                          ? std::string("damaged row (") +
                                (r.stop != Stop::kNone ? StopName(r.stop) : "row length mismatch") +
                                ")"
                      : r.end == PageEnd::kTruncated ? std::string("the data ended early")
                                                     : std::string("fewer rows than tagged");
                if (r.lostRows > 0)
                    cut = "row" +
                          (r.lostRows == 1 ? " " + std::to_string(badBase + r.lostFrom())
                                           : "s " + std::to_string(badBase + r.lostFrom()) + "-" +
                                                 std::to_string(badBase + r.rows - 1)) +
                          " lost, white (" + cut + ")";
            }
        } else {
            cut = "no data";
        }
    } else {
        cut = "no data";
    }
    if (decoded) *decoded = got;
    for (uint32_t y = got; y < rows; ++y) badRows->push_back(badBase + y);  // white
    return cut;
}

// Whether a page of one strip decodes to all its rows with none repaired:
// the rows are read and not painted, for a page whose coded data goes to
// the output as it is.
bool StripDecodesCleanly(const std::vector<uint8_t>& data, const TiffPage& page) {
    const TiffPage::Range& range = page.chunks[0];
    const StreamOptions options = ChunkStreamOptions(page, page.width, page.height);
    FaxStreamReader reader;
    reader.Open(data.data() + range.offset, static_cast<size_t>(range.bytes), options);
    if (!reader.NextPage()) return false;
    uint32_t rows = 0;
    bool repaired = false;
    while (reader.NextRow(&repaired)) {
        if (repaired) return false;
        ++rows;
    }
    return rows == page.height;
}

std::string RowRanges(const std::vector<uint32_t>& rows) {
    std::string text;
    size_t shown = 0;
    for (size_t k = 0; k < rows.size();) {
        size_t e = k;
        while (e + 1 < rows.size() && rows[e + 1] == rows[e] + 1) ++e;
        if (shown == 8) {
            text += ", ...";
            break;
        }
        if (!text.empty()) text += ", ";
        text += std::to_string(rows[k]);
        if (e > k) text += "-" + std::to_string(rows[e]);
        ++shown;
        k = e + 1;
    }
    return text;
}

// Whether the tags give a resolution to use: both values, each within
// what a page can have once in dots per inch (a unit of none is taken as
// a ratio, see TiffResolution, so only its proportion must be sane).
bool HasResolution(const TiffPage& t) {
    const double x = t.xResolution, y = t.yResolution;
    if (!(x > 0 && y > 0)) return false;  // NaN too
    if (t.resolutionUnit == 1) return x / y >= 1.0 / 64 && x / y <= 64;
    const double scale = t.resolutionUnit == 3 ? 2.54 : 1.0;  // per centimetre
    return IsSaneDpi(x * scale) && IsSaneDpi(y * scale);
}

// The page's resolution in dots per inch: from the tags when they give a
// sane one (else the fax default, fine). ResolutionUnit 1 (none) says
// only the pixels' aspect ratio: the page is then 72 pixels to the unit
// across, as other converters make it, and the rows follow the ratio.
Resolution TiffResolution(const TiffPage& t) {
    if (!HasResolution(t)) return Resolution{};
    if (t.resolutionUnit == 1) return Resolution{72.0, 72.0 * t.yResolution / t.xResolution};
    const double scale = t.resolutionUnit == 3 ? 2.54 : 1.0;  // per centimetre
    return Resolution{t.xResolution * scale, t.yResolution * scale};
}

std::string ResolutionText(const TiffPage& t) {
    if (t.xResolution <= 0 || t.yResolution <= 0) return "no resolution";
    if (!HasResolution(t)) {
        char text[96];
        std::snprintf(text, sizeof text, "resolution %gx%g out of range (taken as unknown)",
                      static_cast<double>(t.xResolution), static_cast<double>(t.yResolution));
        return text;
    }
    const char* unit =
        t.resolutionUnit == 3 ? " dpcm" : t.resolutionUnit == 1 ? " (no unit: aspect ratio)" : " dpi";
    char text[64];
    std::snprintf(text, sizeof text, "%gx%g%s", static_cast<double>(t.xResolution),
                  static_cast<double>(t.yResolution), unit);
    return text;
}

// The page as it is meant to be seen: TIFF Orientation 2..8 says where
// the stored rows and columns go (2 mirrored, 3 turned half round, 4
// upside down, 5..8 the rows as columns: 6 turned a quarter clockwise, 8
// anticlockwise, 5 and 7 mirrored so too). The resolution follows the
// axes.
void Orient(uint16_t orientation, host::Image* image, Resolution* resolution) {
    const host::Image& s = *image;
    const uint32_t w = s.width, h = s.height;
    const bool across = orientation >= ORIENTATION_LEFTTOP;  // rows become columns
    host::Image d = host::Image::Blank(across ? h : w, across ? w : h);
    for (uint32_t y = 0; y < d.height; ++y) {
        uint8_t* out = d.row(y);
        for (uint32_t x = 0; x < d.width; ++x) {
            uint32_t col = x, row = y;  // where in the stored page the pixel is
            switch (orientation) {
                case ORIENTATION_TOPRIGHT: col = w - 1 - x; break;
                case ORIENTATION_BOTRIGHT: col = w - 1 - x; row = h - 1 - y; break;
                case ORIENTATION_BOTLEFT: row = h - 1 - y; break;
                case ORIENTATION_LEFTTOP: col = y; row = x; break;
                case ORIENTATION_RIGHTTOP: col = y; row = h - 1 - x; break;
                case ORIENTATION_RIGHTBOT: col = w - 1 - y; row = h - 1 - x; break;
                case ORIENTATION_LEFTBOT: col = w - 1 - y; row = x; break;
                default: break;
            }
            if (s.pixel(col, row)) out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
    }
    *image = std::move(d);
    if (across) std::swap(resolution->x, resolution->y);
}

}  // namespace

bool IsTiffPath(const std::string& path) {
    const std::string ext = LowerExtension(path);
    return ext == ".tif" || ext == ".tiff";
}

bool LooksLikeTiff(const std::vector<uint8_t>& data) {
    return data.size() >= 4 &&
           ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
            (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42) ||
            (data[0] == 'I' && data[1] == 'I' && data[2] == 43 && data[3] == 0) ||
            (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 43));
}

bool ReadTiffPages(const std::vector<uint8_t>& data, std::vector<TiffPage>* pages,
                   std::string* error) {
    MemoryTiff memory{&data, 0};
    TIFFOpenOptions* options = TiffMessageOptions();
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
        TIFFClientOpenExt("input", "r", &memory, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                          MemorySize, MemoryMap, MemoryUnmap, options),
        TIFFClose);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        *error = "not a readable TIFF file" +
                 (TiffLastError().empty() ? "" : " (" + TiffLastError() + ")");
        return false;
    }
    pages->clear();
    uint32_t number = 0;
    uint64_t room = data.size() / 2 + 1;
    for (;;) {
        pages->push_back(ReadPage(tif.get(), ++number, data.size(), &room));
        if (TIFFLastDirectory(tif.get())) break;
        TiffLastError().clear();
        if (!TIFFReadDirectory(tif.get())) {
            // A directory the chain names that libtiff cannot read (or a
            // chain that loops back): a page lost, said as such, and
            // nothing after it can be found.
            TiffPage lost;
            lost.number = ++number;
            lost.unreadable = true;
            lost.skip = "its directory cannot be read (" +
                        (TiffLastError().empty() ? std::string("damaged") : TiffLastError()) +
                        "); pages after it, if any, cannot be found";
            pages->push_back(std::move(lost));
            break;
        }
    }
    return true;
}

TiffPageResult DecodeTiffPage(const std::vector<uint8_t>& data, const TiffPage& page,
                              uint64_t maxPixels) {
    TiffPageResult result;
    const uint64_t rowPixels = static_cast<uint64_t>((page.width + 7) / 8) * 8;
    if (static_cast<uint64_t>(page.height) * rowPixels > maxPixels) {
        result.tooLarge = true;
        return result;
    }
    // A tile is decoded only as far down as the page reaches, but across
    // its whole width: that much of one tile must fit the bound too (its
    // tagged size may be far larger than the page).
    if (page.tiled && static_cast<uint64_t>((page.tileWidth + 7) / 8) * 8 *
                              std::min<uint64_t>(page.tileHeight, page.height) >
                          maxPixels) {
        result.tooLarge = true;
        result.tilesTooLarge = true;
        return result;
    }
    result.image = host::Image::Blank(page.width, page.height);
    std::vector<uint32_t> bad;
    Cuts cuts;
    FaxStreamReader reader;  // one for every strip or tile
    host::Image chunk;       // and one image
    if (!page.tiled) {
        // Strips whose range and row count are those of an earlier strip
        // decode as it did: its rows are copied, not decoded again, so
        // strips that all point at one range cost one decode.
        struct Decoded {
            uint32_t first;      // the earlier strip's first row in the page
            uint32_t got;        // rows it decoded (the rest were copies)
            size_t badFrom;      // its entries in bad, the repaired ones first
            size_t repaired;
            std::string cut;
        };
        std::map<std::tuple<uint64_t, uint64_t, uint32_t>, Decoded> decodedRanges;
        for (size_t s = 0; s < page.chunkCount; ++s) {
            const uint64_t first = static_cast<uint64_t>(s) * page.rowsPerStrip;
            if (first >= page.height) break;
            const uint32_t rows =
                static_cast<uint32_t>(std::min<uint64_t>(page.rowsPerStrip, page.height - first));
            const uint32_t row0 = static_cast<uint32_t>(first);
            const TiffPage::Range range =
                s < page.chunks.size() ? page.chunks[s] : TiffPage::Range{0, 0};
            const auto key = std::make_tuple(range.offset, range.bytes, rows);
            const auto known = range.bytes > 0 ? decodedRanges.find(key) : decodedRanges.end();
            std::string cut;
            if (known != decodedRanges.end()) {
                // The rows it lost stay white, as the page was made.
                const Decoded& d = known->second;
                std::memmove(result.image.row(row0), result.image.row(d.first),
                             d.got * size_t{result.image.stride()});
                for (size_t k = 0; k < d.repaired; ++k)
                    bad.push_back(bad[d.badFrom + k] - d.first + row0);
                for (uint32_t y = d.got; y < rows; ++y) bad.push_back(row0 + y);
                cut = d.cut;
            } else {
                const size_t badFrom = bad.size();
                uint32_t got = 0;
                cut = DecodeChunk(data, page, range, page.width, rows, &chunk, reader, &bad, row0,
                                  &got);
                std::memcpy(result.image.row(row0), chunk.bits.data(), chunk.bits.size());
                if (range.bytes > 0) {
                    size_t repaired = 0;
                    while (badFrom + repaired < bad.size() && bad[badFrom + repaired] < row0 + got)
                        ++repaired;
                    decodedRanges.emplace(key, Decoded{row0, got, badFrom, repaired, cut});
                }
            }
            if (!cut.empty()) cuts.Add("strip ", s, cut);
        }
    } else {
        const uint32_t across = (page.width + page.tileWidth - 1) / page.tileWidth;
        const uint32_t down = static_cast<uint32_t>(
            (static_cast<uint64_t>(page.height) + page.tileHeight - 1) / page.tileHeight);
        std::vector<bool> rowBad(page.height, false);
        std::vector<uint32_t> tileBad;
        for (uint32_t j = 0; j < down; ++j) {
            for (uint32_t k = 0; k < across; ++k) {
                const size_t index = static_cast<size_t>(j) * across + k;
                const TiffPage::Range range =
                    index < page.chunks.size() ? page.chunks[index] : TiffPage::Range{0, 0};
                // The tile's rows inside the page; those below it are not
                // decoded.
                const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(
                    page.tileHeight, page.height - static_cast<uint64_t>(j) * page.tileHeight));
                tileBad.clear();
                const std::string cut = DecodeChunk(data, page, range, page.tileWidth, rows, &chunk,
                                                    reader, &tileBad, 0, nullptr);
                const uint32_t x0 = k * page.tileWidth;  // a multiple of 16 by TIFF's rule
                const uint32_t columns = std::min(page.tileWidth, page.width - x0);
                for (uint32_t y = 0; y < rows; ++y) {
                    const uint32_t py = j * page.tileHeight + y;
                    if (x0 % 8 == 0)
                        std::memcpy(result.image.row(py) + x0 / 8, chunk.row(y), (columns + 7) / 8);
                    else
                        for (uint32_t x = 0; x < columns; ++x)
                            if (chunk.pixel(x, y))
                                result.image.row(py)[(x0 + x) >> 3] |=
                                    static_cast<uint8_t>(0x80u >> ((x0 + x) & 7));
                }
                for (uint32_t y : tileBad) rowBad[j * page.tileHeight + y] = true;
                if (!cut.empty()) cuts.Add("tile ", index, cut);
            }
        }
        for (uint32_t y = 0; y < page.height; ++y)
            if (rowBad[y]) bad.push_back(y);
        result.image.ClearPadBits();
    }
    std::sort(bad.begin(), bad.end());
    bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
    result.badRows = static_cast<uint32_t>(bad.size());
    uint32_t run = 0;
    bool recorded = false;  // the run is one of the ranges kept
    for (size_t k = 0; k < bad.size(); ++k) {
        run = (k > 0 && bad[k] == bad[k - 1] + 1) ? run + 1 : 1;
        result.consecutiveBadRows = std::max(result.consecutiveBadRows, run);
        if (run == 1) {
            recorded = result.badRanges.size() < PageReport::kMaxBadRanges;
            if (recorded) result.badRanges.push_back({bad[k], bad[k]});
        } else if (recorded) {
            result.badRanges.back().last = bad[k];
        }
    }
    const std::string where = "page " + std::to_string(page.number) + ": ";
    if (!page.layoutNote.empty()) result.notes.push_back(where + page.layoutNote);
    if (!bad.empty())
        result.notes.push_back(
            where + std::to_string(bad.size()) + " damaged row" + (bad.size() == 1 ? "" : "s") +
            " repaired (" + RowRanges(bad) + ")" +
            (cuts.first.empty()
                 ? ""
                 : "; " + cuts.first +
                       (cuts.more > 0 ? ", and " + std::to_string(cuts.more) + " more" : "")));
    return result;
}

bool DecodeTiffInput(const Options& o, const std::string& path, const std::vector<uint8_t>& bytes,
                     const PageFn& onPage, Outcome* outcome) {
    std::string error;
    std::vector<TiffPage> tiffPages;
    if (!ReadTiffPages(bytes, &tiffPages, &error)) {
        outcome->messages.push_back(path + ": " + error);
        return false;
    }
    const std::string given = RawOptionsGiven(o);
    if (!given.empty())
        outcome->notes.push_back(path + ": raw-stream options do not apply to TIFF input (its " +
                                 "tags say): " + given + " ignored");
    uint32_t decodedPages = 0;
    for (const TiffPage& t : tiffPages) {
        const std::string where = path + ": page " + std::to_string(t.number) + ": ";
        if (!t.skip.empty()) {
            outcome->partial = true;
            outcome->messages.push_back(where + "skipped: " + t.skip);
            continue;
        }
        const bool turned =
            t.orientation >= ORIENTATION_TOPRIGHT && t.orientation <= ORIENTATION_LEFTBOT;
        if (t.orientation != ORIENTATION_TOPLEFT && !turned)
            outcome->notes.push_back(where + "Orientation " + std::to_string(t.orientation) +
                                     " is none of 1..8: the rows are written as stored");
        // Turned a quarter, the page is as wide as it is long.
        if (t.orientation >= ORIENTATION_LEFTTOP && t.orientation <= ORIENTATION_LEFTBOT &&
            t.height > FAX_MAX_WIDTH) {
            outcome->partial = true;
            outcome->messages.push_back(where + "skipped: Orientation " +
                                        std::to_string(t.orientation) + " makes it " +
                                        std::to_string(t.height) +
                                        " pixels wide, out of range (1..32764)");
            continue;
        }
        if ((t.xResolution > 0 || t.yResolution > 0) && !HasResolution(t))
            outcome->notes.push_back(where + ResolutionText(t) + "; written as " +
                                     std::to_string(static_cast<int>(Resolution{}.x)) + "x" +
                                     std::to_string(static_cast<int>(Resolution{}.y)) + " dpi");
        // A G4 page of one strip, MSB first, min-is-white: its strip is what
        // a PDF or G4 TIFF stores, once the page has decoded cleanly (or, with
        // --copy-unchecked, without decoding it).
        const bool copyable = t.format == FAX_FORMAT_T6 && !t.lsbFirst && !t.tiled &&
                              t.chunkCount == 1 && t.chunks.size() == 1 &&
                              t.chunks[0].bytes > 0 && t.layoutNote.empty() && !t.minIsBlack &&
                              !o.blackIsZero && !turned;
        const auto strip = [&] {
            const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(t.chunks[0].offset);
            return std::vector<uint8_t>(at, at + static_cast<std::ptrdiff_t>(t.chunks[0].bytes));
        };
        // Where the output stores the page as coded, a page is only checked
        // (decoded, not painted); a damaged one is decoded as any other.
        if (copyable && OutputStoresT6(o) && (o.copyUnchecked || StripDecodesCleanly(bytes, t))) {
            Page page;
            page.image.width = t.width;
            page.image.height = t.height;
            page.resolution = TiffResolution(t);
            page.coding = t.format;
            page.t6 = strip();
            ++decodedPages;
            if (!onPage(std::move(page))) return false;
            continue;
        }
        TiffPageResult result = DecodeTiffPage(bytes, t, o.maxPixels);
        if (result.tooLarge) {
            outcome->partial = true;
            outcome->messages.push_back(
                where + "skipped: " +
                (result.tilesTooLarge
                     ? "its tiles of " + std::to_string(t.tileWidth) + "x" +
                           std::to_string(t.tileHeight) + " are"
                     : std::to_string(t.width) + "x" + std::to_string(t.height) + " is") +
                " more than --max-pixels allows");
            continue;
        }
        for (const std::string& note : result.notes) {
            outcome->partial = true;
            outcome->messages.push_back(path + ": " + note);
        }
        if (t.minIsBlack != o.blackIsZero) InvertImage(&result.image);
        Page page;
        page.image = std::move(result.image);
        page.resolution = TiffResolution(t);
        if (turned) Orient(t.orientation, &page.image, &page.resolution);
        page.quality = {result.badRows, result.consecutiveBadRows, result.badRows > 0 ? 1 : 0};
        page.coding = t.format;
        page.lsbFirst = t.lsbFirst;
        page.damaged = std::move(result.badRanges);
        if (copyable && OutputStoresT6(o) && result.badRows == 0 && result.notes.empty())
            page.t6 = strip();
        ++decodedPages;
        if (!onPage(std::move(page))) return false;
    }
    if (decodedPages == 0) {
        outcome->messages.push_back(path + ": no page could be decoded");
        return false;
    }
    return true;
}

void DescribeTiffInput(const std::string& path, const std::vector<uint8_t>& bytes,
                       Outcome* outcome) {
    std::vector<std::string>& out = outcome->report;
    std::string error;
    std::vector<TiffPage> pages;
    if (!ReadTiffPages(bytes, &pages, &error)) {
        outcome->failed = true;
        outcome->messages.push_back(path + ": " + error);
        return;
    }
    const size_t readable = pages.size() - (pages.back().unreadable ? 1 : 0);
    out.push_back(path + ": TIFF, " + std::to_string(bytes.size()) + " bytes, " +
                  std::to_string(readable) + " page" + (readable == 1 ? "" : "s") +
                  (pages.back().unreadable ? " readable, and a directory that is not" : ""));
    for (const TiffPage& t : pages) {
        std::string line = "  page " + std::to_string(t.number) + ": ";
        if (t.unreadable) {
            out.push_back(line + "skipped: " + t.skip);
            continue;
        }
        line += std::to_string(t.width) + "x" + std::to_string(t.height);
        if (!t.skip.empty()) {
            out.push_back(line + ", skipped: " + t.skip);
            continue;
        }
        line += std::string(", ") + CodingOf(t.format).name +
                (t.compression == COMPRESSION_CCITTRLE    ? " (CCITT RLE, rows on bytes)"
                 : t.compression == COMPRESSION_CCITTRLEW ? " (CCITT RLEW, rows on 16-bit words)"
                                                          : "") +
                ", " + ResolutionText(t) +
                ", fill order " + (t.lsbFirst ? "LSB" : "MSB") + " first, " +
                (t.minIsBlack ? "min-is-black" : "min-is-white") + ", ";
        if (t.tiled)
            line += std::to_string(t.chunkCount) + " tiles of " + std::to_string(t.tileWidth) +
                    "x" + std::to_string(t.tileHeight);
        else
            line += std::to_string(t.chunkCount) + " strip" + (t.chunkCount == 1 ? "" : "s") +
                    " of " + std::to_string(t.rowsPerStrip) + " rows";
        if (t.orientation != ORIENTATION_TOPLEFT)
            line += ", orientation " + std::to_string(t.orientation) +
                    (t.orientation <= ORIENTATION_LEFTBOT ? " (applied)" : " (unknown, not applied)");
        out.push_back(line);
        if (!t.layoutNote.empty()) out.push_back("    " + t.layoutNote);
    }
}

}  // namespace fax::tools
