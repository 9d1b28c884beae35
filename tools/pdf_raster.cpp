// pdf_raster.cpp - PDF pages through poppler's renderer (8-bit gray,
// anti-aliased), at a scale chosen so that the page comes out at the
// size it takes on the fax page.
#include "tools/pdf_raster.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

namespace fax::tools {

namespace {

void QuietPoppler() {
    static const bool quiet = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
}

}  // namespace

bool SendPdf(const std::vector<uint8_t>& data, const SendOptions& o, const PageFn& onPage,
             std::string* error, const ProgressFn& progress) {
    QuietPoppler();
    if (data.size() > 0x7FFFFFFF) {
        *error = "PDF too large";
        return false;
    }
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(
        reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
    if (!doc) {
        *error = "not a readable PDF";
        return false;
    }
    if (doc->is_locked()) {
        *error = "the PDF needs a password";
        return false;
    }
    const int count = doc->pages();
    if (count <= 0) {
        *error = "the PDF has no pages";
        return false;
    }
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_gray8);
    for (int k = 0; k < count; ++k) {
        std::unique_ptr<poppler::page> page(doc->create_page(k));
        if (!page) {
            *error = "page " + std::to_string(k + 1) + " cannot be read";
            return false;
        }
        const poppler::rectf box = page->page_rect();
        const bool turned = page->orientation() == poppler::page::landscape ||
                            page->orientation() == poppler::page::seascape;
        const double wIn = (turned ? box.height() : box.width()) / 72.0;
        const double hIn = (turned ? box.width() : box.height()) / 72.0;
        if (!(wIn > 0.01 && hIn > 0.01 && wIn < 200 && hIn < 200)) {
            *error = "page " + std::to_string(k + 1) + " has no usable size";
            return false;
        }
        // The pixels the page takes: at the fax resolution, fitted to the
        // paper when there is one.
        const Resolution r = o.resolution;
        uint32_t w = static_cast<uint32_t>(std::max(1l, std::lround(wIn * r.x)));
        uint32_t h = static_cast<uint32_t>(std::max(1l, std::lround(hIn * r.y)));
        if (o.paper) {
            const Fit fit = FitToPage(w, h, r.x, r.y, *o.paper, r, true, o.tall);
            w = fit.contentWidth;
            h = fit.contentRows;
        }
        if (static_cast<uint64_t>(w) * h > o.maxPixels) {
            *error = "page " + std::to_string(k + 1) + " of " + std::to_string(w) + "x" +
                     std::to_string(h) + " pixels is larger than --max-pixels allows";
            return false;
        }
        const poppler::image image = renderer.render_page(page.get(), w / wIn, h / hIn, 0, 0,
                                                          static_cast<int>(w),
                                                          static_cast<int>(h));
        if (!image.is_valid() || image.format() != poppler::image::format_gray8 ||
            static_cast<uint32_t>(image.width()) != w ||
            static_cast<uint32_t>(image.height()) != h) {
            *error = "page " + std::to_string(k + 1) + " cannot be rendered";
            return false;
        }
        // Rendered at the page's size on the fax: placed, not scaled again.
        if (!SendGrayPage(reinterpret_cast<const uint8_t*>(image.const_data()),
                          static_cast<size_t>(image.bytes_per_row()), w, h, r.x, r.y, o, onPage,
                          error))
            return false;
        if (progress) progress(k + 1, count);
    }
    return true;
}

}  // namespace fax::tools
