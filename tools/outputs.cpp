// outputs.cpp - the page sinks of outputs.h.
#include "tools/outputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fax::tools {

namespace {

// The image type of an image output: the row of the same name.
const ImageFormat& ImageFormatOfOutput(const OutputFormat& f) {
    const ImageFormat* image = ImageFormatByName(f.name);
    return image ? *image : ImageFormats()[0];
}

// A temporary file for output that goes to standard output (TIFF needs
// to seek, and an output is whole or absent).
std::string TempForStdout() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/faxconv-out";
}

}  // namespace

PageSink::PageSink(const OutputFormat& format, std::string path, int32_t coding, bool lsbFirst,
                   uint32_t rowsPerStrip)
    : format_(format),
      path_(std::move(path)),
      coding_(coding),
      lsbFirst_(lsbFirst),
      rowsPerStrip_(rowsPerStrip),
      toStdout_(path_ == "-") {}

PageSink::~PageSink() {
    if (raw_) std::fclose(raw_);
}

std::string PageSink::PagePath(int number) const {
    if (!pageNames_.empty()) {
        const size_t slash = path_.find_last_of('/');
        const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
        const std::string base = path_.substr(folder.size());
        const std::string stem = base.substr(0, base.size() - LowerExtension(base).size());
        return folder + PageName(pageNames_, stem, number);
    }
    const std::string ext = LowerExtension(path_);
    return path_.substr(0, path_.size() - ext.size()) + ".p" + std::to_string(number) + ext;
}

bool PageSink::WriteHeldImage(const std::string& path, std::string* error) {
    const Page& p = *held_;
    if (toStdout_) {
        const std::string temp = TempForStdout() + std::to_string(getpid());
        const bool ok = WriteImageAs(temp, ImageFormatOfOutput(format_), p.image, error,
                                     p.resolution.x, p.resolution.y) &&
                        CopyToStandardOutput(temp, error);
        std::remove(temp.c_str());
        return ok;
    }
    // The output's extension decides the type; a name without one (with
    // --type) takes the format's.
    std::string name = path;
    if (!OutputFormatByExtension(name)) name += ExtensionOf(format_);
    if (!WriteImage(name, p.image, error, p.resolution.x, p.resolution.y)) {
        *error = name + ": " + *error;
        return false;
    }
    written_.push_back(name);
    return true;
}

bool PageSink::CopyToStandardOutput(const std::string& from, std::string* error) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (!in) {
        *error = "cannot read back " + from;
        return false;
    }
    char buffer[65536];
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        if (std::fwrite(buffer, 1, n, stdout) != n) ok = false;
    std::fclose(in);
    if (std::fflush(stdout) != 0) ok = false;
    if (!ok) *error = "cannot write to standard output";
    return ok;
}

bool PageSink::Add(Page&& page, std::string* error) {
    ++pages_;
    if (format_.kind == OutputKind::kImage && !pageNames_.empty() && !toStdout_) {
        held_ = std::make_unique<Page>(std::move(page));
        const bool ok = WriteHeldImage(PagePath(pages_), error);
        held_.reset();
        return ok;
    }
    if (format_.kind == OutputKind::kImage) {
        if (pages_ == 1) {
            held_ = std::make_unique<Page>(std::move(page));
            return true;
        }
        if (toStdout_ && !ImageFormatOfOutput(format_).concatenates) {
            *error = "several pages cannot go to standard output as PNG (use --type pbm)";
            return false;
        }
        if (held_) {
            if (!WriteHeldImage(toStdout_ ? path_ : PagePath(1), error)) return false;
            held_.reset();
        }
        held_ = std::make_unique<Page>(std::move(page));
        const bool ok = WriteHeldImage(toStdout_ ? path_ : PagePath(pages_), error);
        held_.reset();
        return ok;
    }
    if (!pending_) {
        pending_ = std::make_unique<PendingFile>(toStdout_ ? TempForStdout() : path_);
        if (!pending_->ok()) {
            *error = path_ + ": cannot create: " + std::strerror(errno);
            return false;
        }
        if (format_.kind == OutputKind::kDocument) {
            if (std::string(format_.name) == "pdf") {
                document_ = OpenPdfWriter(pending_->temp(), error);
            } else {
                TiffOptions options;
                options.format = coding_;
                options.lsbFirst = lsbFirst_;
                options.rowsPerStrip = rowsPerStrip_;
                document_ = OpenTiffWriter(pending_->temp(), options, error);
            }
            if (!document_) return false;
        } else {
            raw_ = std::fopen(pending_->temp().c_str(), "wb");
            if (!raw_) {
                *error = path_ + ": cannot create: " + std::strerror(errno);
                return false;
            }
        }
    }
    if (document_) return document_->AddPage(page.image, page.resolution, page.quality, error);
    const std::vector<uint8_t> coded = EncodeImage(page.image, format_.coding, lsbFirst_);
    if (std::fwrite(coded.data(), 1, coded.size(), raw_) != coded.size()) {
        *error = path_ + ": cannot write: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool PageSink::Finish(std::string* error) {
    if (format_.kind == OutputKind::kImage) {
        if (held_) {
            if (!WriteHeldImage(path_, error)) return false;
            held_.reset();
        }
        return true;
    }
    if (!pending_) return true;  // no page came
    if (document_ && !document_->Finish(error)) return false;
    document_.reset();
    if (raw_) {
        const bool ok = std::fclose(raw_) == 0;
        raw_ = nullptr;
        if (!ok) {
            *error = path_ + ": cannot write: " + std::strerror(errno);
            return false;
        }
    }
    if (toStdout_) return CopyToStandardOutput(pending_->temp(), error);
    return pending_->Commit(error);
}

std::vector<std::string> PageSink::Outputs() const {
    if (format_.kind == OutputKind::kImage) return written_;
    if (pages_ == 0 || toStdout_) return {};
    return {path_};
}

void PageSink::Abort() {
    held_.reset();
    document_.reset();
    if (raw_) std::fclose(raw_);
    raw_ = nullptr;
    pending_.reset();  // removes the temporary file
    for (const std::string& f : written_) std::remove(f.c_str());
    written_.clear();
}

}  // namespace fax::tools
