// pdf_writer.cpp - the PDF of fax pages of pdf_writer.h. Objects 1 and 2
// are the catalog and the page tree; page k (from 0) is objects 3 + 3k
// (the page), 4 + 3k (its content: the image drawn over the whole page)
// and 5 + 3k (the image).
#include "tools/pdf_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/sha256.h"

namespace fax::tools {

namespace {

// Bytes to the file, every write checked, their offsets and digest kept.
class PdfOut {
public:
    explicit PdfOut(int fd) : fd_(fd) {}
    void Put(const std::string& text) { Put(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
    void Put(const uint8_t* data, size_t size) {
        hash_.Update(data, size);
        offset_ += size;
        // Small pieces are gathered; the first failed write is kept.
        if (buffer_.size() + size > kBuffer) Flush();
        if (size >= kBuffer) {
            Write(data, size);
            return;
        }
        buffer_.insert(buffer_.end(), data, data + size);
    }
    void Flush() {
        if (!buffer_.empty()) Write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    uint64_t offset() const { return offset_; }
    int error() const { return error_; }
    // The digest of what was put so far (the object stays usable).
    std::string Digest() const {
        Sha256 copy = hash_;
        return HexDigest(copy.Finish()).substr(0, 32);
    }

private:
    static constexpr size_t kBuffer = 1 << 16;
    void Write(const uint8_t* data, size_t size) {
        while (size > 0 && error_ == 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                return;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
    }

    int fd_;
    int error_ = 0;
    uint64_t offset_ = 0;
    Sha256 hash_;
    std::vector<uint8_t> buffer_;
};

}  // namespace

// Renderers make the page's pixel count by rounding the side up (poppler)
// or to the nearest (Ghostscript), and poppler scales an image that
// reaches a whole pixel exactly over one pixel more, so a side of an
// exact 792 points (Letter at 196 lpi) has to be written 791.9999.
std::string PdfPoints(double v) {
    double units = std::floor(v * 10000.0);
    if (v * 10000.0 - units < 1e-6) units -= 1;
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", units / 10000.0);
    return text;
}

bool WriteFaxPdf(int fd, const std::string& name, const std::vector<PdfPage>& pages,
                 std::string* error) {
    PdfOut out(fd);
    const size_t objects = 2 + 3 * pages.size();
    std::vector<uint64_t> at(objects + 1, 0);
    const auto begin = [&](size_t number) {
        at[number] = out.offset();
        out.Put(std::to_string(number) + " 0 obj\n");
    };
    // A binary comment after the header: the file is 8-bit data.
    out.Put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    begin(1);
    out.Put("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    begin(2);
    std::string kids;
    for (size_t k = 0; k < pages.size(); ++k)
        kids += (k ? " " : "") + std::to_string(3 + 3 * k) + " 0 R";
    out.Put("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
            " >>\nendobj\n");
    for (size_t k = 0; k < pages.size(); ++k) {
        const PdfPage& p = pages[k];
        const size_t page = 3 + 3 * k;
        const std::string w = std::to_string(p.width), h = std::to_string(p.height);
        const std::string pw = PdfPoints(p.widthPoints), ph = PdfPoints(p.heightPoints);
        begin(page);
        out.Put("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pw + " " + ph +
                "] /Resources << /XObject << /Fax " + std::to_string(page + 2) +
                " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>\nendobj\n");
        const std::string draw = "q " + pw + " 0 0 " + ph + " 0 0 cm /Fax Do Q\n";
        begin(page + 1);
        out.Put("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw +
                "\nendstream\nendobj\n");
        begin(page + 2);
        out.Put("<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode"
                " /DecodeParms << /K -1 /Columns " + w + " /Rows " + h +
                " /BlackIs1 false >> /Length " + std::to_string(p.t6.size()) + " >>\nstream\n");
        out.Put(p.t6.data(), p.t6.size());
        out.Put("\nendstream\nendobj\n");
    }
    const uint64_t xref = out.offset();
    const std::string id = out.Digest();
    out.Put("xref\n0 " + std::to_string(objects + 1) + "\n0000000000 65535 f \n");
    for (size_t n = 1; n <= objects; ++n) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                      static_cast<unsigned long long>(at[n]));
        out.Put(entry);
    }
    out.Put("trailer\n<< /Size " + std::to_string(objects + 1) + " /Root 1 0 R /ID [<" + id +
            "><" + id + ">] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    out.Flush();
    if (out.error() != 0) {
        *error = name + ": cannot write: " + std::strerror(out.error());
        return false;
    }
    return true;
}

}  // namespace fax::tools
