// faxbench - our codec against libtiff's fax codec, side by side.
//
// For each page (the corpus's reference bitmaps, generated text-like,
// nearly blank, blank and dense dithered pages, and wide 4864-pixel pages)
// and each coding, both sides decode the same raw streams into a packed
// 1-bit bitmap and encode the same packed bitmap into a raw stream. The
// streams are those of three encoders: ours, libtiff's (EOLs not aligned,
// no fill, K = 4 for T.4 2-D) and Ghostscript's CCITTFaxEncode (gs); the
// decode ratio of a page and coding is the least of the three. Each
// repetition times the two sides back to back, in turn first, and gives
// one ratio; the table shows the medians. Ours runs through the load
// driver into the reference host (painting included) and through the save
// driver from packed rows; libtiff through TIFFReadEncodedStrip and
// TIFFWriteEncodedStrip on an in-memory TIFF. Files are opened outside the
// clock on both sides, and ours live in memory (memfd), so neither side
// touches the disk.
//
//   faxbench [--quick] [--corpus DIR] [--page NAME] [--threads N]
//   faxbench --profile decode|encode|tiff-decode|tiff-encode FORMAT PAGE
// (--page: that page alone, without the scaling lines. --profile: one side
// of one page in a loop for three seconds, for a profiler such as
// callgrind or perf, then the number of pages done.)
// The scaling lines: pages per second of one page per thread on N threads
// (up to 8, one per core) against one thread alone on each of those cores
// in turn, in every coding.
// The last line: "faxbench: min decode ratio X.XX (streams of ours, libtiff
// and gs), min encode ratio Y.YY", the smallest ours/libtiff ratios over
// every page, coding and encoder's stream of the set.
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/mman.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/through_host.h"
#include "filter/qfaxfltr.h"
#include "host/host.h"
#include "kernel/kernel_test.h"

namespace {

using Clock = std::chrono::steady_clock;
using fax::host::Image;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// ---- Our side -----------------------------------------------------------------
//
// Streams live in memory files of the kernel stand-in, opened before the
// clock starts and closed after it, as libtiff's side works on an
// in-memory TIFF opened outside the clock.

class KernelMemory {
public:
    explicit KernelMemory(const std::vector<uint8_t>& bytes)
        : file_(KrnTestOpenMemory(bytes.data(), static_cast<uint32_t>(bytes.size()))) {}
    KernelMemory() : file_(KrnTestCreateMemory()) {}
    ~KernelMemory() { KrnClose(file_); }
    KernelMemory(const KernelMemory&) = delete;
    KernelMemory& operator=(const KernelMemory&) = delete;
    KrnFile file() const { return file_; }
    std::vector<uint8_t> Contents() const { return fax::bench::MemoryFileContents(file_); }

private:
    KrnFile file_;
};

// Decodes the stream in file into image (whose size is the page's).
bool OursDecode(const KernelMemory& file, int32_t format, Image* image) {
    return fax::bench::DecodePage(&Q_LoadRawFax, file.file(), format, image);
}

// Encodes image into file, from its start.
bool OursEncode(const Image& image, int32_t format, KernelMemory* file) {
    return fax::bench::EncodePage(&Q_SaveRawFax, image, format, file->file());
}

// ---- libtiff's side -----------------------------------------------------------

struct MemoryTiff {
    std::vector<uint8_t> bytes;
    uint64_t pos = 0;
};

tsize_t TiffRead(thandle_t h, tdata_t buf, tsize_t size) {
    auto* m = static_cast<MemoryTiff*>(h);
    const uint64_t n = std::min<uint64_t>(
        static_cast<uint64_t>(size), m->bytes.size() - std::min<uint64_t>(m->pos, m->bytes.size()));
    std::memcpy(buf, m->bytes.data() + m->pos, n);
    m->pos += n;
    return static_cast<tsize_t>(n);
}
tsize_t TiffWrite(thandle_t h, tdata_t buf, tsize_t size) {
    auto* m = static_cast<MemoryTiff*>(h);
    if (m->pos + static_cast<uint64_t>(size) > m->bytes.size()) m->bytes.resize(m->pos + size);
    std::memcpy(m->bytes.data() + m->pos, buf, static_cast<size_t>(size));
    m->pos += static_cast<uint64_t>(size);
    return size;
}
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryTiff*>(h);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->bytes.size();
    m->pos = base + off;
    return m->pos;
}
int TiffClose(thandle_t) {
    return 0;
}
toff_t TiffSize(thandle_t h) {
    return static_cast<MemoryTiff*>(h)->bytes.size();
}
int TiffMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMemoryTiff(MemoryTiff* m, const char* mode) {
    m->pos = 0;
    return TIFFClientOpen("mem", mode, m, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                          TiffMap, TiffUnmap);
}

