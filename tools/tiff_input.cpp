// tiff_input.cpp - TIFF tags through libtiff; no pixel data is read here.
#include "tools/tiff_input.h"

#include "tools/image_files.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <memory>

namespace fax::tools {

namespace {

// libtiff reports through process-wide handlers; the last message of this
// thread is kept for the error text.
thread_local std::string g_tiffMessage;

void TiffHandler(thandle_t, const char*, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    g_tiffMessage = text;
}

int TiffErrorExt(TIFF*, void*, const char* module, const char* fmt, va_list ap) {
    TiffHandler(nullptr, module, fmt, ap);
    return 1;
}

int TiffWarningExt(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

}  // namespace

bool IsTiffPath(const std::string& path) {
    const std::string ext = LowerExtension(path);
    return ext == ".tif" || ext == ".tiff";
}

bool ReadTiffPages(const std::string& path, std::vector<TiffPage>* pages, std::string* error) {
    g_tiffMessage.clear();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffErrorExt, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarningExt, nullptr);
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpenExt(path.c_str(), "r", options), TIFFClose);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        *error =
            "not a readable TIFF file" + (g_tiffMessage.empty() ? "" : " (" + g_tiffMessage + ")");
        return false;
    }
    pages->clear();
    int index = 0;
    do {
        ++index;
        const std::string where = "page " + std::to_string(index) + ": ";
        TiffPage page;
        uint16_t compression = 0, bits = 1, samples = 1, fillOrder = FILLORDER_MSB2LSB,
                 photometric = PHOTOMETRIC_MINISWHITE;
        uint32_t group3Options = 0;
        TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &page.width);
        TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &page.height);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_FILLORDER, &fillOrder);
        TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
        if (compression == COMPRESSION_CCITTFAX3) {
            TIFFGetField(tif.get(), TIFFTAG_GROUP3OPTIONS, &group3Options);
            if (group3Options & GROUP3OPT_UNCOMPRESSED) {
                *error = where + "T.4 uncompressed mode is not supported";
                return false;
            }
            page.format = (group3Options & GROUP3OPT_2DENCODING) ? 67 : 66;
        } else if (compression == COMPRESSION_CCITTFAX4) {
            page.format = 0x44;
        } else if (compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW) {
            *error = where + "CCITT RLE (compression 2) is not supported";
            return false;
        } else {
            *error = where + "not fax coded (compression " + std::to_string(compression) + ")";
            return false;
        }
        if (bits != 1 || samples != 1) {
            *error = where + "not a bi-level image";
            return false;
        }
        if (page.width == 0 || page.width > 32764) {
            *error = where + "width " + std::to_string(page.width) + " out of range (1..32764)";
            return false;
        }
        page.lsbFirst = fillOrder == FILLORDER_LSB2MSB;
        page.minIsBlack = photometric == PHOTOMETRIC_MINISBLACK;
        uint64_t* offsets = nullptr;
        if (TIFFIsTiled(tif.get())) {
            page.tiled = true;
            TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &page.tileWidth);
            TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &page.tileHeight);
            if (!TIFFGetField(tif.get(), TIFFTAG_TILEOFFSETS, &offsets) || page.tileWidth == 0 ||
                page.tileHeight == 0) {
                *error = where + "tile layout missing";
                return false;
            }
            page.tileOffsets.assign(offsets, offsets + TIFFNumberOfTiles(tif.get()));
        } else {
            page.rowsPerStrip = page.height;
            TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &page.rowsPerStrip);
            if (page.rowsPerStrip == 0 || page.rowsPerStrip > page.height)
                page.rowsPerStrip = page.height;
            if (!TIFFGetField(tif.get(), TIFFTAG_STRIPOFFSETS, &offsets)) {
                *error = where + "strip offsets missing";
                return false;
            }
            page.stripOffsets.assign(offsets, offsets + TIFFNumberOfStrips(tif.get()));
        }
        pages->push_back(std::move(page));
    } while (TIFFReadDirectory(tif.get()));
    return true;
}

}  // namespace fax::tools
