// image_files.h - the images faxconv reads and writes: PBM (P4 written, P4
// and P1 read) and PNG (1-bit written; any PNG read, thresholded at 50%
// grey), chosen by the file name's extension. 1 = black in the Image.
//
// Writes go to a temporary file beside the target that is renamed over it
// only when complete, so no half-written file is left under the final
// name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace fax::tools {

// The extension of a file name's last component, lower case, with its
// dot ("" when there is none).
std::string LowerExtension(const std::string& path);

enum class ImageType { kUnknown, kPbm, kPng };

// By extension (case-insensitive): .pbm, .png.
ImageType ImageTypeOf(const std::string& path);

// Reads a PBM or PNG by extension, checking the file's signature; refuses
// images of more than maxPixels pixels before allocating them.
bool ReadImage(const std::string& path, uint64_t maxPixels, host::Image* image, std::string* error);

// Writes an image as PBM or PNG by extension, through a temporary file.
// A PNG records the resolution (dots per inch, 0 when unknown) in pHYs.
bool WriteImage(const std::string& path, const host::Image& image, std::string* error,
                double xDpi = 0, double yDpi = 0);
// As WriteImage, into path itself (no temporary file), of the given type.
bool WriteImageAs(const std::string& path, ImageType type, const host::Image& image,
                  std::string* error, double xDpi = 0, double yDpi = 0);
// Reads a PBM or PNG held in memory (told apart by the signature).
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
