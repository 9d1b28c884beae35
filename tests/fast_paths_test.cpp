// Each fast path of the decoder against the plain path (every fast path
// off) and the reference decoder: streams of every kind decoded with all
// paths on, all off, each alone and each left out. Every call must give
// what the plain path gives (rows, RunList words, error, stop, damage,
// EOLs, the stream position after it) and make the same KrnRead calls in
// the same order, asking for the same sizes; a raw load must deliver the
// same blocks with the same KrnRead and KrnYield calls between them; and
// both must be what the reference decoder gives. A failure names the set
// of paths ("with only kRepeated1D on").
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "codec/fast_paths.h"
#include "codec/fax_decoder.h"
#include "codec/fax_tables.h"
#include "kernel/kernel_test.h"
#include "tests/corpus_util.h"
#include "tests/encode_util.h"
#include "tests/reference_decoder.h"
#include "tests/test_util.h"

namespace fax::test {
namespace {

struct PathSet {
    uint32_t off;
    std::string name;
};

// All on, each alone, each left out, all off (the plain path, first).
std::vector<PathSet> PathSets() {
    std::vector<PathSet> sets = {{kAllFastPaths, "all paths off"}, {0, "all paths on"}};
    for (uint32_t k = 0; k < kFastPathCount; ++k) {
        sets.push_back({kAllFastPaths & ~(1u << k), std::string("only ") + kFastPathNames[k] + " on"});
        sets.push_back({1u << k, std::string("all but ") + kFastPathNames[k] + " on"});
    }
    return sets;
}

// The RunList words of `rows` rows at `p`.
std::vector<uint16_t> WordsOf(const void* p, uint32_t rows) {
    const auto* w = static_cast<const uint16_t*>(p);
    size_t n = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        int32_t count;
        std::memcpy(&count, w + n, 4);
        n += 2 + static_cast<size_t>(count);
    }
    return std::vector<uint16_t>(w, w + n);
}

std::vector<int32_t> TakeTrace() {
    std::vector<int32_t> trace(static_cast<size_t>(KrnTestTrace(nullptr, 0)));
    KrnTestTrace(trace.data(), static_cast<int32_t>(trace.size()));
    KrnTestTraceCalls(0);
    return trace;
}

struct Call {
    uint32_t rows;
    std::vector<uint16_t> words;
    int16_t error;
    Stop stop;
    uint8_t damage;
    uint32_t eols;
    uint64_t bit;  // stream position after the call
    bool operator==(const Call&) const = default;
};

struct Stream {
    std::string name;
    std::vector<uint8_t> bytes;
    int32_t format;
    uint32_t width;
    bool reverse;
    uint32_t height;  // rows a raw load asks for
};

const std::vector<uint32_t> kAsks = {65535, 1, 7, 0, 300, 2};

// The row-decoder calls of one stream (kAsks cycled) through a kernel
// file, and the KrnRead calls they made (the open's included).
struct Calls {
    std::vector<Call> calls;
    std::vector<int32_t> reads;
};
Calls DecodeCalls(const Stream& s, uint32_t off) {
    Calls out;
    const KrnFile file = KrnTestOpenMemory(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
    EXPECT_GE(file, 0);
    KrnTestTraceCalls(1);
    FaxDecoder d;
    EXPECT_EQ(FaxDecoderOpen(&d, s.format, static_cast<int32_t>(s.width), s.reverse, file), 0);
    d.fastOff = off;
    std::vector<uint8_t> buffer(FAX_RUN_BUFFER_BYTES);
    const bool oneD = s.format == FAX_FORMAT_T4_1D || s.format == FAX_FORMAT_T4_2D;
    for (size_t k = 0; k < 200000; ++k) {
        const uint32_t ask = kAsks[k % kAsks.size()];
        const uint32_t n =
            oneD ? DecodeRowsOneD(&d, buffer.data(), ask) : DecodeRowsTwoD(&d, buffer.data(), ask);
        out.calls.push_back({n, WordsOf(buffer.data(), n), d.errorFlag, d.stop, d.rowDamage,
                             d.eolCount, StreamBitPosition(&d)});
        if (d.errorFlag) break;
    }
    out.reads = TakeTrace();
    FaxDecoderClose(&d);
    KrnClose(file);
    return out;
}

// A raw load's blocks, and the KrnRead and KrnYield calls (-1) made
// during it.
struct Blocks {
    int32_t result = 0;
    std::vector<reference::Output> blocks;
    std::vector<int32_t> trace;
};
extern "C" int32_t FAX_CDECL KeepBlock(HostFileInfo*, HostBitmap*, void* runs, uint32_t,
                                       int32_t, int32_t rowCount, FaxUserValue user) {
    auto* blocks = reinterpret_cast<std::vector<reference::Output>*>(user);
    blocks->push_back({static_cast<uint32_t>(rowCount),
                       WordsOf(runs, static_cast<uint32_t>(rowCount))});
    return 1;
}
Blocks LoadBlocks(const Stream& s, uint32_t off) {
    Blocks out;
    const KrnFile file = KrnTestOpenMemory(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()));
    EXPECT_GE(file, 0);
    FaxInfo info{};
    info.Format = s.format;
    info.Width = static_cast<int32_t>(s.width);
    info.Height = static_cast<int32_t>(s.height);
    info.Flags = s.reverse ? FAXF_REVERSE_BITS : 0;
    HostFileInfo fileInfo{};
    fileInfo.Height = info.Height;
    HostBitmap bitmap{};
    bitmap.ColorCount = 2;
    SetFastPathsOffByDefault(off);
    KrnTestTraceCalls(1);
    out.result = Q_LoadRawFax(nullptr, file, &info, &fileInfo, &bitmap, KeepBlock, 1,
                              reinterpret_cast<FaxUserValue>(&out.blocks));
    out.trace = TakeTrace();
    SetFastPathsOffByDefault(0);
    if (bitmap.Palette) DeleteObject(bitmap.Palette);
    KrnClose(file);
    return out;
}

// The first call of `got` that is not the same as in `want`, or -1.
template <typename T>
ptrdiff_t FirstDifference(const std::vector<T>& got, const std::vector<T>& want) {
    for (size_t k = 0; k < got.size() || k < want.size(); ++k)
        if (k >= got.size() || k >= want.size() || !(got[k] == want[k]))
            return static_cast<ptrdiff_t>(k);
    return -1;
}

// Entry k of a trace, -2 past its end.
int32_t Entry(const std::vector<int32_t>& trace, ptrdiff_t k) {
    return static_cast<size_t>(k) < trace.size() ? trace[static_cast<size_t>(k)] : -2;
}

bool SameOutput(const reference::Output& a, const reference::Output& b) {
    return a.rows == b.rows && a.words == b.words;
}

// Every set of paths against the plain path, and the plain path against
// the reference decoder, call by call and block by block.
void CompareEverySet(const Stream& s) {
    SCOPED_TRACE(s.name);
    // The reference: the same calls, and a raw load's blocks.
    reference::Decoder ref(s.bytes, s.format, s.width, s.reverse);
    std::vector<reference::Output> refCalls;
    std::vector<bool> refErrors;
    for (size_t k = 0; k < 200000; ++k) {
        refCalls.push_back(ref.Call(kAsks[k % kAsks.size()]));
        refErrors.push_back(ref.error());
        if (ref.error()) break;
    }
    const std::vector<reference::Output> refBlocks =
        reference::Load(s.bytes, s.format, s.width, s.reverse, static_cast<int32_t>(s.height));

    Calls plain;
    Blocks plainLoad;
    for (const PathSet& set : PathSets()) {
        const Calls got = DecodeCalls(s, set.off);
        const Blocks load = LoadBlocks(s, set.off);
        if (set.off == kAllFastPaths) {
            plain = got;
            plainLoad = load;
        }
        // Against the reference decoder.
        bool sameAsReference = got.calls.size() == refCalls.size();
        for (size_t k = 0; sameAsReference && k < got.calls.size(); ++k)
            sameAsReference = got.calls[k].rows == refCalls[k].rows &&
                              got.calls[k].words == refCalls[k].words &&
                              (got.calls[k].error != 0) == refErrors[k];
        EXPECT_TRUE(sameAsReference) << s.name << ": calls differ from the reference decoder's with "
                                     << set.name;
        bool blocksAsReference = load.result == FAX_SUCCESS && load.blocks.size() == refBlocks.size();
        for (size_t k = 0; blocksAsReference && k < refBlocks.size(); ++k)
            blocksAsReference = SameOutput(load.blocks[k], refBlocks[k]);
        EXPECT_TRUE(blocksAsReference)
            << s.name << ": raw load's blocks differ from the reference decoder's with " << set.name;
        // Against the plain path.
        if (const ptrdiff_t k = FirstDifference(got.calls, plain.calls); k >= 0)
            ADD_FAILURE() << s.name << ": call " << k << " differs from the plain path's with "
                          << set.name;
        if (const ptrdiff_t k = FirstDifference(got.reads, plain.reads); k >= 0)
            ADD_FAILURE() << s.name << ": KrnRead call " << k << " asks for "
                          << Entry(got.reads, k) << " bytes, the plain path's for "
                          << Entry(plain.reads, k) << " (none: -2), with " << set.name;
        if (const ptrdiff_t k = FirstDifference(load.trace, plainLoad.trace); k >= 0)
            ADD_FAILURE() << s.name << ": raw load's KrnRead/KrnYield call " << k << " is "
                          << Entry(load.trace, k) << ", the plain path's "
                          << Entry(plainLoad.trace, k) << " (KrnRead: bytes asked for; KrnYield: -1;"
                          << " none: -2), with " << set.name;
    }
}

uint32_t RowsOf(const std::vector<reference::Output>& blocks) {
    uint32_t rows = 0;
    for (const reference::Output& b : blocks) rows += b.rows;
    return rows;
}

TEST(FastPaths, CorpusStreams) {
    ASSERT_TRUE(CorpusAvailable());
    for (const CorpusPage& page : LoadCorpus())
        for (const std::string& name : page.streams)
            CompareEverySet({name, ReadFileBytes(CorpusPath(name)), page.format, page.width,
                             page.reverse, 70000});
}

// Random images, sparse to noisy, in every coding and both bit orders.
TEST(FastPaths, EncodedImages) {
    std::mt19937 rng(41);
    for (int round = 0; round < 12; ++round) {
        const uint32_t width = 1 + rng() % 2500;
        const uint32_t height = 1 + rng() % 80;
        Bitmap image = Bitmap::Blank(width, height);
        const uint32_t density = rng() % 5;
        for (uint8_t& b : image.bits) {
            uint8_t v = static_cast<uint8_t>(rng());
            for (uint32_t k = 0; k < density; ++k) v &= static_cast<uint8_t>(rng());
            // Now and then a row that repeats the row above, or stays white.
            b = round % 3 == 0 ? static_cast<uint8_t>(~v) : v;
        }
        for (uint32_t y = 1; y < height; ++y)
            if (rng() % 3 == 0) std::memcpy(image.row(y), image.row(y - 1), image.stride());
        image.ClearPadBits();
        for (const int32_t format : {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, FAX_FORMAT_T6}) {
            const bool reverse = round % 2 == 1;
            CompareEverySet({"round " + std::to_string(round) + " format " + std::to_string(format),
                             EncodeBitmap(image, format, reverse).bytes, format, width, reverse,
                             height});
        }
    }
}

// Random bytes, biased to zeros or ones (EOLs and modes), cut anywhere.
TEST(FastPaths, RandomBytes) {
    std::mt19937 rng(4141);
    for (int round = 0; round < 60; ++round) {
        std::vector<uint8_t> bytes(rng() % 600);
        const uint32_t bias = rng() % 3;
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(rng());
            if (bias == 1) b &= static_cast<uint8_t>(rng());
            if (bias == 2) b |= static_cast<uint8_t>(rng());
        }
        const uint32_t width = 1 + rng() % 2000;
        for (const int32_t format : {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, FAX_FORMAT_T6})
            CompareEverySet({"random round " + std::to_string(round) + " format " +
                                 std::to_string(format),
                             bytes, format, width, round % 2 == 1, static_cast<uint32_t>(1 + rng() % 100)});
    }
}

