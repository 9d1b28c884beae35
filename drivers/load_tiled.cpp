// load_tiled.cpp - Q_LoadTiledFax (not yet implemented).
#include "filter/qfaxfltr.h"

extern "C" FAX_EXPORT int32_t FAX_STDCALL Q_LoadTiledFax(void*, KrnFile, FaxInfo*, FaxTileInfo*,
                                                         HostFileInfo*, HostBitmap*, RowCallback,
                                                         int32_t, FaxUserValue) {
    return FAX_FAILURE;
}
