// The raw loader: bitmap set-up, block delivery and flags, the yield poll,
// run conversion, stop values, damaged streams, refused arguments and
// allocation failures, and real corpus pages loaded into the host.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "codec/fax_decoder.h"
#include "filter/kernel_calls.h"
#include "tests/corpus_util.h"
#include "tests/encode_util.h"
#include "tests/images.h"
#include "tests/kernel_convention.h"
#include "tests/load_util.h"

namespace fax {
namespace {

using test::Bitmap;
using test::LoadOutcome;
using test::LoadRawStream;
using test::RawLoad;

// Sends encoded pages through the raw loader and compares what the host received with the source
// picture or with direct decoder calls. LoadRawStream does a whole load and returns the result,
// the picture, the bitmap fields, the allocation count and a record of each block. Tests that must
// look at the palette or prepare the bitmap call Q_LoadRawFax themselves with a LoadTarget, and
// then release the palette. Failures are provoked through altered streams, callback answers, yield
// answers and allocations; the yield and allocation controls are put back after use, because they
// would act on later loads too.
constexpr int32_t kT6 = 0x44;

struct CodingCase {
    int32_t format;
    bool reverse;
};
// Formats 66, 67 and kT6 run in both bit orders, format 0 in the normal order only.
const CodingCase kCodings[] = {{66, false},  {66, true},  {67, false}, {67, true},
                               {kT6, false}, {kT6, true}, {0, false}};

TEST(LoadRaw, RoundTripsEveryCodingWidthAndBitOrder) {
    // 1, 7 and 13 leave unused bits in the last byte of a row. 32764 is the widest page the loader
    // accepts; 32765 is refused in a test below.
    const uint32_t widths[] = {1, 7, 13, 1728, 2481, 4864, 32764};
    for (const CodingCase& c : kCodings) {
        for (uint32_t width : widths) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << " reverse " << c.reverse
                                            << " width " << width);
            const uint32_t height = width > 5000 ? 9 : 60;
            // Widths divisible by 3, here 1728 and 2481, get noise with 30 black pixels in 100,
            // and the others get strokes. The width also serves as the seed, so a failing width
            // gives the same page again.
            Bitmap image = width % 3 ? test::TextLikeImage(width, height, width)
                                     : test::RandomImage(width, height, width, 30);
            const std::vector<uint8_t> stream =
                test::EncodeBitmap(image, c.format, c.reverse).bytes;
            RawLoad load;
            load.format = c.format;
            load.width = static_cast<int32_t>(width);
            load.height = static_cast<int32_t>(height);
            // The flag has to agree with the bit order the stream was encoded in, since nothing
            // else tells the loader about it.
            load.flags = c.reverse ? FAXF_REVERSE_BITS : 0;
            const LoadOutcome out = LoadRawStream(stream, load);
            ASSERT_EQ(out.result, FAX_SUCCESS);
            EXPECT_TRUE(test::SameImage(out.image, image));
            ASSERT_FALSE(out.blocks.empty());
            EXPECT_EQ(out.blocks.back().flags & ROW_FLAG_LAST, ROW_FLAG_LAST);
        }
    }
}

