// The tiled loader: images cut into tiles of every coding, one and several
// tiles across, read-back block sizes, empty images, the palette release,
// damaged tiles, stop values, refused geometry and every failure path.
#include <gtest/gtest.h>

#include <algorithm>

#include "filter/kernel_calls.h"
#include "tests/corpus_util.h"
#include "tests/encode_util.h"
#include "tests/images.h"
#include "tests/kernel_convention.h"
#include "tests/load_util.h"
#ifdef FAX_WITH_TIFF
#include "tests/tiff_util.h"
#endif

namespace fax {
namespace {

using test::Bitmap;
using test::BlockRecord;

// 0x44 is 68, so the coding loops over {66, 67, kT6} run through three consecutive format values.
constexpr int32_t kT6 = 0x44;

struct TiledFile {
    std::vector<uint8_t> bytes;    // dataOffset bytes, then the tiles in reverse order
    std::vector<int32_t> offsets;  // per tile index, from dataOffset
};

// Cuts image into tiles of tileWidth x tileHeight (tiles at the right and
// bottom edges padded white to the full tile size, as a tiled writer
// does), encodes each as a stream of its own and stores them last tile
// first, so that a loader that ignores TileOffsets cannot pass.
TiledFile MakeTiledFile(const Bitmap& image, uint32_t tileWidth, uint32_t tileHeight,
                        int32_t format, bool reverse, uint32_t dataOffset) {
    // Both divisions round up, so a partly covered column or row still gets a tile. A 1000 x 130
    // image in 300 x 50 tiles gives 1299 / 300 = 4 across and 179 / 50 = 3 down, 12 tiles in all.
    const uint32_t across = (image.width + tileWidth - 1) / tileWidth;
    const uint32_t down = (image.height + tileHeight - 1) / tileHeight;
    std::vector<std::vector<uint8_t>> streams;
    // Tiles are pushed row by row, so tile k of tile row j has index j * across + k. The failure
    // tests rely on this order when they change offsets[across], the first tile of tile row 1.
    for (uint32_t j = 0; j < down; ++j) {
        for (uint32_t k = 0; k < across; ++k) {
            Bitmap tile = Bitmap::Blank(tileWidth, tileHeight);
            // The second half of each loop condition stops at the image edge and leaves the rest
            // of the blank tile white. With 1000 pixels in 300-wide tiles, the fourth column
            // copies only 100 pixels a row.
            for (uint32_t y = 0; y < tileHeight && j * tileHeight + y < image.height; ++y)
                for (uint32_t x = 0; x < tileWidth && k * tileWidth + x < image.width; ++x)
                    tile.set(x, y, image.pixel(k * tileWidth + x, j * tileHeight + y));
            streams.push_back(test::EncodeBitmap(tile, format, reverse).bytes);
        }
    }
    TiledFile file;
    // The filler before the first stream makes a nonzero dataOffset matter: a loader that left it
    // out would start decoding at the wrong bytes.
    file.bytes.assign(dataOffset, 0x5A);
    file.offsets.resize(streams.size());
    // The test compares before it decrements, so the unsigned index runs from size - 1 down to 0
    // and ends there. With no streams the body does not run.
    for (size_t t = streams.size(); t-- > 0;) {
        // The offset is taken before the stream is appended, so it marks the stream's first byte.
        // The last tile, stored first, gets offset 0.
        file.offsets[t] = static_cast<int32_t>(file.bytes.size() - dataOffset);
        file.bytes.insert(file.bytes.end(), streams[t].begin(), streams[t].end());
    }
    return file;
}

// Settings for one LoadTiled call. The defaults describe a plain kT6 load at 1 bit per pixel that
// runs to its end, so a test sets only what it is about.
struct TiledLoad {
    int32_t format = kT6;
    uint32_t flags = 0;
    int32_t bitsPerPixel = 1;
    // Counted from 0: with 1 the callback stops at the second block, and two blocks are recorded.
    int32_t stopAtBlock = -1;
    int32_t stopValue = 0;
    // Set to the tile width when a single tile across is wider than the image, because the rows
    // then cover the whole tile. Otherwise it stays 0.
    uint32_t runWidth = 0;
    int32_t bytesPerLine = -1;  // -1: the image's
    FaxPalette previousPalette = 0;
};

// What one load left behind, copied out so that tests can check it after the target, recorder and
// temporary file are gone.
struct TiledOutcome {
    int32_t result = 0;
    host::Image image;
    std::vector<BlockRecord> blocks;
    // Its Palette is a handle already deleted when LoadTiled returns. Tests may compare it with 0
    // but must not use it.
    HostBitmap bitmap{};
    int32_t allocations = 0;
};

// Runs one load from a temporary file into a blank image and returns everything observable. The
// leak checks sit here, so each test that loads through this helper, failure tests included, also
// proves that kernel blocks and strip bitmaps are given back.
TiledOutcome LoadTiled(const TiledFile& file, uint32_t width, uint32_t height, uint32_t tileWidth,
                       uint32_t tileHeight, uint32_t dataOffset, const TiledLoad& load) {
    test::TempFile temp(file.bytes);
    TiledOutcome out;
    // The size comes from the arguments and not from the file, which lets a test load a real tile
    // file as an image of height 0 or width 0.
    out.image = host::Image::Blank(width, height);
    host::LoadTarget target;
    host::InitLoadTarget(&target, &out.image);
    target.runWidth = load.runWidth;
    // 0 is passed on as a real value; only a negative setting keeps what InitLoadTarget chose.
    if (load.bytesPerLine >= 0) target.bitmap.BytesPerLine = load.bytesPerLine;
    target.bitmap.Palette = load.previousPalette;
    test::Recorder recorder;
    recorder.target = &target;
    recorder.stopAtBlock = load.stopAtBlock;
    recorder.stopValue = load.stopValue;
    FaxInfo info{};
    info.Format = load.format;
    info.Width = 77;  // not used by the tiled loader
    info.Height = -3;
    info.XResolution = 400;
    info.YResolution = 391;
    info.DataOffset = static_cast<int32_t>(dataOffset);
    info.Flags = load.flags;
    // Holds a bare pointer into file.offsets, so file must stay alive and its offsets unchanged
    // until the load returns.
    FaxTileInfo tiles{tileWidth, tileHeight, file.offsets.data()};
    // The counters are read after the target and recorder are set up, so the differences below
    // belong to the load and not to the preparation.
    const int32_t blocksBefore = KrnTestLiveBlocks();
    const int32_t bitmapsBefore = KrnTestLiveBitmaps();
    const int32_t allocBefore = KrnTestAllocationCalls();
    out.result = Q_LoadTiledFax(nullptr, temp.OpenRead(), &info, &tiles, &target.fileInfo,
                                &target.bitmap, test::RecordingCallback, load.bitsPerPixel,
                                reinterpret_cast<FaxUserValue>(&recorder));
    // The number of allocation calls made by this load.
    // EachFailedAllocationGivesFailureAndLeaksNothing uses it as the upper limit for the
    // allocation it makes fail.
    out.allocations = KrnTestAllocationCalls() - allocBefore;
    EXPECT_EQ(KrnTestLiveBlocks(), blocksBefore) << "kernel memory leaked";
    EXPECT_EQ(KrnTestLiveBitmaps(), bitmapsBefore) << "strip bitmap leaked";
    out.blocks = recorder.blocks;
    // Copied before the palette is deleted below, so that tests can still see whether a palette
    // had been set.
    out.bitmap = target.bitmap;
    // The palette the bitmap ends with: the new one, or the previous one
    // when the loader stopped before the set-up.
    if (target.bitmap.Palette) DeleteObject(target.bitmap.Palette);
    return out;
}

struct Geometry {
    uint32_t width, height, tileWidth, tileHeight;
};

TEST(LoadTiled, AssemblesEveryGeometryAndCoding) {
    const Geometry geometries[] = {
        {1728, 100, 1728, 100},  // one tile
        {1728, 90, 2048, 32},    // one across, tiles wider than the image
        {1728, 256, 256, 64},    // several across, exact multiples
        {1000, 130, 300, 50},    // ragged right column and bottom row
        {5000, 40, 1024, 16},    // wide
        {100, 7, 8, 3},          // tiny tiles
        {33, 1, 32, 1},          // one pixel in the last tile
    };
    for (const Geometry& g : geometries) {
        const Bitmap image = test::TextLikeImage(g.width, g.height, g.width + g.tileHeight);
        for (int32_t format : {66, 67, kT6}) {
            for (bool reverse : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << g.width << "x" << g.height << " tiles " << g.tileWidth << "x"
                             << g.tileHeight << " format " << format << " reverse " << reverse);
                const TiledFile file =
                    MakeTiledFile(image, g.tileWidth, g.tileHeight, format, reverse, 300);
                TiledLoad load;
                load.format = format;
                load.flags = reverse ? FAXF_REVERSE_BITS : 0;
                // For 1728 pixels in 2048-wide tiles each row carries runs for 2048 pixels, and
                // the receiving side has to be told so.
                if (g.tileWidth > g.width) load.runWidth = g.tileWidth;
                const TiledOutcome out =
                    LoadTiled(file, g.width, g.height, g.tileWidth, g.tileHeight, 300, load);
                ASSERT_EQ(out.result, FAX_SUCCESS);
                EXPECT_TRUE(test::SameImage(out.image, image));
                EXPECT_EQ(out.bitmap.XResolution, 400);
                EXPECT_EQ(out.bitmap.YResolution, 391);
                // 2 is the orientation without any orientation flag; reversing the bit order must
                // not change it.
                EXPECT_EQ(out.bitmap.Orientation, 2);
                // Adds up the row counts. Each block must start where the one before ended, and
                // the sum must reach the image height, so a gap, an overlap or a missing tail all
                // fail.
                int32_t next = 0;
                for (size_t b = 0; b < out.blocks.size(); ++b) {
                    EXPECT_EQ(out.blocks[b].firstRow, next);
                    // The flags are compared as a whole, so an extra bit fails too. An image
                    // delivered in a single block must carry both the first and the last flag.
                    uint32_t want = ROW_FLAGS_BASE;
                    if (next == 0) want |= ROW_FLAG_FIRST;
                    if (b + 1 == out.blocks.size()) want |= ROW_FLAG_LAST;
                    EXPECT_EQ(out.blocks[b].flags, want);
                    next += out.blocks[b].rowCount;
                }
                EXPECT_EQ(next, static_cast<int32_t>(g.height));
            }
        }
    }
}

// Several across, the strip is read back 32768 / (width + 3) rows at a
// time (1728 pixels: 18 rows), at least one row.
TEST(LoadTiled, ReadBackBlocksFitTheRunBuffer) {
    // The widths sit around the rounding steps: 32768 / 16384 is exactly 2 for width 16381, one
    // pixel more gives 1, and 32765 is the widest that still fits, with 32768 / 32768 = 1.
    const struct {
        uint32_t width;
        int32_t rowsPerBlock;
    } cases[] = {{1728, 18}, {16381, 2}, {16382, 1}, {16383, 1}, {32765, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // Worst case rows: a pixel-wide checkerboard, width + 1 runs a row.
        Bitmap image = Bitmap::Blank(c.width, 40);
        // Even rows start with a black pixel and so need an empty white run in front, which makes
        // 1729 runs for 1728 pixels. Odd rows start white.
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) image.set(x, y, ((x + y) & 1) == 0);
        // Just over half the width always gives two tiles across, 865 for 1728, so the load goes
        // through the strip and its read-back.
        const uint32_t tileWidth = c.width / 2 + 1;
        const TiledFile file = MakeTiledFile(image, tileWidth, 40, kT6, false, 0);
        const TiledOutcome out = LoadTiled(file, c.width, 40, tileWidth, 40, 0, TiledLoad{});
        ASSERT_EQ(out.result, FAX_SUCCESS);
        EXPECT_TRUE(test::SameImage(out.image, image));
        // The last block is left out because it takes what remains: 40 rows at 18 a block arrive
        // as 18, 18 and 4.
        for (size_t b = 0; b + 1 < out.blocks.size(); ++b)
            EXPECT_EQ(out.blocks[b].rowCount, c.rowsPerBlock);
    }
}

TEST(LoadTiled, EmptyImagesDeliverNothing) {
    const Bitmap image = test::TextLikeImage(64, 10, 1);
    const TiledFile file = MakeTiledFile(image, 32, 5, kT6, false, 0);
    // Height 0: no tile read.
    const int32_t readsBefore = KrnTestReadCalls();
    // The file holds real tiles with valid offsets, so a loader that did read one would show up in
    // the read count.
    TiledOutcome out = LoadTiled(file, 64, 0, 32, 5, 0, TiledLoad{});
    EXPECT_EQ(out.result, FAX_SUCCESS);
    EXPECT_TRUE(out.blocks.empty());
    EXPECT_EQ(KrnTestReadCalls(), readsBefore);
    // Width 0: no tile decoded, but the yield poll runs once per tile row.
    KrnTestScriptYield(nullptr, 0, 0);
    out = LoadTiled(file, 0, 10, 32, 5, 0, TiledLoad{});
    EXPECT_EQ(out.result, FAX_SUCCESS);
    EXPECT_TRUE(out.blocks.empty());
    // 10 rows in tiles of 5 make two tile rows, hence two polls.
    EXPECT_EQ(KrnTestYieldCalls(), 2);
    // Still compared with the count from before the first load, so it covers both empty loads.
    EXPECT_EQ(KrnTestReadCalls(), readsBefore);
}

TEST(LoadTiled, PreviousPaletteIsReleased) {
    const Bitmap image = test::TextLikeImage(64, 10, 1);
    const TiledFile file = MakeTiledFile(image, 32, 5, kT6, false, 0);
    const int32_t live = KrnTestLivePalettes();
    TiledLoad load;
    // The vector is a temporary that lives until the end of this statement, long enough for the
    // call that reads its 8 bytes as two entries.
    load.previousPalette = fax::krn::CreatePalette(std::vector<uint8_t>(8, 1).data(), 2);
    ASSERT_EQ(KrnTestLivePalettes(), live + 1);
    TiledOutcome out = LoadTiled(file, 64, 10, 32, 5, 0, load);
    EXPECT_EQ(out.result, FAX_SUCCESS);
    EXPECT_NE(out.bitmap.Palette, 0u);
    // The count goes from live + 1 down by the released palette, up by the new one and down again
    // when LoadTiled deletes that, ending at live.
    EXPECT_EQ(KrnTestLivePalettes(), live) << "previous released, new one freed by the helper";
    // With no previous palette nothing is released.
    out = LoadTiled(file, 64, 10, 32, 5, 0, TiledLoad{});
    EXPECT_EQ(KrnTestLivePalettes(), live);
}

TEST(LoadTiled, FlagsSetOrientationAndPaletteButNeverConvertRuns) {
    const Bitmap image = test::TextLikeImage(200, 20, 1);
    // 200 gives one tile across and 64 gives four, so both ways through the loader see the same
    // flags.
    for (uint32_t tileWidth : {200u, 64u}) {
        const TiledFile file = MakeTiledFile(image, tileWidth, 8, kT6, false, 0);
        TiledLoad load;
        // Both orientation flags are set on purpose: the expected result of 4 fixes which of them
        // wins.
        load.flags = FAXF_CONVERT_RUNS | FAXF_ORIENT_4 | FAXF_ORIENT_8 | FAXF_BLACK_WHITE;
        const TiledOutcome out = LoadTiled(file, 200, 20, tileWidth, 8, 0, load);
        EXPECT_EQ(out.result, FAX_SUCCESS) << "rows arrive as run lengths";
        EXPECT_TRUE(test::SameImage(out.image, image));
        EXPECT_EQ(out.bitmap.Orientation, 4);
    }
}

TEST(LoadTiled, CallbackStopValueIsTheResult) {
    const Bitmap image = test::RandomImage(1728, 120, 3);
    // With one tile across, the stop comes in the second of three tile rows. With 512 there are
    // four across and 18 rows a block, so it comes in the middle of the first 40-row strip, and
    // the strip must still be freed.
    for (uint32_t tileWidth : {1728u, 512u}) {
        const TiledFile file = MakeTiledFile(image, tileWidth, 40, kT6, false, 0);
        // The callback's value has to come back unchanged, whether zero, positive or negative.
        for (int32_t value : {0, 2, -5}) {
            TiledLoad load;
            load.stopAtBlock = 1;
            load.stopValue = value;
            const TiledOutcome out = LoadTiled(file, 1728, 120, tileWidth, 40, 0, load);
            EXPECT_EQ(out.result, value);
            EXPECT_EQ(out.blocks.size(), 2u);
        }
    }
}

// A damaged tile: one across, its block still arrives and loading stops;
// several across, its tile row is not delivered at all.
TEST(LoadTiled, DamagedTileEndsTheLoadWithSuccess) {
    const Bitmap image = test::TextLikeImage(600, 90, 4);
    for (uint32_t tileWidth : {600u, 200u}) {
        SCOPED_TRACE(tileWidth);
        TiledFile file = MakeTiledFile(image, tileWidth, 30, kT6, false, 0);
        const uint32_t across = 600 / tileWidth;
        // The first tile of tile row 1 points at garbage past the streams.
        file.offsets[across] = static_cast<int32_t>(file.bytes.size());
        // All-zero bits form no valid T.6 code, so decoding fails inside this tile. The offset was
        // taken before this insert and therefore points at its first byte.
        file.bytes.insert(file.bytes.end(), 64, 0x00);
        const TiledOutcome out = LoadTiled(file, 600, 90, tileWidth, 30, 0, TiledLoad{});
        EXPECT_EQ(out.result, FAX_SUCCESS);
        ASSERT_FALSE(out.blocks.empty());
        const int32_t delivered = out.blocks.back().firstRow + out.blocks.back().rowCount;
        // A single tile across is delivered directly, so the rows decoded before the damage arrive
        // as a short block starting at row 30. With three across, rows are read back only after
        // the whole tile row is decoded, so delivery ends at row 30.
        if (across == 1) {
            EXPECT_EQ(out.blocks.back().firstRow, 30);
            EXPECT_LT(delivered, 60);
        } else {
            EXPECT_EQ(delivered, 30);
        }
        // Tile row 0 was complete before the damage and must match byte for byte.
        for (uint32_t y = 0; y < 30; ++y)
            ASSERT_TRUE(
                std::equal(out.image.row(y), out.image.row(y) + out.image.stride(), image.row(y)));
    }
}

// A tile offset that, added to DataOffset, leaves the int32 range stops the
// load at that tile with FAX_FAILURE; the tile rows before it stay
// delivered.
TEST(LoadTiled, TileOffsetsBeyondTheInt32RangeStopTheLoad) {
    const Bitmap image = test::TextLikeImage(600, 90, 4);
    for (uint32_t tileWidth : {600u, 200u}) {
        SCOPED_TRACE(tileWidth);
        TiledFile file = MakeTiledFile(image, tileWidth, 30, kT6, false, 300);
        const uint32_t across = 600 / tileWidth;
        // The offset fits an int32 by itself. Only the sum with DataOffset 300 goes past
        // INT32_MAX, by 200.
        file.offsets[across] = INT32_MAX - 100;
        const TiledOutcome out = LoadTiled(file, 600, 90, tileWidth, 30, 300, TiledLoad{});
        EXPECT_EQ(out.result, FAX_FAILURE);
        ASSERT_FALSE(out.blocks.empty());
        // Unlike a damaged tile, the bad offset is found before any decoding, so even with one
        // tile across no block of tile row 1 arrives.
        EXPECT_EQ(out.blocks.back().firstRow + out.blocks.back().rowCount, 30);
        for (uint32_t y = 0; y < 30; ++y)
            ASSERT_TRUE(
                std::equal(out.image.row(y), out.image.row(y) + out.image.stride(), image.row(y)));
    }
}

// The strip bitmap record has room for a kernel whose record is larger
// than the fields the library knows, and that room starts zeroed.
TEST(LoadTiled, StripBitmapRecordHasZeroedRoomForTheKernel) {
    const Bitmap image = test::TextLikeImage(1000, 130, 6);
    const TiledFile file = MakeTiledFile(image, 300, 50, kT6, false, 0);
    // A setting shared by all tests in the process. It is put back to 0 before the expectations,
    // and the 300-wide tiles give four across, so a strip bitmap is really requested.
    KrnTestSetBitmapRecordBytes(FAX_STRIP_BITMAP_BYTES);
    const TiledOutcome out = LoadTiled(file, 1000, 130, 300, 50, 0, TiledLoad{});
    const int32_t dirty = KrnTestDirtyRecordTails();
    KrnTestSetBitmapRecordBytes(0);
    EXPECT_EQ(out.result, FAX_SUCCESS);
    EXPECT_TRUE(test::SameImage(out.image, image));
    EXPECT_EQ(dirty, 0);
}

// Geometry the loader cannot work with: FAX_ERR_PARAM, nothing obtained,
// the bitmap untouched.
TEST(LoadTiled, RefusesUnusableGeometry) {
    // Each case breaks one limit by a small or extreme value. A strip of 32766 would give 32768 /
    // 32769 = 0 rows a block, and 1728 pixels need 216 bytes a line, so 215 is one short.
    struct Case {
        const char* what;
        int32_t width, height;
        uint32_t tileWidth, tileHeight;
        int32_t bytesPerLine;  // -1: enough
        int32_t bitsPerPixel;
    } cases[] = {
        {"bits per pixel", 64, 10, 32, 5, -1, 8},
        {"tile width 0", 64, 10, 0, 5, -1, 1},
        {"tile height 0", 64, 10, 32, 0, -1, 1},
        {"tile width beyond the decoder", 40000, 10, 32765, 5, -1, 1},
        {"tile height of 65536", 64, 10, 32, 65536, -1, 1},
        {"strip too wide for the run buffer", 32766, 10, 1024, 5, -1, 1},
        {"BytesPerLine too small", 1728, 10, 512, 5, 215, 1},
        {"negative width as unsigned", -1, 10, 1024, 5, -1, 1},
        {"tile count overflows", 20000, 0x7FFFFFFF, 1, 1, -1, 1},
        {"negative height", 64, -1, 32, 5, -1, 1},
        {"most negative height", 64, INT32_MIN, 64, 65535, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFile temp(std::vector<uint8_t>(100, 0));
        HostBitmap bitmap;
        // memset also clears padding bytes, which the memcmp at the end compares along with the
        // fields.
        std::memset(&bitmap, 0, sizeof bitmap);
        bitmap.Width = c.width;
        bitmap.Height = c.height;
        // Stays 1 in every case; the bad depth of 8 reaches the loader only through the call's own
        // argument.
        bitmap.BitsPerPixel = 1;
        bitmap.BytesPerLine = c.bytesPerLine >= 0 ? c.bytesPerLine : (c.width + 7) / 8;
        bitmap.ColorCount = 2;
        const HostBitmap before = bitmap;
        HostFileInfo fileInfo{};
        // Four entries are enough for 64 x 10 in 32 x 5 tiles but not for the larger cases, so the
        // refusal has to come before the table is walked.
        const int32_t offsets[4] = {0, 0, 0, 0};
        FaxTileInfo tiles{c.tileWidth, c.tileHeight, offsets};
        FaxInfo info{};
        info.Format = kT6;
        info.XResolution = 99;
        const int32_t allocBefore = KrnTestAllocationCalls();
        const int32_t bitmapsBefore = KrnTestLiveBitmaps();
        EXPECT_EQ(Q_LoadTiledFax(nullptr, temp.OpenRead(), &info, &tiles, &fileInfo, &bitmap,
                                 host::HostRowCallback, c.bitsPerPixel, 0),
                  FAX_ERR_PARAM);
        EXPECT_EQ(KrnTestAllocationCalls(), allocBefore);
        EXPECT_EQ(KrnTestLiveBitmaps(), bitmapsBefore);
        EXPECT_EQ(std::memcmp(&bitmap, &before, sizeof bitmap), 0);
    }
}

TEST(LoadTiled, StripBitmapFailureCodeIsTheResult) {
    const Bitmap image = test::TextLikeImage(256, 20, 1);
    const TiledFile file = MakeTiledFile(image, 128, 10, kT6, false, 0);
    // Each code, 0 included, must come back as it is and not be turned into a general failure.
    for (int32_t code : {0, -4, 2, 77}) {
        SCOPED_TRACE(code);
        KrnTestFailNextAllocBitmap(code);
        const TiledOutcome out = LoadTiled(file, 256, 20, 128, 10, 0, TiledLoad{});
        EXPECT_EQ(out.result, code);
        EXPECT_TRUE(out.blocks.empty());
        // The strip is requested before the palette and resolution are set, so a failure there
        // leaves both at zero.
        EXPECT_EQ(out.bitmap.Palette, 0u) << "bitmap untouched";
        EXPECT_EQ(out.bitmap.XResolution, 0);
    }
    // One tile across never asks for strip storage.
    KrnTestFailNextAllocBitmap(-4);
    const TiledFile one = MakeTiledFile(image, 256, 10, kT6, false, 0);
    EXPECT_EQ(LoadTiled(one, 256, 20, 256, 10, 0, TiledLoad{}).result, FAX_SUCCESS);
    // The failure set above was not used up by the load with one tile across. Left in place, it
    // would hit the next load that needs a strip.
    KrnTestFailNextAllocBitmap(1);
}

TEST(LoadTiled, EachFailedAllocationGivesFailureAndLeaksNothing) {
    const Bitmap image = test::TextLikeImage(256, 20, 1);
    for (uint32_t tileWidth : {256u, 128u}) {
        const TiledFile file = MakeTiledFile(image, tileWidth, 10, 67, false, 0);
        TiledLoad load;
        load.format = 67;
        // A first run without failures counts the allocations; the loop then makes each of them
        // fail in turn. This works because the same file and settings allocate the same way every
        // time.
        const int32_t total = LoadTiled(file, 256, 20, tileWidth, 10, 0, load).allocations;
        // Guards against a loop that runs too few times to prove anything.
        ASSERT_GE(total, 4);
        for (int32_t n = 1; n <= total; ++n) {
            SCOPED_TRACE(testing::Message() << "tile width " << tileWidth << " allocation " << n);
            KrnTestFailAllocation(n);
            const TiledOutcome out = LoadTiled(file, 256, 20, tileWidth, 10, 0, load);
            // Switched off before the expectation, so the failure cannot reach the next round or a
            // later test.
            KrnTestFailAllocation(0);
            EXPECT_EQ(out.result, FAX_FAILURE);
        }
    }
}

// Real pages cut into tiles of our encoder, in every coding.
TEST(LoadTiled, CorpusPagesCutIntoTiles) {
    if (!test::CorpusAvailable()) GTEST_SKIP() << "no corpus at " << FAX_CORPUS_DIR;
    int pages = 0;
    for (const char* name :
         {"it_fax2d.pbm", "tm_CCITTgetNextChangingElement.pbm", "pil_hopper_g4_500.pbm"}) {
        const Bitmap page = test::ReadPbm(test::CorpusPath(name));
        // An unreadable page is passed over here but not counted, so the check of pages at the end
        // still fails.
        if (page.width == 0) continue;
        for (int32_t format : {66, 67, kT6}) {
            SCOPED_TRACE(testing::Message() << name << " format " << format);
            const TiledFile file = MakeTiledFile(page, 512, 128, format, false, 64);
            TiledLoad load;
            load.format = format;
            if (page.width < 512) load.runWidth = 512;  // one tile across, wider than the page
            const TiledOutcome out = LoadTiled(file, page.width, page.height, 512, 128, 64, load);
            ASSERT_EQ(out.result, FAX_SUCCESS);
            EXPECT_TRUE(test::SameImage(out.image, page));
        }
        ++pages;
    }
    EXPECT_EQ(pages, 3);
}

#ifdef FAX_WITH_TIFF
// libtiff's own G4-tiled TIFF: its raw tiles, at their offsets in the file,
// loaded through Q_LoadTiledFax.
TEST(LoadTiled, LibtiffG4TiledFiles) {
    test::QuietTiff();
    for (bool lsbFirst : {false, true}) {
        // For a page of 1000 x 700, 256 gives 4 x 3 tiles and 1024 a single tile wider and taller
        // than the page.
        for (uint32_t tile : {256u, 1024u}) {
            SCOPED_TRACE(testing::Message() << "tile " << tile << " lsb " << lsbFirst);
            const Bitmap page = test::TextLikeImage(1000, 700, tile);
            test::TempFile temp;
            TIFF* tif = TIFFOpen(temp.path().c_str(), "w");
            ASSERT_NE(tif, nullptr);
            test::SetFaxTags(tif, page.width, page.height, test::Coding::kG4, lsbFirst, 0);
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
            // Exact because both tile sizes are multiples of 8.
            const uint32_t stride = tile / 8;
            for (uint32_t ty = 0; ty < page.height; ty += tile) {
                for (uint32_t tx = 0; tx < page.width; tx += tile) {
                    std::vector<uint8_t> bits(stride * tile, 0);
                    // Packs the leftmost pixel into the highest bit: x = 10 sets 0x20 in byte 1.
                    // Pixels past the page edge stay 0, which is white.
                    for (uint32_t y = 0; y < tile && ty + y < page.height; ++y)
                        for (uint32_t x = 0; x < tile && tx + x < page.width; ++x)
                            if (page.pixel(tx + x, ty + y))
                                bits[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
                    ASSERT_GT(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0),
                                                   bits.data(), static_cast<tmsize_t>(bits.size())),
                              0);
                }
            }
            // Closing writes the directory with the tile offsets to disk; the file is then
            // reopened to read them back.
            TIFFClose(tif);
            tif = TIFFOpen(temp.path().c_str(), "r");
            ASSERT_NE(tif, nullptr);
            // The array belongs to libtiff and is valid only while the file is open, so the
            // offsets are copied before TIFFClose.
            uint64_t* offsets64 = nullptr;
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_TILEOFFSETS, &offsets64));
            TiledFile file;
            // The whole TIFF serves as the data. TIFF offsets count from the start of the file,
            // which is why the load below passes a dataOffset of 0.
            file.bytes = temp.Contents();
            for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t)
                file.offsets.push_back(static_cast<int32_t>(offsets64[t]));
            TIFFClose(tif);
            TiledLoad load;
            load.flags = lsbFirst ? FAXF_REVERSE_BITS : 0;
            if (tile > page.width) load.runWidth = tile;
            const TiledOutcome out = LoadTiled(file, page.width, page.height, tile, tile, 0, load);
            ASSERT_EQ(out.result, FAX_SUCCESS);
            EXPECT_TRUE(test::SameImage(out.image, page));
        }
    }
}
#endif

}  // namespace
}  // namespace fax
