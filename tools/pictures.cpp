// pictures.cpp - images through leptonica: read, made gray, scaled to the
// page, halftoned and placed, one fax page at a time.
#include "tools/pictures.h"

#include <leptonica/allheaders.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace fax::tools {

namespace {

struct PixFree {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixFree>;

// leptonica speaks on standard error unless told not to; its failures
// come back here as null results.
void QuietLeptonica() {
    static const bool quiet = [] {
        setMsgSeverity(L_SEVERITY_NONE);
        leptSetStderrHandler([](const char*) {});
        return true;
    }();
    (void)quiet;
}

// A resolution outside what any scanner or printer uses is taken as
// missing.
double SaneDpi(l_int32 dpi) {
    return dpi >= 10 && dpi <= 20000 ? dpi : 0;
}

// A 1-bit PIX (1 = black) as our image. leptonica keeps rows in 32-bit
// words whose most significant bit is the first pixel.
host::Image ToImage(PIX* pix) {
    const uint32_t w = pixGetWidth(pix), h = pixGetHeight(pix);
    host::Image image = host::Image::Blank(w, h);
    const l_int32 wpl = pixGetWpl(pix);
    const l_uint32* data = pixGetData(pix);
    for (uint32_t y = 0; y < h; ++y) {
        const l_uint32* line = data + static_cast<size_t>(y) * wpl;
        uint8_t* out = image.row(y);
        for (uint32_t b = 0; b < image.stride(); ++b)
            out[b] = static_cast<uint8_t>(line[b >> 2] >> (24 - 8 * (b & 3)));
    }
    image.ClearPadBits();
    return image;
}

// A gray plane (8 bits, 0 black) as an 8-bit PIX.
PixPtr FromGray(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height) {
    PixPtr pix(pixCreate(width, height, 8));
    if (!pix) return nullptr;
    const l_int32 wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    // Each word of four pixels made in leptonica's order (the first pixel
    // in its most significant byte) as it is copied; the row's last word
    // padded with white.
    const uint32_t whole = width / 4;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = pixels + y * stride;
        l_uint32* line = data + static_cast<size_t>(y) * wpl;
        for (uint32_t k = 0; k < whole; ++k) {
            const uint8_t* p = in + 4 * k;
            line[k] = static_cast<l_uint32>(p[0]) << 24 | static_cast<l_uint32>(p[1]) << 16 |
                      static_cast<l_uint32>(p[2]) << 8 | p[3];
        }
        if (whole * 4 < width) {
            l_uint32 last = 0;
            for (uint32_t b = 0; b < 4; ++b)
                last |= static_cast<l_uint32>(whole * 4 + b < width ? in[whole * 4 + b] : 0xff)
                        << (24 - 8 * b);
            line[whole] = last;
        }
    }
    return pix;
}

// Our image (1 = black) as a 1-bit PIX.
PixPtr FromImage(const host::Image& image) {
    PixPtr pix(pixCreate(image.width, image.height, 1));
    if (!pix) return nullptr;
    const l_int32 wpl = pixGetWpl(pix.get());
    l_uint32* data = pixGetData(pix.get());
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* in = image.row(y);
        l_uint32* line = data + static_cast<size_t>(y) * wpl;
        for (uint32_t b = 0; b < image.stride(); ++b)
            line[b >> 2] |= static_cast<l_uint32>(in[b]) << (24 - 8 * (b & 3));
    }
    return pix;
}

