// Q_LoadTiledFax with fuzzed image and tile geometry, tile offsets within
// the data and any tile streams: whole rows in order, each of the promised
// width, a defined result for refused geometry, and nothing leaked.
#include "fuzz/fuzz_common.h"

namespace {

struct Seen {
    uint32_t runWidth;
    int64_t height;
    int32_t nextRow;
};

extern "C" int32_t FAX_CDECL CheckBlock(HostFileInfo*, HostBitmap*, void* runs, uint32_t,
                                        int32_t firstRow, int32_t rowCount, FaxUserValue userData) {
    auto* seen = reinterpret_cast<Seen*>(userData);
    FUZZ_CHECK(firstRow == seen->nextRow);
    FUZZ_CHECK(rowCount >= 0 && firstRow + rowCount <= seen->height);
    fax::fuzz::CheckRunBlock(runs, rowCount, seen->runWidth);
    seen->nextRow = firstRow + rowCount;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fax::fuzz::Header h(data, size);
    FaxInfo info{};
    info.Format = fax::fuzz::FormatFrom(h.U8());
    info.Flags = h.U8();
    const uint8_t shape = h.U8();
    const uint32_t width = h.U16() % 8193;
    const uint32_t height = h.U16() % 2049;
    // Tile sizes: small ones most of the time, any 16-bit value sometimes.
    uint32_t tileWidth = h.U16();
    uint32_t tileHeight = h.U16();
    if (!(shape & 1)) tileWidth %= 2049;
    tileHeight %= (shape & 2) ? 65536 : 257;
    if (tileHeight > 2048 && tileHeight < 65536) tileHeight %= 2049;
    uint64_t across = tileWidth ? (width + tileWidth - 1) / tileWidth : 0;
    uint64_t down = tileHeight ? (height + tileHeight - 1) / tileHeight : 0;
    if (across * down > 1024) return 0;
    std::vector<int32_t> offsets(across * down + 1);
    const uint8_t* payload = h.rest();
    (void)payload;
    for (int32_t& offset : offsets) offset = h.U16();
    const size_t dataSize = h.restSize();
    for (int32_t& offset : offsets)
        offset = dataSize ? static_cast<int32_t>(static_cast<uint32_t>(offset) % dataSize) : 0;
    fax::fuzz::WriteScratch(h.rest(), dataSize);

    const fax::fuzz::LeakCheck leaks;
    const KrnFile file = KrnOpen(fax::fuzz::ScratchPath().c_str(), KRN_O_BINARY, KRN_S_IREAD);
    FUZZ_CHECK(file >= 0);
    HostBitmap bitmap{};
    bitmap.Width = static_cast<int32_t>(width);
    bitmap.Height = static_cast<int32_t>(height);
    bitmap.BitsPerPixel = 1;
    bitmap.BytesPerLine = static_cast<int32_t>((width + 7) / 8) - ((shape & 4) ? 1 : 0);
    bitmap.ColorCount = 2;
    HostFileInfo fileInfo{};
    fileInfo.Height = static_cast<int32_t>(height);
    FaxTileInfo tiles{tileWidth, tileHeight, offsets.data()};
    Seen seen{across > 1 ? width : tileWidth, height, 0};
    const int32_t result = Q_LoadTiledFax(nullptr, file, &info, &tiles, &fileInfo, &bitmap,
                                          CheckBlock, 1, reinterpret_cast<FaxUserValue>(&seen));
    KrnClose(file);
    FUZZ_CHECK(result == FAX_SUCCESS || result == FAX_ERR_PARAM);
    if (tileWidth == 0 || tileHeight == 0 || tileWidth > FAX_MAX_WIDTH)
        FUZZ_CHECK(result == FAX_ERR_PARAM);
    if (bitmap.Palette) DeleteObject(bitmap.Palette);
    leaks.Verify();
    return 0;
}
