// pdf_file.cpp - fax pages into a PDF through qpdf.
#include "tools/pdf_file.h"

// qpdf 11: no PointerHolder compatibility, std::shared_ptr throughout.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <cstdio>
#include <exception>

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

}  // namespace

bool WritePdfFile(const std::string& path, const std::vector<PdfPage>& pages, std::string* error) {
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
        QPDFWriter writer(pdf, path.c_str());
        // The fax images are written as coded, never decoded and coded again.
        writer.setDecodeLevel(qpdf_dl_none);
        // An /ID of its own, made from the content: the same pages give the
        // same file.
        writer.setDeterministicID(true);
        writer.write();
        return true;
    } catch (const std::exception& e) {
        *error = std::string("cannot write the PDF (") + e.what() + ")";
        return false;
    }
}

}  // namespace fax::tools
