// save_raw.cpp - Q_SaveRawFax: a 1-bit bitmap, fetched row by row through
// the host's save callbacks, coded into an open file.
//
// The driver owns the three variables that the start callback fills (the
// SaveRowInfo pointer, the row buffer and the SavePixelInfo pointer) and a
// copy of HostValue1; the end callback runs exactly once after the start
// callback, always after the encoder has been closed. Outcomes that would
// otherwise go wrong are defined here:
// - a row width the encoder cannot code (outside 1..FAX_MAX_SAVE_WIDTH) or
//   a start callback that leaves a variable unset gives FAX_ERR_PARAM, with
//   the end callback run and nothing written;
// - a negative bitmap height saves no rows (as height 0) instead of
//   counting towards an end value it never meets;
// - a file write that the kernel answers negative gives FAX_FAILURE once
//   the stream is closed and the end callback has run (every block is
//   still handed over);
// - bytesWritten (when given) is set on every path: 0 where nothing was
//   written, else the bytes handed to the kernel, held at INT32_MAX.
#include "codec/fax_encoder.h"
#include "codec/fax_format.h"
#include "filter/qfaxfltr.h"

using namespace fax;

namespace {

struct SaveVariables {
    SaveRowInfo* rowInfo = nullptr;
    uint8_t* rowBuffer = nullptr;
    SavePixelInfo* pixelInfo = nullptr;
    int32_t hostValue1 = 0;
};

void CallEnd(const FltSaveParams* params, HostBitmap* bitmap, SaveVariables* v) {
    params->SaveEnd(bitmap, &v->rowInfo, &v->hostValue1, &v->rowBuffer, &v->pixelInfo);
}

}  // namespace

extern "C" FAX_EXPORT int32_t FAX_STDCALL
Q_SaveRawFax(FltSaveParams* params, KrnFile fileHandle, HostBitmap* bitmap, int32_t bitsPerPixel,
             int32_t format, int32_t hostValue1, int32_t hostValue2, int32_t hostValue3,
             int32_t* bytesWritten, uint32_t flags, RowFilter rowFilter, FaxUserValue filterData) {
    int32_t result = FAX_SUCCESS;
    if (bytesWritten) *bytesWritten = 0;
    if (bitsPerPixel != 1) return FAX_ERR_PARAM;

    SaveVariables v;
    v.hostValue1 = hostValue1;
    const int32_t started = params->SaveStart(bitmap, &v.rowInfo, 1, &v.hostValue1, &v.rowBuffer, 1,
                                              hostValue2, hostValue3, &v.pixelInfo);
    if (started < 1) {
        CallEnd(params, bitmap, &v);
        return started;
    }
    if (!v.rowInfo || !v.rowBuffer || !v.pixelInfo || v.rowInfo->Width < 1 ||
        v.rowInfo->Width > FAX_MAX_SAVE_WIDTH) {
        CallEnd(params, bitmap, &v);
        return FAX_ERR_PARAM;
    }
    const int32_t width = v.rowInfo->Width;
    const int32_t rowBytes = (width + 7) / 8;

    format = NormalizeFormat(format);
    FaxEncoder encoder;
    if (FaxEncoderOpen(&encoder, format, width, (flags & SAVE_REVERSE_BITS) ? 1 : 0, fileHandle) !=
        0) {
        FaxEncoderClose(&encoder);
        CallEnd(params, bitmap, &v);
        return FAX_FAILURE;
    }
    void (*const encodeRow)(FaxEncoder*, const uint8_t*) =
        IsT4(format) ? EncodeRowOneD : EncodeRowTwoD;

    const int32_t height = bitmap->Height > 0 ? bitmap->Height : 0;
    int32_t row = 0, end = height, step = 1;
    if (bitmap->Orientation == 2) {
        row = height - 1;
        end = -1;
        step = -1;
    }
    for (; row != end; row += step) {
        const int32_t fetched = params->SaveRow(bitmap, v.rowInfo, v.rowBuffer, row, 1,
                                                v.hostValue1, hostValue2, hostValue3, v.pixelInfo);
        if (fetched != 1) {
            result = fetched;
            break;
        }
        if (v.pixelInfo->Polarity == 0) {
            for (int32_t k = 0; k < rowBytes; ++k)
                v.rowBuffer[k] = static_cast<uint8_t>(~v.rowBuffer[k]);
        }
        if (rowFilter) {
            const int32_t filtered = rowFilter(v.rowInfo, v.rowBuffer, filterData);
            if (filtered != 1) {
                result = filtered;
                break;
            }
        }
        encodeRow(&encoder, v.rowBuffer);
    }

    FaxEncoderClose(&encoder);
    if (bytesWritten) *bytesWritten = encoder.totalWritten;
    if (encoder.writeFailed && result == FAX_SUCCESS) result = FAX_FAILURE;
    CallEnd(params, bitmap, &v);
    return result;
}