// A dense page goes out in several blocks: rows counted on, FIRST only on
// the first block, LAST only on the one that ends at HostFileInfo.Height.
TEST(LoadRaw, BlocksCarryRowNumbersAndFlags) {
    // Half-black noise changes colour at about every second pixel, so a row has some 864 runs, or
    // about 1700 bytes at 16 bits each. 120 such rows come to about 200 KB, more than one run
    // buffer takes.
    const Bitmap image = test::RandomImage(1728, 120, 7);
    const std::vector<uint8_t> stream = test::EncodeBitmap(image, kT6).bytes;
    RawLoad load;
    load.height = 120;
    const LoadOutcome out = LoadRawStream(stream, load);
    ASSERT_EQ(out.result, FAX_SUCCESS);
    EXPECT_TRUE(test::SameImage(out.image, image));
    ASSERT_GE(out.blocks.size(), 3u);
    // The row the next block must start at: the sum of the row counts so far, so a gap or an
    // overlap between blocks shows at once.
    int32_t next = 0;
    for (size_t k = 0; k < out.blocks.size(); ++k) {
        const test::BlockRecord& b = out.blocks[k];
        EXPECT_EQ(b.firstRow, next);
        EXPECT_GT(b.rowCount, 0);
        uint32_t want = ROW_FLAGS_BASE;
        if (k == 0) want |= ROW_FLAG_FIRST;
        if (k + 1 == out.blocks.size()) want |= ROW_FLAG_LAST;
        EXPECT_EQ(b.flags, want) << "block " << k;
        next += b.rowCount;
    }
    EXPECT_EQ(next, 120);

    // HostFileInfo.Height at the end of the first block: that block is LAST,
    // the load still runs to FaxInfo.Height.
    load.fileInfoHeight = out.blocks[0].rowCount;
    const LoadOutcome early = LoadRawStream(stream, load);
    ASSERT_EQ(early.result, FAX_SUCCESS);
    // HostFileInfo.Height changes the flags only. The blocks themselves must be cut as before, or
    // the comparison by index below would mean nothing.
    ASSERT_EQ(early.blocks.size(), out.blocks.size());
    EXPECT_EQ(early.blocks[0].flags, ROW_FLAGS_BASE | ROW_FLAG_FIRST | ROW_FLAG_LAST);
    for (size_t k = 1; k < early.blocks.size(); ++k)
        EXPECT_EQ(early.blocks[k].flags & ROW_FLAG_LAST, 0u);

    // No block ends at HostFileInfo.Height: none is LAST.
    load.fileInfoHeight = out.blocks[0].rowCount + 1;
    // LAST needs an exact match of the block's end with the height. Passing the height in the
    // middle of a block does not set it.
    const LoadOutcome none = LoadRawStream(stream, load);
    for (const test::BlockRecord& b : none.blocks) EXPECT_EQ(b.flags & ROW_FLAG_LAST, 0u);
}

TEST(LoadRaw, SmallImageComesInOneBlockWithFirstAndLast) {
    const Bitmap image = test::TextLikeImage(1728, 40, 3);
    RawLoad load;
    load.height = 40;
    const LoadOutcome out = LoadRawStream(test::EncodeBitmap(image, kT6).bytes, load);
    ASSERT_EQ(out.result, FAX_SUCCESS);
    ASSERT_EQ(out.blocks.size(), 1u);
    // Written as a number and not through the constants, so that a changed flag value fails here.
    EXPECT_EQ(out.blocks[0].flags, 0x1Fu);
    EXPECT_EQ(out.blocks[0].firstRow, 0);
    EXPECT_EQ(out.blocks[0].rowCount, 40);
}