// Otsu's threshold of an 8-bit PIX: the level that best separates its
// histogram in two (pixels below it are black).
int OtsuThreshold(PIX* gray) {
    // The histogram of every other row: the same threshold, in half the
    // time. Four counts a level, so that runs of one level do not wait on
    // one counter.
    uint32_t counts[4][256] = {};
    uint64_t paper = 0;  // pixels of white words, counted a word at a time
    const uint32_t w = pixGetWidth(gray), h = pixGetHeight(gray);
    const l_int32 wpl = pixGetWpl(gray);
    const l_uint32* data = pixGetData(gray);
    const uint32_t step = h >= 64 ? 2 : 1;
    for (uint32_t y = 0; y < h; y += step) {
        const l_uint32* line = data + static_cast<size_t>(y) * wpl;
        for (uint32_t k = 0; k < static_cast<uint32_t>(wpl); ++k) {
            const l_uint32 v = line[k];
            const uint32_t n = std::min<uint32_t>(4, w - std::min(w, 4 * k));
            if (n == 4 && v == 0xffffffff) {
                paper += 4;
            } else if (n == 4) {
                ++counts[0][v >> 24];
                ++counts[1][(v >> 16) & 0xff];
                ++counts[2][(v >> 8) & 0xff];
                ++counts[3][v & 0xff];
            } else {
                for (uint32_t b = 0; b < n; ++b) ++counts[b][(v >> (24 - 8 * b)) & 0xff];
            }
        }
    }
    double hist[256];
    double total = 0;
    for (int v = 0; v < 256; ++v) {
        hist[v] = static_cast<double>(counts[0][v]) + counts[1][v] + counts[2][v] + counts[3][v];
        total += hist[v];
    }
    hist[255] += static_cast<double>(paper);
    total += static_cast<double>(paper);
    double sumAll = 0;
    for (int v = 0; v < 256; ++v) sumAll += v * hist[v];
    double below = 0, sumBelow = 0, best = -1;
    int threshold = 128;
    for (int t = 1; t < 256; ++t) {
        below += hist[t - 1];
        sumBelow += (t - 1) * hist[t - 1];
        const double above = total - below;
        if (below == 0 || above == 0) continue;
        const double meanBelow = sumBelow / below, meanAbove = (sumAll - sumBelow) / above;
        const double between = below * above * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            threshold = t;
        }
    }
    return threshold;
}

// The blocks of a page with continuous tones. A block whose pixels are
// mostly neither near black nor near white, in more than a few levels, is
// a photograph's or a gradient's (text, even anti-aliased, has few such
// pixels; flat art of a few colours has few levels). A block
// joined to such blocks through others that are mostly dark, or that are
// tinted without any black (a photograph's shadows and highlights), is
// the photograph's too; a block of text has black on white paper.
constexpr uint32_t kBlock = 32;

