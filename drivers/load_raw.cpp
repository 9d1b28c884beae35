// load_raw.cpp - Q_LoadRawFax: one coded stream of an open file, decoded
// into RunList blocks for the host's RowCallback.
//
// The decoder's output budget decides the block size, so an image reaches
// the host in few callback calls; every buffer is obtained before the loop
// and released on every path.
#include "codec/calls_ahead.h"
#include "codec/fax_decoder.h"
#include "drivers/driver_common.h"
#include "filter/qfaxfltr.h"

using namespace fax;

extern "C" FAX_EXPORT int32_t FAX_STDCALL Q_LoadRawFax(void* params, KrnFile fileHandle,
                                                       FaxInfo* faxInfo, HostFileInfo* fileInfo,
                                                       HostBitmap* bitmap, RowCallback rowCallback,
                                                       int32_t bitsPerPixel,
                                                       FaxUserValue userData) {
    (void)params;
    if (bitsPerPixel != 1) return FAX_ERR_PARAM;
    // A width the decoder cannot hold would otherwise be wrapped to 16 bits.
    if (faxInfo->Width < 1 || faxInfo->Width > FAX_MAX_WIDTH) return FAX_ERR_PARAM;

    SetUpBitmap(bitmap, faxInfo);
    bitmap->Palette = CreateTwoEntryPalette(bitmap, faxInfo->Flags);

    void* runBuffer = krn::Alloc(FAX_RUN_BUFFER_BYTES);
    if (!runBuffer) return FAX_FAILURE;
    void* convertBuffer = krn::Alloc(FAX_RUN_BUFFER_BYTES);
    if (!convertBuffer) {
        krn::Free(runBuffer);
        return FAX_FAILURE;
    }
    krn::Seek(fileHandle, faxInfo->DataOffset, 0);
    FaxDecoder decoder;
    const int32_t reverse = (faxInfo->Flags & FAXF_REVERSE_BITS) ? 1 : 0;
    const int32_t format = NormalizeFormat(faxInfo->Format);
    if (FaxDecoderOpen(&decoder, format, faxInfo->Width, reverse, fileHandle) != 0) {
        krn::Free(runBuffer);
        krn::Free(convertBuffer);
        FaxDecoderClose(&decoder);
        return FAX_FAILURE;
    }
    const RowDecoder decodeRows = ChooseRowDecoder(format);

    // Under format 67 each two-dimensional row is a block of its own; the
    // calls after it that would give its row again are taken at once
    // (codec/calls_ahead.h) and their blocks handed on one by one.
    const bool ahead = format == FAX_FORMAT_T4_2D;
    CallsAhead taken;
    AheadQueue queue;  // in a local that the callback cannot reach

    int32_t result = FAX_SUCCESS;
    int32_t rowsSoFar = 0;
    const int32_t height = faxInfo->Height;
    while (rowsSoFar < height) {
        const uint32_t wanted = static_cast<uint32_t>(height - rowsSoFar);
        const uint16_t blockRows =
            NextBlock(&decoder, decodeRows, ahead, &taken, queue, runBuffer, wanted);
        YieldPoll();
        void* delivered = runBuffer;
        if (faxInfo->Flags & FAXF_CONVERT_RUNS) {
            krn::ConvertRuns(runBuffer, convertBuffer, blockRows);
            delivered = convertBuffer;
        }
        result =
            rowCallback(fileInfo, bitmap, delivered, BlockFlags(rowsSoFar, blockRows, fileInfo),
                        rowsSoFar, blockRows, userData);
        if (result != 1) break;
        if (decoder.errorFlag) break;
        rowsSoFar += blockRows;
    }

    krn::Free(runBuffer);
    krn::Free(convertBuffer);
    FaxDecoderClose(&decoder);
    return result;
}