TEST(LoadRaw, OrientationResolutionAndPaletteFromFlags) {
    struct Case {
        uint32_t flags;
        int32_t orientation;
        bool blackFirst;
    };
    // The orientation bits have an order of precedence: 0x01 gives 0 whatever else is set, then
    // 0x10 gives 4, then 0x20 gives 8, and without them it is 2. So 0x30 gives 4 and 0x31 gives 0.
    // 0x04 affects the palette alone, and the high bits in the last case change nothing.
    const Case cases[] = {
        {0x00, 2, false}, {0x01, 0, false}, {0x10, 4, false}, {0x20, 8, false},
        {0x11, 0, false}, {0x30, 4, false}, {0x31, 0, false}, {0x21, 0, false},
        {0x02, 2, false}, {0x04, 2, true},  {0x35, 0, true},  {0xFFFFFF82u, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        RawLoad load;
        // Run conversion and bit order are masked out, so only the flags for orientation and
        // palette vary.
        load.flags = c.flags & ~(FAXF_CONVERT_RUNS | FAXF_REVERSE_BITS);
        load.height = 0;
        const int32_t palettesBefore = KrnTestLivePalettes();
        const LoadOutcome out = LoadRawStream({}, load);
        EXPECT_EQ(out.result, FAX_SUCCESS);
        EXPECT_TRUE(out.blocks.empty());
        EXPECT_EQ(out.bitmap.Orientation, c.orientation);
        EXPECT_EQ(out.bitmap.XResolution, 204);
        EXPECT_EQ(out.bitmap.YResolution, 196);
        EXPECT_EQ(KrnTestLivePalettes(), palettesBefore) << "one palette made (and freed here)";
    }
    // A second pass for the palette colours: LoadRawStream has released its palette by the time it
    // returns, so the loader is called directly here.
    for (const Case& c : cases) {
        RawLoad load;
        load.flags = c.flags & FAXF_BLACK_WHITE;
        load.height = 0;
        // Keep the palette to look at it.
        test::TempFile empty;
        const KrnFile h = empty.OpenRead();
        host::Image image = host::Image::Blank(8, 0);
        host::LoadTarget target;
        host::InitLoadTarget(&target, &image);
        FaxInfo info{};
        info.Format = kT6;
        info.Width = 8;
        info.Flags = load.flags;
        info.Reserved = 0x7FFFFFFF;  // has no effect
        ASSERT_EQ(Q_LoadRawFax(nullptr, h, &info, &target.fileInfo, &target.bitmap,
                               host::HostRowCallback, 1, reinterpret_cast<FaxUserValue>(&target)),
                  FAX_SUCCESS);
        uint8_t entries[8];
        ASSERT_EQ(KrnTestPaletteEntries(target.bitmap.Palette, entries, 2), 2);
        const uint8_t first = c.blackFirst ? 0 : 255, second = c.blackFirst ? 255 : 0;
        // Three equal colour bytes and a zero make an entry. With the black-first flag the eight
        // bytes are 0 0 0 0 255 255 255 0.
        const uint8_t want[8] = {first, first, first, 0, second, second, second, 0};
        EXPECT_EQ(std::vector<uint8_t>(entries, entries + 8), std::vector<uint8_t>(want, want + 8));
        // The loader leaves the palette in the bitmap, and whoever called it has to release it.
        DeleteObject(target.bitmap.Palette);
    }
}

// Only two palette entries exist: a larger ColorCount is passed as 2 and a
// negative one as 0, so the kernel never reads past them. A previous
// handle is overwritten, not released.
TEST(LoadRaw, PaletteCountNeverExceedsTheTwoEntries) {
    const struct {
        int32_t colorCount;
        int32_t entriesMade;  // -1: no palette
    } cases[] = {{2, 2}, {1, 1}, {0, -1}, {256, 2}, {-7, -1}, {0x7FFFFFFF, 2}};
    // A count of 0 makes the kernel refuse the palette. The handle is then 0, the query for its
    // entries answers -1, and the load still succeeds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colorCount);
        test::TempFile empty;
        const KrnFile h = empty.OpenRead();
        host::Image image = host::Image::Blank(8, 0);
        host::LoadTarget target;
        host::InitLoadTarget(&target, &image);
        target.bitmap.ColorCount = c.colorCount;
        // One entry only, so that the old palette can be told from a new one by its entry count as
        // well as by its handle.
        const FaxPalette previous = fax::krn::CreatePalette(std::vector<uint8_t>(4, 9).data(), 1);
        target.bitmap.Palette = previous;
        FaxInfo info{};
        info.Format = kT6;
        info.Width = 8;
        ASSERT_EQ(Q_LoadRawFax(nullptr, h, &info, &target.fileInfo, &target.bitmap,
                               host::HostRowCallback, 1, reinterpret_cast<FaxUserValue>(&target)),
                  FAX_SUCCESS);
        EXPECT_NE(target.bitmap.Palette, previous);
        // Without a buffer the call just answers how many entries the palette has. An answer of 1
        // shows that the old handle still works after the load replaced it.
        EXPECT_EQ(KrnTestPaletteEntries(previous, nullptr, 0), 1) << "previous handle kept alive";
        EXPECT_EQ(KrnTestPaletteEntries(target.bitmap.Palette, nullptr, 0), c.entriesMade);
        DeleteObject(previous);
        // The handle is 0 in the cases where no palette was made.
        if (target.bitmap.Palette) DeleteObject(target.bitmap.Palette);
    }
}