// Pages long enough that the input buffer is refilled under streaks of
// white rows, of rows that repeat and of busy rows: blank with bars now
// and then, in every coding.
TEST(FastPaths, LongPagesAcrossRefills) {
    Bitmap image = Bitmap::Blank(1728, 30000);
    for (uint32_t y = 5; y < image.height; y += 4999) std::memset(image.row(y), 0xFF, 20);
    for (uint32_t bars = 1; bars <= 9; ++bars)
        for (uint32_t y = 2000 * bars; y < 2000 * bars + 400; ++y)
            for (uint32_t k = 0; k < bars; ++k) image.row(y)[3 + 11 * k] = 0x3C;
    for (uint32_t y = 25000; y < 25400; ++y)
        for (uint32_t x = 0; x < image.stride(); ++x)
            image.row(y)[x] = static_cast<uint8_t>((y * 7 + x * 13) % 251);
    for (const int32_t format : {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, FAX_FORMAT_T6}) {
        const Stream s{"long page format " + std::to_string(format),
                       EncodeBitmap(image, format).bytes, format, 1728, false, image.height};
        ASSERT_GT(s.bytes.size(), kInputBufferBytes) << s.name;
        CompareEverySet(s);
        EXPECT_EQ(RowsOf(reference::Load(s.bytes, format, 1728, false, 30000)), 30000u);
    }
}

