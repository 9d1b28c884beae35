// plugins.h - the parts of faxconv that most runs never use, loaded when
// a run first needs them: the PDF writer (qpdf, and gnutls under it) and
// the send side (leptonica, poppler); the PDF reader is with the writer. Linked in, their libraries cost
// several milliseconds at every start, which a one-page job or one
// faxconv per file under GNU parallel pays each time; as modules
// (faxconv-pdf.so, faxconv-send.so) only the runs that write a PDF or
// read a picture load them.
//
// A module is looked for in $FAXCONV_PLUGIN_DIR, beside the program, and
// in the build tree it was built in. The functions here call the module's
// function of the same name (pdf_file.h, pictures.h, pdf_raster.h); when
// it cannot be loaded they fail with an error that says why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pdf_file.h"
#include "tools/pdf_raster.h"
#include "tools/pdf_reader.h"
#include "tools/pictures.h"

namespace fax::tools {

// What faxconv-send.so gives.
struct SendPlugin {
    decltype(&IsPictureData) isPictureData;
    decltype(&SendPicture) sendPicture;
    decltype(&ReadPictureImage) readPictureImage;
    decltype(&SendBilevelPage) sendBilevelPage;
    decltype(&SendPdf) sendPdf;
};
// What faxconv-pdf.so gives.
struct PdfPlugin {
    decltype(&WritePdfFile) writePdfFile;
    decltype(&ReadPdfFaxImages) readPdfFaxImages;
};

// The modules' entry points (each returns its table).
inline constexpr const char* kSendPluginEntry = "faxconv_send_plugin";
inline constexpr const char* kPdfPluginEntry = "faxconv_pdf_plugin";

// False also when the module cannot be loaded (then error says why).
bool PluginIsPictureData(const std::vector<uint8_t>& data, std::string* error);
bool PluginSendPicture(const std::vector<uint8_t>& data, const SendOptions& options,
                       const PageFn& onPage, std::string* error);
bool PluginReadPictureImage(const std::vector<uint8_t>& data, uint64_t maxPixels,
                            host::Image* image, std::string* error);
bool PluginSendBilevelPage(const host::Image& image, const Resolution& resolution,
                           const SendOptions& options, const PageFn& onPage, std::string* error);
bool PluginSendPdf(const std::vector<uint8_t>& data, const SendOptions& options,
                   const PageFn& onPage, std::string* error, const ProgressFn& progress);
bool PluginWritePdfFile(int fd, const std::string& name, const std::vector<PdfPage>& pages,
                        std::string* error);
bool PluginReadPdfFaxImages(const std::vector<uint8_t>& bytes, uint64_t maxImageBytes,
                            const std::function<bool(PdfPageImages&&)>& onPage,
                            uint32_t* pageCount, std::string* error);

}  // namespace fax::tools
