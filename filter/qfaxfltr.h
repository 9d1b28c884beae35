/*
 * qfaxfltr.h - the boundary of the raw fax filter library.
 *
 * Everything that crosses between the library and its host lives here: the
 * host records with their byte layouts, the callback types, the format,
 * flag and result codes, the seven exports, and the kernel services that
 * the library imports (memory, files, palettes, the yield poll, run-list
 * conversion and temporary bitmaps).
 *
 * The binary contract is the 32-bit one: pointers and handles take four
 * bytes, exports use stdcall, callbacks cdecl, and every listed field sits
 * at its listed offset (checked below whenever pointers are four bytes).
 * On 64-bit builds the records keep their field order with natural pointer
 * sizes. Bytes not listed are reserved for the host (or, in HostBitmap,
 * for the kernel) and are neither read nor written by the library.
 *
 * The header compiles as C and as C++.
 */
#ifndef QFAXFLTR_H
#define QFAXFLTR_H

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__) && !defined(_WIN32)
#define FAX_STDCALL __attribute__((stdcall))
#define FAX_CDECL __attribute__((cdecl))
#elif defined(_WIN32)
#define FAX_STDCALL __stdcall
#define FAX_CDECL __cdecl
#else
#define FAX_STDCALL
#define FAX_CDECL
#endif

/* On Windows the .def files of the two DLLs say what is exported (by
 * ordinal); elsewhere symbol visibility does. */
#if defined(QFAX_BUILDING_FILTER) && !defined(_WIN32)
#define FAX_EXPORT __attribute__((visibility("default")))
#else
#define FAX_EXPORT
#endif

#if defined(QFAX_BUILDING_KERNEL) && !defined(_WIN32)
#define KRN_EXPORT __attribute__((visibility("default")))
#else
#define KRN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Format codes ------------------------------------------------------ */

#define FAX_FORMAT_T4_1D 66 /* T.4 one-dimensional (Modified Huffman) */
#define FAX_FORMAT_T4_2D 67 /* T.4 two-dimensional (Modified READ) */
/* Every other value selects T.6 (Modified Modified READ), all 32 bits
 * compared: 0x10042 is T.6, not 66. FAX_FORMAT_T6 is the one the library
 * itself uses. */
#define FAX_FORMAT_T6 0x44

/* ---- Result codes ------------------------------------------------------ */

#define FAX_SUCCESS 1
#define FAX_FAILURE (-1)
#define FAX_ERR_OPEN_READ (-10)
#define FAX_ERR_PARAM (-13)
#define FAX_ERR_OPEN_WRITE (-14)
#define FAX_ERR_BPP (-27)

/* ---- FaxInfo.Flags ----------------------------------------------------- */

#define FAXF_ORIENT_0 0x01u
#define FAXF_BLACK_WHITE 0x04u
#define FAXF_REVERSE_BITS 0x08u
#define FAXF_ORIENT_4 0x10u
#define FAXF_ORIENT_8 0x20u
#define FAXF_CONVERT_RUNS 0x40u

/* ---- RowCallback flags ------------------------------------------------- */

#define ROW_FLAGS_BASE 0x13u
#define ROW_FLAG_FIRST 0x04u
#define ROW_FLAG_LAST 0x08u

/* ---- FltSaveParams.Flags / Q_SaveRawFax flags -------------------------- */

#define SAVE_REVERSE_BITS 0x01u

/* ---- Limits ------------------------------------------------------------ */

/* Widest row the decoder holds: loading refuses wider (or zero) widths
 * with FAX_ERR_PARAM. */
#define FAX_MAX_WIDTH 32764
/* Widest row the encoder codes: every row up to 32765 pixels fits its
 * changing-element list (32768 words). Saving refuses wider (or zero)
 * widths with FAX_ERR_PARAM. */
#define FAX_MAX_SAVE_WIDTH 32765

/* Bytes of the strip bitmap record that Q_LoadTiledFax hands to
 * KrnInitBitmap: the HostBitmap fields, then room (zeroed) for a kernel
 * whose record is larger than the fields listed here. */
#define FAX_STRIP_BITMAP_BYTES 1024

/* Size of the run buffer that the loaders hand to the row decoders and to
 * the RowCallback. */
#define FAX_RUN_BUFFER_BYTES 65536

/* ---- Handles ----------------------------------------------------------- */