PixPtr PhotoMask(PIX* gray) {
    const uint32_t w = pixGetWidth(gray), h = pixGetHeight(gray);
    const uint32_t across = (w + kBlock - 1) / kBlock, down = (h + kBlock - 1) / kBlock;
    enum : uint8_t { kText, kJoins, kPhoto };
    std::vector<uint8_t> kind(static_cast<size_t>(across) * down, kText);
    const l_int32 wpl = pixGetWpl(gray);
    const l_uint32* data = pixGetData(gray);
    std::vector<uint32_t> queue;
    for (uint32_t j = 0; j < down; ++j) {
        const uint32_t by = j * kBlock, bh = std::min(kBlock, h - by);
        for (uint32_t i = 0; i < across; ++i) {
            const uint32_t bx = i * kBlock, bw = std::min(kBlock, w - bx);
            uint32_t mid = 0, dark = 0, paper = 0;
            uint64_t levels[4] = {};  // the mid levels seen, a bit each
            const auto count = [&](uint32_t v) {
                if (v >= 40 && v <= 215) {
                    ++mid;
                    levels[v >> 6] |= uint64_t{1} << (v & 63);
                }
                dark += v < 40;
                paper += v >= 250;
            };
            // Every other row of the block tells its kind as well as all.
            uint32_t n = 0;
            for (uint32_t y = by; y < by + bh; y += 2) {
                n += bw;
                const l_uint32* line = data + static_cast<size_t>(y) * wpl;
                if (bw == kBlock) {
                    // A whole block is whole words: its bytes in any order,
                    // and a row of them all white is paper.
                    const l_uint32* words = line + bx / 4;
                    l_uint32 all = 0xffffffff;
                    for (uint32_t k = 0; k < kBlock / 4; ++k) all &= words[k];
                    if (all == 0xffffffff) {
                        paper += kBlock;
                        continue;
                    }
                    const auto* bytes = reinterpret_cast<const uint8_t*>(words);
                    for (uint32_t x = 0; x < kBlock; ++x) count(bytes[x]);
                } else {
                    for (uint32_t x = bx; x < bx + bw; ++x) count(GET_DATA_BYTE(line, x));
                }
            }
            const uint32_t k = j * across + i;
            const int distinct = std::popcount(levels[0]) + std::popcount(levels[1]) +
                                 std::popcount(levels[2]) + std::popcount(levels[3]);
            if (mid * 2 > n && distinct >= 6) {
                kind[k] = kPhoto;
                queue.push_back(k);
            } else if (dark * 2 > n || (dark == 0 && paper < n)) {
                kind[k] = kJoins;
            }
        }
    }
    // Photo spreads into the blocks that join it (each block once).
    while (!queue.empty()) {
        const uint32_t k = queue.back();
        queue.pop_back();
        const uint32_t i = k % across, j = k / across;
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di) {
                const int64_t ni = int64_t{i} + di, nj = int64_t{j} + dj;
                if (ni < 0 || nj < 0 || ni >= across || nj >= down) continue;
                const uint32_t n = static_cast<uint32_t>(nj * across + ni);
                if (kind[n] != kJoins) continue;
                kind[n] = kPhoto;
                queue.push_back(n);
            }
    }
    PixPtr mask(pixCreate(w, h, 1));
    if (!mask) return nullptr;
    for (uint32_t k = 0; k < kind.size(); ++k)
        if (kind[k] == kPhoto)
            pixRasterop(mask.get(), (k % across) * kBlock, (k / across) * kBlock, kBlock, kBlock,
                        PIX_SET, nullptr, 0, 0);
    return mask;
}

// Floyd and Steinberg's error diffusion, rows taken in turn left to right
// and right to left, so that every gray level, to the lightest, keeps its
// share of black dots.
PixPtr Diffuse(PIX* gray) {
    const uint32_t w = pixGetWidth(gray), h = pixGetHeight(gray);
    PixPtr out(pixCreate(w, h, 1));
    if (!out) return nullptr;
    // Errors of this row and the next, in 1/16ths, one column of margin
    // each side.
    std::vector<int32_t> here(w + 2), next(w + 2);
    const l_int32 wpl = pixGetWpl(gray), outWpl = pixGetWpl(out.get());
    for (uint32_t y = 0; y < h; ++y) {
        const l_uint32* line = pixGetData(gray) + static_cast<size_t>(y) * wpl;
        l_uint32* bits = pixGetData(out.get()) + static_cast<size_t>(y) * outWpl;
        std::fill(next.begin(), next.end(), 0);
        const bool forward = (y & 1) == 0;
        for (uint32_t k = 0; k < w; ++k) {
            const uint32_t x = forward ? k : w - 1 - k;
            const int32_t want = static_cast<int32_t>(GET_DATA_BYTE(line, x)) * 16 + here[x + 1];
            const bool black = want < 128 * 16;
            if (black) SET_DATA_BIT(bits, x);
            const int32_t e = want - (black ? 0 : 255 * 16);
            const uint32_t ahead = forward ? x + 2 : x, behind = forward ? x : x + 2;
            here[ahead] += e * 7 / 16;
            next[behind] += e * 3 / 16;
            next[x + 1] += e * 5 / 16;
            next[ahead] += e / 16;
        }
        here.swap(next);
    }
    return out;
}