// Blank format 67 pages as encoders write them (every fourth row one-
// dimensional), long enough for the input buffer to be refilled, their
// EOLs byte-aligned or not, behind a lead of 0 to 15 zero bits, so that
// the refill limit falls on every bit of the calls that the raw loader
// takes ahead: each refill asks for what the row decoders' own would.
TEST(FastPaths, CallsAheadThatStraddleTheRefillLimit) {
    const std::string eol = "000000000001", white1728 = "010011011 00110101";
    for (const bool aligned : {false, true}) {
        for (uint32_t lead = 0; lead < 16; ++lead) {
            BitWriter bits;
            bits.Bits(std::string(lead, '0'));
            const uint32_t rows = 36000;
            for (uint32_t y = 0; y < rows; ++y) {
                if (aligned) bits.Bits(std::string((8 - (bits.count() + 12) % 8) % 8, '0'));
                bits.Bits(eol + (y % 4 == 0 ? "1 " + white1728 : "0 1"));
            }
            bits.Bits(eol + "1" + eol + "1");
            const Stream s{"blank page, lead " + std::to_string(lead) +
                               (aligned ? ", aligned" : ", not aligned"),
                           bits.bytes(), FAX_FORMAT_T4_2D, 1728, false, rows};
            ASSERT_GT(s.bytes.size(), kInputBufferBytes);
            CompareEverySet(s);
        }
    }
}

