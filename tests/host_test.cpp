// The reference host's painting, a word at a time, against a plain
// pixel-by-pixel painter on random run lists of every shape: widths that
// are not multiples of 8 or 64, zero-length runs, long runs across words,
// converted (end-column) lists and lists wider than the image.
#include <gtest/gtest.h>

#include "host/host.h"
#include "tests/test_util.h"

namespace fax {
namespace {

struct Block {
    std::vector<uint8_t> bytes;
    std::vector<test::RunRow> rows;
};

// Random rows of runs summing to runWidth, as a RunList block.
Block RandomBlock(test::Random& rng, uint32_t runWidth, uint32_t rowCount, bool converted) {
    Block b;
    for (uint32_t r = 0; r < rowCount; ++r) {
        test::RunRow row;
        uint32_t left = runWidth;
        const uint32_t scale = 1 + rng.Below(rng.Below(4) == 0 ? 400 : 12);
        while (left > 0) {
            uint32_t run = rng.Below(4) == 0 ? 0 : rng.Below(scale + 1);
            if (run > left) run = left;
            row.push_back(static_cast<uint16_t>(run));
            left -= run;
        }
        if (rng.Below(3) == 0) row.push_back(0);  // a trailing empty run
        if (b.bytes.size() + 4 + 2 * row.size() > FAX_RUN_BUFFER_BYTES) break;  // block is full
        b.rows.push_back(row);
        const int32_t count = static_cast<int32_t>(row.size());
        const size_t at = b.bytes.size();
        b.bytes.resize(at + 4 + 2 * row.size());
        std::memcpy(b.bytes.data() + at, &count, 4);
        uint16_t end = 0;
        for (size_t k = 0; k < row.size(); ++k) {
            end = static_cast<uint16_t>(end + row[k]);
            const uint16_t v = converted ? end : row[k];
            std::memcpy(b.bytes.data() + at + 4 + 2 * k, &v, 2);
        }
    }
    b.bytes.resize(FAX_RUN_BUFFER_BYTES, 0xEE);
    return b;
}

TEST(HostPainting, EqualsPlainPaintingOnRandomRuns) {
    test::Random rng(2024);
    for (int trial = 0; trial < 3000; ++trial) {
        const uint32_t width = 1 + rng.Below(trial % 10 == 0 ? 5000 : 300);
        const bool converted = rng.Below(4) == 0;
        const bool wider = rng.Below(5) == 0;  // run lists wider than the image
        const uint32_t runWidth = wider ? width + rng.Below(100) : width;
        const Block block = RandomBlock(rng, runWidth, 1 + rng.Below(8), converted);
        const uint32_t rows = static_cast<uint32_t>(block.rows.size());
        if (rows == 0) continue;
        host::Image image = host::Image::Blank(width, rows);
        for (uint8_t& b : image.bits) b = static_cast<uint8_t>(rng.Next());  // stale content
        host::LoadTarget target;
        host::InitLoadTarget(&target, &image);
        target.convertedRuns = converted ? 1 : 0;
        target.runWidth = wider ? runWidth : 0;
        ASSERT_EQ(host::HostRowCallback(&target.fileInfo, &target.bitmap,
                                        const_cast<uint8_t*>(block.bytes.data()), ROW_FLAGS_BASE, 0,
                                        static_cast<int32_t>(rows),
                                        reinterpret_cast<FaxUserValue>(&target)),
                  1)
            << "trial " << trial << " width " << width << " runWidth " << runWidth << " converted "
            << converted;
        test::Bitmap plain = test::PaintRuns(block.rows, runWidth);
        test::Bitmap clipped = test::Bitmap::Blank(width, rows);
        for (uint32_t y = 0; y < rows; ++y)
            for (uint32_t x = 0; x < width; ++x) clipped.set(x, y, plain.pixel(x, y));
        ASSERT_EQ(image.bits, clipped.bits) << "trial " << trial << " width " << width;
    }
}

TEST(HostPainting, RefusesRowsThatDoNotSumToTheWidth) {
    host::Image image = host::Image::Blank(100, 1);
    host::LoadTarget target;
    host::InitLoadTarget(&target, &image);
    for (const test::RunRow& row : {test::RunRow{50, 49}, test::RunRow{50, 51}, test::RunRow{101},
                                    test::RunRow{}, test::RunRow{60, 60, 0}}) {
        std::vector<uint8_t> bytes(FAX_RUN_BUFFER_BYTES, 0);
        const int32_t count = static_cast<int32_t>(row.size());
        std::memcpy(bytes.data(), &count, 4);
        if (!row.empty()) std::memcpy(bytes.data() + 4, row.data(), 2 * row.size());
        EXPECT_EQ(
            host::HostRowCallback(&target.fileInfo, &target.bitmap, bytes.data(), ROW_FLAGS_BASE, 0,
                                  1, reinterpret_cast<FaxUserValue>(&target)),
            host::kHostErrBadRuns);
    }
    // Runs past the width of a row whose width is a whole number of bytes,
    // a black one last: refused, and the row below keeps its pixels.
    for (const test::RunRow& row : {test::RunRow{0, 97}, test::RunRow{90, 7},
                                    test::RunRow{0, 10, 80, 7}, test::RunRow{60, 40, 0}}) {
        host::Image two = host::Image::Blank(96, 2);
        std::fill(two.bits.begin(), two.bits.end(), 0x5A);
        host::LoadTarget twoTarget;
        host::InitLoadTarget(&twoTarget, &two);
        std::vector<uint8_t> bytes(FAX_RUN_BUFFER_BYTES, 0);
        const int32_t count = static_cast<int32_t>(row.size());
        std::memcpy(bytes.data(), &count, 4);
        std::memcpy(bytes.data() + 4, row.data(), 2 * row.size());
        EXPECT_EQ(
            host::HostRowCallback(&twoTarget.fileInfo, &twoTarget.bitmap, bytes.data(),
                                  ROW_FLAGS_BASE, 0, 1, reinterpret_cast<FaxUserValue>(&twoTarget)),
            host::kHostErrBadRuns);
        for (uint32_t x = 0; x < two.stride(); ++x) EXPECT_EQ(two.row(1)[x], 0x5A) << x;
    }
    // A count that would run past the 64 KiB buffer, or below 0: as the
    // only row, and as the second of two after a good one.
    host::Image two = host::Image::Blank(100, 2);
    host::LoadTarget twoTarget;
    host::InitLoadTarget(&twoTarget, &two);
    for (const int32_t bad : {40000, -1}) {
        std::vector<uint8_t> bytes(FAX_RUN_BUFFER_BYTES, 0);
        std::memcpy(bytes.data(), &bad, 4);
        EXPECT_EQ(
            host::HostRowCallback(&target.fileInfo, &target.bitmap, bytes.data(), ROW_FLAGS_BASE, 0,
                                  1, reinterpret_cast<FaxUserValue>(&target)),
            host::kHostErrBadRuns)
            << bad;
        const int32_t one = 1;
        const uint16_t all = 100;
        std::memcpy(bytes.data(), &one, 4);
        std::memcpy(bytes.data() + 4, &all, 2);
        std::memcpy(bytes.data() + 6, &bad, 4);
        EXPECT_EQ(
            host::HostRowCallback(&twoTarget.fileInfo, &twoTarget.bitmap, bytes.data(),
                                  ROW_FLAGS_BASE, 0, 2, reinterpret_cast<FaxUserValue>(&twoTarget)),
            host::kHostErrBadRuns)
            << bad;
    }
}

// Rows of few runs that repeat one another, as a scan's rows do, painted
// in blocks of one to four rows and in one block that fills the run
// buffer (its last rows' runs end within 16 bytes of its end), against the
// plain painter: each row is its own, whether its runs are the last row's
// (a repeat), differ from them in one run only or in the count alone, or
// follow a row refused, a long black run or a row of many runs.
TEST(HostPainting, RowsThatRepeatTheRowPaintedBefore) {
    test::Random rng(77);
    for (int trial = 0; trial < 200; ++trial) {
        const uint32_t width = 8 + rng.Below(trial % 4 == 0 ? 3000 : 200);
        // A few rows of 1..8 runs; each next one is a near copy of one before.
        std::vector<test::RunRow> pool;
        for (int k = 0; k < 6; ++k) {
            test::RunRow row;
            if (k == 0 || rng.Below(3) == 0) {
                uint32_t left = width;
                const uint32_t runs = rng.Below(4) == 0 ? 1 + rng.Below(8) : 5 + rng.Below(4);
                for (uint32_t n = 0; n + 1 < runs && left > 0; ++n) {
                    uint32_t run = rng.Below(n % 2 ? (rng.Below(4) ? 12 : width) : width / 3 + 1);
                    if (run > left) run = left;
                    row.push_back(static_cast<uint16_t>(run));
                    left -= run;
                }
                row.push_back(static_cast<uint16_t>(left));
            } else {
                row = pool[rng.Below(static_cast<uint32_t>(pool.size()))];
                // (Often the last two runs: a row of more than four runs
                // that differs only past the fourth.)
                const size_t at = row.size() >= 2 && rng.Below(2)
                                      ? row.size() - 2
                                      : rng.Below(static_cast<uint32_t>(row.size()));
                if (row.size() < 8 && rng.Below(3) == 0) {
                    row.push_back(0);  // only the count differs
                } else if (at + 1 < row.size() && row[at] > 0) {
                    --row[at];  // one run a pixel shorter, the next longer
                    ++row[at + 1];
                }
            }
            pool.push_back(row);
        }
        std::vector<test::RunRow> rows;
        const bool full = trial % 10 == 9;
        const uint32_t height = full ? 4000 : 40;
        size_t bytes = 0;
        while (rows.size() < height) {
            const test::RunRow row = rows.empty() || rng.Below(3) == 0
                                          ? pool[rng.Below(static_cast<uint32_t>(pool.size()))]
                                          : rows.back();
            if (bytes + 4 + 2 * row.size() > FAX_RUN_BUFFER_BYTES) break;
            rows.push_back(row);
            bytes += 4 + 2 * row.size();
        }
        host::Image image = host::Image::Blank(width, static_cast<uint32_t>(rows.size()));
        for (uint8_t& b : image.bits) b = static_cast<uint8_t>(rng.Next());  // stale content
        host::LoadTarget target;
        host::InitLoadTarget(&target, &image);
        std::vector<uint8_t> block(FAX_RUN_BUFFER_BYTES);
        for (size_t first = 0; first < rows.size();) {
            const size_t n =
                full ? rows.size() : std::min<size_t>(1 + rng.Below(4), rows.size() - first);
            std::fill(block.begin(), block.end(), 0xEE);
            size_t at = 0;
            for (size_t k = first; k < first + n; ++k) {
                const int32_t count = static_cast<int32_t>(rows[k].size());
                std::memcpy(block.data() + at, &count, 4);
                std::memcpy(block.data() + at + 4, rows[k].data(), 2 * rows[k].size());
                at += 4 + 2 * rows[k].size();
            }
            ASSERT_EQ(host::HostRowCallback(&target.fileInfo, &target.bitmap, block.data(),
                                            ROW_FLAGS_BASE, static_cast<int32_t>(first),
                                            static_cast<int32_t>(n),
                                            reinterpret_cast<FaxUserValue>(&target)),
                      1)
                << "trial " << trial << " row " << first;
            first += n;
            if (!full && rng.Below(8) == 0) {
                // A refused row in between: it paints nothing that a later
                // row takes for its own.
                const test::RunRow bad = {static_cast<uint16_t>(width / 2),
                                          static_cast<uint16_t>(width - width / 2 + 1)};
                const int32_t count = 2;
                std::memcpy(block.data(), &count, 4);
                std::memcpy(block.data() + 4, bad.data(), 4);
                ASSERT_EQ(host::HostRowCallback(&target.fileInfo, &target.bitmap, block.data(),
                                                ROW_FLAGS_BASE, static_cast<int32_t>(first - 1), 1,
                                                reinterpret_cast<FaxUserValue>(&target)),
                          host::kHostErrBadRuns);
                --first;  // that row again, as it should be
            }
        }
        const test::Bitmap plain = test::PaintRuns(rows, width);
        ASSERT_EQ(image.bits, plain.bits) << "trial " << trial << " width " << width;
    }
}

// Blocks of one row, the blocks two-dimensional T.4 pages deliver, and of
// two (a blank page's under format 67 are two white rows), by where the
// rows lie and what they hold: a white row clears stale pixels, and rows
// outside the image are refused or grow it as they would in a longer
// block.
TEST(HostPainting, OneAndTwoRowBlocks) {
    struct Case {
        const char* what;
        int32_t firstRow;
        std::vector<test::RunRow> rows;
        uint32_t runWidth;  // 0: the image width
        bool growToFit;
        int32_t result;
        uint32_t heightAfter;
    };
    const test::RunRow white = {100}, blackAndWhite = {0, 40, 60};
    const Case cases[] = {
        {"white, last row", 2, {white}, 0, false, 1, 3},
        {"white, first row", 0, {white}, 0, false, 1, 3},
        {"black and white", 1, {blackAndWhite}, 0, false, 1, 3},
        {"white, past the image", 3, {white}, 0, false, host::kHostErrRows, 3},
        {"white, negative row", -1, {white}, 0, false, host::kHostErrRows, 3},
        {"white, grows the image", 4, {white}, 0, true, 1, 5},
        {"white of the wider run width", 1, {{120}}, 120, false, 1, 3},
        {"the image width under a wider run width", 1, {white}, 120, false,
         host::kHostErrBadRuns, 3},
        {"too long a white run", 1, {{101}}, 0, false, host::kHostErrBadRuns, 3},
        {"two white rows", 1, {white, white}, 0, false, 1, 3},
        {"two white rows, the last past the image", 2, {white, white}, 0, false,
         host::kHostErrRows, 3},
        {"two white rows, growing the image", 3, {white, white}, 0, true, 1, 5},
        {"two white rows of the wider run width", 0, {{120}, {120}}, 120, false, 1, 3},
        {"a white row, then black and white", 0, {white, blackAndWhite}, 0, false, 1, 3},
        {"a white row, then too long a white run", 0, {white, {101}}, 0, false,
         host::kHostErrBadRuns, 3},
        {"black and white, then a white row", 1, {blackAndWhite, white}, 0, false, 1, 3},
        {"black and white twice", 0, {blackAndWhite, blackAndWhite}, 0, false, 1, 3},
        {"too long a white run, then black and white", 0, {{101}, blackAndWhite}, 0, false,
         host::kHostErrBadRuns, 3},
        {"black and white, then runs short of the width", 0, {blackAndWhite, {40, 59}}, 0,
         false, host::kHostErrBadRuns, 3},
        {"black and white twice, the last past the image", 2, {blackAndWhite, blackAndWhite}, 0,
         false, host::kHostErrRows, 3},
        {"black and white twice, growing the image", 3, {blackAndWhite, blackAndWhite}, 0, true,
         1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::Image image = host::Image::Blank(100, 3);
        std::fill(image.bits.begin(), image.bits.end(), 0xA5);  // stale content
        host::LoadTarget target;
        host::InitLoadTarget(&target, &image);
        target.growToFit = c.growToFit ? 1 : 0;
        target.runWidth = c.runWidth;
        std::vector<uint8_t> bytes(FAX_RUN_BUFFER_BYTES, 0xEE);
        size_t at = 0;
        for (const test::RunRow& row : c.rows) {
            const int32_t count = static_cast<int32_t>(row.size());
            std::memcpy(bytes.data() + at, &count, 4);
            std::memcpy(bytes.data() + at + 4, row.data(), 2 * row.size());
            at += 4 + 2 * row.size();
        }
        const int32_t rowCount = static_cast<int32_t>(c.rows.size());
        EXPECT_EQ(host::HostRowCallback(&target.fileInfo, &target.bitmap, bytes.data(),
                                        ROW_FLAGS_BASE, c.firstRow, rowCount,
                                        reinterpret_cast<FaxUserValue>(&target)),
                  c.result);
        EXPECT_EQ(target.blocks, 1);
        ASSERT_EQ(image.height, c.heightAfter);
        for (uint32_t y = 0; y < image.height; ++y) {
            const int32_t k = static_cast<int32_t>(y) - c.firstRow;  // the block's row
            const bool inBlock = k >= 0 && k < rowCount;
            // A refused row may be partly painted; the others stay as they were.
            if (c.result == host::kHostErrBadRuns && inBlock) continue;
            const bool painted = c.result == 1 && inBlock;
            const uint8_t* row = image.row(y);
            for (uint32_t x = 0; x < image.stride(); ++x) {
                uint8_t want = y >= 3 ? 0 : 0xA5;
                if (painted) want = c.rows[static_cast<size_t>(k)].size() == 3 && x < 5 ? 0xFF : 0;
                ASSERT_EQ(row[x], want) << "row " << y << " byte " << x;
            }
        }
        // A refused block delivers nothing.
        EXPECT_EQ(target.rowsDelivered, c.result == 1 ? c.firstRow + rowCount : 0);
    }
}

}  // namespace
}  // namespace fax

namespace fax {
namespace {

// PBM headers are checked against the bytes that follow before anything is
// allocated: a few bytes cannot make the reader ask for gigabytes.
TEST(HostPbm, HeadersAreCheckedBeforeAllocating) {
    struct Case {
        std::string bytes;
        bool ok;
        std::string error;
    };
    const Case cases[] = {
        {"P4\n8 2\n\xAA\x55", true, ""},
        {"P1\n3 2\n1 0 1\n0 1 0\n", true, ""},
        {"P4\n60000 60000\n\x01\x02", false, "truncated"},
        {"P117737\v177377\nP44\n", false, "truncated"},
        {"P4\n8 3\n\xAA\x55", false, "truncated"},
        {"P1\n2 2\n1 0 1", false, "truncated"},
        {"P4\n70000 70000\n", false, "larger than allowed"},
        {"P4\n0 5\n", false, "no pixels"},
        {"P5\n1 1\n\x00", false, "not a PBM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        host::Image image;
        std::string error;
        const std::vector<uint8_t> data(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(host::ReadPbmBytes(data, &image, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    host::Image image;
    std::string error;
    const std::string small = "P4\n64 64\n" + std::string(512, '\0');
    EXPECT_FALSE(host::ReadPbmBytes({small.begin(), small.end()}, &image, &error, 1000));
    EXPECT_TRUE(host::ReadPbmBytes({small.begin(), small.end()}, &image, &error, 4096));
}

}  // namespace
}  // namespace fax
