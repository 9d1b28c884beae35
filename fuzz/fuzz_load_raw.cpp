// Q_LoadRawFax on any stream with any format code, width (0..65535),
// height, flags and palette count: every block it delivers must keep the
// RunList promises, the load must end, and nothing may leak.
#include "fuzz/fuzz_common.h"

namespace {

struct Seen {
    uint32_t width;
    int32_t height;
    int32_t fileHeight;
    int32_t nextRow;
    bool converted;
};

extern "C" int32_t FAX_CDECL CheckBlock(HostFileInfo* fileInfo, HostBitmap*, void* runs,
                                        uint32_t flags, int32_t firstRow, int32_t rowCount,
                                        FaxUserValue userData) {
    auto* seen = reinterpret_cast<Seen*>(userData);
    FUZZ_CHECK(firstRow == seen->nextRow);
    FUZZ_CHECK(rowCount >= 0 && firstRow + rowCount <= seen->height);
    FUZZ_CHECK((flags & ROW_FLAGS_BASE) == ROW_FLAGS_BASE);
    FUZZ_CHECK(((flags & ROW_FLAG_FIRST) != 0) == (firstRow == 0));
    FUZZ_CHECK(((flags & ROW_FLAG_LAST) != 0) == (firstRow + rowCount == fileInfo->Height));
    if (!seen->converted) fax::fuzz::CheckRunBlock(runs, rowCount, seen->width);
    seen->nextRow = firstRow + rowCount;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fax::fuzz::Header h(data, size);
    FaxInfo info{};
    info.Format = fax::fuzz::FormatFrom(h.U8());
    info.Width = h.U16();
    info.Height = static_cast<int16_t>(h.U16());  // negative heights too
    info.Flags = h.U8();
    const int32_t colorCount = static_cast<int8_t>(h.U8());
    fax::fuzz::WriteScratch(h.rest(), h.restSize());

    const fax::fuzz::LeakCheck leaks;
    const KrnFile file = KrnOpen(fax::fuzz::ScratchPath().c_str(), KRN_O_BINARY, KRN_S_IREAD);
    FUZZ_CHECK(file >= 0);
    HostBitmap bitmap{};
    bitmap.ColorCount = colorCount;
    HostFileInfo fileInfo{};
    fileInfo.Height = info.Height;
    Seen seen{static_cast<uint32_t>(info.Width), info.Height, info.Height, 0,
              (info.Flags & FAXF_CONVERT_RUNS) != 0};
    const int32_t result = Q_LoadRawFax(nullptr, file, &info, &fileInfo, &bitmap, CheckBlock, 1,
                                        reinterpret_cast<FaxUserValue>(&seen));
    KrnClose(file);
    if (info.Width < 1 || info.Width > FAX_MAX_WIDTH) {
        FUZZ_CHECK(result == FAX_ERR_PARAM);
        FUZZ_CHECK(bitmap.Palette == 0);
    } else {
        FUZZ_CHECK(result == FAX_SUCCESS);
    }
    if (bitmap.Palette) DeleteObject(bitmap.Palette);
    leaks.Verify();
    return 0;
}