/* A kernel file handle: negative on failure. */
typedef int32_t KrnFile;
/* A platform palette object made by KrnCreatePalette, released with
 * DeleteObject; 0 is no palette. Pointer-sized, four bytes on 32-bit. */
typedef uintptr_t FaxPalette;
/* A host value handed through unchanged (FltLoadParams.UserData, the
 * filter value of Q_SaveRawFax): 32 bits in the 32-bit contract, pointer
 * sized on 64-bit builds so that a host can pass an address. */
typedef intptr_t FaxUserValue;

/* ---- Host records ------------------------------------------------------ */

struct HostBitmap;
struct HostFileInfo;
struct FaxInfo;
struct SaveRowInfo;
struct SavePixelInfo;

typedef int32_t(FAX_CDECL* ReadInfo)(int32_t fileHandle, struct FaxInfo* info);
typedef int32_t(FAX_CDECL* RowCallback)(struct HostFileInfo* fileInfo, struct HostBitmap* bitmap,
                                        void* runs, uint32_t flags, int32_t firstRow,
                                        int32_t rowCount, FaxUserValue userData);
typedef int32_t(FAX_CDECL* SaveStartCallback)(struct HostBitmap* bitmap,
                                              struct SaveRowInfo** rowInfo, int32_t one,
                                              int32_t* hostValue1, uint8_t** rowBuffer,
                                              int32_t one2, int32_t hostValue2, int32_t hostValue3,
                                              struct SavePixelInfo** pixelInfo);
typedef int32_t(FAX_CDECL* SaveRowCallback)(struct HostBitmap* bitmap, struct SaveRowInfo* rowInfo,
                                            uint8_t* rowBuffer, int32_t row, int32_t one,
                                            int32_t hostValue1, int32_t hostValue2,
                                            int32_t hostValue3, struct SavePixelInfo* pixelInfo);
typedef int32_t(FAX_CDECL* SaveEndCallback)(struct HostBitmap* bitmap, struct SaveRowInfo** rowInfo,
                                            int32_t* hostValue1, uint8_t** rowBuffer,
                                            struct SavePixelInfo** pixelInfo);
typedef int32_t(FAX_CDECL* RowFilter)(struct SaveRowInfo* rowInfo, uint8_t* rowBuffer,
                                      FaxUserValue filterData);

/* Aliases for the record fields that carry the same names as their types. */
typedef RowCallback FaxRowCallbackField;
typedef ReadInfo FaxReadInfoField;

/* The single argument of fltLoad. */
typedef struct FltLoadParams {
    const char* FileName;            /*    0 */
    struct HostBitmap* Bitmap;       /*    4 */
    FaxRowCallbackField RowCallback; /*    8 */
    FaxUserValue UserData;           /*   12 */
    uint8_t Reserved16[1076];        /*   16 .. 1091 */
    FaxReadInfoField ReadInfo;       /* 1092 */
    uint8_t Reserved1096[36];        /* 1096 .. 1131 */
    struct HostFileInfo* FileInfo;   /* 1132 */
} FltLoadParams;

/* The single argument of fltSave; Q_SaveRawFax reads only the callbacks. */
typedef struct FltSaveParams {
    const char* FileName;        /*    0 */
    struct HostBitmap* Bitmap;   /*    4 */
    int32_t BitsPerPixel;        /*    8 */
    int32_t Format;              /*   12 */
    int32_t HostValue1;          /*   16 */
    int32_t HostValue2;          /*   20 */
    int32_t HostValue3;          /*   24 */
    uint8_t Reserved28[24];      /*   28 .. 51 */
    uint32_t Flags;              /*   52: bit 0 SAVE_REVERSE_BITS */
    uint8_t Reserved56[1064];    /*   56 .. 1119 */
    SaveStartCallback SaveStart; /* 1120 */
    SaveEndCallback SaveEnd;     /* 1124 */
    SaveRowCallback SaveRow;     /* 1128 */
} FltSaveParams;

/* The coded data of one image (32 bytes). */
typedef struct FaxInfo {
    int32_t Format;      /*  0 */
    int32_t Width;       /*  4: Q_LoadRawFax only; 1..FAX_MAX_WIDTH */
    int32_t Height;      /*  8: Q_LoadRawFax only; rows to decode */
    int32_t Reserved;    /* 12: not read */
    int32_t XResolution; /* 16 */
    int32_t YResolution; /* 20 */
    int32_t DataOffset;  /* 24 */
    uint32_t Flags;      /* 28: FAXF_* */
} FaxInfo;

