// outputs.h - where the pages of one input go: image files (one a page),
// a document (TIFF, PDF) or a raw coded stream (pages back to back).
// Pages are written as they come, so memory holds one page and the
// document writer's coded pages. An output is whole or absent: every file
// is made under a temporary name (output_file.h) and put in place by
// Finish, the pages of an image output all together; a failure or a
// signal removes what this sink made, and nothing else.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/documents.h"
#include "tools/fax_input.h"
#include "tools/formats.h"
#include "tools/image_files.h"
#include "tools/output_file.h"

namespace fax::tools {

class PageSink {
public:
    // path: the output ("-": standard output); coding and lsbFirst: for TIFF
    // and raw output.
    PageSink(const OutputFormat& format, std::string path, int32_t coding, bool lsbFirst,
             uint32_t rowsPerStrip);
    ~PageSink();
    PageSink(const PageSink&) = delete;
    PageSink& operator=(const PageSink&) = delete;

    // Image pages named by a --page-names pattern (every page, even a
    // single one), in the output's folder.
    void SetPageNames(const std::string& pattern) { pageNames_ = pattern; }
    bool Add(Page&& page, std::string* error);
    // Writes what is held and completes the output; false (with error)
    // when it could not, and then nothing of it is left.
    bool Finish(std::string* error);
    // Removes whatever this sink wrote.
    void Abort();
    int pages() const { return pages_; }
    // The files a finished sink wrote, in page order.
    std::vector<std::string> Outputs() const;

private:
    bool WriteHeldImage(const std::string& path, std::string* error);
    std::string PagePath(int number) const;
    bool OpenFile(std::string* error);

    const OutputFormat& format_;
    std::string path_;
    int32_t coding_;
    bool lsbFirst_;
    uint32_t rowsPerStrip_;
    bool toStream_;  // standard output, a FIFO or a device
    int pages_ = 0;
    std::string pageNames_;
    std::unique_ptr<Page> held_;  // images: the first page, until a second one comes
    std::vector<std::unique_ptr<OutputFile>> imageFiles_;  // image pages, put in place by Finish
    std::unique_ptr<OutputFile> file_;  // documents, raw streams, images to a stream
    std::unique_ptr<DocumentWriter> document_;
};

}  // namespace fax::tools
