// The kernel stand-in: files, palettes, temporary bitmaps, the run-list
// conversion, the yield script and the allocation-failure control.
#include <gtest/gtest.h>

#include <cstring>

#include "kernel/kernel_test.h"
#include "tests/test_util.h"

namespace fax {
namespace {

using test::TempFile;

// Calls the kernel services directly and checks their answers, along with the counters of open
// files, live blocks, palettes and bitmaps. A counter is compared with the value noted at the
// start of the test, so it need not be zero there. The write limit and the yield script stay in
// force between calls, and the tests that set them put them back. RunList and Runs pack and unpack
// the run lists that the conversion and bitmap tests exchange with the services.
TEST(KernelFiles, WriteSeekReadRoundTrip) {
    TempFile file;
    const int32_t openBefore = KrnTestOpenFiles();
    KrnFile h = file.OpenWrite();
    ASSERT_GE(h, 0);
    EXPECT_EQ(KrnTestOpenFiles(), openBefore + 1);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(KrnWrite(h, data, 5), 5);
    // The seek lands on byte 2, so the next read finds three of the five bytes and starts with
    // data[2].
    EXPECT_EQ(KrnSeek(h, 2, 0), 2);
    uint8_t back[8] = {};
    EXPECT_EQ(KrnRead(h, back, 8), 3);  // never more than the file holds
    EXPECT_EQ(back[0], 3);
    EXPECT_EQ(KrnRead(h, back, 8), 0);  // end of file
    file.Close();
    EXPECT_EQ(KrnTestOpenFiles(), openBefore);
    EXPECT_EQ(file.Contents(), std::vector<uint8_t>(data, data + 5));
}

// Opening for writing empties an existing file at once: the three bytes are gone although nothing
// was written.
TEST(KernelFiles, CreateTruncatesAndBadArgumentsAreRefused) {
    TempFile file({9, 9, 9});
    ASSERT_GE(file.OpenWrite(), 0);
    file.Close();
    EXPECT_TRUE(file.Contents().empty());

    EXPECT_LT(KrnOpen("/nonexistent/dir/file", KRN_O_BINARY, KRN_S_IREAD), 0);
    EXPECT_LT(KrnOpen(nullptr, KRN_O_BINARY, KRN_S_IREAD), 0);
    KrnFile h = file.OpenRead();
    ASSERT_GE(h, 0);
    static uint8_t big[70000];
    // One byte above the limit is refused outright, not cut down to the limit.
    EXPECT_EQ(KrnRead(h, big, KRN_MAX_READ + 1), -1);
    EXPECT_EQ(KrnRead(h, nullptr, 4), -1);
    EXPECT_EQ(KrnRead(-1, big, 4), -1);
    EXPECT_LT(KrnWrite(h, big, 4), 0);  // opened read-only
}

// A write the file cannot take whole answers -1, never a short count.
TEST(KernelFiles, WriteLimitWritesShortAndAnswersError) {
    TempFile file;
    KrnFile h = file.OpenWrite();
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The limit counts bytes over several writes. The first write takes 4 of the 6, the second
    // stores 1 and 2 and answers -1, the third stores nothing. Once the limit is lifted, the last
    // 4 bytes follow directly, which makes 10 in all.
    KrnTestLimitWrites(6);
    EXPECT_EQ(KrnWrite(h, data, 4), 4);
    EXPECT_EQ(KrnWrite(h, data, 4), -1);
    EXPECT_EQ(KrnWrite(h, data, 4), -1);
    KrnTestLimitWrites(-1);
    EXPECT_EQ(KrnWrite(h, data, 4), 4);
    file.Close();
    EXPECT_EQ(file.Contents(), (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 1, 2, 3, 4}));
}

// Memory files read, seek and write as files do, and count as open files.
TEST(KernelFiles, MemoryFilesReadSeekAndWrite) {
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    const int32_t open = KrnTestOpenFiles();
    const KrnFile in = KrnTestOpenMemory(bytes, sizeof bytes);
    ASSERT_GE(in, 0);
    EXPECT_EQ(KrnTestOpenFiles(), open + 1);
    uint8_t got[8] = {};
    EXPECT_EQ(KrnRead(in, got, 3), 3);
    EXPECT_EQ(got[2], 3);
    EXPECT_EQ(KrnRead(in, got, 8), 2);
    EXPECT_EQ(KrnRead(in, got, 8), 0);
    EXPECT_EQ(KrnSeek(in, 1, 0), 1);
    EXPECT_EQ(KrnRead(in, got, 1), 1);
    EXPECT_EQ(got[0], 2);
    EXPECT_EQ(KrnSeek(in, -5, 0), -1);
    // A seek past the end is accepted and only the read there comes back empty, while a negative
    // position is refused.
    EXPECT_EQ(KrnSeek(in, 100, 0), 100);
    EXPECT_EQ(KrnRead(in, got, 8), 0);
    EXPECT_EQ(KrnWrite(in, bytes, 1), -1);  // read only
    EXPECT_EQ(KrnClose(in), 0);
    const KrnFile out = KrnTestCreateMemory();
    ASSERT_GE(out, 0);
    EXPECT_EQ(KrnWrite(out, bytes, 5), 5);
    EXPECT_EQ(KrnSeek(out, 1, 0), 1);
    // Writing in the middle replaces bytes and keeps the length: 1, 2 at position 1 turns 1 2 3 4
    // 5 into 1 1 2 4 5.
    EXPECT_EQ(KrnWrite(out, bytes, 2), 2);
    const uint8_t* held = nullptr;
    ASSERT_EQ(KrnTestMemoryContents(out, &held), 5u);
    EXPECT_EQ(std::vector<uint8_t>(held, held + 5), (std::vector<uint8_t>{1, 1, 2, 4, 5}));
    KrnTestLimitWrites(1);
    EXPECT_EQ(KrnWrite(out, bytes, 4), -1);
    KrnTestLimitWrites(-1);
    EXPECT_EQ(KrnClose(out), 0);
    // A second close of the same handle is an error and must not lower the open count again.
    EXPECT_EQ(KrnClose(out), -1);
    EXPECT_EQ(KrnTestOpenFiles(), open);
}

TEST(KernelMemory, FailsTheNthAllocationOnly) {
    const int32_t live = KrnTestLiveBlocks();
    // The count starts at this call and fires once: with 2, a succeeds, b is null and c succeeds
    // again. Only two blocks are therefore live, and freeing null leaves the counter alone.
    KrnTestFailAllocation(2);
    void* a = KrnAlloc(16);
    void* b = KrnAlloc(16);
    void* c = KrnAlloc(16);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(KrnTestLiveBlocks(), live + 2);
    KrnFree(a);
    KrnFree(c);
    KrnFree(nullptr);
    EXPECT_EQ(KrnTestLiveBlocks(), live);
}

TEST(KernelPalettes, EntriesCountAndRelease) {
    const int32_t live = KrnTestLivePalettes();
    // An entry takes four bytes, so these eight make two: white, then black.
    const uint8_t entries[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    FaxPalette p = KrnCreatePalette(entries, 2);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(KrnTestLivePalettes(), live + 1);
    uint8_t back[8] = {};
    EXPECT_EQ(KrnTestPaletteEntries(p, back, 2), 2);
    EXPECT_EQ(std::memcmp(back, entries, 8), 0);
    EXPECT_EQ(DeleteObject(p), 1);
    EXPECT_EQ(KrnTestLivePalettes(), live);
    EXPECT_EQ(KrnCreatePalette(entries, 0), 0u);
    EXPECT_EQ(KrnCreatePalette(nullptr, 2), 0u);
    // The table holds only 8 bytes, so a count of 257 has to be refused before the entries are
    // read.
    EXPECT_EQ(KrnCreatePalette(entries, 257), 0u);
    EXPECT_EQ(DeleteObject(FaxPalette{0}), 0);
}

TEST(KernelYield, ScriptedAnswersThenDefault) {
    const int32_t script[3] = {1, 1, 0};
    // Three scripted answers are used up in order, then 7 is the answer to each further call.
    KrnTestScriptYield(script, 3, 7);
    EXPECT_EQ(KrnYield(0), 1);
    EXPECT_EQ(KrnYield(0), 1);
    EXPECT_EQ(KrnYield(0), 0);
    EXPECT_EQ(KrnYield(0), 7);
    EXPECT_EQ(KrnTestYieldCalls(), 4);
    // Puts the default answer back to 0, so that 7 is not left for later callers.
    KrnTestScriptYield(nullptr, 0, 0);
    EXPECT_EQ(KrnYield(0), 0);
}

// Packs a list as the services take it: a 32-bit count, then 16-bit runs, with no padding. {3, 2,
// 5} becomes 4 + 6 = 10 bytes.
std::vector<uint8_t> RunList(const std::vector<uint16_t>& runs) {
    std::vector<uint8_t> bytes(4 + 2 * runs.size());
    const int32_t n = static_cast<int32_t>(runs.size());
    std::memcpy(bytes.data(), &n, 4);
    std::memcpy(bytes.data() + 4, runs.data(), 2 * runs.size());
    return bytes;
}

// Unpacks one list. The count alone decides how much is read, so p must point at a complete list.
// size receives the bytes used, which is the distance to the next list in a packed block.
std::vector<uint16_t> Runs(const uint8_t* p, size_t* size = nullptr) {
    int32_t n;
    std::memcpy(&n, p, 4);
    std::vector<uint16_t> runs(static_cast<size_t>(n));
    std::memcpy(runs.data(), p + 4, 2 * runs.size());
    if (size) *size = 4 + 2 * runs.size();
    return runs;
}

// Each end column is the sum of the lengths so far: 3, 3 + 2, 5 + 5. The sum starts again with
// each list; carried over, the second would read 10, 20.
TEST(KernelConvertRuns, RunLengthsBecomeEndColumns) {
    std::vector<uint8_t> in = RunList({3, 2, 5});
    const std::vector<uint8_t> second = RunList({0, 10});
    in.insert(in.end(), second.begin(), second.end());
    std::vector<uint8_t> out(in.size());
    KrnConvertRuns(in.data(), out.data(), 2);
    size_t size;
    EXPECT_EQ(Runs(out.data(), &size), (std::vector<uint16_t>{3, 5, 10}));
    EXPECT_EQ(Runs(out.data() + size), (std::vector<uint16_t>{0, 10}));
}

TEST(KernelBitmaps, PutRunsThenGetRunsRoundTrip) {
    const int32_t live = KrnTestLiveBitmaps();
    HostBitmap strip;
    KrnInitBitmap(&strip, 100, 3, 1);
    EXPECT_EQ(strip.Width, 100);
    // 100 pixels of one bit need 13 bytes; the line is padded to 16, which is also the size of the
    // line buffer below.
    EXPECT_EQ(strip.BytesPerLine, 16);
    EXPECT_EQ(strip.Flags & 1u, 0u);
    ASSERT_EQ(KrnAllocBitmap(&strip, KRN_BITMAP_MODE_TEMP), 1);
    // Bit 0 of Flags follows the memory: clear after the set-up, set by the allocation, clear
    // again once freed.
    EXPECT_EQ(strip.Flags & 1u, 1u);
    EXPECT_EQ(KrnTestLiveBitmaps(), live + 1);
    KrnLockBitmap(&strip);

    uint8_t line[16];
    // Row 1: columns 0..59 from one run list, 60..99 from another, as two
    // tiles side by side; the second tile's list is wider than what is left.
    const std::vector<uint8_t> left = RunList({10, 5, 45});
    // Runs alternate from white, so this list starts black. It covers 50 columns but only 40 are
    // left: 3 + 30 fit and the 17 is cut to 7. Read back as one row, the leading 0 is gone.
    const std::vector<uint8_t> right = RunList({0, 3, 30, 17});
    KrnPutRuns(&strip, line, left.data(), 1, 0, 60);
    KrnPutRuns(&strip, line, right.data(), 1, 60, 40);
    // Row 0 and 2: an alternating row starting black.
    std::vector<uint16_t> alternating(101, 1);
    // A white run of 0 and 100 runs of 1 fill the 100 columns, hence 101 entries.
    alternating[0] = 0;
    const std::vector<uint8_t> alt = RunList(alternating);
    KrnPutRuns(&strip, line, alt.data(), 0, 0, 100);
    KrnPutRuns(&strip, line, alt.data(), 2, 0, 100);

    std::vector<uint8_t> buffer(FAX_RUN_BUFFER_BYTES);
    KrnGetRuns(&strip, line, buffer.data(), 0, 3);
    size_t size0, size1;
    EXPECT_EQ(Runs(buffer.data(), &size0), alternating);
    EXPECT_EQ(Runs(buffer.data() + size0, &size1), (std::vector<uint16_t>{10, 5, 45, 3, 30, 7}));
    EXPECT_EQ(Runs(buffer.data() + size0 + size1).size(), 101u);

    // Rows out of range are refused.
    std::vector<uint8_t> untouched(64, 0xAB);
    // Rows 2 and 3 are asked for and the bitmap ends at row 2. The whole call is refused, so even
    // the valid row is not written.
    KrnGetRuns(&strip, line, untouched.data(), 2, 2);
    EXPECT_EQ(untouched[0], 0xAB);

    KrnUnlockBitmap(&strip);
    KrnFreeBitmap(&strip);
    EXPECT_EQ(strip.Flags & 1u, 0u);
    EXPECT_EQ(KrnTestLiveBitmaps(), live);
}

TEST(KernelBitmaps, AllocFailureControlAndBadMode) {
    HostBitmap strip;
    KrnInitBitmap(&strip, 8, 8, 1);
    KrnTestFailNextAllocBitmap(-42);
    EXPECT_EQ(KrnAllocBitmap(&strip, KRN_BITMAP_MODE_TEMP), -42);
    // A failed allocation leaves the flag clear, so there is nothing to free here.
    EXPECT_EQ(strip.Flags & 1u, 0u);
    EXPECT_NE(KrnAllocBitmap(&strip, 0x200), 1);
    EXPECT_EQ(strip.Flags & 1u, 0u);
}

}  // namespace
}  // namespace fax