// fill: T.4 EOLs aligned to end on a byte boundary, as ours are (libtiff's
// encode side); without, as libtiff writes them by default.
void SetTags(TIFF* tif, uint32_t w, uint32_t h, int32_t format, bool fill = true) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Fine resolution: libtiff then codes T.4 2-D with K = 4, as we do.
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 196.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_COMPRESSION,
                 format == 0x44 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    if (format != 0x44)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS,
                     (format == 67 ? GROUP3OPT_2DENCODING : 0) | (fill ? GROUP3OPT_FILLBITS : 0));
}

// A one-strip TIFF around a raw stream.
MemoryTiff WrapStream(const std::vector<uint8_t>& stream, uint32_t w, uint32_t h, int32_t format) {
    MemoryTiff m;
    TIFF* tif = OpenMemoryTiff(&m, "w");
    SetTags(tif, w, h, format);
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(stream.data()),
                      static_cast<tmsize_t>(stream.size()));
    TIFFClose(tif);
    return m;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- Streams other encoders write ------------------------------------------------
//
// Both sides decode the page from three streams: ours (EOLs end on a byte
// boundary, so rows that repeat repeat byte for byte), libtiff's and
// Ghostscript's (EOLs not aligned, no fill), each made once, outside the
// clock.

// libtiff's: its own writer, EOLs not aligned, K = 4 for T.4 2-D.
bool TiffStream(const Image& image, int32_t format, std::vector<uint8_t>* stream) {
    MemoryTiff m;
    TIFF* tif = OpenMemoryTiff(&m, "w");
    if (!tif) return false;
    SetTags(tif, image.width, image.height, format, false);
    std::vector<uint8_t> input = image.bits;
    const bool written =
        TIFFWriteEncodedStrip(tif, 0, input.data(), static_cast<tmsize_t>(input.size())) >= 0;
    TIFFClose(tif);
    if (!written) return false;
    TIFF* reader = OpenMemoryTiff(&m, "r");
    if (!reader) return false;
    const tmsize_t size = TIFFRawStripSize(reader, 0);
    stream->resize(size > 0 ? static_cast<size_t>(size) : 0);
    const bool read = size > 0 && TIFFReadRawStrip(reader, 0, stream->data(), size) == size;
    TIFFClose(reader);
    return read;
}

// Ghostscript's CCITTFaxEncode filter, run by gs (installed by
// scripts/setup) on the page's rows in a scratch folder that it may read
// and write alone: EOLs for T.4 (not aligned), K = 4 for T.4 2-D, -1 for
// T.6, the end of block.
constexpr const char* kGhostscriptEncode =
    "/infile IN (r) file def\n"
    "/outfile OUT (w) file << /K K /Columns W /Rows H /EndOfLine K 0 ge /BlackIs1 true "
    "/EndOfBlock true >> /CCITTFaxEncode filter def\n"
    "/buf W 7 add 8 idiv string def\n"
    "H { infile buf readstring pop outfile exch writestring } repeat\n"
    "outfile closefile\n";

bool WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

