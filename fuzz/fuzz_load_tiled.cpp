// Q_LoadTiledFax over the whole geometry: image and tile sizes of every
// sign and size, tile offsets anywhere (negative, past the data, near
// INT32_MAX with DataOffset), BytesPerLine below and above one row, any
// 32-bit format code, a callback that stops at a chosen block, and an
// allocation or strip bitmap that fails. Rows come whole and in order,
// each of the promised width; refused geometry gets its code; nothing
// leaks. Geometry that is valid but would hold more than 16 MiB of strip
// bitmap, or more than 64 tiles or tile rows (4096 when the shape and
// failure bytes say so, one input in four), is skipped, to keep an
// execution short: every tile opens a decoder of its own.
#include "fuzz/fuzz_common.h"

namespace {

fax::fuzz::Reach g_reach({"negative height", "negative width", "tile offset negative",
                          "tile offset past the data", "offset sum beyond int32",
                          "BytesPerLine above a row", "BytesPerLine below a row",
                          "tile width beyond 8192", "callback stops", "allocation fails",
                          "strip bitmap fails", "several tiles across"});

struct Seen {
    uint32_t runWidth;
    int64_t height;
    int32_t nextRow;
    int32_t stopAtBlock;
    int32_t stopValue;
    int32_t blocks;
};

extern "C" int32_t FAX_CDECL CheckBlock(HostFileInfo*, HostBitmap*, void* runs, uint32_t,
                                        int32_t firstRow, int32_t rowCount, FaxUserValue userData) {
    auto* seen = reinterpret_cast<Seen*>(userData);
    FUZZ_CHECK(firstRow == seen->nextRow);
    FUZZ_CHECK(rowCount >= 0 && firstRow + rowCount <= seen->height);
    fax::fuzz::CheckRunBlock(runs, rowCount, seen->runWidth);
    seen->nextRow = firstRow + rowCount;
    if (++seen->blocks == seen->stopAtBlock) return seen->stopValue;
    return 1;
}

// What the loader documents as refused, before anything is obtained.
bool Refused(int32_t width, int32_t height, uint32_t tileWidth, uint32_t tileHeight,
             int32_t bytesPerLine) {
    if (height < 0 || tileWidth == 0 || tileHeight == 0) return true;
    if (tileWidth > FAX_MAX_WIDTH || tileHeight > 65535) return true;
    const uint64_t w = static_cast<uint32_t>(width);
    const uint64_t across = (w + tileWidth - 1) / tileWidth;
    const uint64_t down = (static_cast<uint64_t>(height) + tileHeight - 1) / tileHeight;
    if (across * down > 0xFFFFFFFFull) return true;
    if (across > 1 &&
        (w > 32765 || bytesPerLine < 0 || static_cast<uint64_t>(bytesPerLine) < (w + 7) / 8))
        return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fax::fuzz::Header h(data, size);
    FaxInfo info{};
    const uint8_t selector = h.U8();
    info.Format = fax::fuzz::FormatFrom(selector, h.U32());
    info.Flags = h.U8();
    const uint8_t shape = h.U8();
    // Sizes: small mostly, any 32-bit value when the shape says so.
    int32_t width = static_cast<int32_t>(h.U32());
    int32_t height = static_cast<int32_t>(h.U32());
    uint32_t tileWidth = h.U32();
    uint32_t tileHeight = h.U32();
    if (!(shape & 0x01)) width = static_cast<int32_t>(static_cast<uint32_t>(width) % 1025);
    if (!(shape & 0x02)) height = static_cast<int32_t>(static_cast<uint32_t>(height) % 257);
    if (!(shape & 0x04)) tileWidth %= 513;
    if (!(shape & 0x08)) tileHeight %= 65;
    const int32_t bytesPerLineDelta = static_cast<int8_t>(h.U8());
    info.DataOffset = (shape & 0x10) ? static_cast<int32_t>(h.U32()) : static_cast<int32_t>(h.U8());
    const int32_t stopAtBlock = h.U8() % 8;
    const int32_t stopValue = static_cast<int32_t>(h.U32());
    const uint8_t failure = h.U8();
    const int32_t bytesPerLine =
        static_cast<int32_t>((static_cast<int64_t>(static_cast<uint32_t>(width)) + 7) / 8) +
        ((shape & 0x20) ? bytesPerLineDelta : 0);

    const bool refused = Refused(width, height, tileWidth, tileHeight, bytesPerLine);
    uint64_t tiles = 0;
    if (!refused) {
        const uint64_t w = static_cast<uint32_t>(width);
        const uint64_t across = (w + tileWidth - 1) / tileWidth;
        const uint64_t down = (static_cast<uint64_t>(height) + tileHeight - 1) / tileHeight;
        tiles = across * down;
        // A zero width has no tiles but still polls once per tile row.
        const uint64_t most = (shape & 0x80) && (failure & 0x20) ? 4096 : 64;
        if (tiles > most || down > most) return 0;
        if (across > 1 && ((w + 31) / 32) * 4 * tileHeight > (16u << 20)) return 0;
        if (across > 1) g_reach.Hit(11);
    }
    // Offsets: within the data mostly, anywhere (negative, far past it)
    // when the shape says so.
    std::vector<int32_t> offsets(tiles + 1);
    for (int32_t& offset : offsets) offset = static_cast<int32_t>(h.U32());
    const size_t dataSize = h.restSize();
    for (int32_t& offset : offsets) {
        if (!(shape & 0x40))
            offset = dataSize ? static_cast<int32_t>(static_cast<uint32_t>(offset) % dataSize) : 0;
        if (offset < 0) g_reach.Hit(2);
        if (offset > static_cast<int64_t>(dataSize)) g_reach.Hit(3);
        if (static_cast<int64_t>(offset) + info.DataOffset > INT32_MAX ||
            static_cast<int64_t>(offset) + info.DataOffset < INT32_MIN)
            g_reach.Hit(4);
    }
    if (height < 0) g_reach.Hit(0);
    if (width < 0) g_reach.Hit(1);
    if ((shape & 0x20) && bytesPerLineDelta > 0) g_reach.Hit(5);
    if ((shape & 0x20) && bytesPerLineDelta < 0) g_reach.Hit(6);
    if (tileWidth > 8192) g_reach.Hit(7);
    if (stopAtBlock) g_reach.Hit(8);
    const int32_t failAllocation = (failure & 0x80) ? (failure & 7) + 1 : 0;
    const bool failStrip = (failure & 0x40) != 0;
    if (failAllocation) g_reach.Hit(9);
    if (failStrip) g_reach.Hit(10);

    const fax::fuzz::LeakCheck leaks;
    HostBitmap bitmap{};
    bitmap.Width = width;
    bitmap.Height = height;
    bitmap.BitsPerPixel = 1;
    bitmap.BytesPerLine = bytesPerLine;
    bitmap.ColorCount = 2;
    HostFileInfo fileInfo{};
    fileInfo.Height = height;
    FaxTileInfo tileInfo{tileWidth, tileHeight, offsets.data()};
    const uint64_t across =
        tileWidth
            ? (static_cast<uint64_t>(static_cast<uint32_t>(width)) + tileWidth - 1) / tileWidth
            : 0;
    Seen seen{across > 1 ? static_cast<uint32_t>(width) : tileWidth,
              height,
              0,
              stopAtBlock,
              stopValue,
              0};
    int32_t result;
    {
        const fax::fuzz::MemoryInput input(h.rest(), dataSize);
        if (failAllocation) KrnTestFailAllocation(failAllocation);
        if (failStrip) KrnTestFailNextAllocBitmap(-77);
        result = Q_LoadTiledFax(nullptr, input.file(), &info, &tileInfo, &fileInfo, &bitmap,
                                CheckBlock, 1, reinterpret_cast<FaxUserValue>(&seen));
        KrnTestFailAllocation(0);
        KrnTestFailNextAllocBitmap(1);
    }
    if (refused) {
        FUZZ_CHECK(result == FAX_ERR_PARAM);
    } else if (seen.stopAtBlock && seen.blocks == seen.stopAtBlock && stopValue != 1) {
        FUZZ_CHECK(result == stopValue);
    } else {
        FUZZ_CHECK(result == FAX_SUCCESS || result == FAX_FAILURE || (failStrip && result == -77));
    }
    if (bitmap.Palette) DeleteObject(bitmap.Palette);
    leaks.Verify();
    return 0;
}