// Blank and nearly blank format 66 pages whose EOLs are not aligned, as
// libtiff and Ghostscript write them: no fill, or now and then some, at
// the fax width (a make-up and a terminating code), at 3307 (three codes,
// 29 bits) and at 8 (one code); a black row now and then; long enough for
// refills; the data cut inside the last rows.
TEST(FastPaths, WhiteOneDRowsNotAligned) {
    std::mt19937 rng(66);
    const std::string eol = "000000000001";
    for (const uint32_t width : {1728u, 3307u, 8u}) {
        const auto codes = [](BitWriter* w, uint32_t run, const std::array<CodeWord, 104>& table) {
            ForEachRunCode(run, table, [&](CodeWord c) {
                std::string bits;
                for (uint32_t k = 0; k < (c >> 16); ++k) bits += (c & (0x8000u >> k)) ? '1' : '0';
                w->Bits(bits);
            });
        };
        for (const bool fill : {false, true}) {
            BitWriter bits;
            const uint32_t rows = width == 8 ? 40000 : 30000;
            for (uint32_t y = 0; y < rows; ++y) {
                if (fill && rng() % 5 == 0) bits.Bits(std::string(rng() % 12, '0'));
                bits.Bits(eol);
                if (rng() % 500 == 0) {
                    codes(&bits, 0, WhiteCodeTable);
                    codes(&bits, 1, BlackCodeTable);
                    codes(&bits, width - 1, WhiteCodeTable);
                } else {
                    codes(&bits, width, WhiteCodeTable);
                }
            }
            std::vector<uint8_t> bytes = bits.bytes();
            const std::string name = "width " + std::to_string(width) + (fill ? ", fill" : "");
            CompareEverySet({name, bytes, FAX_FORMAT_T4_1D, width, false, rows});
            bytes.resize(bytes.size() > 3 ? bytes.size() - 3 : 0);
            CompareEverySet({name + ", cut", bytes, FAX_FORMAT_T4_1D, width, false, rows});
        }
    }
}

}  // namespace
}  // namespace fax::test
