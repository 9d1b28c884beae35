// formats.h - the codings and the output formats faxconv knows, as tables:
// the option parser, the help text, the extension checks and the output
// writers all read these rows, so a new format is one row here and its
// writer in outputs.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "filter/qfaxfltr.h"

namespace fax::tools {

struct CodingInfo {
    int32_t format;                      // 66, 67 or FAX_FORMAT_T6
    const char* name;                    // as --coding takes it
    std::array<const char*, 2> aliases;  // also taken
    std::array<const char*, 2> extensions;
};

inline constexpr CodingInfo kCodings[] = {
    {FAX_FORMAT_T4_1D, "g3", {"t4-1d", "mh"}, {".g3", nullptr}},
    {FAX_FORMAT_T4_2D, "g3-2d", {"t4-2d", "mr"}, {".g32d", ".g3-2d"}},
    {FAX_FORMAT_T6, "g4", {"t6", "mmr"}, {".g4", nullptr}},
};

enum class OutputKind {
    kImage,     // one image file per page (.p1, .p2, ... with several)
    kDocument,  // every page of an input in one file
    kRaw,       // a raw coded stream, pages back to back
};

struct OutputFormat {
    const char* name;  // as --type takes it
    std::array<const char*, 2> extensions;
    OutputKind kind;
    int32_t coding;  // raw streams: their coding; 0 otherwise
    const char* what;
};

inline constexpr OutputFormat kOutputFormats[] = {
    {"png", {".png", nullptr}, OutputKind::kImage, 0, "1-bit PNG, resolution in pHYs"},
    {"pbm", {".pbm", nullptr}, OutputKind::kImage, 0, "PBM (P4)"},
    {"tiff", {".tif", ".tiff"}, OutputKind::kDocument, 0, "fax TIFF, all pages"},
    {"pdf", {".pdf", nullptr}, OutputKind::kDocument, 0, "PDF, a G4 image a page"},
    {"g3", {".g3", nullptr}, OutputKind::kRaw, FAX_FORMAT_T4_1D, "raw T.4 1-D stream"},
    {"g3-2d", {".g32d", ".g3-2d"}, OutputKind::kRaw, FAX_FORMAT_T4_2D, "raw T.4 2-D stream"},
    {"g4", {".g4", nullptr}, OutputKind::kRaw, FAX_FORMAT_T6, "raw T.6 stream"},
};

// By --coding name or alias; null when unknown.
const CodingInfo* CodingByName(const std::string& name);
// By a file name's extension; null when it names no coding.
const CodingInfo* CodingByExtension(const std::string& path);
const CodingInfo& CodingOf(int32_t format);

const OutputFormat* OutputFormatByName(const std::string& name);
const OutputFormat* OutputFormatByExtension(const std::string& path);
// The first extension of a format, with its dot.
inline std::string ExtensionOf(const OutputFormat& f) {
    return f.extensions[0];
}

// "png, pbm, tiff, ..." for messages and help.
std::string OutputFormatNames();

}  // namespace fax::tools