/* Tile geometry for Q_LoadTiledFax. */
typedef struct FaxTileInfo {
    uint32_t TileWidth;         /* 0 */
    uint32_t TileHeight;        /* 4 */
    const int32_t* TileOffsets; /* 8: one offset per tile, from DataOffset */
} FaxTileInfo;

/* The host's bitmap record. The library touches only the named fields;
 * Reserved24 and Reserved28 and the tail belong to the kernel (the kernel
 * stand-in keeps its storage there for bitmaps it allocates). */
typedef struct HostBitmap {
    uint32_t Reserved0;     /*  0 */
    uint32_t Reserved4;     /*  4 */
    int32_t Width;          /*  8 */
    int32_t Height;         /* 12 */
    int32_t BitsPerPixel;   /* 16 */
    int32_t BytesPerLine;   /* 20 */
    uint32_t Reserved24;    /* 24 */
    uint32_t Reserved28;    /* 28 */
    uint32_t Flags;         /* 32: bit 0 storage to release */
    int32_t ColorCount;     /* 36 */
    FaxPalette Palette;     /* 40 */
    int32_t Orientation;    /* 44: 0, 2, 4 or 8 */
    uint8_t Reserved48[20]; /* 48 .. 67 */
    int32_t XResolution;    /* 68 */
    int32_t YResolution;    /* 72 */
    void* KernelBits;       /* 76: kernel-owned storage (kernel stand-in) */
    int32_t KernelLocks;    /* 80: kernel-owned lock count */
    uint8_t Reserved84[44]; /* 84 .. 127 */
} HostBitmap;

/* The host's description of the file being loaded. */
typedef struct HostFileInfo {
    uint8_t Reserved0[24]; /*  0 .. 23 */
    int32_t Height;        /* 24 */
    uint8_t Reserved28[4]; /* 28 .. 31 */
} HostFileInfo;

typedef struct SaveRowInfo {
    uint8_t Reserved0[8];  /*  0 .. 7 */
    int32_t Width;         /*  8 */
    uint8_t Reserved12[4]; /* 12 .. 15 */
} SaveRowInfo;

