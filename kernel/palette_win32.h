// palette_win32.h - the kernel stand-in's palettes on Windows: real GDI
// palette objects, so that the filter's DeleteObject (GDI's) releases
// them. Kept apart from the boundary header, which must not meet
// <windows.h> in one translation unit.
#pragma once

#include <cstdint>

namespace fax::kernel {

// A GDI palette of count entries (4 bytes each: red, green, blue, 0).
uintptr_t CreateGdiPalette(const uint8_t* entries, int32_t count);
// Palettes made here that still exist.
int32_t LiveGdiPalettes();
// Copies up to maxEntries entries of a live palette; its entry count, or
// -1 when the handle is not a live palette.
int32_t GdiPaletteEntries(uintptr_t palette, uint8_t* entries, int32_t maxEntries);

}  // namespace fax::kernel
