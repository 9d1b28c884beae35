// Loads streams through the load drivers into the reference host, recording
// every RowCallback call.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "host/host.h"
#include "tests/test_util.h"

namespace fax::test {

struct BlockRecord {
    uint32_t flags;
    int32_t firstRow;
    int32_t rowCount;
};

// The user value of RecordingCallback: records each block, paints it into
// the target through HostRowCallback, and can stop the load at a block.
struct Recorder {
    host::LoadTarget* target = nullptr;
    std::vector<BlockRecord> blocks;
    int32_t stopAtBlock = -1;  // block index whose call returns stopValue
    int32_t stopValue = 0;
};

extern "C" inline int32_t FAX_CDECL RecordingCallback(HostFileInfo* fileInfo, HostBitmap* bitmap,
                                                      void* runs, uint32_t flags, int32_t firstRow,
                                                      int32_t rowCount, FaxUserValue userData) {
    auto* recorder = reinterpret_cast<Recorder*>(userData);
    EXPECT_EQ(bitmap, &recorder->target->bitmap);
    EXPECT_EQ(fileInfo, &recorder->target->fileInfo);
    recorder->blocks.push_back({flags, firstRow, rowCount});
    const int32_t painted = host::HostRowCallback(fileInfo, bitmap, runs, flags, firstRow, rowCount,
                                                  reinterpret_cast<FaxUserValue>(recorder->target));
    if (static_cast<int32_t>(recorder->blocks.size()) - 1 == recorder->stopAtBlock)
        return recorder->stopValue;
    return painted;
}

struct LoadOutcome {
    int32_t result = 0;
    host::Image image;
    std::vector<BlockRecord> blocks;
    HostBitmap bitmap{};
    int32_t allocations = 0;  // KrnAlloc calls during the load
};

struct RawLoad {
    int32_t format = 0x44;
    int32_t width = 1728;
    int32_t height = 0;           // FaxInfo.Height
    int32_t fileInfoHeight = -1;  // HostFileInfo.Height; -1: the same as height
    uint32_t flags = 0;           // FaxInfo.Flags
    int32_t dataOffset = 0;
    int32_t bitsPerPixel = 1;
    int32_t stopAtBlock = -1;
    int32_t stopValue = 0;
    int32_t colorCount = 2;
};

// Loads stream (preceded by dataOffset bytes of 0xA5) with Q_LoadRawFax
// into a blank image of width x height, checking that nothing leaks.
inline LoadOutcome LoadRawStream(const std::vector<uint8_t>& stream, const RawLoad& load) {
    std::vector<uint8_t> file(static_cast<size_t>(load.dataOffset), 0xA5);
    file.insert(file.end(), stream.begin(), stream.end());
    TempFile temp(file);
    const KrnFile handle = temp.OpenRead();
    EXPECT_GE(handle, 0);

    LoadOutcome out;
    out.image = host::Image::Blank(static_cast<uint32_t>(load.width > 0 ? load.width : 0),
                                   static_cast<uint32_t>(load.height > 0 ? load.height : 0));
    host::LoadTarget target;
    host::InitLoadTarget(&target, &out.image);
    target.fileInfo.Height = load.fileInfoHeight >= 0 ? load.fileInfoHeight : load.height;
    target.convertedRuns = (load.flags & FAXF_CONVERT_RUNS) ? 1 : 0;
    target.bitmap.ColorCount = load.colorCount;
    Recorder recorder;
    recorder.target = &target;
    recorder.stopAtBlock = load.stopAtBlock;
    recorder.stopValue = load.stopValue;

    FaxInfo info{};
    info.Format = load.format;
    info.Width = load.width;
    info.Height = load.height;
    info.XResolution = 204;
    info.YResolution = 196;
    info.DataOffset = load.dataOffset;
    info.Flags = load.flags;

    const int32_t blocksBefore = KrnTestLiveBlocks();
    const int32_t allocBefore = KrnTestAllocationCalls();
    out.result =
        Q_LoadRawFax(nullptr, handle, &info, &target.fileInfo, &target.bitmap, RecordingCallback,
                     load.bitsPerPixel, reinterpret_cast<FaxUserValue>(&recorder));
    out.allocations = KrnTestAllocationCalls() - allocBefore;
    EXPECT_EQ(KrnTestLiveBlocks(), blocksBefore) << "the load leaked kernel memory";
    out.blocks = recorder.blocks;
    out.bitmap = target.bitmap;
    if (target.bitmap.Palette) DeleteObject(target.bitmap.Palette);
    return out;
}

inline bool SameImage(const host::Image& a, const Bitmap& b) {
    return a.width == b.width && a.height == b.height && a.bits == b.bits;
}

inline host::Image ToImage(const Bitmap& b) {
    host::Image image;
    image.width = b.width;
    image.height = b.height;
    image.bits = b.bits;
    return image;
}

}  // namespace fax::test