bool GhostscriptStream(const Image& image, int32_t format, std::vector<uint8_t>* stream) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/faxbench-gs-XXXXXX";
    if (!mkdtemp(dir.data())) return false;
    const std::string rows = dir + "/rows", program = dir + "/encode.ps", out = dir + "/stream";
    bool ok = WriteFile(rows, image.bits.data(), image.bits.size()) &&
              WriteFile(program, kGhostscriptEncode, std::strlen(kGhostscriptEncode));
    if (ok) {
        const std::string k = format == 66 ? "0" : format == 67 ? "4" : "-1";
        std::vector<std::string> args = {"gs",
                                         "-q",
                                         "-dBATCH",
                                         "-dNOPAUSE",
                                         "-dNODISPLAY",
                                         "--permit-file-read=" + dir + "/",
                                         "--permit-file-write=" + dir + "/",
                                         "-sIN=" + rows,
                                         "-sOUT=" + out,
                                         "-dW=" + std::to_string(image.width),
                                         "-dH=" + std::to_string(image.height),
                                         "-dK=" + k,
                                         program};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        int status = 0;
        ok = posix_spawnp(&pid, "gs", nullptr, nullptr, argv.data(), environ) == 0 &&
             waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ok) *stream = ReadBytes(out);
    }
    std::remove(out.c_str());
    std::remove(program.c_str());
    std::remove(rows.c_str());
    rmdir(dir.c_str());
    return ok && !stream->empty();
}

// ---- Pages --------------------------------------------------------------------

struct Page {
    std::string name;
    Image image;
    bool corpus1728 = false;
};

uint32_t g_seed = 12345;
uint32_t NextRandom() {
    return g_seed = g_seed * 1664525u + 1013904223u;
}