// A 1-bit PIX of the pixels of an 8-bit one below threshold (1..255):
// black. A word of white paper has no black, and most of a text page is
// paper.
PixPtr Threshold(PIX* gray, int threshold) {
    const uint32_t w = pixGetWidth(gray), h = pixGetHeight(gray);
    PixPtr out(pixCreate(w, h, 1));
    if (!out) return nullptr;
    const l_int32 wpl = pixGetWpl(gray), outWpl = pixGetWpl(out.get());
    const uint32_t t = static_cast<uint32_t>(std::clamp(threshold, 1, 255));
    for (uint32_t y = 0; y < h; ++y) {
        const l_uint32* line = pixGetData(gray) + static_cast<size_t>(y) * wpl;
        l_uint32* bits = pixGetData(out.get()) + static_cast<size_t>(y) * outWpl;
        for (uint32_t k = 0; 4 * k < w; ++k) {
            const l_uint32 v = line[k];
            if (v == 0xffffffff) continue;
            const uint32_t n = std::min<uint32_t>(4, w - 4 * k);
            for (uint32_t b = 0; b < n; ++b)
                if (((v >> (24 - 8 * b)) & 0xff) < t) SET_DATA_BIT(bits, 4 * k + b);
        }
    }
    return out;
}

PixPtr Binarize(PIX* gray, Halftone halftone) {
    switch (halftone) {
        case Halftone::kText: return Threshold(gray, OtsuThreshold(gray));
        case Halftone::kAdaptive: {
            PIX* out = nullptr;
            // A window of about a quarter inch at fax resolution.
            if (pixSauvolaBinarize(gray, 24, 0.34f, 1, nullptr, nullptr, nullptr, &out) != 0)
                return nullptr;
            return PixPtr(out);
        }
        case Halftone::kPhoto: return Diffuse(gray);
        case Halftone::kAuto: {
            PixPtr mask = PhotoMask(gray);
            if (!mask) return nullptr;
            l_int32 empty = 1;
            pixZero(mask.get(), &empty);
            PixPtr text = Binarize(gray, Halftone::kText);
            if (empty || !text) return text;
            PixPtr photo = Binarize(gray, Halftone::kPhoto);
            if (!photo) return nullptr;
            pixCombineMasked(text.get(), photo.get(), mask.get());
            return text;
        }
    }
    return nullptr;
}

// 8-bit gray, 0 black, from any PIX: colour maps removed, alpha laid on
// white, colour to luminance, 16 bits to 8.
PixPtr ToGray(PIX* pix) {
    PixPtr flat;
    if (pixGetDepth(pix) == 32 && pixGetSpp(pix) == 4) {
        flat.reset(pixAlphaBlendUniform(pix, 0xffffff00));
        if (!flat) return nullptr;
        pix = flat.get();
    }
    return PixPtr(pixConvertTo8(pix, 0));
}

// A TIFF page leptonica does not read (deflate with a predictor, CMYK,
// YCbCr, ...) through libtiff's RGBA reader, which takes every TIFF that
// libtiff decodes. Each page is read from its own handle on the bytes.
struct MemoryTiff {
    const std::vector<uint8_t>* data;
    uint64_t at = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size) {
    auto* m = static_cast<MemoryTiff*>(h);
    const uint64_t left = m->data->size() - std::min<uint64_t>(m->at, m->data->size());
    const uint64_t n = std::min<uint64_t>(left, static_cast<uint64_t>(size));
    std::memcpy(buf, m->data->data() + m->at, n);
    m->at += n;
    return static_cast<tsize_t>(n);
}
tsize_t MemWrite(thandle_t, tdata_t, tsize_t) {
    return -1;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<MemoryTiff*>(h);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->data->size();
    m->at = base + off;
    return m->at;
}
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemoryTiff*>(h)->data->size();
}
int MemMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