typedef struct SavePixelInfo {
    uint8_t Reserved0[10]; /*  0 .. 9 */
    uint8_t Polarity;      /* 10: 0 inverts every fetched row */
    uint8_t Reserved11[5]; /* 11 .. 15 */
} SavePixelInfo;

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define FAX_STATIC_ASSERT static_assert
#else
#define FAX_STATIC_ASSERT _Static_assert
#endif
FAX_STATIC_ASSERT(offsetof(FltLoadParams, FileName) == 0, "FltLoadParams.FileName");
FAX_STATIC_ASSERT(offsetof(FltLoadParams, Bitmap) == 4, "FltLoadParams.Bitmap");
FAX_STATIC_ASSERT(offsetof(FltLoadParams, RowCallback) == 8, "FltLoadParams.RowCallback");
FAX_STATIC_ASSERT(offsetof(FltLoadParams, UserData) == 12, "FltLoadParams.UserData");
FAX_STATIC_ASSERT(offsetof(FltLoadParams, ReadInfo) == 1092, "FltLoadParams.ReadInfo");
FAX_STATIC_ASSERT(offsetof(FltLoadParams, FileInfo) == 1132, "FltLoadParams.FileInfo");
FAX_STATIC_ASSERT(offsetof(FltSaveParams, FileName) == 0, "FltSaveParams.FileName");
FAX_STATIC_ASSERT(offsetof(FltSaveParams, Bitmap) == 4, "FltSaveParams.Bitmap");
FAX_STATIC_ASSERT(offsetof(FltSaveParams, BitsPerPixel) == 8, "FltSaveParams.BitsPerPixel");
FAX_STATIC_ASSERT(offsetof(FltSaveParams, Format) == 12, "FltSaveParams.Format");
FAX_STATIC_ASSERT(offsetof(FltSaveParams, HostValue1) == 16, "FltSaveParams.HostValue1");
FAX_STATIC_ASSERT(offsetof(FltSaveParams, HostValue2) == 20, "FltSaveParams.HostValue2");
FAX_STATIC_ASSERT(offsetof(FltSaveParams, HostValue3) == 24, "FltSaveParams.HostValue3");
FAX_STATIC_ASSERT(offsetof(FltSaveParams, Flags) == 52, "FltSaveParams.Flags");
FAX_STATIC_ASSERT(offsetof(FltSaveParams, SaveStart) == 1120, "FltSaveParams.SaveStart");
FAX_STATIC_ASSERT(offsetof(FltSaveParams, SaveEnd) == 1124, "FltSaveParams.SaveEnd");
FAX_STATIC_ASSERT(offsetof(FltSaveParams, SaveRow) == 1128, "FltSaveParams.SaveRow");
FAX_STATIC_ASSERT(sizeof(FaxInfo) == 32, "FaxInfo size");
FAX_STATIC_ASSERT(offsetof(FaxInfo, Format) == 0, "FaxInfo.Format");
FAX_STATIC_ASSERT(offsetof(FaxInfo, Width) == 4, "FaxInfo.Width");
FAX_STATIC_ASSERT(offsetof(FaxInfo, Height) == 8, "FaxInfo.Height");
FAX_STATIC_ASSERT(offsetof(FaxInfo, XResolution) == 16, "FaxInfo.XResolution");
FAX_STATIC_ASSERT(offsetof(FaxInfo, YResolution) == 20, "FaxInfo.YResolution");
FAX_STATIC_ASSERT(offsetof(FaxInfo, DataOffset) == 24, "FaxInfo.DataOffset");
FAX_STATIC_ASSERT(offsetof(FaxInfo, Flags) == 28, "FaxInfo.Flags");
FAX_STATIC_ASSERT(offsetof(FaxTileInfo, TileWidth) == 0, "FaxTileInfo.TileWidth");
FAX_STATIC_ASSERT(offsetof(FaxTileInfo, TileHeight) == 4, "FaxTileInfo.TileHeight");
FAX_STATIC_ASSERT(offsetof(FaxTileInfo, TileOffsets) == 8, "FaxTileInfo.TileOffsets");
FAX_STATIC_ASSERT(offsetof(HostBitmap, Width) == 8, "HostBitmap.Width");
FAX_STATIC_ASSERT(offsetof(HostBitmap, Height) == 12, "HostBitmap.Height");
FAX_STATIC_ASSERT(offsetof(HostBitmap, BitsPerPixel) == 16, "HostBitmap.BitsPerPixel");
FAX_STATIC_ASSERT(offsetof(HostBitmap, BytesPerLine) == 20, "HostBitmap.BytesPerLine");
FAX_STATIC_ASSERT(offsetof(HostBitmap, Flags) == 32, "HostBitmap.Flags");
FAX_STATIC_ASSERT(offsetof(HostBitmap, ColorCount) == 36, "HostBitmap.ColorCount");
FAX_STATIC_ASSERT(offsetof(HostBitmap, Palette) == 40, "HostBitmap.Palette");
FAX_STATIC_ASSERT(offsetof(HostBitmap, Orientation) == 44, "HostBitmap.Orientation");
FAX_STATIC_ASSERT(offsetof(HostBitmap, XResolution) == 68, "HostBitmap.XResolution");
FAX_STATIC_ASSERT(offsetof(HostBitmap, YResolution) == 72, "HostBitmap.YResolution");
FAX_STATIC_ASSERT(offsetof(HostFileInfo, Height) == 24, "HostFileInfo.Height");
FAX_STATIC_ASSERT(offsetof(SaveRowInfo, Width) == 8, "SaveRowInfo.Width");
FAX_STATIC_ASSERT(offsetof(SavePixelInfo, Polarity) == 10, "SavePixelInfo.Polarity");
#undef FAX_STATIC_ASSERT
#endif

/* ---- Exports (ordinal in brackets) ------------------------------------- */

/* [1] Attach/detach entry: returns 1 for every reason. */
FAX_EXPORT int32_t FAX_STDCALL DllMain(void* module, uint32_t reason, void* reserved);
/* [100] Filter information: returns 0; the argument is not used. */
FAX_EXPORT int32_t FAX_STDCALL fltInfo(void* unused);
/* [101] Loads the raw fax file named in params. */
FAX_EXPORT int32_t FAX_STDCALL fltLoad(FltLoadParams* params);
/* [102] Saves a 1-bit bitmap as a raw fax file. */
FAX_EXPORT int32_t FAX_STDCALL fltSave(FltSaveParams* params);