// The stream holds five real rows, so the missing blocks are due to the height and not to a lack
// of data.
TEST(LoadRaw, HeightZeroOrNegativeSetsUpAndDeliversNothing) {
    for (int32_t height : {0, -1, -100000}) {
        RawLoad load;
        load.height = height;
        load.fileInfoHeight = 0;
        const LoadOutcome out =
            LoadRawStream(test::EncodeBitmap(test::TextLikeImage(1728, 5, 1), kT6).bytes, load);
        EXPECT_EQ(out.result, FAX_SUCCESS);
        EXPECT_TRUE(out.blocks.empty());
        EXPECT_EQ(out.bitmap.Orientation, 2);
        EXPECT_NE(out.bitmap.Palette, 0u);
        EXPECT_GE(out.allocations, 3) << "buffers and decoder are still set up";
    }
}

// Under format 67 the blocks of white rows after a block are taken ahead
// of their callbacks: the blocks a host sees must still be the decoder's
// calls one by one (asked for all the rows left), with the same rows, on a
// page of blank stretches and lines of text, both bit orders, with the
// kernel form of the runs, FaxInfo.Height ending inside the page (and
// inside a block of two rows), a stop inside a stretch of white blocks,
// and a page long enough that the input buffer is refilled under them.
TEST(LoadRaw, FormatSixtySevenBlocksAreTheDecoderCalls) {
    Bitmap page = Bitmap::Blank(1728, 3000);
    const Bitmap text = test::TextLikeImage(1728, 200, 5);
    // Text fills rows 900 to 1099 and 2500 to 2699, with white stretches before, between and
    // after. A height of 1001 therefore ends in the first text and 2502 two rows into the second.
    for (uint32_t y = 0; y < 200; ++y) {
        std::memcpy(page.row(900 + y), text.row(y), page.stride());
        std::memcpy(page.row(2500 + y), text.row(y), page.stride());
    }
    Bitmap longPage = Bitmap::Blank(1728, 40000);
    // Marks rows 7, 3008, 6009 and so on, 14 in all, so that long white stretches are broken now
    // and then. Nine bytes of 0x0F are 72 columns of four white and four black in turn.
    for (uint32_t y = 7; y < longPage.height; y += 3001) std::memset(longPage.row(y), 0x0F, 9);
    struct Case {
        const Bitmap* image;
        bool reverse;
        uint32_t flags;
        int32_t height;
    };
    const Case cases[] = {
        {&page, false, 0, 3000},
        {&page, true, 0, 3000},
        {&page, false, FAXF_CONVERT_RUNS, 3000},
        {&page, false, 0, 1001},
        {&page, false, 0, 2502},
        {&longPage, false, 0, 40000},
        {&longPage, true, 0, 39998},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "height " << c.height << " reverse " << c.reverse << " flags " << c.flags);
        // The whole picture is encoded even where the height is smaller, so the load has to stop
        // at its height with data still to come.
        const std::vector<uint8_t> stream = test::EncodeBitmap(*c.image, 67, c.reverse).bytes;
        // The calls one by one.
        std::vector<int32_t> calls;
        FaxDecoder d;
        ASSERT_EQ(FaxDecoderOpenMemory(&d, 67, 1728, c.reverse, stream.data(), stream.size()), 0);
        std::vector<uint8_t> runs(FAX_RUN_BUFFER_BYTES);
        // A second decoder on the same bytes records the row count of each call. It asks for the
        // rows left, as the loader must; a fixed request could cut the blocks differently near the
        // end. An error also ends the loop.
        for (int32_t rows = 0; rows < c.height && !d.errorFlag;) {
            calls.push_back(
                DecodeRowsOneD(&d, runs.data(), static_cast<uint32_t>(c.height - rows)));
            rows += calls.back();
        }
        FaxDecoderClose(&d);

        RawLoad load;
        load.format = 67;
        load.height = c.height;
        load.flags = c.flags | (c.reverse ? FAXF_REVERSE_BITS : 0);
        const LoadOutcome out = LoadRawStream(stream, load);
        ASSERT_EQ(out.result, FAX_SUCCESS);
        // Must hold before the loop below, which indexes the delivered blocks by the recorded
        // calls.
        ASSERT_EQ(out.blocks.size(), calls.size());
        int32_t next = 0;
        for (size_t k = 0; k < calls.size(); ++k) {
            ASSERT_EQ(out.blocks[k].firstRow, next) << "block " << k;
            ASSERT_EQ(out.blocks[k].rowCount, calls[k]) << "block " << k;
            next += calls[k];
        }
        Bitmap expected = Bitmap::Blank(1728, static_cast<uint32_t>(c.height));
        // Takes the first rows of the source, as many as the load was asked for. One copy is
        // enough because both bitmaps have the same width and so the same stride.
        std::memcpy(expected.bits.data(), c.image->bits.data(), expected.bits.size());
        EXPECT_TRUE(test::SameImage(out.image, expected));

        // A stop at a block taken ahead ends the load there.
        load.stopAtBlock = static_cast<int32_t>(calls.size() / 3);
        load.stopValue = 7;
        const LoadOutcome stopped = LoadRawStream(stream, load);
        EXPECT_EQ(stopped.result, 7);
        // Blocks count from 0, so a stop at block n leaves n + 1 records. White blocks decoded
        // ahead of that one must not reach the host any more.
        EXPECT_EQ(stopped.blocks.size(), calls.size() / 3 + 1);
    }
}

