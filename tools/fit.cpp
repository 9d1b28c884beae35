// fit.cpp - the page geometry of fit.h.
#include "tools/fit.h"

#include <algorithm>
#include <cmath>

namespace fax::tools {

namespace {

// Rounds to the nearest whole pixel and clamps to 1 .. 2^30, so no size becomes zero and the sum
// of two sizes still fits in uint32_t.
uint32_t Pixels(double v) {
    return static_cast<uint32_t>(std::clamp(std::lround(v), 1l, 1l << 30));
}

}  // namespace

std::optional<Halftone> HalftoneByName(const std::string& name) {
    for (const HalftoneInfo& h : kHalftones)
        if (name == h.name) return h.halftone;
    return std::nullopt;
}

// Compared exactly: a resolution merely near a fax one, such as 203 x 196, is not accepted.
bool IsFaxResolution(const Resolution& r) {
    return r.x == kFaxDpi && (r.y == 98 || r.y == 196 || r.y == 391);
}

const PaperSize* PaperByName(const std::string& name) {
    for (const PaperSize& p : kPaperSizes)
        if (name == p.name) return &p;
    return nullptr;
}

std::string PaperNames() {
    std::string names;
    for (const PaperSize& p : kPaperSizes) names += std::string(names.empty() ? "" : ", ") + p.name;
    return names;
}

uint32_t PageRows(const PaperSize& paper, const Resolution& resolution) {
    return Pixels(paper.lengthInches * resolution.y);
}

Fit FitToPage(uint32_t width, uint32_t height, double dpiX, double dpiY, const PaperSize& paper,
              const Resolution& resolution, bool onePage, TallPages tall) {
    Fit fit;
    fit.pageWidth = paper.faxWidth;
    fit.pageRows = PageRows(paper, resolution);
    // The content's size in pixels of the fax resolution before fitting.
    double w, h;
    // One unknown axis makes both unknown, and the content then fills the width.
    if (dpiX > 0 && dpiY > 0) {
        w = width * resolution.x / dpiX;
        h = height * resolution.y / dpiY;
    } else {
        w = fit.pageWidth;
        // Square pixels become fax pixels: 1000 x 500 on A4 at 204 x 98 gives 500 * 1728 / 1000 *
        // 98 / 204, about 415 rows.
        h = static_cast<double>(height) * fit.pageWidth / width * resolution.y / resolution.x;
    }
    // One factor serves both axes, which keeps the aspect; capped at 1, it never enlarges.
    double scale = std::min(1.0, fit.pageWidth / w);
    if (onePage) scale = std::min(scale, fit.pageRows / h);
    fit.contentWidth = std::min(Pixels(w * scale), fit.pageWidth);
    fit.contentRows = Pixels(h * scale);
    if (onePage) fit.contentRows = std::min(fit.contentRows, fit.pageRows);
    fit.left = (fit.pageWidth - fit.contentWidth) / 2;
    if (fit.contentRows <= fit.pageRows) {
        fit.top = (fit.pageRows - fit.contentRows) / 2;
    } else if (tall == TallPages::kWhole) {
        // The page grows to the content, so pages stays 1 and top 0.
        fit.pageRows = fit.contentRows;
    } else {
        // Rounds up: 5000 rows on A4 pages of 2292 take 3 pages.
        fit.pages = (fit.contentRows + fit.pageRows - 1) / fit.pageRows;
    }
    return fit;
}

}  // namespace fax::tools
