// pdf_raster.cpp - PDF pages through poppler's renderer (8-bit gray;
// shapes and images anti-aliased, glyphs drawn one bit a pixel), at a
// scale chosen so that the page comes out at the size it takes on the fax
// page.
#include "tools/pdf_raster.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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

namespace {

// The document's own reader and renderer: one for each thread.
struct Reader {
    std::unique_ptr<poppler::document> doc;
    poppler::page_renderer renderer;
};

bool OpenReader(const std::vector<uint8_t>& data, Reader* reader, std::string* error) {
    reader->doc.reset(poppler::document::load_from_raw_data(
        reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
    if (!reader->doc) {
        *error = "not a readable PDF";
        return false;
    }
    if (reader->doc->is_locked()) {
        *error = "the PDF needs a password";
        return false;
    }
    reader->renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    // Glyphs one bit a pixel, as a fax shows them: gray glyph edges would
    // only be thresholded again, and their weight then follows the page's
    // threshold (bolder than the glyph, and 5-point letters broken); and
    // gray glyphs took half of a text page's time, most of it in FreeType
    // drawing the same glyphs again and again.
    reader->renderer.set_render_hint(poppler::page_renderer::text_antialiasing, false);
    reader->renderer.set_image_format(poppler::image::format_gray8);
    return true;
}

// Page k rendered and made into fax pages, kept in pages.
bool RenderPage(Reader& reader, int k, const SendOptions& o, std::vector<Page>* pages,
                std::string* error) {
    const std::string which = "page " + std::to_string(k + 1);
    std::unique_ptr<poppler::page> page(reader.doc->create_page(k));
    if (!page) {
        *error = which + " cannot be read";
        return false;
    }
    const poppler::rectf box = page->page_rect();
    const bool turned = page->orientation() == poppler::page::landscape ||
                        page->orientation() == poppler::page::seascape;
    double wIn = (turned ? box.height() : box.width()) / 72.0;
    double hIn = (turned ? box.width() : box.height()) / 72.0;
    if (!(wIn > 0.01 && hIn > 0.01 && wIn < 200 && hIn < 200)) {
        *error = which + " has no usable size";
        return false;
    }
    const Resolution r = o.resolution;
    // A landscape page goes on the paper a quarter turn clockwise when it
    // is larger so.
    bool quarterTurn = false;
    if (o.paper && wIn > hIn) {
        auto scale = [&](double across, double down) {
            const uint32_t pw = static_cast<uint32_t>(std::max(1l, std::lround(across * r.x)));
            const uint32_t ph = static_cast<uint32_t>(std::max(1l, std::lround(down * r.y)));
            return static_cast<double>(
                       FitToPage(pw, ph, r.x, r.y, *o.paper, r, true, o.tall).contentWidth) /
                   pw;
        };
        quarterTurn = scale(hIn, wIn) > scale(wIn, hIn) * 1.0001;
        if (quarterTurn) std::swap(wIn, hIn);
    }
    // The pixels the page takes: at the fax resolution, fitted to the
    // paper when there is one.
    uint32_t w = static_cast<uint32_t>(std::max(1l, std::lround(wIn * r.x)));
    uint32_t h = static_cast<uint32_t>(std::max(1l, std::lround(hIn * r.y)));
    if (o.paper) {
        const Fit fit = FitToPage(w, h, r.x, r.y, *o.paper, r, true, o.tall);
        w = fit.contentWidth;
        h = fit.contentRows;
    }
    if (static_cast<uint64_t>(w) * h > o.maxPixels) {
        *error = which + " of " + std::to_string(w) + "x" + std::to_string(h) +
                 " pixels is larger than --max-pixels allows";
        return false;
    }
    const poppler::image image = reader.renderer.render_page(
        page.get(), w / wIn, h / hIn, 0, 0, static_cast<int>(w), static_cast<int>(h),
        quarterTurn ? poppler::rotate_90 : poppler::rotate_0);
    if (!image.is_valid() || image.format() != poppler::image::format_gray8 ||
        static_cast<uint32_t>(image.width()) != w || static_cast<uint32_t>(image.height()) != h) {
        *error = which + " cannot be rendered";
        return false;
    }
    // Rendered at the page's size on the fax: placed, not scaled again.
    return SendGrayPage(
        reinterpret_cast<const uint8_t*>(image.const_data()),
        static_cast<size_t>(image.bytes_per_row()), w, h, r.x, r.y, o,
        [pages](Page&& p) {
            pages->push_back(std::move(p));
            return true;
        },
        error);
}

}  // namespace

bool SendPdf(const std::vector<uint8_t>& data, const SendOptions& o, const PageFn& onPage,
             std::string* error, const ProgressFn& progress) {
    QuietPoppler();
    if (data.size() > 0x7FFFFFFF) {
        *error = "PDF too large";
        return false;
    }
    Reader first;
    if (!OpenReader(data, &first, error)) return false;
    const int count = first.doc->pages();
    if (count <= 0) {
        *error = "the PDF has no pages";
        return false;
    }
    // Pages are rendered on up to o.threads threads, each taking the next
    // page, and handed on in order: a thread whose page is done waits for
    // its turn, so no more pages than threads are held at once.
    const unsigned threads = std::clamp<unsigned>(o.threads, 1, static_cast<unsigned>(count));
    // poppler makes its colour profiles when it first reads a page, in
    // globals without a lock: two threads doing it at once freed the same
    // profile twice (one run of 40 of a photo document aborted). Reading
    // the first page's text here, before the threads start, makes them
    // once; it costs a millisecond or two, as it skips the images.
    if (threads > 1) {
        std::unique_ptr<poppler::page> page(first.doc->create_page(0));
        if (page) (void)page->text_list();
    }
    std::mutex mutex;
    std::condition_variable turn;
    int next = 0;     // the next page a thread takes
    int emitted = 0;  // pages handed on
    bool failed = false;
    std::string firstError;
    auto worker = [&](Reader* reader) {
        Reader own;
        std::string why;
        if (!reader) {
            if (!OpenReader(data, &own, &why)) {
                std::lock_guard<std::mutex> lock(mutex);
                if (!failed) firstError = why;
                failed = true;
                turn.notify_all();
                return;
            }
            reader = &own;
        }
        for (;;) {
            int k;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (failed || next >= count) return;
                k = next++;
            }
            std::vector<Page> pages;
            const bool ok = RenderPage(*reader, k, o, &pages, &why);
            std::unique_lock<std::mutex> lock(mutex);
            turn.wait(lock, [&] { return failed || emitted == k; });
            if (failed) return;
            if (!ok) {
                firstError = why;
                failed = true;
            }
            for (Page& p : pages) {
                if (failed) break;
                if (!onPage(std::move(p))) failed = true;  // the sink said why
            }
            if (!failed) {
                ++emitted;
                if (progress) progress(emitted, count);
            }
            turn.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker, nullptr);
    worker(&first);
    for (std::thread& t : pool) t.join();
    if (failed) *error = firstError;
    return !failed;
}

}  // namespace fax::tools