TEST(LoadRaw, CallbackStopValueEndsTheLoadAndIsTheResult) {
    const Bitmap image = test::RandomImage(1728, 120, 11);
    const std::vector<uint8_t> stream = test::EncodeBitmap(image, 67).bytes;
    for (int32_t stopAt : {0, 1}) {
        // The value comes back unchanged, 0 and FAX_FAILURE included. A result of FAX_FAILURE
        // therefore does not tell a stop by the callback from a failed allocation; the latter
        // delivers no block at all.
        for (int32_t value : {0, 2, -5, FAX_FAILURE, 0x7FFFFFFF}) {
            SCOPED_TRACE(testing::Message() << "block " << stopAt << " value " << value);
            RawLoad load;
            load.format = 67;
            load.height = 120;
            load.stopAtBlock = stopAt;
            load.stopValue = value;
            const LoadOutcome out = LoadRawStream(stream, load);
            EXPECT_EQ(out.result, value);
            EXPECT_EQ(out.blocks.size(), static_cast<size_t>(stopAt) + 1);
        }
    }
}

// Finds the byte offset at which row `row` of a format-66 stream written by
// our encoder starts: just after its byte-aligned EOL (the opening EOL
// precedes row 0).
size_t RowStart(const std::vector<uint8_t>& stream, int32_t row) {
    int32_t eols = 0;
    for (size_t i = 1; i < stream.size(); ++i) {
        if (stream[i] == 0x01 && (stream[i - 1] & 0x0F) == 0) {
            if (eols++ == row) return i + 1;
        }
    }
    return stream.size();
}

// Damage at the first row of the second block: that block arrives with 0
// rows and the right first row, then the load ends with success.
TEST(LoadRaw, DamageAtABlockStartDeliversAnEmptyBlock) {
    const Bitmap image = test::RandomImage(1728, 120, 5);
    std::vector<uint8_t> stream = test::EncodeBitmap(image, 66).bytes;
    RawLoad load;
    load.format = 66;
    load.height = 120;
    const LoadOutcome intact = LoadRawStream(stream, load);
    ASSERT_EQ(intact.result, FAX_SUCCESS);
    // Two blocks are needed, since the damage goes to the start of the second.
    ASSERT_GE(intact.blocks.size(), 2u);
    const int32_t firstBlock = intact.blocks[0].rowCount;
    const size_t start = RowStart(stream, firstBlock);
    ASSERT_LT(start + 64, stream.size());
    // The damage runs to the end of the stream, so there is no intact row left that the decoder
    // could go on with.
    for (size_t i = start; i < stream.size(); ++i) stream[i] = (i & 1) ? 0xFF : 0x00;

    const LoadOutcome out = LoadRawStream(stream, load);
    EXPECT_EQ(out.result, FAX_SUCCESS);
    // The empty block is the last one: after it the loader asks for nothing more.
    ASSERT_EQ(out.blocks.size(), 2u);
    EXPECT_EQ(out.blocks[1].firstRow, firstBlock);
    EXPECT_EQ(out.blocks[1].rowCount, 0);
    // Rows decoded before the damage must stay exact. Only the first block is compared, because
    // the rest of the image was never delivered.
    for (uint32_t y = 0; y < static_cast<uint32_t>(firstBlock); ++y)
        ASSERT_TRUE(
            std::equal(out.image.row(y), out.image.row(y) + out.image.stride(), image.row(y)));
}

