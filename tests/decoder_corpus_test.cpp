// Real fax pages: every stream of the corpus decoded with the row decoders
// and compared with its reference bitmap, pixel for pixel.
#include <gtest/gtest.h>

#include <map>

#include "tests/corpus_util.h"
#include "tests/decode_util.h"

namespace fax {
namespace {

using test::Bitmap;
using test::CorpusPage;

// Pages whose reference is not ground truth (damaged streams; see the
// corpus notes), with what is known to hold for them.
struct Known {
    uint32_t matchingPrefix;  // rows from the top that must equal the reference
    uint32_t maxDiffering;    // rows that may differ in all
    bool errorExpected;
};
const std::map<std::string, Known> kDamaged = {
    // No opening EOL: we read row 0 as libtiff does with 00 01 prepended;
    // row 36 is short and both peers resynchronise differently after it.
    {"tm_g3aoe.g3", {36, 1, false}},
    // Tagged G3 but no EOL at all: nothing to compare.
    {"tm_incorrect-compression-rle-as-g3.g3", {0, 32, false}},
    // 4 rows then EOFB, 6 declared: the data ends after the 4 rows.
    {"tm_ccitt_tolessrows.g4", {4, 0, true}},
    // A received fax with damaged rows; the peers disagree from row 2 on.
    {"it_g3test_raw.g3", {1, 1103, false}},
    // A corrupt stream with no EOFB: its 19 rows decode as libtiff's do.
    {"tm_645.g4", {19, 0, false}},
};

TEST(DecoderCorpus, EveryPageMatchesItsReference) {
    if (!test::CorpusAvailable()) GTEST_SKIP() << "no corpus at " << FAX_CORPUS_DIR;
    const std::vector<CorpusPage> pages = test::LoadCorpus();
    ASSERT_GE(pages.size(), 25u);
    for (const CorpusPage& page : pages) {
        SCOPED_TRACE(page.name);
        const Bitmap reference = test::ReadPbm(test::CorpusPath(page.reference));
        ASSERT_GT(reference.width, 0u);
        std::vector<test::RunRow> rows;
        bool error = false;
        for (size_t s = 0; s < page.streams.size(); ++s) {
            const std::vector<uint8_t> stream =
                test::ReadFileBytes(test::CorpusPath(page.streams[s]));
            uint32_t wanted = s < page.stripRows.size() ? page.stripRows[s] : 0;
            if (page.streams.size() == 1) wanted = reference.height;
            const test::DecodeResult r =
                test::DecodeStream(stream, page.format, reference.width, wanted, page.reverse);
            error = error || r.error;
            rows.insert(rows.end(), r.rows.begin(), r.rows.end());
        }
        const Bitmap decoded = test::PaintRuns(rows, reference.width);
        uint32_t prefix = 0;
        while (prefix < decoded.height && prefix < reference.height &&
               std::equal(decoded.row(prefix), decoded.row(prefix) + decoded.stride(),
                          reference.row(prefix)))
            ++prefix;
        uint32_t differing = 0;
        for (uint32_t y = 0; y < decoded.height && y < reference.height; ++y)
            if (!std::equal(decoded.row(y), decoded.row(y) + decoded.stride(), reference.row(y)))
                ++differing;
        std::printf("%-42s rows %6u/%6u  matching prefix %6u  differing %5u  error %d\n",
                    page.name.c_str(), decoded.height, reference.height, prefix, differing, error);
        const auto known = kDamaged.find(page.name);
        if (known == kDamaged.end()) {
            EXPECT_EQ(decoded.height, reference.height);
            EXPECT_EQ(differing, 0u);
            EXPECT_FALSE(error);
        } else {
            EXPECT_GE(prefix, known->second.matchingPrefix);
            EXPECT_LE(differing, known->second.maxDiffering);
            EXPECT_EQ(error, known->second.errorExpected);
        }
    }
}

}  // namespace
}  // namespace fax
