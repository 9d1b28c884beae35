// libtiff as an independent peer: it codes an image into a raw stream, and
// decodes a raw stream of ours wrapped into a one-strip TIFF.
#pragma once

#include <tiffio.h>

#include "tests/test_util.h"

namespace fax::test {

// Helpers that pass a one-strip TIFF through a temporary file, so that libtiff's fax coder and
// decoder can be compared with ours. Both directions write the file, close it, and open it again
// to read the other form: pixels in and coded bytes out, or coded bytes in and pixels out.
// SetFaxTags describes the strip for both and has to run before any strip data is written.
// Failures come back as an empty vector or Bitmap, not as a message.
enum class Coding { kG3OneD, kG3TwoD, kG4 };

inline int32_t FormatCode(Coding c) {
    return c == Coding::kG3OneD ? FAX_FORMAT_T4_1D : c == Coding::kG3TwoD ? FAX_FORMAT_T4_2D : 0x44;
}

// The handlers are global to the process, so this silences libtiff for other code in the test
// program as well.
inline void QuietTiff() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

// With RowsPerStrip equal to the height the image is a single strip, number 0, which the callers
// read and write. Min-is-white means that a set bit is black.
inline void SetFaxTags(TIFF* tif, uint32_t w, uint32_t h, Coding coding, bool lsbFirst,
                       uint32_t t4Options) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The compression is set before the Group 3 options: libtiff knows that tag only once the
    // codec is chosen. Group 4 takes no options here.
    TIFFSetField(tif, TIFFTAG_COMPRESSION,
                 coding == Coding::kG4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
    if (coding != Coding::kG4) {
        const uint32_t twoD = coding == Coding::kG3TwoD ? GROUP3OPT_2DENCODING : 0;
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, twoD | t4Options);
    }
}

// The raw strip that libtiff codes for the image.
inline std::vector<uint8_t> TiffEncodeRaw(const Bitmap& image, Coding coding, bool lsbFirst,
                                          bool fillBits = false) {
    QuietTiff();
    TempFile file;
    TIFF* tif = TIFFOpen(file.path().c_str(), "w");
    if (!tif) return {};
    SetFaxTags(tif, image.width, image.height, coding, lsbFirst, fillBits ? GROUP3OPT_FILLBITS : 0);
    // libtiff takes a non-const buffer and may change it while coding, so it gets a copy.
    std::vector<uint8_t> pixels = image.bits;
    TIFFWriteEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size()));
    // Closing writes the directory. Without it the file could not be opened again for reading.
    TIFFClose(tif);
    tif = TIFFOpen(file.path().c_str(), "r");
    if (!tif) return {};
    std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    const tmsize_t got = TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    // TIFFReadRawStrip returns -1 on an error, which becomes an empty vector here.
    raw.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return raw;
}

// libtiff's decode of one of our raw streams. Empty on a libtiff error.
inline Bitmap TiffDecodeRaw(const std::vector<uint8_t>& raw, uint32_t w, uint32_t h, Coding coding,
                            bool lsbFirst) {
    QuietTiff();
    TempFile file;
    TIFF* tif = TIFFOpen(file.path().c_str(), "w");
    if (!tif) return {};
    // The fill-bits option is declared because our T.4 streams pad each EOL to end on a byte; it
    // has no effect for Group 4.
    SetFaxTags(tif, w, h, coding, lsbFirst, GROUP3OPT_FILLBITS);
    std::vector<uint8_t> copy = raw;
    TIFFWriteRawStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size()));
    TIFFClose(tif);
    tif = TIFFOpen(file.path().c_str(), "r");
    if (!tif) return {};
    Bitmap out = Bitmap::Blank(w, h);
    const tmsize_t got =
        TIFFReadEncodedStrip(tif, 0, out.bits.data(), static_cast<tmsize_t>(out.bits.size()));
    TIFFClose(tif);
    // A short or failed decode (-1) gives an empty Bitmap, so a partly decoded image is never
    // returned.
    if (got != static_cast<tmsize_t>(out.bits.size())) return {};
    // Bits past the width in a row's last byte are cleared, so that comparing whole bytes compares
    // pixels and nothing else.
    out.ClearPadBits();
    return out;
}

}  // namespace fax::test
