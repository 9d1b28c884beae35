// Q_LoadRawFax over the whole parameter space: any 32-bit format code, any
// width (0..65535), any int32 height (bounded by the data), DataOffset
// anywhere (negative, past the end), every FaxInfo flag, any colour count,
// a callback that stops at a chosen block with a chosen value, and an
// allocation that fails at a chosen call. Every block must keep the
// RunList promises, the result must be the one documented, nothing may
// leak. The input is a memory file of the kernel stand-in.
//
// Header (25 bytes, then the file): format selector, format code (4),
// width (2), height (4), offset mode, offset (4), flags, colour count,
// stop block, stop value (4), failing allocation, and the decoder's fast
// paths to switch off (in the builds that can: FAX_FAST_PATH_SWITCHES)...
// see the reads below.
#include "codec/fast_paths.h"
#include "fuzz/fuzz_common.h"
#include "tests/reference_decoder.h"

namespace {

fax::fuzz::Reach g_reach({"format code beyond 16 bits", "height above 65535", "height negative",
                          "offset negative", "offset past the end", "callback stops",
                          "allocation fails", "run conversion", "width refused",
                          "colour count odd", "compared with the reference",
                          "fast paths switched off"});

// The fast paths switched off, from one byte: none (0x00..0x3F), all but
// path k (0x40 | k), path k alone (0x80 | k), all (0xC0..0xFF).
uint32_t FastPathsOff(uint8_t b) {
    const uint32_t path = 1u << ((b & 0x3Fu) % fax::kFastPathCount);
    switch (b >> 6) {
        case 0: return 0;
        case 1: return fax::kAllFastPaths & ~path;
        case 2: return path;
        default: return fax::kAllFastPaths;
    }
}

struct Seen {
    std::vector<fax::reference::Output> delivered;  // each block as delivered
    uint32_t width;
    int32_t height;
    int32_t nextRow;
    bool converted;
    int32_t stopAtBlock;  // 0: never
    int32_t stopValue;
    int32_t blocks;
};

extern "C" int32_t FAX_CDECL CheckBlock(HostFileInfo* fileInfo, HostBitmap*, void* runs,
                                        uint32_t flags, int32_t firstRow, int32_t rowCount,
                                        FaxUserValue userData) {
    auto* seen = reinterpret_cast<Seen*>(userData);
    FUZZ_CHECK(firstRow == seen->nextRow);
    FUZZ_CHECK(rowCount >= 0 && static_cast<int64_t>(firstRow) + rowCount <= seen->height);
    FUZZ_CHECK((flags & ROW_FLAGS_BASE) == ROW_FLAGS_BASE);
    FUZZ_CHECK(((flags & ROW_FLAG_FIRST) != 0) == (firstRow == 0));
    FUZZ_CHECK(((flags & ROW_FLAG_LAST) != 0) ==
               (static_cast<int64_t>(firstRow) + rowCount == fileInfo->Height));
    if (!seen->converted) {
        fax::fuzz::CheckRunBlock(runs, rowCount, seen->width);
        seen->delivered.push_back(fax::fuzz::OutputOfBlock(runs, rowCount));
    }
    seen->nextRow = firstRow + rowCount;
    if (++seen->blocks == seen->stopAtBlock) return seen->stopValue;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fax::fuzz::Header h(data, size);
    FaxInfo info{};
    const uint8_t selector = h.U8();
    info.Format = fax::fuzz::FormatFrom(selector, h.U32());
    info.Width = h.U16();
    const uint32_t height = h.U32();
    // Heights of a few rows mostly; any int32 when the selector says so
    // (the data then bounds the rows).
    info.Height = (selector & 0x1C) == 0x1C ? static_cast<int32_t>(height)
                                            : static_cast<int32_t>(height % 64);
    const uint8_t offsetMode = h.U8();
    const uint32_t offset = h.U32();
    info.Flags = h.U8();
    const int32_t colorCount = static_cast<int8_t>(h.U8());
    const int32_t stopAtBlock = h.U8() % 8;
    const int32_t stopValue = static_cast<int32_t>(h.U32());
    const int32_t failAllocation = h.U8() % 16;
    const uint32_t fastOff = FastPathsOff(h.U8());
    const size_t fileSize = h.restSize();
    // Offset 0 mostly; near the data (past its end too) or any int32.
    info.DataOffset = (offsetMode & 3) == 0   ? 0
                      : (offsetMode & 3) == 1 ? static_cast<int32_t>(offset % (fileSize + 64))
                                              : static_cast<int32_t>(offset);
    if (info.Format != FAX_FORMAT_T4_1D && info.Format != FAX_FORMAT_T4_2D &&
        (static_cast<uint32_t>(info.Format) >> 16) != 0)
        g_reach.Hit(0);
    if (info.Height > 65535) g_reach.Hit(1);
    if (info.Height < 0) g_reach.Hit(2);
    if (info.DataOffset < 0) g_reach.Hit(3);
    if (info.DataOffset > static_cast<int64_t>(fileSize)) g_reach.Hit(4);
    if (stopAtBlock) g_reach.Hit(5);
    if (failAllocation) g_reach.Hit(6);
    if (info.Flags & FAXF_CONVERT_RUNS) g_reach.Hit(7);
    if (info.Width < 1 || info.Width > FAX_MAX_WIDTH) g_reach.Hit(8);
    if (colorCount != 2) g_reach.Hit(9);
    if (fastOff != 0) g_reach.Hit(11);

    const fax::fuzz::LeakCheck leaks;
    int32_t result;
    Seen seen{{},
              static_cast<uint32_t>(info.Width),
              info.Height,
              0,
              (info.Flags & FAXF_CONVERT_RUNS) != 0,
              stopAtBlock,
              stopValue,
              0};
    HostBitmap bitmap{};
    {
        const fax::fuzz::MemoryInput input(h.rest(), fileSize);
        bitmap.ColorCount = colorCount;
        HostFileInfo fileInfo{};
        fileInfo.Height = info.Height;
        if (failAllocation) KrnTestFailAllocation(failAllocation);
#if FAX_FAST_PATH_SWITCHES
        fax::SetFastPathsOffByDefault(fastOff);
#endif
        result = Q_LoadRawFax(nullptr, input.file(), &info, &fileInfo, &bitmap, CheckBlock, 1,
                              reinterpret_cast<FaxUserValue>(&seen));
#if FAX_FAST_PATH_SWITCHES
        fax::SetFastPathsOffByDefault(0);
#endif
        KrnTestFailAllocation(0);
    }
    if (info.Width < 1 || info.Width > FAX_MAX_WIDTH) {
        FUZZ_CHECK(result == FAX_ERR_PARAM);
        FUZZ_CHECK(bitmap.Palette == 0);
    } else if (seen.stopAtBlock && seen.blocks == seen.stopAtBlock && stopValue != 1) {
        FUZZ_CHECK(result == stopValue);
    } else {
        // Five allocations: two run buffers and the decoder's three.
        FUZZ_CHECK(result == FAX_SUCCESS || (failAllocation && result == FAX_FAILURE));
        if (result == FAX_FAILURE) FUZZ_CHECK(failAllocation <= 5);
    }
    if (bitmap.Palette) DeleteObject(bitmap.Palette);
    // The plain reference decoder, from the same bytes, delivers the same
    // rows in the same blocks, and stops after the same block.
    if (result == FAX_SUCCESS && !seen.converted && !failAllocation && info.DataOffset >= 0 &&
        info.DataOffset <= static_cast<int64_t>(fileSize)) {
        g_reach.Hit(10);
        const uint8_t* stream = h.rest() + info.DataOffset;
        const std::vector<fax::reference::Output> expected = fax::reference::Load(
            std::vector<uint8_t>(stream, h.rest() + fileSize), info.Format,
            static_cast<uint32_t>(info.Width), (info.Flags & FAXF_REVERSE_BITS) != 0, info.Height);
        FUZZ_CHECK(expected.size() == seen.delivered.size());
        for (size_t k = 0; k < expected.size(); ++k) {
            FUZZ_CHECK(expected[k].rows == seen.delivered[k].rows);
            FUZZ_CHECK(expected[k].words == seen.delivered[k].words);
        }
    }
    leaks.Verify();
    return 0;
}
