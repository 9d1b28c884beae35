// pdf_module.cpp - faxconv-pdf.so: the PDF writer and reader (pdf_file.cpp,
// pdf_reader.cpp, qpdf) as a module that faxconv loads when it first
// writes or reads a PDF (plugins.h).
#include "tools/plugins.h"

extern "C" [[gnu::visibility("default")]] const void* faxconv_pdf_plugin() {
    static const fax::tools::PdfPlugin plugin{fax::tools::WritePdfFile,
                                              fax::tools::ReadPdfFaxImages};
    return &plugin;
}