/* [200] Decodes the stream at faxInfo->DataOffset of an open file into
 * RunList blocks for rowCallback. Result: FAX_SUCCESS, FAX_ERR_PARAM
 * (bitsPerPixel not 1, or faxInfo->Width outside 1..FAX_MAX_WIDTH; in
 * both cases nothing is touched), FAX_FAILURE (out of memory), or the
 * value with which rowCallback stopped the load. */
FAX_EXPORT int32_t FAX_STDCALL Q_LoadRawFax(void* params, KrnFile fileHandle, FaxInfo* faxInfo,
                                            HostFileInfo* fileInfo, HostBitmap* bitmap,
                                            RowCallback rowCallback, int32_t bitsPerPixel,
                                            FaxUserValue userData);

/* [201] Encodes a 1-bit bitmap, fetched through the save callbacks of
 * params, into an open file. Result: FAX_SUCCESS; FAX_ERR_PARAM
 * (bitsPerPixel not 1; or, after the start callback, a row width outside
 * 1..FAX_MAX_SAVE_WIDTH or a start callback that answered success but
 * left its SaveRowInfo, row buffer or SavePixelInfo pointer null, with
 * the end callback run and nothing written); FAX_FAILURE (out of memory,
 * or a KrnWrite that answered negative, reported after the stream was
 * closed and the end callback ran; any other answer of KrnWrite counts as
 * success, and every block is handed to it); or the value with which a
 * callback stopped the save. *bytesWritten, when given, is set on every
 * path: 0 when nothing was written, else the bytes handed to KrnWrite,
 * held at INT32_MAX for a stream of 2 GiB or more. */
FAX_EXPORT int32_t FAX_STDCALL Q_SaveRawFax(FltSaveParams* params, KrnFile fileHandle,
                                            HostBitmap* bitmap, int32_t bitsPerPixel,
                                            int32_t format, int32_t hostValue1, int32_t hostValue2,
                                            int32_t hostValue3, int32_t* bytesWritten,
                                            uint32_t flags, RowFilter rowFilter,
                                            FaxUserValue filterData);

/* [202] Decodes a tiled image, one coded stream per tile, and delivers it
 * as whole rows. Result: FAX_SUCCESS, FAX_ERR_PARAM (bitsPerPixel not 1;
 * HostBitmap.Height negative; TileWidth or TileHeight 0; TileWidth above FAX_MAX_WIDTH; TileHeight
 * above 65535; tile rows x tiles across beyond 32 bits; with several tiles
 * across, HostBitmap.Width above 32765 (a full-width run list, width + 3
 * words, must fit the run buffer) or HostBitmap.BytesPerLine below one
 * packed row; in all these cases nothing is obtained and the bitmap is
 * untouched), FAX_FAILURE (out of memory, or a tile whose
 * TileOffsets entry plus DataOffset lies outside the int32 range: the load
 * stops at that tile), the failure code of KrnAllocBitmap, or the value
 * with which rowCallback stopped the load. TileOffsets must hold tile rows
 * x tiles across entries. The strip bitmap record given to KrnInitBitmap
 * is FAX_STRIP_BITMAP_BYTES long, zeroed first. */
FAX_EXPORT int32_t FAX_STDCALL Q_LoadTiledFax(void* params, KrnFile fileHandle, FaxInfo* faxInfo,
                                              FaxTileInfo* tileInfo, HostFileInfo* fileInfo,
                                              HostBitmap* bitmap, RowCallback rowCallback,
                                              int32_t bitsPerPixel, FaxUserValue userData);

/* ---- Kernel services (ordinal in brackets) ----------------------------- */

/* Open flags and permission modes that the filter passes to KrnOpen. */
#define KRN_O_RDONLY 0x0000
#define KRN_O_WRONLY 0x0001
#define KRN_O_RDWR 0x0002
#define KRN_O_CREAT 0x0100
#define KRN_O_TRUNC 0x0200
#define KRN_O_BINARY 0x8000
#define KRN_S_IWRITE 0x0080
#define KRN_S_IREAD 0x0100

