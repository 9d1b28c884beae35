// The T.6 width search: widths whose rows decode alike are decoded once for
// all, yet the one width that explains a page is found among many that
// decode alike on the first rows, and a blank page, which decodes cleanly
// at every width, is not given one.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/images.h"
#include "tests/reference_encoder.h"
#include "tools/raw_stream.h"

namespace fax {
namespace {

using tools::RawCoding;

struct WidthCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t whiteRows;  // rows black only left of `reach` (then text to the edge)
    uint32_t reach;
    bool found;  // one width explains the page (else several do)
};

TEST(RawWidthSearch, TheWidthAmongWidthsThatDecodeAlike) {
    const WidthCase cases[] = {
        {"margin then text to the edge", 1000, 400, 300, 600, true},
        {"text to the edge at once", 2479, 120, 0, 2479, true},
        {"narrow first rows, many of them", 1728, 900, 850, 40, true},
        {"never black near the edge", 1200, 300, 300, 900, true},
        {"blank", 1200, 300, 300, 0, false},
    };
    for (const WidthCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::Bitmap image = test::TextLikeImage(c.width, c.height, c.width + c.height);
        for (uint32_t y = 0; y < c.whiteRows && y < c.height; ++y)
            for (uint32_t x = c.reach; x < c.width; ++x) image.set(x, y, false);
        reference::Encoder encoder(FAX_FORMAT_T6, c.width);
        for (uint32_t y = 0; y < c.height; ++y) encoder.Row(image.row(y));
        const std::vector<uint8_t> data = encoder.Finish(false);

        const RawCoding base{FAX_FORMAT_T6, 1728, false, 0, RowAlign::kNone};
        std::vector<uint32_t> widths = tools::WidthCandidates(data, base);
        for (uint32_t w = c.width - 24; w <= c.width + 24; ++w) widths.push_back(w);
        std::sort(widths.begin(), widths.end());
        widths.erase(std::unique(widths.begin(), widths.end()), widths.end());

        // Each width on its own, on the whole page.
        std::vector<uint32_t> clean;
        for (uint32_t w : widths) {
            RawCoding one = base;
            one.width = w;
            const tools::ProbeScore score = tools::ScoreCoding(data, one);
            if (score.clean && score.complete) clean.push_back(w);
        }
        const tools::CleanWidthsFound found = tools::CleanWidths(data, base, widths);
        if (c.found) {
            EXPECT_EQ(clean, std::vector<uint32_t>{c.width});
            EXPECT_EQ(found.widths, std::vector<uint32_t>{c.width});
        } else {
            EXPECT_GT(clean.size(), 2u);
            EXPECT_TRUE(found.whole);
            ASSERT_EQ(found.widths.size(), 2u);
            for (uint32_t w : found.widths)
                EXPECT_TRUE(std::find(clean.begin(), clean.end(), w) != clean.end()) << w;
        }
    }
}

}  // namespace
}  // namespace fax
