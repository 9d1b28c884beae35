// tiff_messages.h - libtiff's messages as faxconv takes them: the last
// error of this thread kept for the error text, warnings dropped (what
// matters is checked by the callers). Set on a TIFFOpenOptions.
#pragma once

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace fax::tools {

inline std::string& TiffLastError() {
    thread_local std::string message;
    return message;
}

inline int KeepTiffError(TIFF*, void*, const char*, const char* fmt, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    TiffLastError() = text;
    return 1;
}

inline int DropTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Options for TIFFOpenExt / TIFFClientOpenExt with these handlers; the
// caller frees them with TIFFOpenOptionsFree.
inline TIFFOpenOptions* TiffMessageOptions() {
    TiffLastError().clear();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepTiffError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, DropTiffWarning, nullptr);
    return options;
}

}  // namespace fax::tools
