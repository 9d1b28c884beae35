// driver_common.h - steps that the load drivers share: the bitmap set-up
// (resolutions, orientation code, two-entry palette), the bounded yield
// poll, the row-decoder choice and the RowCallback flags.
#pragma once

#include <cstdint>

#include "codec/fax_decoder.h"
#include "codec/fax_format.h"
#include "filter/kernel_calls.h"
#include "filter/qfaxfltr.h"

namespace fax {

// The poll ends at the first zero answer, after at most this many calls.
inline constexpr int kMaxYieldCalls = 2301;

inline void YieldPoll() {
    for (int calls = 1; krn::YieldOnce(0) != 0 && calls < kMaxYieldCalls; ++calls) {
    }
}

inline int32_t OrientationFromFlags(uint32_t flags) {
    if (flags & FAXF_ORIENT_0) return 0;
    if (flags & FAXF_ORIENT_4) return 4;
    if (flags & FAXF_ORIENT_8) return 8;
    return 2;
}

// Makes the two-entry palette. The count handed to KrnCreatePalette is the
// bitmap's ColorCount, but never more than the two entries that exist (a
// larger count is passed as 2, a negative one as 0), so the kernel cannot
// read past them.
inline FaxPalette CreateTwoEntryPalette(const HostBitmap* bitmap, uint32_t flags) {
    const uint8_t first = (flags & FAXF_BLACK_WHITE) ? 0 : 255;
    const uint8_t second = static_cast<uint8_t>(255 - first);
    const uint8_t entries[8] = {first, first, first, 0, second, second, second, 0};
    int32_t count = bitmap->ColorCount;
    if (count > 2) count = 2;
    if (count < 0) count = 0;
    return krn::CreatePalette(entries, count);
}

inline void SetUpBitmap(HostBitmap* bitmap, const FaxInfo* info) {
    bitmap->XResolution = info->XResolution;
    bitmap->YResolution = info->YResolution;
    bitmap->Orientation = OrientationFromFlags(info->Flags);
}

using RowDecoder = uint16_t (*)(FaxDecoder*, void*, uint32_t);

inline RowDecoder ChooseRowDecoder(int32_t format) {
    return IsT4(format) ? DecodeRowsOneD : DecodeRowsTwoD;
}

inline uint32_t BlockFlags(int32_t firstRow, int32_t rowCount, const HostFileInfo* fileInfo) {
    uint32_t flags = ROW_FLAGS_BASE;
    if (firstRow == 0) flags |= ROW_FLAG_FIRST;
    if (static_cast<int64_t>(firstRow) + rowCount == fileInfo->Height) flags |= ROW_FLAG_LAST;
    return flags;
}

}  // namespace fax
