// pdf_file.cpp - fax pages into a PDF through qpdf.
#include "tools/pdf_file.h"

// qpdf 11: no PointerHolder compatibility, std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Pipeline.hh>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

namespace fax::tools {

namespace {

// A page's side in points, to four places, strictly less than its
// pixels at the page's resolution: renderers make the page's pixel count
// by rounding the side up (poppler) or to the nearest (Ghostscript), and
// poppler scales an image that reaches a whole pixel exactly over one
// pixel more, so a side of an exact 792 points (Letter at 196 lpi) has to
// be written 791.9999.
std::string Number(double v) {
    double units = std::floor(v * 10000.0);
    if (v * 10000.0 - units < 1e-6) units -= 1;
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", units / 10000.0);
    return text;
}

// The end of qpdf's writer: every byte to the file, every write checked
// (the first failure stops the writer, with its errno kept).
class FilePipeline final : public Pipeline {
public:
    explicit FilePipeline(int fd) : Pipeline("faxconv output", nullptr), fd_(fd) {}
    void write(unsigned char const* data, size_t len) override {
        while (len > 0) {
            const ssize_t n = ::write(fd_, data, len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                throw std::runtime_error(std::strerror(error_));
            }
            data += n;
            len -= static_cast<size_t>(n);
        }
    }
    void finish() override {}
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

}  // namespace

bool WritePdfFile(int fd, const std::string& name, const std::vector<PdfPage>& pages,
                  std::string* error) {
    FilePipeline out(fd);
    try {
        QPDF pdf;
        pdf.emptyPDF();
        QPDFPageDocumentHelper document(pdf);
        for (const PdfPage& p : pages) {
            const std::string w = std::to_string(p.width);
            const std::string h = std::to_string(p.height);
            QPDFObjectHandle image = QPDFObjectHandle::newStream(&pdf);
            image.replaceDict(QPDFObjectHandle::parse(
                "<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                " /ColorSpace /DeviceGray /BitsPerComponent 1 >>"));
            image.replaceStreamData(std::string(p.t6.begin(), p.t6.end()),
                                    QPDFObjectHandle::newName("/CCITTFaxDecode"),
                                    QPDFObjectHandle::parse("<< /K -1 /Columns " + w + " /Rows " +
                                                            h + " /BlackIs1 false >>"));
            const std::string pw = Number(p.widthPoints), ph = Number(p.heightPoints);
            QPDFObjectHandle contents =
                QPDFObjectHandle::newStream(&pdf, "q " + pw + " 0 0 " + ph + " 0 0 cm /Fax Do Q\n");
            QPDFObjectHandle page =
                QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 " + pw + " " + ph +
                                        "] /Resources << /XObject << >> >> >>");
            page.getKey("/Resources").getKey("/XObject").replaceKey("/Fax", image);
            page.replaceKey("/Contents", contents);
            document.addPage(pdf.makeIndirectObject(page), false);
        }
        QPDFWriter writer(pdf);
        writer.setOutputPipeline(&out);
        // The fax images are written as coded, never decoded and coded again.
        writer.setDecodeLevel(qpdf_dl_none);
        // An /ID of its own, made from the content: the same pages give the
        // same file.
        writer.setDeterministicID(true);
        writer.write();
        return true;
    } catch (const std::bad_alloc&) {
        throw;  // the caller's "out of memory"
    } catch (const std::exception& e) {
        *error = name + ": cannot write" +
                 (out.error() != 0 ? std::string(": ") + std::strerror(out.error())
                                   : std::string(" the PDF (") + e.what() + ")");
        return false;
    }
}

}  // namespace fax::tools
