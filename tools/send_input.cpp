// send_input.cpp - encode's images and documents, sent to their reader.
#include "tools/send_input.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "tools/fax_input.h"
#include "tools/pdf_raster.h"
#include "tools/pdf_reader.h"
#include "tools/pictures.h"
#include "tools/plugins.h"
#include "tools/tiff_input.h"

namespace fax::tools {

namespace {

// A TIFF whose every page is fax coded is a fax input (decoded and coded
// again, exactly); any other TIFF is an image.
bool IsFaxTiff(const std::vector<uint8_t>& bytes) {
    std::vector<TiffPage> pages;
    std::string error;
    if (!ReadTiffPages(bytes, &pages, &error) || pages.empty()) return false;
    for (const TiffPage& p : pages) {
        const uint16_t c = p.compression;
        if (c != 2 && c != 3 && c != 4 && c != 32771) return false;
    }
    return true;
}

SendOptions SendOptionsOf(const Options& o) {
    SendOptions s;
    s.paper = o.paper;
    s.resolution = o.resolution.value_or(Resolution{});
    s.resolutionGiven = o.resolution.has_value();
    s.halftone = o.halftone;
    s.tall = o.tall;
    s.maxPixels = o.maxPixels;
    // A document's pages on several cores (-j N, else the cores), unless
    // several inputs already are; four at most, since each holds a page.
    const bool alone = o.inputs.size() == 1 || o.intoOne;
    const unsigned cores = o.jobs ? o.jobs : std::thread::hardware_concurrency();
    s.threads = alone ? std::clamp(cores, 1u, 4u) : 1;
    return s;
}

// A PDF each of whose pages is one fax image and nothing else (a fax kept
// as PDF): its images are decoded exactly, not rendered.
bool IsFaxPdf(const Options& o, const std::vector<uint8_t>& bytes) {
    uint32_t pages = 0;
    std::string error;
    bool fax = true;
    const bool read = PluginReadPdfFaxImages(
        bytes, MaxInputBytes(o),
        [&](PdfPageImages&& page) {
            fax = page.fax.size() == 1 && page.fax[0].skip.empty() && page.other.empty() &&
                  !page.text;
            return fax;
        },
        &pages, &error);
    return read && fax && pages > 0;
}

}  // namespace

bool IsSendInput(const Options& o, const InputFormat& format, const std::vector<uint8_t>& bytes) {
    if (format.sniff == IsPdf) return !IsFaxPdf(o, bytes);
    if (format.sniff == IsTiff) return !IsFaxTiff(bytes);
    return format.kind == InputKind::kImage && format.read != nullptr;
}

bool ReadSendInput(const Options& o, const std::string& path, const InputFormat& format,
                   const std::vector<uint8_t>& bytes, const PageFn& onPage, Outcome* outcome) {
    const SendOptions send = SendOptionsOf(o);
    std::string error;
    bool ok = true;
    if (format.sniff == IsPdf) {
        // A long document shows its pages go by on a terminal.
        const bool show = !o.quiet && isatty(STDERR_FILENO);
        ok = PluginSendPdf(bytes, send, onPage, &error, [&](int done, int total) {
            if (!show || total < 10) return;
            std::fprintf(stderr, "\r\033[Kfaxconv: %s: page %d of %d", path.c_str(), done, total);
            if (done == total) std::fputs("\r\033[K", stderr);
        });
    } else {
        if (!PluginIsPictureData(bytes, &error)) {
            outcome->messages.push_back(
                path + ": " +
                (error.empty() ? "not a " + std::string(format.name) + " file" : error));
            return false;
        }
        ok = PluginSendPicture(bytes, send, onPage, &error);
    }
    // A page sink that failed has said why already.
    if (!ok && !error.empty()) outcome->messages.push_back(path + ": " + error);
    return ok;
}

PageFn FittedToPaper(const Options& o, const std::string& path, const PageFn& onPage,
                     Outcome* outcome) {
    if (!o.paper) return onPage;
    return [&o, path, onPage, outcome](Page&& page) {
        std::string error;
        if (PluginSendBilevelPage(page.image, page.resolution, SendOptionsOf(o), onPage, &error))
            return true;
        if (!error.empty()) outcome->messages.push_back(path + ": " + error);
        return false;
    };
}

}  // namespace fax::tools
