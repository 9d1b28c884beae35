// filter.cpp - the filter entry points: DllMain, fltInfo, and fltLoad and
// fltSave, which open the file through the kernel, hand it to the load or
// save driver and close it again. Nothing here holds state between calls.
#include "filter/kernel_calls.h"
#include "filter/qfaxfltr.h"

using namespace fax;

namespace {

constexpr int32_t kLoadOpenFlags = KRN_O_BINARY | KRN_O_RDONLY;                            // 0x8000
constexpr int32_t kLoadOpenMode = KRN_S_IREAD;                                             // 0x100
constexpr int32_t kSaveOpenFlags = KRN_O_BINARY | KRN_O_TRUNC | KRN_O_CREAT | KRN_O_RDWR;  // 0x8302
constexpr int32_t kSaveOpenMode = KRN_S_IWRITE;                                            // 0x80

static_assert(kLoadOpenFlags == 0x8000 && kSaveOpenFlags == 0x8302);

}  // namespace

extern "C" FAX_EXPORT int32_t FAX_STDCALL DllMain(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reason;
    (void)reserved;
    return 1;
}

extern "C" FAX_EXPORT int32_t FAX_STDCALL fltInfo(void* unused) {
    (void)unused;
    return 0;
}

extern "C" FAX_EXPORT int32_t FAX_STDCALL fltLoad(FltLoadParams* params) {
    const int32_t bitsPerPixel = params->Bitmap->BitsPerPixel;
    const KrnFile file = krn::Open(params->FileName, kLoadOpenFlags, kLoadOpenMode);
    if (file < 0) return FAX_ERR_OPEN_READ;
    // Zeroed so that a ReadInfo that leaves fields unset gives defined
    // values rather than stack contents.
    FaxInfo info{};
    int32_t result = params->ReadInfo(file, &info);
    if (result == 1) {
        result = Q_LoadRawFax(params, file, &info, params->FileInfo, params->Bitmap,
                              params->RowCallback, bitsPerPixel, params->UserData);
    }
    krn::Close(file);
    return result;
}

extern "C" FAX_EXPORT int32_t FAX_STDCALL fltSave(FltSaveParams* params) {
    if (params->BitsPerPixel != 1) return FAX_ERR_BPP;
    const KrnFile file = krn::Open(params->FileName, kSaveOpenFlags, kSaveOpenMode);
    if (file < 0) return FAX_ERR_OPEN_WRITE;
    const int32_t result =
        Q_SaveRawFax(params, file, params->Bitmap, params->BitsPerPixel, params->Format,
                     params->HostValue1, params->HostValue2, params->HostValue3, nullptr,
                     params->Flags & SAVE_REVERSE_BITS, nullptr, 0);
    krn::Close(file);
    return result;
}