TEST(LoadRaw, TruncatedStreamKeepsTheCompleteRows) {
    const Bitmap image = test::TextLikeImage(1728, 200, 9);
    std::vector<uint8_t> stream = test::EncodeBitmap(image, kT6).bytes;
    stream.resize(stream.size() / 2);
    RawLoad load;
    load.height = 200;
    const LoadOutcome out = LoadRawStream(stream, load);
    EXPECT_EQ(out.result, FAX_SUCCESS);
    ASSERT_FALSE(out.blocks.empty());
    // The end of the last block is the number of rows delivered. The row the cut falls in must not
    // be counted, as each counted row is compared with the source below.
    const int32_t rows = out.blocks.back().firstRow + out.blocks.back().rowCount;
    EXPECT_GT(rows, 10);
    EXPECT_LT(rows, 200);
    for (uint32_t y = 0; y < static_cast<uint32_t>(rows); ++y)
        ASSERT_TRUE(
            std::equal(out.image.row(y), out.image.row(y) + out.image.stride(), image.row(y)))
            << "row " << y;
}

// The poll ends at the first zero answer and never takes more than 2301
// calls per block.
TEST(LoadRaw, YieldPollIsBounded) {
    const Bitmap image = test::RandomImage(1728, 120, 2);
    const std::vector<uint8_t> stream = test::EncodeBitmap(image, kT6).bytes;
    RawLoad load;
    load.height = 120;
    // A load with the default answers gives the block count, by which the calls per block are
    // multiplied below.
    const size_t blocks = LoadRawStream(stream, load).blocks.size();
    ASSERT_GE(blocks, 2u);
    struct Case {
        std::vector<int32_t> script;
        int32_t otherwise;
        int32_t callsPerBlock;
    };
    // An immediate 0 costs one call. A steady 1 or -1 is never zero and runs into the limit of
    // 2301. The script 1, 1, 0 ends with its third call, the zero included.
    const Case cases[] = {{{}, 0, 1}, {{}, 1, 2301}, {{}, -1, 2301}, {{1, 1, 0}, 0, 3}};
    for (const Case& c : cases) {
        if (c.script.empty()) {
            KrnTestScriptYield(nullptr, 0, c.otherwise);
            const LoadOutcome out = LoadRawStream(stream, load);
            EXPECT_EQ(out.result, FAX_SUCCESS);
            // The counter is compared as it stands, without an earlier value taken off, so setting
            // a script has to restart it from zero.
            EXPECT_EQ(KrnTestYieldCalls(), static_cast<int32_t>(blocks) * c.callsPerBlock);
        } else {
            // One block: scripted answers apply to it.
            RawLoad small;
            // Three rows fit in one block. A second block would poll again, get the default 0 and
            // make the count 4.
            small.height = 3;
            KrnTestScriptYield(c.script.data(), static_cast<int32_t>(c.script.size()), c.otherwise);
            LoadRawStream(stream, small);
            EXPECT_EQ(KrnTestYieldCalls(), c.callsPerBlock);
        }
    }
    // Puts the default answer back, or later loads would poll with the last one set here.
    KrnTestScriptYield(nullptr, 0, 0);
}

