// image_files.h - the images faxconv reads and writes: PBM (P4 written, P4
// and P1 read) and PNG (1-bit written; any PNG read, thresholded at 50%
// grey), one row of a table each, chosen by the file name's extension or
// the file's signature (input_formats.h). 1 = black in the Image.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/host.h"

namespace fax::tools {

// The extension of a file name's last component, lower case, with its
// dot ("" when there is none).
std::string LowerExtension(const std::string& path);

// An image type faxconv reads and writes: one row of kImageFormats.
struct ImageFormat {
    const char* name;                       // as --type says it: "png", "pbm"
    std::array<const char*, 2> extensions;  // lower case, with the dot
    // The image held in data, refused above maxPixels before it is allocated.
    bool (*read)(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                 std::string* error);
    // The file's bytes, into out (output_file.h puts them in place); the
    // resolution in dots per inch, 0 or out of range when unknown.
    bool (*encode)(const host::Image& image, double xDpi, double yDpi, std::vector<uint8_t>* out,
                   std::string* error);
    // Several images may follow one another on standard output (PBM's
    // readers take them so; PNG's stop at the first).
    bool concatenates;
};

std::span<const ImageFormat> ImageFormats();
// By extension (case-insensitive); null when it names no image type.
const ImageFormat* ImageFormatByExtension(const std::string& path);
const ImageFormat* ImageFormatByName(const std::string& name);

// The readers of the rows, from memory (the signature checked first),
// refusing images of more than maxPixels before allocating them.
bool ReadPngImage(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                  std::string* error);
bool ReadPbmImage(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                  std::string* error);

// Reads a PBM or PNG by extension, checking the file's signature (by the
// signature alone when the extension names no image type); refuses images
// of more than maxPixels pixels before allocating them.
bool ReadImage(const std::string& path, uint64_t maxPixels, host::Image* image, std::string* error);

// Writes an image as PBM or PNG by extension (see output_file.h). A PNG
// records the resolution (dots per inch; 0 or out of range: unknown) in
// pHYs.
bool WriteImage(const std::string& path, const host::Image& image, std::string* error,
                double xDpi = 0, double yDpi = 0);
// Reads a PBM or PNG held in memory (told apart by the signature, as
// input_formats.h sniffs it).
bool ReadImageBytes(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                    std::string* error);

}  // namespace fax::tools
