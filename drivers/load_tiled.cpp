// load_tiled.cpp - Q_LoadTiledFax: an image cut into tiles, each a coded
// stream of its own, delivered to the host's RowCallback as whole rows.
//
// One tile across: each tile's rows go to the callback as decoded. Several
// across: the tiles of a tile row are painted into a strip bitmap of the
// kernel's (KrnPutRuns), which is then read back as full-width run lists
// (KrnGetRuns) in blocks that fit the run buffer.
//
// Geometry the loader cannot work with is refused with FAX_ERR_PARAM after
// the bits-per-pixel check and before anything is obtained or written:
// - a negative HostBitmap.Height (taken as unsigned it would ask for up to
//   2^32 - 1 rows, more than a 32-bit row number can count);
// - TileWidth or TileHeight 0 (the tile counts divide by them), TileWidth
//   above FAX_MAX_WIDTH (the decoder cannot hold the row), TileHeight
//   above 65535 (row counts of a tile row are 16-bit);
// - tile rows x tiles across not representable in 32 bits;
// - with several tiles across: an image wider than kMaxStripWidth (a
//   full-width run list would no longer fit the run buffer) or a
//   BytesPerLine smaller than one packed row.
//
// A tile whose offset plus DataOffset lies outside the 32-bit range that
// KrnSeek takes cannot be read: the load stops there with FAX_FAILURE, as
// for a tile whose decoder cannot be set up, rather than seek to a wrapped
// offset.
//
// The strip bitmap record is FAX_STRIP_BITMAP_BYTES long and zeroed, so a
// kernel whose record outgrows the listed HostBitmap fields has room.
//
// Read-back blocks hold 32768 / (width + 3) rows: a row of w pixels takes
// up to w + 1 runs after its 32-bit count, w + 3 sixteen-bit words, so the
// block never outgrows the 32768 words of the run buffer.
#include <cstring>

#include "codec/fax_decoder.h"
#include "drivers/driver_common.h"
#include "filter/qfaxfltr.h"

using namespace fax;

namespace {

constexpr uint32_t kRunBufferWords = FAX_RUN_BUFFER_BYTES / 2;
// Widest image whose full-width run list (width + 3 words) fits the run
// buffer.
constexpr uint32_t kMaxStripWidth = kRunBufferWords - 3;
constexpr uint32_t kMaxTileHeight = 65535;

// The strip bitmap as the kernel sees it: the listed fields first, then
// room for whatever else the kernel keeps in its record.
union StripBitmapRecord {
    HostBitmap bitmap;
    uint8_t bytes[FAX_STRIP_BITMAP_BYTES];
};
static_assert(sizeof(StripBitmapRecord) == FAX_STRIP_BITMAP_BYTES);

bool GeometryIsUsable(const FaxTileInfo* tileInfo, const HostBitmap* bitmap) {
    if (bitmap->Height < 0) return false;
    const uint32_t tileWidth = tileInfo->TileWidth;
    const uint32_t tileHeight = tileInfo->TileHeight;
    if (tileWidth == 0 || tileHeight == 0) return false;
    if (tileWidth > FAX_MAX_WIDTH || tileHeight > kMaxTileHeight) return false;
    const uint32_t width = static_cast<uint32_t>(bitmap->Width);
    const uint32_t height = static_cast<uint32_t>(bitmap->Height);
    const uint64_t across = (static_cast<uint64_t>(width) + tileWidth - 1) / tileWidth;
    const uint64_t down = (static_cast<uint64_t>(height) + tileHeight - 1) / tileHeight;
    if (across * down > 0xFFFFFFFFull) return false;
    if (across > 1) {
        if (width > kMaxStripWidth) return false;
        if (bitmap->BytesPerLine < 0 ||
            static_cast<uint32_t>(bitmap->BytesPerLine) < (width + 7) / 8)
            return false;
    }
    return true;
}

}  // namespace