TEST(LoadRaw, ConvertRunsDeliversTheKernelForm) {
    const Bitmap image = test::TextLikeImage(2000, 150, 4);
    for (const CodingCase& c : kCodings) {
        RawLoad load;
        load.format = c.format;
        load.width = 2000;
        load.height = 150;
        // The host side learns from the same flags that the runs arrive as end columns, so the
        // picture must come out the same as without conversion.
        load.flags = FAXF_CONVERT_RUNS | (c.reverse ? FAXF_REVERSE_BITS : 0);
        const LoadOutcome out =
            LoadRawStream(test::EncodeBitmap(image, c.format, c.reverse).bytes, load);
        EXPECT_EQ(out.result, FAX_SUCCESS);
        EXPECT_TRUE(test::SameImage(out.image, image));
    }
    // Read as run lengths, the converted block is refused by the host.
    test::TempFile file(test::EncodeBitmap(image, kT6).bytes);
    host::Image target_image = host::Image::Blank(2000, 150);
    host::LoadTarget target;
    // This target is not told about the conversion and reads end columns as lengths. In a row of
    // 10 columns, lengths 3, 2, 5 arrive as 3, 5, 10 and add up to 18, which does not fit. The
    // callback's error code then becomes the result of the load.
    host::InitLoadTarget(&target, &target_image);
    FaxInfo info{};
    info.Format = kT6;
    info.Width = 2000;
    info.Height = 150;
    info.Flags = FAXF_CONVERT_RUNS;
    EXPECT_EQ(Q_LoadRawFax(nullptr, file.OpenRead(), &info, &target.fileInfo, &target.bitmap,
                           host::HostRowCallback, 1, reinterpret_cast<FaxUserValue>(&target)),
              host::kHostErrBadRuns);
    // The palette was made before the first callback, so it has to be released although the load
    // failed.
    DeleteObject(target.bitmap.Palette);
}

TEST(LoadRaw, DataOffsetIsWhereTheStreamStarts) {
    const Bitmap image = test::TextLikeImage(1728, 30, 8);
    RawLoad load;
    load.format = 67;
    load.height = 30;
    load.dataOffset = 1234;
    const LoadOutcome out = LoadRawStream(test::EncodeBitmap(image, 67).bytes, load);
    EXPECT_EQ(out.result, FAX_SUCCESS);
    EXPECT_TRUE(test::SameImage(out.image, image));
}

