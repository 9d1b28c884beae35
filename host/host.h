// host.h - the reference host: the host side of the filter's records.
//
// An Image is a packed 1-bit bitmap store (1 = black, leftmost pixel in the
// most significant bit, rows of (width + 7) / 8 bytes). A LoadTarget is what
// a load writes into: the HostBitmap and HostFileInfo records handed to the
// loaders, with a RowCallback (HostRowCallback) that paints RunList blocks
// into the Image a whole byte span at a time and refuses blocks whose runs
// do not sum to the width. A SaveSource serves an Image's rows to the save
// driver through the three save callbacks.
//
// The tests, faxconv and the benchmarks share this host; it knows the
// library only through filter/qfaxfltr.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter/qfaxfltr.h"

namespace fax::host {

// Host-side results that the callbacks stop a load or save with. They are
// kept apart from the library's own result codes.
inline constexpr int32_t kHostErrBadRuns = -1001;   // runs do not sum to the width
inline constexpr int32_t kHostErrRows = -1002;      // rows beyond the image
inline constexpr int32_t kHostErrMemory = -1003;    // the store could not grow
inline constexpr int32_t kHostErrTooLarge = -1004;  // growing would pass maxPixels

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;

    uint32_t stride() const { return (width + 7) / 8; }
    uint8_t* row(uint32_t y) { return bits.data() + static_cast<size_t>(y) * stride(); }
    const uint8_t* row(uint32_t y) const { return bits.data() + static_cast<size_t>(y) * stride(); }
    bool pixel(uint32_t x, uint32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    // Clears the pad bits of every row.
    void ClearPadBits();
    static Image Blank(uint32_t width, uint32_t height);
};

// The last row painted from few run lengths that took only short stores
// after its clearing: its runs and those stores, which a row of the same
// runs repeats (a scan's rows often repeat the row above).
struct PaintMemo {
    int32_t count;    // the row's runs; 0: none kept
    uint32_t stride;  // the row's bytes and the width its runs cover
    uint32_t width;
    uint32_t stores;   // 8-byte stores after the clearing
    uint8_t runs[16];  // the runs, in their first 2 * count bytes
    uint32_t at[4];    // each store's first byte
    uint64_t words[4];
};

// The records of one load. Standard layout with the HostBitmap first, so a
// callback may find the target from its HostBitmap argument as well as
// from its user value.
struct LoadTarget {
    HostBitmap bitmap;
    HostFileInfo fileInfo;
    Image* image;
    // When set, the image grows to take every row delivered (height unknown
    // in advance); otherwise rows beyond image->height are refused.
    int32_t growToFit;
    // Blocks are KrnConvertRuns output (end columns) rather than run lengths.
    int32_t convertedRuns;
    int32_t rowsDelivered;  // first row + row count of the last block
    int32_t blocks;         // RowCallback calls
    uint32_t lastFlags;     // flags of the last block
    uint64_t maxPixels;     // growToFit limit in stored pixels (rows x bytes x 8); 0: none
    // Pixels each delivered run list covers when that differs from the
    // image width (a tiled load one tile across delivers rows of the tile
    // width); pixels beyond the image are dropped. 0: the image width.
    uint32_t runWidth;
    PaintMemo memo;
};

// Prepares the records for loading into image (which keeps its width and
// height; with growToFit the height starts at 0).
void InitLoadTarget(LoadTarget* target, Image* image, bool growToFit = false);

// Paints a RunList block into the target's image. The user value is the
// LoadTarget's address.
extern "C" int32_t FAX_CDECL HostRowCallback(HostFileInfo* fileInfo, HostBitmap* bitmap, void* runs,
                                             uint32_t flags, int32_t firstRow, int32_t rowCount,
                                             FaxUserValue userData);

// The records of one save: Standard layout with the HostBitmap first; the
// save callbacks find the source from their HostBitmap argument.
struct SaveSource {
    HostBitmap bitmap;
    const Image* image;
    SaveRowInfo rowInfo;
    SavePixelInfo pixelInfo;
    uint8_t* rowBuffer;
    // When set, the store holds 1 = white: the host hands its rows as they
    // are and sets Polarity 0 so that the library inverts them.
    int32_t storedInverted;
    int32_t startCalls;
    int32_t rowCalls;
    int32_t endCalls;
};

void InitSaveSource(SaveSource* source, const Image* image, int32_t orientation = 0);

extern "C" int32_t FAX_CDECL HostSaveStart(HostBitmap* bitmap, SaveRowInfo** rowInfo, int32_t one,
                                           int32_t* hostValue1, uint8_t** rowBuffer, int32_t one2,
                                           int32_t hostValue2, int32_t hostValue3,
                                           SavePixelInfo** pixelInfo);
extern "C" int32_t FAX_CDECL HostSaveRow(HostBitmap* bitmap, SaveRowInfo* rowInfo,
                                         uint8_t* rowBuffer, int32_t row, int32_t one,
                                         int32_t hostValue1, int32_t hostValue2, int32_t hostValue3,
                                         SavePixelInfo* pixelInfo);
extern "C" int32_t FAX_CDECL HostSaveEnd(HostBitmap* bitmap, SaveRowInfo** rowInfo,
                                         int32_t* hostValue1, uint8_t** rowBuffer,
                                         SavePixelInfo** pixelInfo);

// Fills the save callbacks of a FltSaveParams with the host's.
void SetSaveCallbacks(FltSaveParams* params);

// PBM files: P4 written; P4 and P1 read. 1 = black. On failure the reader
// returns false and says why in error.
bool ReadPbm(const std::string& path, Image* image, std::string* error);
// Reads a whole file once, front to back (so pipes work), at most maxBytes:
// more is refused with a message, not read on. "-" is standard input.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>* data, std::string* error,
                   uint64_t maxBytes = UINT64_MAX);
// maxPixels bounds the image before anything is allocated for it.
bool ReadPbmBytes(const std::vector<uint8_t>& data, Image* image, std::string* error,
                  uint64_t maxPixels = UINT64_MAX);
bool WritePbm(const std::string& path, const Image& image, std::string* error);

}  // namespace fax::host
