// class_f_check.h - a checker of TIFF Class F files, the TIFF that fax
// servers take (RFC 2306, and RFC 3949's profiles S and F), written from
// those RFCs and used on every such file faxconv writes in the tests.
//
// Every page (IFD) must have:
//   NewSubfileType 2 (a page of a multi-page document);
//   ImageWidth 1728, 2048 or 2432 (A4/Letter, B4, A3 at 204 dpi);
//   ImageLength at least 1; BitsPerSample 1; SamplesPerPixel 1;
//   Compression 3 (T.4) with T4Options present, no uncompressed mode (bit
//   1) and no undefined bits, or 4 (T.6) with T6Options 0 if present;
//   PhotometricInterpretation 0 (WhiteIsZero); FillOrder 1 or 2;
//   XResolution 204 and YResolution 98, 196 or 391, ResolutionUnit 2;
//   PlanarConfiguration 1 if present; PageNumber n-1 of the page count;
//   strips that lie in the file and decode to ImageLength rows.
// libtiff's warnings on reading count as problems too.
#pragma once

#include <tiffio.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace fax::test {

inline std::vector<std::string>& ClassFWarnings() {
    static thread_local std::vector<std::string> warnings;
    return warnings;
}

inline int ClassFMessage(TIFF*, void*, const char* module, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    ClassFWarnings().push_back(std::string(module ? module : "") + ": " + text);
    return 1;
}

// The problems of a file as a TIFF Class F document; empty when it is one.
inline std::vector<std::string> ClassFProblems(const std::string& path) {
    std::vector<std::string> problems;
    ClassFWarnings().clear();
    TIFFOpenOptions* open = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(open, ClassFMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(open, ClassFMessage, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", open);
    TIFFOpenOptionsFree(open);
    if (!tif) return {"not a readable TIFF"};
    const tdir_t count = TIFFNumberOfDirectories(tif);
    for (tdir_t page = 0; page < count; ++page) {
        const std::string at = "page " + std::to_string(page + 1) + ": ";
        auto bad = [&](const std::string& what) { problems.push_back(at + what); };
        if (!TIFFSetDirectory(tif, page)) {
            bad("cannot be read");
            break;
        }
        uint32_t subfile = 0, width = 0, length = 0, t4 = 0, t6 = 0;
        uint16_t bits = 0, samples = 0, compression = 0, photometric = 0, fill = 0, unit = 0,
                 planar = 0, number = 0, total = 0;
        float xres = 0, yres = 0;
        if (!TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile) || subfile != FILETYPE_PAGE)
            bad("NewSubfileType is not 2");
        if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
            (width != 1728 && width != 2048 && width != 2432))
            bad("ImageWidth " + std::to_string(width) + " is not 1728, 2048 or 2432");
        if (!TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length) || length == 0)
            bad("ImageLength missing");
        if (!TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits) || bits != 1)
            bad("BitsPerSample is not 1");
        if (TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples) && samples != 1)
            bad("SamplesPerPixel is not 1");
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        if (compression == COMPRESSION_CCITTFAX3) {
            if (!TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &t4))
                bad("T4Options missing");
            else if ((t4 & GROUP3OPT_UNCOMPRESSED) || (t4 & ~7u))
                bad("T4Options " + std::to_string(t4) + " has bits Class F excludes");
        } else if (compression == COMPRESSION_CCITTFAX4) {
            if (TIFFGetField(tif, TIFFTAG_GROUP4OPTIONS, &t6) && t6 != 0) bad("T6Options is not 0");
        } else {
            bad("Compression " + std::to_string(compression) + " is not 3 or 4");
        }
        if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != 0)
            bad("PhotometricInterpretation is not 0");
        if (!TIFFGetField(tif, TIFFTAG_FILLORDER, &fill) || (fill != 1 && fill != 2))
            bad("FillOrder missing");
        if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) || std::fabs(xres - 204) > 0.01)
            bad("XResolution " + std::to_string(xres) + " is not 204");
        if (!TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) ||
            (std::fabs(yres - 98) > 0.01 && std::fabs(yres - 196) > 0.01 &&
             std::fabs(yres - 391) > 0.01))
            bad("YResolution " + std::to_string(yres) + " is not 98, 196 or 391");
        if (!TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) || unit != RESUNIT_INCH)
            bad("ResolutionUnit is not 2 (inch)");
        if (TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar) && planar != PLANARCONFIG_CONTIG)
            bad("PlanarConfiguration is not 1");
        if (!TIFFGetField(tif, TIFFTAG_PAGENUMBER, &number, &total) || number != page ||
            total != count)
            bad("PageNumber " + std::to_string(number) + "/" + std::to_string(total) + " is not " +
                std::to_string(page) + "/" + std::to_string(count));
        if (TIFFIsTiled(tif)) bad("tiled, not in strips");
        // The data: every strip decodes, and the page has its rows.
        const tmsize_t stripSize = TIFFStripSize(tif);
        std::vector<uint8_t> strip(static_cast<size_t>(stripSize > 0 ? stripSize : 1));
        uint64_t rows = 0;
        uint32_t perStrip = length;
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &perStrip);
        const uint32_t strips = TIFFNumberOfStrips(tif);
        for (uint32_t s = 0; s < strips; ++s) {
            if (TIFFReadEncodedStrip(tif, s, strip.data(), stripSize) < 0) {
                bad("strip " + std::to_string(s) + " does not decode");
                break;
            }
            rows += std::min<uint64_t>(perStrip, length - std::min<uint64_t>(length, rows));
        }
        if (rows != length) bad("strips hold " + std::to_string(rows) + " rows");
    }
    TIFFClose(tif);
    for (const std::string& w : ClassFWarnings()) problems.push_back("libtiff: " + w);
    return problems;
}

}  // namespace fax::test
