/* The boundary header compiles as C (C11, warnings as errors) and lays the
 * records out there as in C++: pointer-independent offsets hold on every
 * build; the 32-bit offsets are asserted inside the header itself. */
#include <stdio.h>

#include "filter/qfaxfltr.h"

static int Check(const char* what, size_t got, size_t want) {
    if (got == want) return 0;
    printf("%s: %u, expected %u\n", what, (unsigned)got, (unsigned)want);
    return 1;
}

int main(void) {
    int bad = 0;
    bad += Check("sizeof(FaxInfo)", sizeof(FaxInfo), 32);
    bad += Check("FaxInfo.Flags", offsetof(FaxInfo, Flags), 28);
    bad += Check("HostBitmap.ColorCount", offsetof(HostBitmap, ColorCount), 36);
    bad += Check("HostFileInfo.Height", offsetof(HostFileInfo, Height), 24);
    bad += Check("SaveRowInfo.Width", offsetof(SaveRowInfo, Width), 8);
    bad += Check("SavePixelInfo.Polarity", offsetof(SavePixelInfo, Polarity), 10);
    if (sizeof(void*) == 4) {
        bad += Check("FltSaveParams.Flags", offsetof(FltSaveParams, Flags), 52);
        bad += Check("FltLoadParams.FileInfo", offsetof(FltLoadParams, FileInfo), 1132);
        bad += Check("FltSaveParams.SaveRow", offsetof(FltSaveParams, SaveRow), 1128);
        bad += Check("HostBitmap.YResolution", offsetof(HostBitmap, YResolution), 72);
    }
    return bad ? 1 : 0;
}