// Refused before anything is touched: no allocation, no palette, no
// bitmap field written, no callback.
TEST(LoadRaw, RefusesBitsPerPixelAndWidthsItCannotHold) {
    // Each case has a single fault, so neither check can hide the other. 32765 is one above the
    // largest width, 65536 would turn into 0 if cut to 16 bits, and the largest int would overflow
    // if it were rounded up before the check.
    struct Case {
        int32_t bitsPerPixel;
        int32_t width;
    } cases[] = {{8, 1728}, {0, 1728},  {24, 1728}, {1, 0},
                 {1, -1},   {1, 32765}, {1, 65536}, {1, 0x7FFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bpp " << c.bitsPerPixel << " width " << c.width);
        test::TempFile file(std::vector<uint8_t>(100, 0));
        HostBitmap bitmap;
        // With a fill pattern even a write of zero would show.
        std::memset(&bitmap, 0x5A, sizeof bitmap);
        HostFileInfo fileInfo{};
        fileInfo.Height = 10;
        FaxInfo info{};
        info.Format = kT6;
        info.Width = c.width;
        info.Height = 10;
        info.XResolution = 1;
        const int32_t allocBefore = KrnTestAllocationCalls();
        const int32_t palettesBefore = KrnTestLivePalettes();
        // The user value is 0, so the callback would have no target to work on; the refusal has to
        // come before any block is delivered.
        EXPECT_EQ(Q_LoadRawFax(nullptr, file.OpenRead(), &info, &fileInfo, &bitmap,
                               host::HostRowCallback, c.bitsPerPixel, 0),
                  FAX_ERR_PARAM);
        EXPECT_EQ(KrnTestAllocationCalls(), allocBefore);
        EXPECT_EQ(KrnTestLivePalettes(), palettesBefore);
        HostBitmap untouched;
        std::memset(&untouched, 0x5A, sizeof untouched);
        // Comparing whole structs is sound because both were filled by memset, padding bytes
        // included.
        EXPECT_EQ(std::memcmp(&bitmap, &untouched, sizeof bitmap), 0);
    }
}

// Every allocation of a load fails in turn: the result is FAX_FAILURE,
// no callback runs and nothing leaks (checked by LoadRawStream).
TEST(LoadRaw, EachFailedAllocationGivesFailureAndLeaksNothing) {
    const std::vector<uint8_t> stream =
        test::EncodeBitmap(test::TextLikeImage(1728, 20, 6), 67).bytes;
    RawLoad load;
    load.format = 67;
    load.height = 20;
    // An undisturbed load tells how many allocations there are, and the loop then fails each of
    // them once.
    const int32_t total = LoadRawStream(stream, load).allocations;
    ASSERT_GE(total, 3);
    for (int32_t n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        KrnTestFailAllocation(n);
        const LoadOutcome out = LoadRawStream(stream, load);
        // Disarms the control after each round, so that a count not used up cannot hit a later
        // load.
        KrnTestFailAllocation(0);
        EXPECT_EQ(out.result, FAX_FAILURE);
        EXPECT_TRUE(out.blocks.empty());
        EXPECT_EQ(out.bitmap.Orientation, 2) << "set before the buffers are obtained";
        EXPECT_NE(out.bitmap.Palette, 0u);
    }
    // One past the last allocation: the load must succeed, which shows that the loop above reached
    // them all. The control has not fired by then and is cleared afterwards.
    KrnTestFailAllocation(total + 1);
    EXPECT_EQ(LoadRawStream(stream, load).result, FAX_SUCCESS);
    KrnTestFailAllocation(0);
}

// Real pages, every strip loaded through Q_LoadRawFax into the host.
TEST(LoadRaw, CorpusPagesMatchTheirReferences) {
    if (!test::CorpusAvailable()) GTEST_SKIP() << "no corpus at " << FAX_CORPUS_DIR;
    // Pages named here are skipped below, because the test wants the full row count and an exact
    // picture from each page it loads.
    const std::set<std::string> damaged = {"tm_g3aoe.g3", "tm_incorrect-compression-rle-as-g3.g3",
                                           "tm_ccitt_tolessrows.g4", "it_g3test_raw.g3",
                                           "tm_645.g4"};
    int pages = 0;
    for (const test::CorpusPage& page : test::LoadCorpus()) {
        if (damaged.count(page.name)) continue;
        SCOPED_TRACE(page.name);
        const Bitmap reference = test::ReadPbm(test::CorpusPath(page.reference));
        ASSERT_GT(reference.width, 0u);
        // The row of the reference at which the current strip starts. Each strip is loaded as an
        // image of its own, with rows counted from 0.
        uint32_t y0 = 0;
        for (size_t s = 0; s < page.streams.size(); ++s) {
            // A page with one stream takes its height from the reference. With several, at()
            // throws if a strip has no row count.
            const uint32_t rows =
                page.streams.size() == 1 ? reference.height : page.stripRows.at(s);
            RawLoad load;
            load.format = page.format;
            load.width = static_cast<int32_t>(reference.width);
            load.height = static_cast<int32_t>(rows);
            load.flags = page.reverse ? FAXF_REVERSE_BITS : 0;
            const LoadOutcome out =
                LoadRawStream(test::ReadFileBytes(test::CorpusPath(page.streams[s])), load);
            ASSERT_EQ(out.result, FAX_SUCCESS);
            // Success alone is not enough, since a damaged stream also ends with success but
            // delivers fewer rows.
            ASSERT_EQ(out.blocks.back().firstRow + out.blocks.back().rowCount,
                      static_cast<int32_t>(rows));
            // Strip and reference have the same width and so the same stride, which lets one
            // comparison cover all rows. The reference must reach at least to row y0 + rows.
            EXPECT_TRUE(
                std::equal(out.image.bits.begin(), out.image.bits.end(), reference.row(y0)));
            y0 += rows;
        }
        ++pages;
    }
    // Keeps the test from passing on a corpus that is nearly empty or mostly skipped.
    EXPECT_GE(pages, 20);
}

}  // namespace
}  // namespace fax
