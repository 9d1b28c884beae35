// fit.h - fax pages of a given paper size, and where content goes on
// them: the width a fax machine takes (1728 pixels for A4, Letter and
// Legal at 204 dpi, 2048 for B4, 2432 for A3), the page's length in rows
// at the chosen lines per inch, and the scale and margins that put an
// image or a document page on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/documents.h"

namespace fax::tools {

struct PaperSize {
    const char* name;    // as --page takes it
    uint32_t faxWidth;   // pixels a row at 204 dpi
    double widthInches;  // the paper
    double lengthInches;
};

inline constexpr PaperSize kPaperSizes[] = {
    {"a4", 1728, 210 / 25.4, 297 / 25.4},
    {"letter", 1728, 8.5, 11},
    {"legal", 1728, 8.5, 14},
    {"b4", 2048, 250 / 25.4, 353 / 25.4},
    {"a3", 2432, 297 / 25.4, 420 / 25.4},
};

// The fax resolutions: 204 dpi across, 98, 196 or 391 lines per inch.
inline constexpr double kFaxDpi = 204;
bool IsFaxResolution(const Resolution& r);

const PaperSize* PaperByName(const std::string& name);
std::string PaperNames();  // "a4, letter, ..."

// How gray becomes black and white.
enum class Halftone {
    kAuto,      // chosen from the page: photo where it has continuous tones, text elsewhere
    kText,      // one threshold for the page (Otsu's)
    kAdaptive,  // a threshold from each pixel's surroundings (Sauvola's), for uneven scans
    kPhoto,     // error diffusion
};

struct HalftoneInfo {
    Halftone halftone;
    const char* name;  // as --halftone takes it
    const char* what;
};

inline constexpr HalftoneInfo kHalftones[] = {
    {Halftone::kAuto, "auto", "photo in continuous tones, text elsewhere"},
    {Halftone::kText, "text", "one threshold a page (Otsu)"},
    {Halftone::kAdaptive, "adaptive", "local thresholds (Sauvola): uneven light"},
    {Halftone::kPhoto, "photo", "error diffusion"},
};

std::optional<Halftone> HalftoneByName(const std::string& name);

// What to do with content longer than one page.
enum class TallPages { kSplit, kWhole };

// Content on fax pages. The content, scaled, is contentWidth x contentRows
// pixels; it starts at column left of every page and at row top of the
// first; it takes pages pages of pageWidth x pageRows (the last page as
// long as the others).
struct Fit {
    uint32_t pageWidth = 0;
    uint32_t pageRows = 0;
    uint32_t contentWidth = 0;
    uint32_t contentRows = 0;
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t pages = 1;
};

// The rows of a page of the paper at the resolution.
uint32_t PageRows(const PaperSize& paper, const Resolution& resolution);

// Where content of width x height pixels goes. With a resolution (dpi, 0
// when unknown) it keeps its true size when it fits the width, else it is
// scaled down to the width; without one it is scaled to the width, its
// pixels taken as square. Aspect is kept. A document page (onePage) is
// also scaled down to the page's length; other content longer than a page
// is split or kept whole as tall says. Content within one page is
// centred on it, content over several starts at the top.
Fit FitToPage(uint32_t width, uint32_t height, double dpiX, double dpiY, const PaperSize& paper,
              const Resolution& resolution, bool onePage, TallPages tall);

}  // namespace fax::tools
