// through_host.h - one load or save of a whole page through the library's
// entry points and the reference host, as the benchmarks time them.
#pragma once

#include <cstdint>
#include <vector>

#include "filter/qfaxfltr.h"
#include "host/host.h"
#include "kernel/kernel_test.h"

namespace fax::bench {

using LoadFunction = decltype(&Q_LoadRawFax);
using SaveFunction = decltype(&Q_SaveRawFax);

// Decodes the stream in `file` into image (whose size is the page's)
// through `load`; the loader seeks to the stream's start itself. True when
// the load succeeded and delivered every row.
inline bool DecodePage(LoadFunction load, KrnFile file, int32_t format, host::Image* image) {
    host::LoadTarget target;
    host::InitLoadTarget(&target, image);
    FaxInfo info{};
    info.Format = format;
    info.Width = static_cast<int32_t>(image->width);
    info.Height = static_cast<int32_t>(image->height);
    const int32_t result = load(nullptr, file, &info, &target.fileInfo, &target.bitmap,
                                host::HostRowCallback, 1, reinterpret_cast<FaxUserValue>(&target));
    DeleteObject(target.bitmap.Palette);
    return result == FAX_SUCCESS && target.rowsDelivered == static_cast<int32_t>(image->height);
}

// Encodes image into `file`, from its start, through `save`.
inline bool EncodePage(SaveFunction save, const host::Image& image, int32_t format, KrnFile file) {
    KrnSeek(file, 0, 0);
    host::SaveSource source;
    host::InitSaveSource(&source, &image, 0);
    FltSaveParams params{};
    host::SetSaveCallbacks(&params);
    return save(&params, file, &source.bitmap, 1, format, 0, 0, 0, nullptr, 0, nullptr, 0) ==
           FAX_SUCCESS;
}

// The bytes of a memory file of the kernel stand-in.
inline std::vector<uint8_t> MemoryFileContents(KrnFile file) {
    const uint8_t* data = nullptr;
    const uint32_t size = KrnTestMemoryContents(file, &data);
    return std::vector<uint8_t>(data, data + size);
}

}  // namespace fax::bench
