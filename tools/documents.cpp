// documents.cpp - fax TIFF through libtiff's raw-strip writes and PDF
// through qpdf, the coded data from our encoder.
//
// The interface is an abstract writer because faxconv picks the document
// type at run time from the output name; each writer is one class here.
#include "tools/documents.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

#include "codec/fax_encoder.h"
#include "codec/fax_format.h"
#include "tools/pdf_file.h"
#include "tools/tiff_messages.h"

namespace fax::tools {

namespace {

// Codes pages with the fax encoder into memory and stores the streams untouched in a TIFF or PDF
// file. The encoder hands its output to AppendBytes, whose context is the vector being filled. The
// TIFF writer puts strips and a directory into the file on each AddPage, and Finish reopens it to
// fill in the page total. The PDF writer keeps the coded pages in memory and writes them in
// Finish. For both, Finish is the last call, after the final page.
bool AppendBytes(void* context, const uint8_t* bytes, uint32_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + count);
    return true;
}

// Owns the open TIFF handle. tif_ is null once Finish has run, so no page can be added after it.
class TiffWriter final : public DocumentWriter {
public:
    TiffWriter(TIFF* tif, std::string path, const TiffOptions& options)
        : tif_(tif), path_(std::move(path)), options_(options) {}
    // Closes the file when the writer is dropped without Finish, for example after a failed
    // AddPage.
    ~TiffWriter() override {
        if (tif_) TIFFClose(tif_);
    }

    bool AddPage(const host::Image& image, const Resolution& resolution, const PageQuality& quality,
                 std::string* error) override {
        // 0, or a strip taller than the page, means one strip for the page. The minimum of 1 keeps
        // the tag and the loop step above zero for a page without rows.
        const uint32_t rowsPerStrip =
            options_.rowsPerStrip == 0 || options_.rowsPerStrip > image.height
                ? std::max<uint32_t>(image.height, 1)
                : options_.rowsPerStrip;
        TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, image.width);
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, image.height);
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        const bool t4 = IsT4(options_.format);
        // The compression has to come before the option tags below, because libtiff accepts Group
        // 3 or Group 4 options only after the matching codec is set.
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, t4 ? COMPRESSION_CCITTFAX3 : COMPRESSION_CCITTFAX4);
        if (t4) {
            // Our T.4 streams align every EOL to a byte (fill bits).
            uint32_t t4Options = GROUP3OPT_FILLBITS;
            if (options_.format == FAX_FORMAT_T4_2D) t4Options |= GROUP3OPT_2DENCODING;
            TIFFSetField(tif_, TIFFTAG_GROUP3OPTIONS, t4Options);
        } else {
            TIFFSetField(tif_, TIFFTAG_GROUP4OPTIONS, 0);
        }
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // The tag must agree with the bit order that EncodeRows is given below: raw strips are
        // stored as they are, so a mismatch would make them unreadable.
        TIFFSetField(tif_, TIFFTAG_FILLORDER,
                     options_.lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(tif_, TIFFTAG_XRESOLUTION, static_cast<float>(resolution.x));
        TIFFSetField(tif_, TIFFTAG_YRESOLUTION, static_cast<float>(resolution.y));
        TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // The count is not known yet (0); Finish writes it in.
        TIFFSetField(tif_, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page_), uint16_t{0});
        TIFFSetField(tif_, TIFFTAG_SOFTWARE, "faxconv");
        // The damage tags are left out for a page with no bad rows and a clean rating, so their
        // presence means that something was reported.
        if (quality.badRows > 0 || quality.cleanFaxData != 0) {
            TIFFSetField(tif_, TIFFTAG_BADFAXLINES, quality.badRows);
            TIFFSetField(tif_, TIFFTAG_CLEANFAXDATA, static_cast<uint16_t>(quality.cleanFaxData));
            TIFFSetField(tif_, TIFFTAG_CONSECUTIVEBADFAXLINES, quality.consecutiveBadRows);
        }
        uint32_t strip = 0;
        // With 1000 rows and 300 per strip, y takes 0, 300, 600 and 900, and the last strip has
        // 100 rows. A page without rows still gets strip 0, coded from no rows; the break below
        // ends the loop after it.
        for (uint32_t y = 0; y < image.height || (image.height == 0 && strip == 0);
             y += rowsPerStrip, ++strip) {
            const uint32_t rows = std::min(rowsPerStrip, image.height - y);
            std::vector<uint8_t> coded =
                EncodeRows(image, y, rows, options_.format, options_.lsbFirst);
            if (TIFFWriteRawStrip(tif_, strip, coded.data(), static_cast<tmsize_t>(coded.size())) <
                0) {
                *error = "cannot write the TIFF strip (" + TiffLastError() + ")";
                return false;
            }
            if (image.height == 0) break;
        }
        // Ends this page and starts an empty directory, which is why AddPage sets the full set of
        // tags each time.
        if (!TIFFWriteDirectory(tif_)) {
            *error = "cannot write the TIFF directory (" + TiffLastError() + ")";
            return false;
        }
        // Counted only after the directory is written, so page_ is both the index of the next page
        // and the number of complete ones.
        ++page_;
        return true;
    }

    bool Finish(std::string* error) override {
        // The handle leaves the member first, so whichever way this method returns, the destructor
        // does not close it a second time.
        TIFF* tif = tif_;
        tif_ = nullptr;
        // TIFFClose returns nothing, so the explicit flush is what shows a write error, such as a
        // full disk.
        const bool flushed = TIFFFlush(tif) == 1;
        TIFFClose(tif);
        if (!flushed) {
            *error = "cannot write the TIFF file (" + TiffLastError() + ")";
            return false;
        }
        // Now that the page count is known, every page says "n of count".
        if (page_ > 0) {
            // The options are needed just for the open call and are freed right after it, whether
            // it worked or not.
            TIFFOpenOptions* open = TiffMessageOptions();
            TIFF* again = TIFFOpenExt(path_.c_str(), "r+", open);
            TIFFOpenOptionsFree(open);
            if (!again) {
                *error = "cannot reopen the TIFF file (" + TiffLastError() + ")";
                return false;
            }
            for (uint32_t k = 0; k < page_; ++k) {
                if (!TIFFSetDirectory(again, static_cast<tdir_t>(k))) break;
                // Page numbers count from 0, so three pages get (0, 3), (1, 3) and (2, 3).
                TIFFSetField(again, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(k),
                             static_cast<uint16_t>(page_));
                // The changed tag is in memory until the directory is written back, so this has to
                // run before the next TIFFSetDirectory.
                TIFFRewriteDirectory(again);
            }
            TIFFClose(again);
        }
        return true;
    }

