// fast_paths.h - the decoder's fast paths, one bit each.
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
    kWhiteStreak = 1u << 0,
    // A two-dimensional row of V0s only, copied from its reference: down a
    // scan's borders and a page's repeated rows.
    kRepeated2D = 1u << 1,
    // Busy two-dimensional rows (16 entries or more in the row before)
    // with entries stored alone and their runs worked out in one pass.
    kBusyList = 1u << 2,
    // Busy two-dimensional rows (64 entries or more) read from a 64-bit
    // accumulator four bytes at a time (with kBusyList; 64-bit builds).
    kWide2D = 1u << 3,
    // Busy one-dimensional rows' black-white pairs read from a 64-bit
    // accumulator (64-bit builds).
    kWide1D = 1u << 4,
    // Two short run codes of the two colours found by one lookup (the
    // one-dimensional pair loop and the horizontal mode).
    kRunPairs = 1u << 5,
    // Format 67: a call that begins with an EOL, tag 0 and a white row, or
    // the EOL and tag of a two-dimensional row, taken in one step.
    kTwoDStart = 1u << 6,
    // Format 67: a call that begins with a white one-dimensional row (and
    // the white two-dimensional row after it) taken in one step.
    kWhiteOneDStart = 1u << 7,
    // One-dimensional rows whose bytes repeat the row before them (an
    // encoder's byte-aligned EOLs), copied rather than decoded.
    kRepeated1D = 1u << 8,
    // After an EOL, the codes of one white run of the width compared at
    // once.
    kWhiteOneDCodes = 1u << 9,
    // The raw loader under format 67: calls of white rows taken ahead.
    kWhiteCallsAhead = 1u << 10,
    // The raw loader under format 67: calls whose rows repeat the last
    // row taken ahead.
    kRepeatingCallsAhead = 1u << 11,
};

inline constexpr uint32_t kFastPathCount = 12;
inline constexpr uint32_t kAllFastPaths = (1u << kFastPathCount) - 1;

// The paths' names, by bit (for messages: "differs with only kRepeated1D on").
inline constexpr const char* kFastPathNames[kFastPathCount] = {
    "kWhiteStreak",    "kRepeated2D",      "kBusyList",       "kWide2D",
    "kWide1D",         "kRunPairs",        "kTwoDStart",      "kWhiteOneDStart",
    "kRepeated1D",     "kWhiteOneDCodes",  "kWhiteCallsAhead", "kRepeatingCallsAhead",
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