extern "C" FAX_EXPORT int32_t FAX_STDCALL Q_LoadTiledFax(void* params, KrnFile fileHandle,
                                                         FaxInfo* faxInfo, FaxTileInfo* tileInfo,
                                                         HostFileInfo* fileInfo, HostBitmap* bitmap,
                                                         RowCallback rowCallback,
                                                         int32_t bitsPerPixel,
                                                         FaxUserValue userData) {
    (void)params;
    void* runBuffer = nullptr;
    uint8_t* lineBuffer = nullptr;
    FaxDecoder decoder;
    std::memset(&decoder, 0, sizeof decoder);
    StripBitmapRecord stripRecord;
    std::memset(&stripRecord, 0, sizeof stripRecord);
    HostBitmap& strip = stripRecord.bitmap;
    krn::InitBitmap(&strip, bitmap->Width, static_cast<int32_t>(tileInfo->TileHeight), 1);

    int32_t result = FAX_SUCCESS;
    const uint32_t width = static_cast<uint32_t>(bitmap->Width);
    const uint32_t height = static_cast<uint32_t>(bitmap->Height);
    const uint32_t tileWidth = tileInfo->TileWidth;
    const uint32_t tileHeight = tileInfo->TileHeight;
    uint32_t tileRows = 0, tilesAcross = 0, tileIndex = 0;
    // At most HostBitmap.Height (refused when negative), so it stays
    // within the int32 row numbers of the callback.
    uint32_t rowsDelivered = 0;
    RowDecoder decodeRows = nullptr;
    int32_t format = 0;
    int32_t reverse = 0;

    if (bitsPerPixel != 1 || !GeometryIsUsable(tileInfo, bitmap)) {
        result = FAX_ERR_PARAM;
        goto cleanup;
    }
    tileRows = static_cast<uint32_t>((static_cast<uint64_t>(height) + tileHeight - 1) / tileHeight);
    tilesAcross = static_cast<uint32_t>((static_cast<uint64_t>(width) + tileWidth - 1) / tileWidth);

    if (tilesAcross > 1) {
        result = krn::AllocBitmap(&strip, KRN_BITMAP_MODE_TEMP);
        if (result != 1) goto cleanup;
        krn::LockBitmap(&strip);
        lineBuffer = static_cast<uint8_t*>(krn::Alloc(static_cast<uint32_t>(bitmap->BytesPerLine)));
        if (!lineBuffer) {
            result = FAX_FAILURE;
            goto cleanup;
        }
    }

    SetUpBitmap(bitmap, faxInfo);
    if (bitmap->Palette != 0) DeleteObject(bitmap->Palette);
    bitmap->Palette = CreateTwoEntryPalette(bitmap, faxInfo->Flags);

    result = FAX_FAILURE;
    runBuffer = krn::Alloc(FAX_RUN_BUFFER_BYTES);
    if (!runBuffer) goto cleanup;

    format = NormalizeFormat(faxInfo->Format);
    decodeRows = ChooseRowDecoder(format);
    reverse = (faxInfo->Flags & FAXF_REVERSE_BITS) ? 1 : 0;
    result = FAX_SUCCESS;

    for (uint32_t j = 0; j < tileRows; ++j) {
        const uint32_t left = height - j * tileHeight;
        const uint32_t rowsThisTileRow = left < tileHeight ? left : tileHeight;
        for (uint32_t k = 0; k < tilesAcross; ++k) {
            const int64_t offset =
                static_cast<int64_t>(tileInfo->TileOffsets[tileIndex]) + faxInfo->DataOffset;
            if (offset < INT32_MIN || offset > INT32_MAX) {
                result = FAX_FAILURE;
                goto cleanup;
            }
            krn::Seek(fileHandle, static_cast<int32_t>(offset), 0);
            if (FaxDecoderOpen(&decoder, format, static_cast<int32_t>(tileWidth), reverse,
                               fileHandle) != 0) {
                result = FAX_FAILURE;
                goto cleanup;
            }
            ++tileIndex;
            const uint32_t firstColumn = k * tileWidth;
            const uint32_t columnsLeft = width - firstColumn;
            const int32_t pixelCount =
                static_cast<int32_t>(columnsLeft < tileWidth ? columnsLeft : tileWidth);
            uint32_t rowsDecoded = 0;
            while (rowsDecoded < rowsThisTileRow) {
                const uint16_t blockRows =
                    decodeRows(&decoder, runBuffer, rowsThisTileRow - rowsDecoded);
                if (tilesAcross == 1) {
                    result = rowCallback(
                        fileInfo, bitmap, runBuffer,
                        BlockFlags(static_cast<int32_t>(rowsDelivered), blockRows, fileInfo),
                        static_cast<int32_t>(rowsDelivered), blockRows, userData);
                    if (result != 1) goto cleanup;
                    rowsDelivered += blockRows;
                } else {
                    const uint8_t* runList = static_cast<const uint8_t*>(runBuffer);
                    for (uint32_t r = 0; r < blockRows; ++r) {
                        krn::PutRuns(&strip, lineBuffer, runList,
                                     static_cast<int32_t>(rowsDecoded + r),
                                     static_cast<int32_t>(firstColumn), pixelCount);
                        int32_t count;
                        std::memcpy(&count, runList, 4);
                        runList += 4 + 2 * static_cast<uint32_t>(count);
                    }
                }
                if (decoder.errorFlag) goto cleanup;
                rowsDecoded += blockRows;
            }
            FaxDecoderClose(&decoder);
        }
        YieldPoll();
        if (tilesAcross > 1) {
            const uint32_t remaining = height - rowsDelivered;
            const uint32_t rowsToRead = remaining < rowsThisTileRow ? remaining : rowsThisTileRow;
            uint16_t readBack = static_cast<uint16_t>(kRunBufferWords / (width + 3));
            if (readBack <= 1) readBack = 1;
            for (uint32_t taken = 0; taken < rowsToRead;) {
                const uint32_t untaken = rowsToRead - taken;
                const uint16_t blockRows =
                    static_cast<uint16_t>(untaken < readBack ? untaken : readBack);
                krn::GetRuns(&strip, lineBuffer, runBuffer, static_cast<int32_t>(taken), blockRows);
                result = rowCallback(
                    fileInfo, bitmap, runBuffer,
                    BlockFlags(static_cast<int32_t>(rowsDelivered), blockRows, fileInfo),
                    static_cast<int32_t>(rowsDelivered), blockRows, userData);
                if (result != 1) goto cleanup;
                rowsDelivered += blockRows;
                taken += blockRows;
            }
        }
    }

cleanup:
    FaxDecoderClose(&decoder);
    if (runBuffer) krn::Free(runBuffer);
    if (lineBuffer) krn::Free(lineBuffer);
    if (strip.Flags & 1u) {
        krn::UnlockBitmap(&strip);
        krn::FreeBitmap(&strip);
    }
    return result;
}