private:
    TIFF* tif_;
    // Kept because Finish opens the file a second time.
    std::string path_;
    TiffOptions options_;
    uint32_t page_ = 0;
};

// Touches no file until Finish, so AddPage cannot fail on output. Memory use grows with the coded
// size of the pages, not with their pixels.
class PdfWriter final : public DocumentWriter {
public:
    explicit PdfWriter(std::string path) : path_(std::move(path)) {}

    bool AddPage(const host::Image& image, const Resolution& resolution, const PageQuality&,
                 std::string*) override {
        PdfPage page;
        // Fixed to T.6 with the most significant bit first, which is the order CCITTFaxDecode
        // reads.
        page.t6 = EncodeImage(image, FAX_FORMAT_T6, false);
        page.width = image.width;
        page.height = image.height;
        // As large as the paper: pixels over pixels per inch, 72 points
        // to the inch.
        page.widthPoints = image.width / resolution.x * 72.0;
        // At 204 x 196 per inch, a page of 1728 x 2200 pixels becomes about 609.9 x 808.2 points.
        // Both resolutions must be above zero.
        page.heightPoints = image.height / resolution.y * 72.0;
        pages_.push_back(std::move(page));
        return true;
    }

    bool Finish(std::string* error) override { return WritePdfFile(path_, pages_, error); }

private:
    std::string path_;
    std::vector<PdfPage> pages_;  // the coded pages, written at the end
};

}  // namespace

// Each call opens a fresh encoder, so a strip depends on no row before it and can be decoded
// alone. The caller keeps first + count within the image height; it is not checked here.
std::vector<uint8_t> EncodeRows(const host::Image& image, uint32_t first, uint32_t count,
                                int32_t format, bool lsbFirst) {
    std::vector<uint8_t> out;
    FaxEncoder encoder;
    // The encoder holds a pointer to out, so out must stay in place until the encoder is closed. A
    // failed open is reported as std::bad_alloc, after closing the encoder.
    if (FaxEncoderOpenSink(&encoder, format, static_cast<int32_t>(image.width), lsbFirst ? 1 : 0,
                           AppendBytes, &out) != 0) {
        FaxEncoderClose(&encoder);
        throw std::bad_alloc();
    }
    const bool t4 = IsT4(NormalizeFormat(format));
    for (uint32_t y = first; y < first + count; ++y) {
        if (t4)
            EncodeRowOneD(&encoder, image.row(y));
        else
            EncodeRowTwoD(&encoder, image.row(y));
    }
    // Closed before out is returned, so nothing can be appended to the vector after the caller has
    // it.
    FaxEncoderClose(&encoder);
    return out;
}

std::vector<uint8_t> EncodeImage(const host::Image& image, int32_t format, bool lsbFirst) {
    return EncodeRows(image, 0, image.height, format, lsbFirst);
}

// Creates or truncates the file right away, so a bad path is reported here. On success the writer
// owns the handle.
std::unique_ptr<DocumentWriter> OpenTiffWriter(const std::string& path, const TiffOptions& options,
                                               std::string* error) {
    TIFFOpenOptions* open = TiffMessageOptions();
    TIFF* tif = TIFFOpenExt(path.c_str(), "w", open);
    TIFFOpenOptionsFree(open);
    if (!tif) {
        *error = "cannot create the TIFF file (" + TiffLastError() + ")";
        return nullptr;
    }
    return std::make_unique<TiffWriter>(tif, path, options);
}

// Just stores the path and returns a writer; a path that cannot be written shows up in Finish.
std::unique_ptr<DocumentWriter> OpenPdfWriter(const std::string& path, std::string*) {
    return std::make_unique<PdfWriter>(path);
}

}  // namespace fax::tools
