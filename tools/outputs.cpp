// outputs.cpp - the page sinks of outputs.h.
#include "tools/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace fax::tools {

namespace {

// The image type of an image output: the row of the same name.
const ImageFormat& ImageFormatOfOutput(const OutputFormat& f) {
    // A name with no row among the image formats falls back to the first row, so callers get a
    // usable reference without a null check.
    const ImageFormat* image = ImageFormatByName(f.name);
    return image ? *image : ImageFormats()[0];
}

// Standard output, a FIFO or a device: written to as it is, image pages
// one after another, never replaced and never given page names.
bool IsStream(const std::string& path) {
    struct stat st;
    // A name that does not exist yet fails stat and counts as a regular file to be made. A
    // directory is not a stream either; OutputFile::Open refuses it.
    return path == "-" || (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
                           !S_ISDIR(st.st_mode));
}

}  // namespace

// toStream_ is computed from path_, since the parameter has been moved from; path_ must therefore
// stay declared before toStream_ in the class.
PageSink::PageSink(const OutputFormat& format, std::string path, int32_t coding, bool lsbFirst,
                   uint32_t rowsPerStrip)
    : format_(format),
      path_(std::move(path)),
      coding_(coding),
      lsbFirst_(lsbFirst),
      rowsPerStrip_(rowsPerStrip),
      toStream_(IsStream(path_)) {}

// A sink dropped without Finish puts nothing in place: each uncommitted OutputFile removes its
// temporary file when destroyed.
PageSink::~PageSink() = default;

std::string PageSink::PagePath(int number) const {
    if (!pageNames_.empty()) {
        const size_t slash = path_.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
        const std::string base = path_.substr(folder.size());
        // For out/scan.png the folder is "out/" and the stem "scan", so the pattern %s-%02d.png
        // gives out/scan-03.png for page 3.
        const std::string stem = base.substr(0, base.size() - LowerExtension(base).size());
        return folder + PageName(pageNames_, stem, number);
    }
    const std::string ext = LowerExtension(path_);
    // Page 2 of scan.png becomes scan.p2.png.
    return path_.substr(0, path_.size() - ext.size()) + ".p" + std::to_string(number) + ext;
}

bool PageSink::OpenFile(std::string* error) {
    file_ = std::make_unique<OutputFile>(path_);
    return file_->Open(error);
}

// Needs held_ to be set and leaves it set; the caller resets it. The page is encoded in memory
// before a file is made, so a failed encoding creates none.
bool PageSink::WriteHeldImage(const std::string& path, std::string* error) {
    const Page& p = *held_;
    std::vector<uint8_t> bytes;
    if (!ImageFormatOfOutput(format_).encode(p.image, p.resolution.x, p.resolution.y, &bytes,
                                             error)) {
        *error = DisplayName(path) + ": " + *error;
        return false;
    }
    // Pages to a stream go one after another into one file.
    if (toStream_) {
        // Pages of a stream share this one file, opened at the first of them; the stream itself
        // receives nothing until Finish commits it.
        if (!file_ && !OpenFile(error)) return false;
        if (!WriteAll(file_->fd(), bytes.data(), bytes.size())) {
            *error = FileError(path_, "cannot write", errno);
            return false;
        }
        return true;
    }
    // The output's extension decides the type; a name without one (with
    // --type) takes the format's.
    std::string name = path;
    if (!OutputFormatByExtension(name)) name += ExtensionOf(format_);
    auto file = std::make_unique<OutputFile>(name);
    if (!file->Open(error)) return false;
    if (!WriteAll(file->fd(), bytes.data(), bytes.size())) {
        *error = FileError(name, "cannot write", errno);
        return false;
    }
    if (!file->Close(error)) return false;
    // Closed but not yet renamed: the page waits under its temporary name for CommitAll in Finish.
    imageFiles_.push_back(std::move(file));
    return true;
}

bool PageSink::Add(Page&& page, std::string* error) {
    ++pages_;
    // With a pattern even a single page gets a number, so its name is known at once and nothing
    // has to be held back.
    if (format_.kind == OutputKind::kImage && !pageNames_.empty() && !toStream_) {
        held_ = std::make_unique<Page>(std::move(page));
        const bool ok = WriteHeldImage(PagePath(pages_), error);
        held_.reset();
        return ok;
    }
    if (format_.kind == OutputKind::kImage) {
        // The first page's name depends on whether a second follows: alone it is scan.png,
        // otherwise scan.p1.png. It is kept until the next Add or Finish settles that.
        if (pages_ == 1) {
            held_ = std::make_unique<Page>(std::move(page));
            return true;
        }
        // Checked before the held first page is written.
        if (toStream_ && !ImageFormatOfOutput(format_).concatenates) {
            *error = DisplayName(path_) + ": several pages cannot go to one PNG (use --type pbm)";
            return false;
        }
        if (held_) {
            if (!WriteHeldImage(toStream_ ? path_ : PagePath(1), error)) return false;
            held_.reset();
        }
        held_ = std::make_unique<Page>(std::move(page));
        const bool ok = WriteHeldImage(toStream_ ? path_ : PagePath(pages_), error);
        held_.reset();
        return ok;
    }
    // Opened at the first page, so an output without pages creates no file.
    if (!file_) {
        if (!OpenFile(error)) return false;
        if (format_.kind == OutputKind::kDocument) {
            if (std::string(format_.name) == "pdf") {
                document_ = OpenPdfWriter(file_->fd(), path_, error);
            } else {
                TiffOptions options;
                options.format = coding_;
                options.lsbFirst = lsbFirst_;
                options.rowsPerStrip = rowsPerStrip_;
                document_ = OpenTiffWriter(file_->fd(), path_, options, error);
            }
            if (!document_) return false;
        }
    }
    if (document_)
        return document_->AddPage(page.image, page.t6, page.resolution, page.quality, error);
    // Without a document writer, the coded pages are simply appended to the same file.
    const std::vector<uint8_t> coded = EncodeImage(page.image, format_.coding, lsbFirst_);
    if (!WriteAll(file_->fd(), coded.data(), coded.size())) {
        *error = FileError(path_, "cannot write", errno);
        return false;
    }
    return true;
}

bool PageSink::Finish(std::string* error) {
    if (format_.kind == OutputKind::kImage) {
        // A page still held here was the only one, so it takes the plain output name.
        if (held_) {
            if (!WriteHeldImage(path_, error)) return false;
            held_.reset();
        }
        if (file_ && !file_->Commit(error)) return false;
        return OutputFile::CommitAll(imageFiles_, error);
    }
    if (!file_) return true;  // no page came
    // The writer works on file_'s descriptor, which Commit closes before a rename, so it must
    // finish and go first.
    if (document_ && !document_->Finish(error)) return false;
    document_.reset();
    return file_->Commit(error);
}

std::vector<std::string> PageSink::Outputs() const {
    if (format_.kind == OutputKind::kImage) {
        std::vector<std::string> names;
        // Taken from the files themselves, as WriteHeldImage may have added an extension.
        for (const auto& f : imageFiles_) names.push_back(f->path());
        return names;
    }
    if (pages_ == 0 || toStream_) return {};
    return {path_};
}

void PageSink::Abort() {
    held_.reset();
    // Dropped before file_, whose destruction closes the descriptor the writer was given.
    document_.reset();
    file_.reset();  // removes the temporary files
    imageFiles_.clear();
}

}  // namespace fax::tools