void Box(Image* image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    for (uint32_t y = y0; y < y0 + h && y < image->height; ++y)
        for (uint32_t x = x0; x < x0 + w && x < image->width; ++x)
            image->row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

// Lines of glyph-like strokes on white, as a typed page.
Image TextPage(uint32_t w, uint32_t h) {
    Image image = Image::Blank(w, h);
    const uint32_t scale = w / 1728 + 1;
    for (uint32_t y = 60 * scale; y + 30 * scale < h; y += 36 * scale) {
        for (uint32_t x = 80 * scale; x + 20 * scale < w - 80 * scale; x += 14 * scale) {
            if (NextRandom() % 7 == 0) continue;  // word gaps
            const uint32_t kind = NextRandom() % 4;
            Box(&image, x, y, 2 * scale, 20 * scale);
            if (kind & 1) Box(&image, x, y, 9 * scale, 2 * scale);
            if (kind & 2) Box(&image, x, y + 18 * scale, 9 * scale, 2 * scale);
            if (kind == 3) Box(&image, x + 8 * scale, y, 2 * scale, 20 * scale);
        }
    }
    return image;
}

// A 4x4 ordered dither of a smooth gradient: a busy halftone.
Image DitheredPage(uint32_t w, uint32_t h) {
    static const uint8_t bayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Image image = Image::Blank(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t level = (x * 7 / w + y * 9 / h) % 16;
            if (level > bayer[y & 3][x & 3])
                image.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    return image;
}

// A few lines of text on a large page: the fixed cost of every row shows.
Image NearlyBlankPage(uint32_t w, uint32_t h) {
    Image text = TextPage(w, 60 * (w / 1728 + 1) + 6 * 36 * (w / 1728 + 1));
    Image image = Image::Blank(w, h);
    std::memcpy(image.bits.data(), text.bits.data(), text.bits.size());
    return image;
}

// Floyd-Steinberg error diffusion of a diagonal gradient: the densest
// kind of fax page, a change every few pixels.
Image DiffusedPage(uint32_t w, uint32_t h) {
    Image image = Image::Blank(w, h);
    std::vector<int> error(static_cast<size_t>(w) + 2, 0), next(static_cast<size_t>(w) + 2, 0);
    for (uint32_t y = 0; y < h; ++y) {
        std::fill(next.begin(), next.end(), 0);
        for (uint32_t x = 0; x < w; ++x) {
            const int grey = static_cast<int>(255 * (x + y) / (w + h));
            const int value = grey + error[x + 1] / 16;
            const bool black = value < 128;
            const int e = value - (black ? 0 : 255);
            if (black) image.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            error[x + 2] += 7 * e;
            next[x] += 3 * e;
            next[x + 1] += 5 * e;
            next[x + 2] += e;
        }
        std::swap(error, next);
    }
    return image;
}

std::vector<Page> LoadPages(const std::string& corpus, bool quick) {
    std::vector<Page> pages;
    std::istringstream manifest([&] {
        const std::vector<uint8_t> m = ReadBytes(corpus + "/manifest.tsv");
        return std::string(m.begin(), m.end());
    }());
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        const std::string name = line.substr(0, line.find('\t'));
        std::string base = name.substr(0, name.find(".{"));
        if (base == name) base = name.substr(0, name.rfind('.'));
        Image image;
        std::string error;
        if (!fax::host::ReadPbm(corpus + "/" + base + ".pbm", &image, &error)) continue;
        if (image.width < 64 || image.height < 64) continue;  // too small to time
        if (quick && image.width != 1728) continue;
        Page page;
        page.name = base;
        page.corpus1728 = image.width == 1728;
        page.image = std::move(image);
        pages.push_back(std::move(page));
    }
    pages.push_back({"text-1728", TextPage(1728, 2200), false});
    pages.push_back({"dither-1728", DitheredPage(1728, 1100), false});
    pages.push_back({"blank-1728", Image::Blank(1728, 2200), false});
    pages.push_back({"diffused-1728", DiffusedPage(1728, 2292), false});
    pages.push_back({"ordered-1728", DitheredPage(1728, 2292), false});
    if (!quick) {
        pages.push_back({"nearly-blank-3307", NearlyBlankPage(3307, 4677), false});
        pages.push_back({"text-4864", TextPage(4864, 3000), false});
        pages.push_back({"dither-4864", DitheredPage(4864, 1500), false});
    }
    return pages;
}

// ---- Timing -------------------------------------------------------------------

struct Result {
    double oursDecode, tiffDecode, oursEncode, tiffEncode;  // megapixels per second
};

const char* CodingName(int32_t format) {
    return format == 66 ? "G3 1D" : format == 67 ? "G3 2D" : "G4";
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The encoders whose streams both sides decode.
constexpr const char* kEncoders[] = {"ours", "libtiff", "gs"};
constexpr size_t kEncoderCount = 3;

// Each repetition times our side and libtiff's back to back, in turn
// first, and gives one ratio; the result is the median of the ratios (and
// of the throughputs), not the best of each side on its own. Decoding is
// timed on the streams of every encoder (streamRatios), and its ratio is
// the least of them; the throughputs shown are those on our stream.
bool Measure(const Page& page, int32_t format, int reps, Result* out, double* decodeRatio,
             double* encodeRatio, double streamRatios[kEncoderCount]) {
    const Image& image = page.image;
    const double megapixels = static_cast<double>(image.width) * image.height / 1e6;
    KernelMemory encoded;
    if (!OursEncode(image, format, &encoded)) return false;
    std::vector<uint8_t> streams[kEncoderCount];
    streams[0] = encoded.Contents();
    if (!TiffStream(image, format, &streams[1])) {
        std::fprintf(stderr, "faxbench: libtiff cannot encode %s\n", page.name.c_str());
        return false;
    }
    if (!GhostscriptStream(image, format, &streams[2])) {
        std::fprintf(stderr, "faxbench: gs cannot encode %s (scripts/setup installs it)\n",
                     page.name.c_str());
        return false;
    }
    std::vector<uint8_t> tiffPixels(static_cast<size_t>(image.stride()) * image.height);
    // A page that takes microseconds is timed over as many passes as fill
    // about kPassSeconds (the same count on both sides), so that one
    // repetition is not one clock reading's worth of noise; a slower page
    // is timed once per repetition.
    constexpr double kPassSeconds = 0.002;
    auto passes = [](double seconds) {
        return seconds >= kPassSeconds ? 1 : static_cast<int>(kPassSeconds / seconds) + 1;
    };

    Image decoded = Image::Blank(image.width, image.height);
    *decodeRatio = 1e30;
    for (size_t e = 0; e < kEncoderCount; ++e) {
        const KernelMemory file(streams[e]);
        MemoryTiff wrapped = WrapStream(streams[e], image.width, image.height, format);
        // Check both sides once: each decodes the stream to the page.
        if (!OursDecode(file, format, &decoded) || decoded.bits != image.bits) {
            std::fprintf(stderr, "faxbench: ours does not decode %s's stream of %s\n",
                         kEncoders[e], page.name.c_str());
            return false;
        }
        TIFF* reader = OpenMemoryTiff(&wrapped, "r");
        if (!reader || TIFFReadEncodedStrip(reader, 0, tiffPixels.data(),
                                            static_cast<tmsize_t>(tiffPixels.size())) < 0)
            return false;
        if (tiffPixels != image.bits)
            std::fprintf(stderr, "note: libtiff decodes %s's stream of %s differently\n",
                         kEncoders[e], page.name.c_str());
        const auto t0 = Clock::now();
        OursDecode(file, format, &decoded);
        const int decodePasses = passes(Seconds(t0, Clock::now()));
        std::vector<double> oursDec, tiffDec, ratios;
        for (int r = 0; r < reps; ++r) {
            double od = 0, td = 0;
            for (int side = 0; side < 2; ++side) {
                const auto start = Clock::now();
                if ((side == 0) == (r % 2 == 0)) {
                    for (int k = 0; k < decodePasses; ++k) OursDecode(file, format, &decoded);
                    od = Seconds(start, Clock::now()) / decodePasses;
                } else {
                    for (int k = 0; k < decodePasses; ++k)
                        TIFFReadEncodedStrip(reader, 0, tiffPixels.data(),
                                             static_cast<tmsize_t>(tiffPixels.size()));
                    td = Seconds(start, Clock::now()) / decodePasses;
                }
            }
            oursDec.push_back(megapixels / od);
            tiffDec.push_back(megapixels / td);
            ratios.push_back(td / od);
        }
        TIFFClose(reader);
        streamRatios[e] = Median(ratios);
        *decodeRatio = std::min(*decodeRatio, streamRatios[e]);
        if (e == 0) {
            out->oursDecode = Median(oursDec);
            out->tiffDecode = Median(tiffDec);
        }
    }

    // Each side encodes from a copy of the page made just before each
    // pass, outside the clock (libtiff may scribble on what it is given), so
    // both find their input equally fresh in the cache: a large page read
    // cold from memory would otherwise cost one side alone.
    std::vector<uint8_t> tiffInput = image.bits;
    Image oursInput = image;
    std::vector<double> oursEnc, tiffEnc, encRatios;
    KernelMemory encodeFile;
    MemoryTiff written;
    written.bytes.reserve(streams[0].size() * 2 + 4096);
    const auto t1 = Clock::now();
    OursEncode(image, format, &encodeFile);
    const int encodePasses = passes(Seconds(t1, Clock::now()));
    for (int r = 0; r < reps; ++r) {
        double oe = 0, te = 0;
        for (int side = 0; side < 2; ++side) {
            double encodeSeconds = 0;
            if ((side == 0) == (r % 2 == 0)) {
                for (int k = 0; k < encodePasses; ++k) {
                    oursInput.bits = image.bits;
                    const auto e0 = Clock::now();
                    OursEncode(oursInput, format, &encodeFile);
                    encodeSeconds += Seconds(e0, Clock::now());
                }
                oe = encodeSeconds / encodePasses;
            } else {
                for (int k = 0; k < encodePasses; ++k) {
                    written.pos = 0;
                    TIFF* writer = OpenMemoryTiff(&written, "w");
                    SetTags(writer, image.width, image.height, format);
                    tiffInput = image.bits;
                    const auto e0 = Clock::now();
                    TIFFWriteEncodedStrip(writer, 0, tiffInput.data(),
                                          static_cast<tmsize_t>(tiffInput.size()));
                    encodeSeconds += Seconds(e0, Clock::now());
                    TIFFClose(writer);
                }
                te = encodeSeconds / encodePasses;
            }
        }
        oursEnc.push_back(megapixels / oe);
        tiffEnc.push_back(megapixels / te);
        encRatios.push_back(te / oe);
    }
    out->oursEncode = Median(oursEnc);
    out->tiffEncode = Median(tiffEnc);
    *encodeRatio = Median(encRatios);
    return true;
}

// Pages per second decoding (or encoding) one page per thread, one thread
// per entry of `cores` (pinned to that core; -1: not pinned), for about
// `millis` milliseconds. The clock starts once every thread is ready, and
// each thread's rate is its pages over the time to the end of its last one,
// so a short window does not count the page cut off at its end; the
// result is the threads' rates summed.
double PagesPerSecond(const Page& page, int32_t format, const std::vector<int>& cores, bool decode,
                      int millis) {
    KernelMemory encoded;
    OursEncode(page.image, format, &encoded);
    const std::vector<uint8_t> stream = encoded.Contents();
    const size_t threads = cores.size();
    std::atomic<size_t> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<double> rates(threads, 0);
    Clock::time_point start;
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            if (cores[t] >= 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cores[t], &set);
                pthread_setaffinity_np(pthread_self(), sizeof set, &set);
            }
            const KernelMemory own(stream);
            KernelMemory out;
            Image image = Image::Blank(page.image.width, page.image.height);
            ++ready;
            while (!go) std::this_thread::yield();
            int pages = 0;
            Clock::time_point last = start;
            do {  // one page at least
                if (decode)
                    OursDecode(own, format, &image);
                else
                    OursEncode(page.image, format, &out);
                ++pages;
                last = Clock::now();
            } while (!stop);
            rates[t] = pages / Seconds(start, last);
        });
    }
    while (ready < threads) std::this_thread::yield();
    start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(millis));
    stop = true;
    for (std::thread& t : pool) t.join();
    double total = 0;
    for (double r : rates) total += r;
    return total;
}

