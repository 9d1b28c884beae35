// send_module.cpp - faxconv-send.so: the send side (pictures.cpp through
// leptonica, pdf_raster.cpp through poppler) as a module that faxconv
// loads when it first reads a picture or a PDF (plugins.h).
#include "tools/plugins.h"

extern "C" [[gnu::visibility("default")]] const void* faxconv_send_plugin() {
    static const fax::tools::SendPlugin plugin{fax::tools::IsPictureData, fax::tools::SendPicture,
                                               fax::tools::ReadPictureImage,
                                               fax::tools::SendBilevelPage, fax::tools::SendPdf};
    return &plugin;
}