/* The kernel's calling convention is the kernel's own: stdcall as
 * declared here, or cdecl in a kernel built with QFAX_KERNEL_CDECL (the
 * stand-in is built both ways). The library calls every service through
 * filter/kernel_calls.h, which works with either; a host that calls the
 * services itself must match the kernel it runs with. */
#if defined(QFAX_KERNEL_CDECL)
#define KRN_CALL FAX_CDECL
#else
#define KRN_CALL FAX_STDCALL
#endif

/* Most bytes one KrnRead call may ask for. */
#define KRN_MAX_READ 65000

/* Mode of KrnAllocBitmap for a temporary 1-bit bitmap. */
#define KRN_BITMAP_MODE_TEMP 0x201

/* [174] */ KRN_EXPORT void* KRN_CALL KrnAlloc(uint32_t size);
/* [179] */ KRN_EXPORT void KRN_CALL KrnFree(void* block);
/* [189] */ KRN_EXPORT KrnFile KRN_CALL KrnOpen(const char* name, int32_t flags, int32_t mode);
/* [188] */ KRN_EXPORT int32_t KRN_CALL KrnClose(KrnFile file);
/* [190] Bytes read (0 at end of file), or -1 for a bad argument; never
 *       more than asked nor more than KRN_MAX_READ. */
/*       */ KRN_EXPORT int32_t KRN_CALL KrnRead(KrnFile file, void* buffer, uint32_t count);
/* [192] Bytes written, or negative on error. The library takes any answer
 *       that is not negative as success: kernels differ in what a good
 *       write answers (a count, 0, 1). */
/*       */ KRN_EXPORT int32_t KRN_CALL KrnWrite(KrnFile file, const void* buffer, uint32_t count);
/* [191] */ KRN_EXPORT int32_t KRN_CALL KrnSeek(KrnFile file, int32_t offset, int32_t origin);
/* [163] entries: count entries of four bytes (three colour bytes, 0). */
/*       */ KRN_EXPORT FaxPalette KRN_CALL KrnCreatePalette(const uint8_t* entries, int32_t count);
/* [196] nonzero: call again; zero: stop. */
/*       */ KRN_EXPORT int32_t KRN_CALL KrnYield(int32_t reserved);
/* [225] Converts rowCount RunList rows (see KrnConvertRuns in the kernel
 *       stand-in for the form written). */
/*       */ KRN_EXPORT void KRN_CALL KrnConvertRuns(const void* source, void* destination,
                                                    int32_t rowCount);
/* [134] */ KRN_EXPORT void KRN_CALL KrnInitBitmap(HostBitmap* bitmap, int32_t width,
                                                   int32_t height, int32_t bitsPerPixel);
/* [101] 1 on success (Flags bit 0 then set); any other value is a failure. */
/*       */ KRN_EXPORT int32_t KRN_CALL KrnAllocBitmap(HostBitmap* bitmap, int32_t mode);
/* [100] */ KRN_EXPORT void KRN_CALL KrnLockBitmap(HostBitmap* bitmap);
/* [209] */ KRN_EXPORT void KRN_CALL KrnPutRuns(HostBitmap* bitmap, uint8_t* lineBuffer,
                                                const void* runList, int32_t row,
                                                int32_t firstColumn, int32_t pixelCount);
/* [214] */ KRN_EXPORT void KRN_CALL KrnGetRuns(HostBitmap* bitmap, uint8_t* lineBuffer,
                                                void* runBuffer, int32_t firstRow,
                                                int32_t rowCount);
/* [141] */ KRN_EXPORT void KRN_CALL KrnUnlockBitmap(HostBitmap* bitmap);
/* [125] */ KRN_EXPORT void KRN_CALL KrnFreeBitmap(HostBitmap* bitmap);

/* The platform call that releases a palette object: GDI's on Windows,
 * the kernel stand-in's elsewhere. */
#if defined(_WIN32)
#ifndef _WINGDI_
__declspec(dllimport) int __stdcall DeleteObject(void* object);
#endif
#else
KRN_EXPORT int32_t FAX_STDCALL DeleteObject(FaxPalette object);
#endif

#ifdef __cplusplus
}
#if defined(_WIN32)
/* Palette handles as the records hold them. */
inline int DeleteObject(FaxPalette object) {
    return DeleteObject(reinterpret_cast<void*>(object));
}
#endif
#endif

#endif /* QFAXFLTR_H */
