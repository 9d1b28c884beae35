/*
 * kernel_test.h - test controls of the kernel stand-in.
 *
 * These are not kernel services: the filter never calls them. Tests use
 * them to steer the stand-in (fail allocations, script the yield poll, make
 * writes fail) and to look inside it (live blocks, palettes and bitmaps,
 * the entries of a palette). The counters are process-wide and atomic;
 * tests that steer them run one at a time.
 */
#ifndef KERNEL_TEST_H
#define KERNEL_TEST_H

#include "filter/qfaxfltr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Make the n-th KrnAlloc from now return null (1 = the next one); 0 turns
 * the control off. Only one allocation fails. */
KRN_EXPORT void KrnTestFailAllocation(int32_t n);
/* KrnAlloc calls made since the process started. */
KRN_EXPORT int32_t KrnTestAllocationCalls(void);
/* Blocks from KrnAlloc not yet freed. */
KRN_EXPORT int32_t KrnTestLiveBlocks(void);
/* Palettes from KrnCreatePalette not yet released with DeleteObject. */
KRN_EXPORT int32_t KrnTestLivePalettes(void);
/* Bitmaps with storage from KrnAllocBitmap not yet freed. */
KRN_EXPORT int32_t KrnTestLiveBitmaps(void);
/* Files open through KrnOpen not yet closed. */
KRN_EXPORT int32_t KrnTestOpenFiles(void);

/* Copies up to maxEntries entries (4 bytes each) of a live palette into
 * entries; returns the palette's entry count, or -1 if the handle is not a
 * live palette. */
KRN_EXPORT int32_t KrnTestPaletteEntries(FaxPalette palette, uint8_t* entries, int32_t maxEntries);

/* KrnYield answers the given values in turn, then defaultAnswer forever.
 * Also resets the call count, and starts counting (until the first call
 * of this control KrnYield answers 0 and counts nothing, so that threads
 * share no counter). At most 64 scripted values. */
KRN_EXPORT void KrnTestScriptYield(const int32_t* answers, int32_t count, int32_t defaultAnswer);
/* KrnYield calls since the last KrnTestScriptYield (0 before any). */
KRN_EXPORT int32_t KrnTestYieldCalls(void);

/* With on nonzero, starts a trace of the KrnRead and KrnYield calls (and
 * clears the last one): each KrnRead is kept as the byte count asked for,
 * each KrnYield as -1, at most 65536 calls; on 0 stops it. */
KRN_EXPORT void KrnTestTraceCalls(int32_t on);
/* Copies up to max entries of the trace, in call order, to out; returns
 * the calls traced. */
KRN_EXPORT int32_t KrnTestTrace(int32_t* out, int32_t max);

/* The next KrnAllocBitmap returns code (any value but 1 is a failure) and
 * allocates nothing; 1 turns the control off. */
KRN_EXPORT void KrnTestFailNextAllocBitmap(int32_t code);

/* KrnWrite accepts at most limitBytes more bytes, then writes short and
 * reports an error (-1); a negative limit turns the control off. A write
 * that the file does not take whole (a full disk) also answers -1. */
KRN_EXPORT void KrnTestLimitWrites(int32_t limitBytes);
/* With on nonzero, every KrnWrite that writes everything answers `answer`
 * instead of the byte count, as kernels of other makes may (0, 1, ...);
 * on 0 turns the control off. */
KRN_EXPORT void KrnTestFixWriteAnswer(int32_t on, int32_t answer);
/* KrnRead, KrnWrite and KrnSeek calls since the process started. */
KRN_EXPORT int32_t KrnTestReadCalls(void);
KRN_EXPORT int32_t KrnTestWriteCalls(void);

/* Memory files: a kernel file handle over `size` bytes at data (copied),
 * read and sought as a file is; or an empty one that writes grow. KrnClose
 * releases either; KrnTestMemoryContents gives what a file holds (valid
 * until its next write or its close). -1 when all 256 are in use. */
KRN_EXPORT KrnFile KrnTestOpenMemory(const uint8_t* data, uint32_t size);
KRN_EXPORT KrnFile KrnTestCreateMemory(void);
KRN_EXPORT uint32_t KrnTestMemoryContents(KrnFile file, const uint8_t** data);

/* 1 when this build of the stand-in has cdecl services (built with
 * QFAX_KERNEL_CDECL), 0 when they are stdcall. */
KRN_EXPORT int32_t KrnTestServicesAreCdecl(void);

/* Makes KrnInitBitmap act as a kernel whose bitmap record is `bytes` long
 * (more than sizeof(HostBitmap)): it counts the records whose bytes past
 * HostBitmap were not zero, then fills them. 0 turns the control off;
 * either call resets the count. */
KRN_EXPORT void KrnTestSetBitmapRecordBytes(int32_t bytes);
/* KrnInitBitmap calls, since the last KrnTestSetBitmapRecordBytes, that
 * found the bytes past HostBitmap not zero. */
KRN_EXPORT int32_t KrnTestDirtyRecordTails(void);

/* Storage of a bitmap that KrnAllocBitmap gave storage to, or null. Rows
 * are BytesPerLine bytes, 1 = black, leftmost pixel in the top bit. */
KRN_EXPORT uint8_t* KrnTestBitmapBits(HostBitmap* bitmap);

#ifdef __cplusplus
}
#endif

#endif /* KERNEL_TEST_H */
