// input_formats.h - what an input is, from its first bytes: one row per
// kind of file faxconv meets, each with its signature. Fax documents
// (TIFF, PDF) go to their input unit, images to encode, and what is
// neither (archives, audio, programs) is refused by name. Only bytes that
// no row claims are offered to the raw-stream probe.
//
// The name of a file never overrides its content: an extension can only
// make an input refused (a .tif that does not start like a TIFF), never
// turn a PNG into a fax stream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/host.h"

namespace fax::tools {

enum class InputKind {
    kFaxDocument,  // pages of fax data inside a container: TIFF, PDF
    kImage,        // a picture: encode's input, refused by decode
    kNotFax,       // neither: refused by name
};

// Reads an image held in memory, refusing one of more than maxPixels
// before allocating it; 1 = black.
using ImageReader = bool (*)(const std::vector<uint8_t>& data, uint64_t maxPixels,
                             host::Image* image, std::string* error);

struct InputFormat {
    const char* name;                       // short, as in "PNG"
    const char* what;                       // for messages: "a PNG image"
    std::array<const char*, 3> extensions;  // lower case, with the dot
    bool (*sniff)(std::span<const uint8_t> head);
    InputKind kind;
    // Images that encode reads; null for the images it does not read (yet).
    ImageReader read;
};

// How many first bytes a sniff looks at, at most: a PDF may have up to
// 1024 bytes of junk before its header.
inline constexpr size_t kSniffBytes = 1024;

std::span<const InputFormat> InputFormats();

// The row whose signature the bytes carry (only their first kSniffBytes
// are looked at); null when none does (a raw fax stream, or nothing we
// know).
const InputFormat* SniffInput(std::span<const uint8_t> bytes);
// The row whose extensions name the file; null when none does.
const InputFormat* InputFormatByExtension(const std::string& path);
const InputFormat* InputFormatByName(const std::string& name);

// The signatures, for the rows and for the readers that check them.
bool IsTiff(std::span<const uint8_t> head);     // classic TIFF, either byte order
bool IsBigTiff(std::span<const uint8_t> head);  // BigTIFF, either byte order
bool IsPdf(std::span<const uint8_t> head);
bool IsPng(std::span<const uint8_t> head);
bool IsPbm(std::span<const uint8_t> head);  // P1 or P4

// "PNG and PBM": the images encode reads, for messages and help.
std::string ReadableImageNames();

}  // namespace fax::tools
