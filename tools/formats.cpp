// formats.cpp - look-ups in the tables of formats.h.
#include "tools/formats.h"

#include "codec/fax_format.h"
#include "tools/image_files.h"

namespace fax::tools {

// The match is exact, case included; "mr" finds the g3-2d row through its aliases. The pointer
// leads into the constant table, so callers never free it.
const CodingInfo* CodingByName(const std::string& name) {
    for (const CodingInfo& c : kCodings) {
        if (name == c.name) return &c;
        for (const char* alias : c.aliases)
            if (alias && name == alias) return &c;
    }
    return nullptr;
}

// The extension arrives in lower case with its dot, so table entries must be written that way.
// Unused slots are null and must be skipped before comparing.
const CodingInfo* CodingByExtension(const std::string& path) {
    const std::string ext = LowerExtension(path);
    for (const CodingInfo& c : kCodings)
        for (const char* e : c.extensions)
            if (e && ext == e) return &c;
    return nullptr;
}

const CodingInfo& CodingOf(int32_t format) {
    const int32_t normal = NormalizeFormat(format);
    for (const CodingInfo& c : kCodings)
        if (c.format == normal) return c;
    // Falls back to the g4 row so that there is always a row to refer to; the index depends on the
    // table's order.
    return kCodings[2];
}

const OutputFormat* OutputFormatByName(const std::string& name) {
    for (const OutputFormat& f : kOutputFormats)
        if (name == f.name) return &f;
    return nullptr;
}

// Finds ".tiff" through the second slot of the tiff row.
const OutputFormat* OutputFormatByExtension(const std::string& path) {
    const std::string ext = LowerExtension(path);
    for (const OutputFormat& f : kOutputFormats)
        for (const char* e : f.extensions)
            if (e && ext == e) return &f;
    return nullptr;
}

std::string OutputFormatNames() {
    std::string names;
    for (const OutputFormat& f : kOutputFormats) {
        if (!names.empty()) names += ", ";
        names += f.name;
    }
    return names;
}

}  // namespace fax::tools