// The first `threads` cores this process may run on, or as many -1s (not
// pinned) when it may run on fewer.
std::vector<int> ScalingCores(unsigned threads) {
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE && cores.size() < threads; ++c)
            if (CPU_ISSET(c, &set)) cores.push_back(c);
    if (cores.size() < threads) cores.assign(threads, -1);
    return cores;
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus = FAX_CORPUS_DIR;
    bool quick = false;
    std::string only;  // --page: that page alone, and no scaling lines
    // --profile decode|encode FORMAT PAGE: our side only, in a loop, for a
    // profiler to look at.
    if (argc == 5 && std::string(argv[1]) == "--profile") {
        const std::string what = argv[2];
        const int32_t format = std::atoi(argv[3]);
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
        for (const Page& page : LoadPages(corpus, false)) {
            if (page.name != argv[4]) continue;
            KernelMemory encoded;
            OursEncode(page.image, format, &encoded);
            const std::vector<uint8_t> stream = encoded.Contents();
            const KernelMemory file(stream);
            KernelMemory out;
            Image image = Image::Blank(page.image.width, page.image.height);
            MemoryTiff wrapped = WrapStream(stream, image.width, image.height, format);
            TIFF* reader = OpenMemoryTiff(&wrapped, "r");
            std::vector<uint8_t> input;
            const auto start = Clock::now();
            int n = 0;
            while (Seconds(start, Clock::now()) < 3) {
                if (what == "decode") {
                    OursDecode(file, format, &image);
                } else if (what == "encode") {
                    OursEncode(page.image, format, &out);
                } else if (what == "tiff-decode") {
                    TIFFReadEncodedStrip(reader, 0, image.bits.data(),
                                         static_cast<tmsize_t>(image.bits.size()));
                } else {
                    MemoryTiff written;
                    TIFF* writer = OpenMemoryTiff(&written, "w");
                    SetTags(writer, image.width, image.height, format);
                    input = page.image.bits;
                    TIFFWriteEncodedStrip(writer, 0, input.data(),
                                          static_cast<tmsize_t>(input.size()));
                    TIFFClose(writer);
                }
                ++n;
            }
            TIFFClose(reader);
            std::printf("%d pages\n", n);
            return 0;
        }
        std::fprintf(stderr, "faxbench: no page named %s\n", argv[4]);
        return 1;
    }
    unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--corpus" && i + 1 < argc) {
            corpus = argv[++i];
        } else if (a == "--page" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--threads" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        } else {
            std::fprintf(stderr,
                         "usage: faxbench [--quick] [--corpus DIR] [--page NAME] [--threads N]\n");
            return 2;
        }
    }
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    std::vector<Page> pages = LoadPages(corpus, quick);
    if (!only.empty()) {
        std::erase_if(pages, [&](const Page& p) { return p.name != only; });
        if (pages.empty()) {
            std::fprintf(stderr, "faxbench: no page named %s\n", only.c_str());
            return 2;
        }
    }
    const int reps = quick ? 5 : 9;
    // The decode ratio is the least over the three encoders' streams (the
    // last three columns); the throughputs are those on our stream.
    std::printf("%-40s %-6s %10s %10s %7s %10s %10s %7s   %s\n", "page", "coding", "dec ours",
                "dec tiff", "ratio", "enc ours", "enc tiff", "ratio",
                "dec ratio by stream: ours libtiff gs");
    std::printf("%-40s %-6s %10s %10s %7s %10s %10s %7s\n", "", "", "Mpx/s", "Mpx/s", "min",
                "Mpx/s", "Mpx/s", "");
    double minDecode = 1e30, minEncode = 1e30;
    for (const Page& page : pages) {
        for (int32_t format : {66, 67, 0x44}) {
            Result r;
            double dr = 0, er = 0, byStream[kEncoderCount] = {};
            const std::string label = page.name + " " + std::to_string(page.image.width) + "x" +
                                      std::to_string(page.image.height);
            if (!Measure(page, format, reps, &r, &dr, &er, byStream)) {
                std::printf("%-40s %-6s failed\n", label.c_str(), CodingName(format));
                return 1;
            }
            std::printf("%-40s %-6s %10.1f %10.1f %7.2f %10.1f %10.1f %7.2f   %.2f %.2f %.2f\n",
                        label.c_str(), CodingName(format), r.oursDecode, r.tiffDecode, dr,
                        r.oursEncode, r.tiffEncode, er, byStream[0], byStream[1], byStream[2]);
            std::fflush(stdout);
            // Every page of the set counts, blank and dense ones included.
            minDecode = std::min(minDecode, dr);
            minEncode = std::min(minEncode, er);
        }
    }
    if (!only.empty()) {
        std::printf("faxbench: min decode ratio %.2f (streams of ours, libtiff and gs), min encode "
                    "ratio %.2f\n",
                    minDecode, minEncode);
        return 0;
    }
    // Scaling: one page per thread, in every coding.
    const Page* sample = &pages.front();
    for (const Page& p : pages)
        if (p.corpus1728) {
            sample = &p;
            break;
        }
    // The cores of this machine differ in speed (one thread's by up to 1.4
    // times), so one thread is timed alone on each core that the threads
    // then run on, one per core, and the threads' total is set against the
    // mean of those: a single thread that happened to land on a quick core
    // would otherwise make the threads look slow, one on a slow core fast.
    const std::vector<int> cores = ScalingCores(threads);
    if (cores.front() >= 0) {
        std::string list;
        for (int core : cores) list += (list.empty() ? "" : " ") + std::to_string(core);
        std::printf(
            "scaling: %u threads, one on each of cores %s, against one thread alone on "
            "each of them in turn\n",
            threads, list.c_str());
    }
    for (int32_t format : {66, 67, 0x44}) {
        for (bool decode : {true, false}) {
            // Singles and all threads in turn, several times: the ratio of
            // each turn counts, and the line gives the medians, so that a
            // busy moment of the machine weighs on both sides.
            std::vector<double> ones, alls, ratios;
            for (int rep = 0; rep < 5; ++rep) {
                double sum = 0;
                for (int core : cores)
                    sum += PagesPerSecond(*sample, format, std::vector<int>{core}, decode, 100);
                ones.push_back(sum / static_cast<double>(cores.size()));
                alls.push_back(PagesPerSecond(*sample, format, cores, decode, 300));
                ratios.push_back(alls.back() / ones.back());
            }
            const double one = Median(ones), all = Median(alls), ratio = Median(ratios);
            std::printf(
                "%s %s of %s: %.0f pages/s on 1 thread, %.0f pages/s on %u threads (%.2fx)\n",
                CodingName(format), decode ? "decode" : "encode", sample->name.c_str(), one, all,
                threads, ratio);
        }
    }
    std::printf(
        "faxbench: min decode ratio %.2f (streams of ours, libtiff and gs), min encode ratio "
        "%.2f\n",
        minDecode, minEncode);
    return 0;
}
