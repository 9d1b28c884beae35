// palette_win32.cpp - GDI palettes for the kernel stand-in on Windows.
#include "kernel/palette_win32.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace fax::kernel {

namespace {

// Creates GDI palettes from 4-byte entries, counts those that still exist and reads their entries
// back. Creation records each handle in a list shared under the mutex. Nothing here is told when a
// palette is deleted, so the live count asks GDI about each recorded handle and drops the dead
// ones. Reading entries goes straight to GDI and uses neither list nor lock.
std::mutex g_mutex;
std::vector<HPALETTE> g_made;  // palettes made and not yet seen released

bool Alive(HPALETTE palette) { return GetObjectType(palette) == OBJ_PAL; }

}  // namespace

uintptr_t CreateGdiPalette(const uint8_t* entries, int32_t count) {
    // LOGPALETTE already holds one PALETTEENTRY, so the buffer has room for one entry more than
    // count.
    std::vector<unsigned char> storage(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * count);
    auto* logical = reinterpret_cast<LOGPALETTE*>(storage.data());
    logical->palVersion = 0x300;
    logical->palNumEntries = static_cast<WORD>(count);
    for (int32_t k = 0; k < count; ++k) {
        logical->palPalEntry[k].peRed = entries[4 * k];
        logical->palPalEntry[k].peGreen = entries[4 * k + 1];
        logical->palPalEntry[k].peBlue = entries[4 * k + 2];
        logical->palPalEntry[k].peFlags = 0;
    }
    HPALETTE palette = CreatePalette(logical);
    if (!palette) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    // GDI can reuse the handle value of a deleted palette that is still listed; adding it again
    // would count one palette twice.
    if (std::find(g_made.begin(), g_made.end(), palette) == g_made.end()) g_made.push_back(palette);
    return reinterpret_cast<uintptr_t>(palette);
}

int32_t LiveGdiPalettes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_made.erase(std::remove_if(g_made.begin(), g_made.end(), [](HPALETTE p) { return !Alive(p); }),
                 g_made.end());
    return static_cast<int32_t>(g_made.size());
}

int32_t GdiPaletteEntries(uintptr_t handle, uint8_t* entries, int32_t maxEntries) {
    HPALETTE palette = reinterpret_cast<HPALETTE>(handle);
    if (!Alive(palette)) return -1;
    WORD count = 0;
    if (GetObjectW(palette, sizeof count, &count) == 0) return -1;
    if (entries && maxEntries > 0) {
        std::vector<PALETTEENTRY> got(count);
        const UINT n = GetPaletteEntries(palette, 0, count, got.data());
        for (UINT k = 0; k < n && static_cast<int32_t>(k) < maxEntries; ++k) {
            entries[4 * k] = got[k].peRed;
            entries[4 * k + 1] = got[k].peGreen;
            entries[4 * k + 2] = got[k].peBlue;
            entries[4 * k + 3] = 0;
        }
    }
    // This is the full entry count even when maxEntries cut the copy short or entries is null.
    return count;
}

}  // namespace fax::kernel
