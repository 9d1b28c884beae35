// documents.cpp - fax TIFF through libtiff's raw-strip writes and PDF
// through qpdf, the coded data from our encoder.
//
// The interface is an abstract writer because faxconv picks the document
// type at run time from the output name; each writer is one class here.
#include "tools/documents.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

#include "codec/fax_encoder.h"
#include "codec/fax_format.h"
#include "tools/output_file.h"
#include "tools/plugins.h"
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

// libtiff's file access on the output's descriptor, every failure's
// errno kept for the message.
struct TiffIo {
    int fd;
    int error = 0;
};

tmsize_t TiffIoRead(thandle_t h, void* buffer, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(h);
    ssize_t n;
    do n = read(io->fd, buffer, static_cast<size_t>(size));
    while (n < 0 && errno == EINTR);
    if (n < 0) io->error = errno;
    return n;
}

tmsize_t TiffIoWrite(thandle_t h, void* buffer, tmsize_t size) {
    auto* io = static_cast<TiffIo*>(h);
    if (!WriteAll(io->fd, buffer, static_cast<size_t>(size))) {
        io->error = errno;
        return -1;
    }
    return size;
}

toff_t TiffIoSeek(thandle_t h, toff_t offset, int whence) {
    auto* io = static_cast<TiffIo*>(h);
    const off_t at = lseek(io->fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
        io->error = errno;
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(at);
}

int TiffIoClose(thandle_t) {
    return 0;  // the descriptor is the OutputFile's
}

toff_t TiffIoSize(thandle_t h) {
    struct stat st;
    return fstat(static_cast<TiffIo*>(h)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

int TiffIoMap(thandle_t, void**, toff_t*) {
    return 0;
}

void TiffIoUnmap(thandle_t, void*, toff_t) {}

bool ReadAt(int fd, void* buffer, size_t size, off_t at) {
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = pread(fd, p, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

bool WriteAt(int fd, const void* buffer, size_t size, off_t at) {
    const ssize_t n = pwrite(fd, buffer, size, at);
    if (n == static_cast<ssize_t>(size)) return true;
    if (n >= 0) errno = EIO;
    return false;
}

// Writes each page's count into its PageNumber (written as 0, "not
// known", when the page was), walking the directories of the file we
// wrote: one read and one two-byte write a page, so the whole output is
// linear in its pages. false with errno (EIO for a layout not ours).
bool WritePageCounts(int fd, uint32_t pages) {
    uint8_t header[8];
    if (!ReadAt(fd, header, sizeof header, 0)) return false;
    const bool little = header[0] == 'I';
    auto u16 = [little](const uint8_t* p) {
        return static_cast<uint16_t>(little ? p[0] | p[1] << 8 : p[0] << 8 | p[1]);
    };
    auto u32 = [little](const uint8_t* p) {
        return little ? uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                            uint32_t{p[3]} << 24
                      : uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
                            uint32_t{p[3]};
    };
    // PageNumber is two SHORTs: the count is unknown (0) past 65535.
    const uint16_t count = pages <= 0xFFFF ? static_cast<uint16_t>(pages) : 0;
    const uint8_t total[2] = {static_cast<uint8_t>(little ? count : count >> 8),
                              static_cast<uint8_t>(little ? count >> 8 : count)};
    uint32_t at = u32(header + 4);
    std::vector<uint8_t> entries;
    for (uint32_t k = 0; k < pages; ++k) {
        uint8_t n[2];
        if (at == 0 || !ReadAt(fd, n, 2, at)) {
            if (at == 0) errno = EIO;
            return false;
        }
        entries.resize(u16(n) * size_t{12} + 4);
        if (!ReadAt(fd, entries.data(), entries.size(), at + 2)) return false;
        for (size_t e = 0; e + 16 <= entries.size(); e += 12) {
            const uint8_t* entry = entries.data() + e;
            if (u16(entry) == TIFFTAG_PAGENUMBER && u16(entry + 2) == TIFF_SHORT &&
                u32(entry + 4) == 2 && !WriteAt(fd, total, 2, at + 2 + static_cast<off_t>(e) + 10))
                return false;
        }
        at = u32(entries.data() + entries.size() - 4);
    }
    return true;
}

class TiffWriter final : public DocumentWriter {
public:
    TiffWriter(TIFF* tif, std::unique_ptr<TiffIo> io, std::string name, const TiffOptions& options)
        : tif_(tif), io_(std::move(io)), name_(std::move(name)), options_(options) {}
    ~TiffWriter() override {
        if (tif_) TIFFClose(tif_);
    }

    bool AddPage(const host::Image& image, const std::vector<uint8_t>& t6,
                 const Resolution& resolution, const PageQuality& quality,
                 std::string* error) override {
        // The page's own T.6 data is the strip when the output is T.6, MSB
        // first, a strip a page.
        const bool copy = !t6.empty() && options_.format == FAX_FORMAT_T6 && !options_.lsbFirst &&
                          (options_.rowsPerStrip == 0 || options_.rowsPerStrip >= image.height);
        if (!copy && image.bits.size() < static_cast<size_t>(image.stride()) * image.height) {
            *error = "a page without its pixels cannot be coded again";
            return false;
        }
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
        TIFFSetField(tif_, TIFFTAG_FILLORDER,
                     options_.lsbFirst ? FILLORDER_LSB2MSB : FILLORDER_MSB2LSB);
        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        TIFFSetField(tif_, TIFFTAG_XRESOLUTION, static_cast<float>(resolution.x));
        TIFFSetField(tif_, TIFFTAG_YRESOLUTION, static_cast<float>(resolution.y));
        TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // The count is not known yet (0); Finish writes it in. Page
        // numbers past 65535 cannot be held: those pages have none.
        if (page_ <= 0xFFFF)
            TIFFSetField(tif_, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(page_), uint16_t{0});
        TIFFSetField(tif_, TIFFTAG_SOFTWARE, "faxconv");
        if (quality.badRows > 0 || quality.cleanFaxData != 0) {
            TIFFSetField(tif_, TIFFTAG_BADFAXLINES, quality.badRows);
            TIFFSetField(tif_, TIFFTAG_CLEANFAXDATA, static_cast<uint16_t>(quality.cleanFaxData));
            TIFFSetField(tif_, TIFFTAG_CONSECUTIVEBADFAXLINES, quality.consecutiveBadRows);
        }
        uint32_t strip = 0;
        for (uint32_t y = 0; y < image.height || (image.height == 0 && strip == 0);
             y += rowsPerStrip, ++strip) {
            const uint32_t rows = std::min(rowsPerStrip, image.height - y);
            std::vector<uint8_t> coded =
                copy ? t6 : EncodeRows(image, y, rows, options_.format, options_.lsbFirst);
            if (TIFFWriteRawStrip(tif_, strip, coded.data(), static_cast<tmsize_t>(coded.size())) <
                0)
                return Failed("the TIFF strip", error);
            if (image.height == 0) break;
        }
        if (!TIFFWriteDirectory(tif_)) return Failed("the TIFF directory", error);
        ++page_;
        return true;
    }

    bool Finish(std::string* error) override {
        TIFF* tif = tif_;
        tif_ = nullptr;
        const bool flushed = TIFFFlush(tif) == 1;
        TIFFClose(tif);
        if (!flushed) return Failed("the TIFF file", error);
        // Now that the page count is known, every page says "n of count".
        if (!WritePageCounts(io_->fd, page_)) {
            *error = FileError(name_, "cannot write the page count", errno);
            return false;
        }
        return true;
    }

private:
    // The message for a failed write: the output and the system's cause,
    // else libtiff's.
    bool Failed(const std::string& what, std::string* error) const {
        if (io_->error != 0)
            *error = FileError(name_, "cannot write " + what, io_->error);
        else
            *error = DisplayName(name_) + ": cannot write " + what + " (" + TiffLastError() + ")";
        return false;
    }

    TIFF* tif_;
    std::unique_ptr<TiffIo> io_;
    std::string name_;
    TiffOptions options_;
    uint32_t page_ = 0;
};

class PdfWriter final : public DocumentWriter {
public:
    PdfWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

    bool AddPage(const host::Image& image, const std::vector<uint8_t>& t6,
                 const Resolution& resolution, const PageQuality&, std::string* error) override {
        if (t6.empty() && image.bits.size() < static_cast<size_t>(image.stride()) * image.height) {
            *error = "a page without its pixels cannot be coded again";
            return false;
        }
        PdfPage page;
        // The page's own T.6 data when it has it, else ours.
        page.t6 = t6.empty() ? EncodeImage(image, FAX_FORMAT_T6, false) : t6;
        page.width = image.width;
        page.height = image.height;
        // As large as the paper: pixels over pixels per inch, 72 points
        // to the inch.
        page.widthPoints = image.width / resolution.x * 72.0;
        page.heightPoints = image.height / resolution.y * 72.0;
        pages_.push_back(std::move(page));
        return true;
    }

    bool Finish(std::string* error) override {
        return PluginWritePdfFile(fd_, DisplayName(name_), pages_, error);
    }

private:
    int fd_;
    std::string name_;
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

std::unique_ptr<DocumentWriter> OpenTiffWriter(int fd, const std::string& name,
                                               const TiffOptions& options, std::string* error) {
    auto io = std::make_unique<TiffIo>();
    io->fd = fd;
    TIFFOpenOptions* open = TiffMessageOptions();
    TIFF* tif = TIFFClientOpenExt(name.c_str(), "w", io.get(), TiffIoRead, TiffIoWrite, TiffIoSeek,
                                  TiffIoClose, TiffIoSize, TiffIoMap, TiffIoUnmap, open);
    TIFFOpenOptionsFree(open);
    if (!tif) {
        *error = io->error != 0 ? FileError(name, "cannot write", io->error)
                                : DisplayName(name) + ": cannot create the TIFF file (" +
                                      TiffLastError() + ")";
        return nullptr;
    }
    return std::make_unique<TiffWriter>(tif, std::move(io), name, options);
}

std::unique_ptr<DocumentWriter> OpenPdfWriter(int fd, const std::string& name, std::string*) {
    return std::make_unique<PdfWriter>(fd, name);
}

}  // namespace fax::tools