PixPtr ReadTiffRgba(const std::vector<uint8_t>& data, l_int32 n, uint64_t maxPixels) {
    MemoryTiff m{&data};
    TIFFOpenOptions* open = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(open, TiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(open, TiffQuiet, nullptr);
    TIFF* tif = TIFFClientOpenExt("image", "rm", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                                  MemMap, MemUnmap, open);
    TIFFOpenOptionsFree(open);
    if (!tif) return nullptr;
    PixPtr pix;
    uint32_t w = 0, h = 0;
    if (TIFFSetDirectory(tif, static_cast<tdir_t>(n)) &&
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) &&
        w > 0 && h > 0 && uint64_t{w} * h <= maxPixels && w < (1u << 24) && h < (1u << 24)) {
        std::vector<uint32_t> rgba;
        try {
            rgba.resize(size_t{w} * h);
        } catch (const std::bad_alloc&) {
            TIFFClose(tif);
            return nullptr;
        }
        if (TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
            pix.reset(pixCreate(static_cast<l_int32>(w), static_cast<l_int32>(h), 32));
            if (pix) {
                pixSetSpp(pix.get(), 4);
                l_uint32* out = pixGetData(pix.get());
                for (size_t i = 0; i < rgba.size(); ++i) {
                    const uint32_t p = rgba[i];
                    out[i] = (TIFFGetR(p) << 24) | (TIFFGetG(p) << 16) | (TIFFGetB(p) << 8) |
                             TIFFGetA(p);
                }
                float xres = 0, yres = 0;
                uint16_t unit = RESUNIT_INCH;
                TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
                const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : 1;
                if (unit != RESUNIT_NONE && TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) &&
                    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) && std::isfinite(xres) &&
                    std::isfinite(yres) && xres > 0 && yres > 0 && xres < 1e5 && yres < 1e5)
                    pixSetResolution(pix.get(), static_cast<l_int32>(std::lround(xres * scale)),
                                     static_cast<l_int32>(std::lround(yres * scale)));
            }
        }
    }
    TIFFClose(tif);
    return pix;
}

