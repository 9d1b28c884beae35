// fast_paths.h - the decoder's fast paths, one bit each.
//
// Beside each bit: what the decoder runs without the path over what it runs
// with it (instructions per page, callgrind, a release build with the path
// compiled out, through the raw loader, streams from our encoder and from
// libtiff's and Ghostscript's), on the pages it is for. "2200-row pages":
// blank, nearly blank (a few bars), dense (random pixels) 1728 wide; the
// scan is tm_fivepages p0, the text it_g3test.
//
// Every fast path takes whole rows (or whole calls) that the plain steps
// would take to the same end: the same rows, the same rows per call, the
// same error and stop, the same reads of the stream. Each has a bit here
// and is entered only where FastOn says so.
//
//  * Release builds (the DLL, faxconv, faxbench): FastOn is a compile-time
//    true for every path in FAX_FAST_PATHS_COMPILED (all of them unless a
//    build says otherwise, as one built for a timed comparison without a
//    path does), and costs nothing.
//  * Test builds (FAX_FAST_PATH_SWITCHES): each decoder carries fastOff,
//    the paths switched off, taken at its open from the process-wide
//    default (SetFastPathsOffByDefault) and changeable after it, so that a
//    test can run a stream with any set of paths and compare the calls.
#pragma once

#include <cstdint>

namespace fax {

enum FastPath : uint32_t {
    // Two-dimensional white rows one after another (V0s on an all-white
    // reference), with the lists in locals: a blank page's rows.
    // G4 blank 1.134, nearly blank 1.769.
    kWhiteStreak = 1u << 0,
    // A two-dimensional row of V0s only, copied from its reference: down a
    // scan's borders and a page's repeated rows. G4 scan 1.193.
    kRepeated2D = 1u << 1,
    // Busy two-dimensional rows (16 entries or more in the row before)
    // with entries stored alone and their runs worked out in one pass.
    // Dense G3 2D 1.32, G4 1.41; text G3 2D 1.167, G4 1.251.
    kBusyList = 1u << 2,
    // Busy two-dimensional rows (64 entries or more) read from a 64-bit
    // accumulator four bytes at a time (with kBusyList; 64-bit builds).
    // Dense G3 2D 1.213, G4 1.271; text G3 2D 1.098, G4 1.146.
    kWide2D = 1u << 3,
    // Busy one-dimensional rows' black-white pairs read from a 64-bit
    // accumulator (64-bit builds). Dense G3 1D 1.173 (text G3 1D 0.968: it
    // costs 3% where few rows are busy).
    kWide1D = 1u << 4,
    // Two short run codes of the two colours found by one lookup (the
    // one-dimensional pair loop and the horizontal mode). Text G3 1D
    // 1.190, G3 2D 1.075, G4 1.037; scan G3 1D 1.034 (libtiff's streams).
    kRunPairs = 1u << 5,
    // Format 67: a call that begins with an EOL, tag 0 and a white row, or
    // the EOL and tag of a two-dimensional row, taken in one step. Blank
    // G3 2D 1.39, nearly blank 1.36 where no calls are taken ahead (the
    // tiled loader, the stream reader); 1.012 through the raw loader.
    kTwoDStart = 1u << 6,
    // Format 67: a call that begins with a white one-dimensional row (and
    // the white two-dimensional row after it) taken in one step. Blank G3
    // 2D 1.064, nearly blank 1.049 where no calls are taken ahead; 1.002
    // through the raw loader.
    kWhiteOneDStart = 1u << 7,
    // One-dimensional rows whose bytes repeat the row before them (an
    // encoder's byte-aligned EOLs), copied rather than decoded. Our
    // streams: blank G3 1D 1.200, nearly blank 1.336, scan 1.174; streams
    // with EOLs not aligned (libtiff's, Ghostscript's) never repeat, and
    // there the test costs blank G3 1D 6% (0.943).
    kRepeated1D = 1u << 8,
    // After an EOL, the codes of one white run of the width compared at
    // once. Libtiff's and Ghostscript's streams: blank G3 1D 1.044, nearly
    // blank 1.053 (ours: 1.000, kRepeated1D takes those rows).
    kWhiteOneDCodes = 1u << 9,
    // The raw loader under format 67: calls of white rows taken ahead.
    // Blank G3 2D 1.62, nearly blank 1.41.
    kWhiteCallsAhead = 1u << 10,
    // The raw loader under format 67: calls whose rows repeat the last
    // row taken ahead. Scan G3 2D 1.395 (libtiff's 1.373).
    kRepeatingCallsAhead = 1u << 11,
    // Format 66: white rows one after another, each its fill, EOL and
    // white codes in one step, where the rows do not repeat byte for byte
    // (EOLs not aligned, as libtiff and Ghostscript write them). Their
    // streams: blank G3 1D 1.145, nearly blank 1.181; it costs the scan's
    // G3 1D 2.0%, the text's 0.8%, ours blank 0.02%.
    kWhiteOneDStreak = 1u << 12,
};

inline constexpr uint32_t kFastPathCount = 13;
inline constexpr uint32_t kAllFastPaths = (1u << kFastPathCount) - 1;

// The paths' names, by bit (for messages: "differs with only kRepeated1D on").
inline constexpr const char* kFastPathNames[kFastPathCount] = {
    "kWhiteStreak",    "kRepeated2D",      "kBusyList",       "kWide2D",
    "kWide1D",         "kRunPairs",        "kTwoDStart",      "kWhiteOneDStart",
    "kRepeated1D",     "kWhiteOneDCodes",  "kWhiteCallsAhead", "kRepeatingCallsAhead",
    "kWhiteOneDStreak",
};

#ifndef FAX_FAST_PATHS_COMPILED
#define FAX_FAST_PATHS_COMPILED 0xFFFFFFFFu
#endif
inline constexpr uint32_t kCompiledFastPaths = FAX_FAST_PATHS_COMPILED;

#if FAX_FAST_PATH_SWITCHES
template <typename Decoder>
inline bool FastOn(const Decoder* d, FastPath p) {
    return (kCompiledFastPaths & p) != 0 && (d->fastOff & p) == 0;
}
// The paths that decoders opened from now on have switched off (0: none).
void SetFastPathsOffByDefault(uint32_t off);
uint32_t FastPathsOffByDefault();
#else
template <typename Decoder>
constexpr bool FastOn(const Decoder*, FastPath p) {
    return (kCompiledFastPaths & p) != 0;
}
constexpr uint32_t FastPathsOffByDefault() {
    return 0;
}
#endif

}  // namespace fax
