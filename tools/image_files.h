// image_files.h - the images faxconv reads and writes: PBM (P4 written, P4
// and P1 read) and PNG (1-bit written; any PNG read, thresholded at 50%
// grey), one row of a table each, chosen by the file name's extension or
// the file's signature (input_formats.h). 1 = black in the Image.
//
// Writes go to a temporary file beside the target that is renamed over it
// only when complete, so no half-written file is left under the final
// name.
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
    // Writes path itself; the resolution in dots per inch, 0 when unknown.
    bool (*write)(const std::string& path, const host::Image& image, double xDpi, double yDpi,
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

// Writes an image as PBM or PNG by extension, through a temporary file.
// A PNG records the resolution (dots per inch, 0 when unknown) in pHYs.
bool WriteImage(const std::string& path, const host::Image& image, std::string* error,
                double xDpi = 0, double yDpi = 0);
// As WriteImage, into path itself (no temporary file), of the given type.
bool WriteImageAs(const std::string& path, const ImageFormat& format, const host::Image& image,
                  std::string* error, double xDpi = 0, double yDpi = 0);
// Reads a PBM or PNG held in memory (told apart by the signature, as
// input_formats.h sniffs it).
bool ReadImageBytes(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                    std::string* error);

// A temporary file in the directory of path, for writing the final file
// under another name first. Commit() renames it over path; otherwise the
// destructor removes it.
class PendingFile {
public:
    explicit PendingFile(const std::string& path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    bool ok() const { return !temp_.empty(); }
    const std::string& temp() const { return temp_; }
    bool Commit(std::string* error);

private:
    std::string path_;
    std::string temp_;
};

}  // namespace fax::tools