// PGM and PPM (P2, P3, P5, P6) of any maximum value, 1 to 65535, made
// 8-bit gray; leptonica takes only some maximums. Refused (null) when the
// header is not one, the image is larger than maxPixels or the data is
// short.
PixPtr ReadPnmGray(const std::vector<uint8_t>& data, uint64_t maxPixels) {
    if (data.size() < 3 || data[0] != 'P' || !std::strchr("2356", data[1])) return nullptr;
    const bool plain = data[1] == '2' || data[1] == '3';
    const uint32_t samples = data[1] == '3' || data[1] == '6' ? 3 : 1;
    size_t at = 2;
    // A header number, after white space and comments.
    auto number = [&](uint64_t* v) {
        while (at < data.size() && (std::isspace(data[at]) || data[at] == '#')) {
            if (data[at] == '#')
                while (at < data.size() && data[at] != '\n') ++at;
            else
                ++at;
        }
        if (at >= data.size() || !std::isdigit(data[at])) return false;
        *v = 0;
        while (at < data.size() && std::isdigit(data[at])) {
            *v = *v * 10 + (data[at++] - '0');
            if (*v > 0xFFFFFFFFu) return false;
        }
        return true;
    };
    uint64_t w = 0, h = 0, max = 0;
    if (!number(&w) || !number(&h) || !number(&max) || w == 0 || h == 0 || max == 0 ||
        max > 65535 || w * h > maxPixels || w >= (1u << 24) || h >= (1u << 24))
        return nullptr;
    ++at;  // the one white space character before raw samples
    const uint32_t bytes = max > 255 ? 2 : 1;
    if (!plain && (at > data.size() || (data.size() - at) / (samples * bytes) / w < h))
        return nullptr;
    PixPtr pix(pixCreate(static_cast<l_int32>(w), static_cast<l_int32>(h), 8));
    if (!pix) return nullptr;
    const l_int32 wpl = pixGetWpl(pix.get());
    l_uint32* out = pixGetData(pix.get());
    auto sample = [&](uint64_t* v) {
        if (plain) return number(v);
        *v = bytes == 2 ? (uint64_t{data[at]} << 8) | data[at + 1] : data[at];
        at += bytes;
        return true;
    };
    for (uint32_t y = 0; y < h; ++y) {
        l_uint32* line = out + static_cast<size_t>(y) * wpl;
        for (uint32_t x = 0; x < w; ++x) {
            uint64_t c[3] = {};
            for (uint32_t k = 0; k < samples; ++k)
                if (!sample(&c[k])) return nullptr;
            for (uint64_t& v : c) v = std::min(v, max) * 255 / max;
            const uint64_t gray =
                samples == 3 ? (299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000 : c[0];
            SET_DATA_BYTE(line, x, static_cast<l_uint32>(gray));
        }
    }
    return pix;
}

bool Fail(std::string* error, const std::string& what) {
    *error = what;
    return false;
}

bool TooLarge(uint64_t w, uint64_t h, uint64_t maxPixels, std::string* error) {
    if (w * h <= maxPixels) return false;
    *error = "image of " + std::to_string(w) + "x" + std::to_string(h) +
             " pixels is larger than --max-pixels allows";
    return true;
}

// One PIX (any depth) into fax pages.
bool SendPix(PIX* source, double dpiX, double dpiY, bool onePage, const SendOptions& o,
             const PageFn& onPage, std::string* error) {
    const uint32_t w = pixGetWidth(source), h = pixGetHeight(source);
    PixPtr uncoloured;
    if (pixGetColormap(source)) {
        uncoloured.reset(pixRemoveColormap(source, REMOVE_CMAP_BASED_ON_SRC));
        if (!uncoloured) return Fail(error, "cannot read the image's colours");
        source = uncoloured.get();
    }
    const bool bilevel = pixGetDepth(source) == 1;
    const bool known = dpiX > 0 && dpiY > 0;

    if (!o.paper) {
        // At its own size: a bilevel image as it is, anything else halftoned.
        if (w > FAX_MAX_WIDTH)
            return Fail(error, "width " + std::to_string(w) + " out of range (1..32764)");
        Page page;
        page.resolution = o.resolutionGiven || !known ? o.resolution : Resolution{dpiX, dpiY};
        if (bilevel && !o.halftone) {
            page.image = ToImage(source);
        } else {
            PixPtr gray = ToGray(source);
            PixPtr bits =
                gray ? Binarize(gray.get(), o.halftone.value_or(Halftone::kAuto)) : nullptr;
            if (!bits) return Fail(error, "cannot halftone the image");
            page.image = ToImage(bits.get());
        }
        return onPage(std::move(page));
    }

    const Fit fit = FitToPage(w, h, dpiX, dpiY, *o.paper, o.resolution, onePage, o.tall);
    if (TooLarge(fit.contentWidth, fit.contentRows, o.maxPixels, error) ||
        TooLarge(fit.pageWidth, fit.pageRows, o.maxPixels, error))
        return false;
    PixPtr content;
    if (bilevel && !o.halftone && fit.contentWidth == w && fit.contentRows == h) {
        content.reset(pixClone(source));
    } else {
        PixPtr gray = ToGray(source);
        PixPtr scaled;
        if (gray)
            scaled.reset(fit.contentWidth == w && fit.contentRows == h
                             ? pixClone(gray.get())
                             : pixScaleToSize(gray.get(), fit.contentWidth, fit.contentRows));
        // A scaled bilevel image is text or line art: its edges are
        // thresholded, not dithered.
        const Halftone halftone = o.halftone.value_or(bilevel ? Halftone::kText : Halftone::kAuto);
        if (scaled) content = Binarize(scaled.get(), halftone);
        if (!content) return Fail(error, "cannot scale and halftone the image");
    }
    for (uint32_t p = 0; p < fit.pages; ++p) {
        PixPtr sheet(pixCreate(fit.pageWidth, fit.pageRows, 1));
        if (!sheet) return Fail(error, "out of memory");
        const l_int32 dy = static_cast<l_int32>(fit.top) - static_cast<l_int32>(p * fit.pageRows);
        pixRasterop(sheet.get(), fit.left, dy, fit.contentWidth, fit.contentRows, PIX_SRC,
                    content.get(), 0, 0);
        Page page;
        page.image = ToImage(sheet.get());
        page.resolution = o.resolution;
        if (!onPage(std::move(page))) return false;
    }
    return true;
}

}  // namespace

bool IsPictureData(const std::vector<uint8_t>& data) {
    QuietLeptonica();
    if (data.size() < 12) return false;
    l_int32 format = IFF_UNKNOWN;
    if (findFileFormatBuffer(data.data(), &format) != 0) return false;
    return format != IFF_UNKNOWN && format != IFF_PS && format != IFF_LPDF && format != IFF_SPIX;
}

bool SendPicture(const std::vector<uint8_t>& data, const SendOptions& o, const PageFn& onPage,
                 std::string* error) {
    QuietLeptonica();
    if (data.size() >= 2 && data[0] == 'P' && std::strchr("2356", data[1])) {
        PixPtr pnm = ReadPnmGray(data, o.maxPixels);
        if (!pnm) return Fail(error, "damaged PGM or PPM, or larger than --max-pixels allows");
        return SendPix(pnm.get(), 0, 0, false, o, onPage, error);
    }
    l_int32 format = IFF_UNKNOWN, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(data.data(), data.size(), &format, &w, &h, &bps, &spp, &cmap) != 0 ||
        w <= 0 || h <= 0)
        return Fail(error, "not a readable image");
    if (TooLarge(w, h, o.maxPixels, error)) return false;
    const bool tiff = L_FORMAT_IS_TIFF(format);
    for (l_int32 n = 0;; ++n) {
        PixPtr pix(tiff ? pixReadMemTiff(data.data(), data.size(), n)
                        : pixReadMem(data.data(), data.size()));
        if (!pix && tiff) pix = ReadTiffRgba(data, n, o.maxPixels);
        if (!pix) {
            if (n > 0) return true;  // past a TIFF's last page
            return Fail(error, "damaged or unsupported image");
        }
        if (TooLarge(pixGetWidth(pix.get()), pixGetHeight(pix.get()), o.maxPixels, error))
            return false;
        if (!SendPix(pix.get(), SaneDpi(pixGetXRes(pix.get())), SaneDpi(pixGetYRes(pix.get())),
                     false, o, onPage, error))
            return false;
        if (!tiff) return true;
    }
}

bool ReadPictureImage(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                      std::string* error) {
    SendOptions o;
    o.maxPixels = maxPixels;
    bool first = true;
    return SendPicture(
        data, o,
        [&](Page&& page) {
            if (first) *image = std::move(page.image);
            first = false;
            return true;
        },
        error);
}

bool SendGrayPage(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height,
                  double dpiX, double dpiY, const SendOptions& o, const PageFn& onPage,
                  std::string* error) {
    QuietLeptonica();
    PixPtr pix = FromGray(pixels, stride, width, height);
    if (!pix) return Fail(error, "out of memory");
    return SendPix(pix.get(), dpiX, dpiY, true, o, onPage, error);
}

bool SendBilevelPage(const host::Image& image, const Resolution& resolution, const SendOptions& o,
                     const PageFn& onPage, std::string* error) {
    QuietLeptonica();
    PixPtr pix = FromImage(image);
    if (!pix) return Fail(error, "out of memory");
    return SendPix(pix.get(), resolution.x, resolution.y, false, o, onPage, error);
}

host::Image HalftoneGray(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height,
                         Halftone halftone) {
    QuietLeptonica();
    PixPtr pix = FromGray(pixels, stride, width, height);
    PixPtr bits = pix ? Binarize(pix.get(), halftone) : nullptr;
    return bits ? ToImage(bits.get()) : host::Image{};
}

}  // namespace fax::tools
