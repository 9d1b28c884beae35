// The stream reader on any bytes, with any coding (any 32-bit code), width
// (0..65535), bit order, start bit, repair on or off, row limit, and the
// loaders' own reading (asLoaded): every row sums to the width, pages
// follow one another in the stream, counts agree with the rows handed out,
// and reading ends. With asLoaded, the rows are exactly the ones
// Q_LoadRawFax delivers from the same bytes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/fax_stream_reader.h"
#include "fuzz/fuzz_common.h"

namespace {

fax::fuzz::Reach g_reach({"several pages", "repaired rows", "page cut", "trailing bytes",
                          "as loaded", "start inside a byte", "width refused", "lost rows"});

}  // namespace

// The harness's own helpers, in fax::fuzz: they get no coverage
// instrumentation (fuzz/coverage_ignore.txt).
namespace fax::fuzz {
namespace {

size_t RunListBytes(const uint8_t* row) {
    int32_t count;
    std::memcpy(&count, row, 4);
    return 4 + 2 * static_cast<size_t>(count);
}

// RunList rows, one after another in one buffer (a vector a row would cost
// an allocation each).
struct Rows {
    std::vector<uint8_t> bytes;
    std::vector<size_t> ends;  // where each row's bytes end

    size_t size() const { return ends.size(); }
    void Add(const uint8_t* row) {
        bytes.insert(bytes.end(), row, row + RunListBytes(row));
        ends.push_back(bytes.size());
    }
    size_t Begin(size_t k) const { return k ? ends[k - 1] : 0; }
    size_t Length(size_t k) const { return ends[k] - Begin(k); }
    bool Same(size_t k, const Rows& other) const {
        return Length(k) == other.Length(k) &&
               std::memcmp(bytes.data() + Begin(k), other.bytes.data() + other.Begin(k),
                           Length(k)) == 0;
    }
};

}  // namespace
}  // namespace fax::fuzz

namespace {

using fax::fuzz::Rows;
using fax::fuzz::RunListBytes;

extern "C" int32_t FAX_CDECL Keep(HostFileInfo*, HostBitmap*, void* block, uint32_t, int32_t,
                                  int32_t rowCount, FaxUserValue userData) {
    auto* rows = reinterpret_cast<Rows*>(userData);
    const auto* bytes = static_cast<const uint8_t*>(block);
    for (int32_t r = 0; r < rowCount; ++r) {
        rows->Add(bytes);
        bytes += RunListBytes(bytes);
    }
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fax::fuzz::Header h(data, size);
    const uint8_t selector = h.U8();
    fax::StreamOptions options;
    options.format = fax::fuzz::FormatFrom(selector, h.U32());
    uint32_t width = h.U16();
    if (!(selector & 0x80)) width = width % 2048 + 1;
    options.width = width;
    const uint8_t mode = h.U8();
    options.reverseBits = mode & 1;
    options.repair = (mode & 2) != 0;
    options.asLoaded = (mode & 4) != 0;
    options.maxRows = (mode & 8) ? h.U16() : 64;
    const uint64_t startBit = (mode & 16) ? h.U8() % 64 : 0;
    const uint32_t align = (mode >> 5) & 3u;
    options.align = align == 1 ? fax::RowAlign::kByte
                    : align == 2 ? fax::RowAlign::kWord
                                 : fax::RowAlign::kNone;
    if (mode & 128) {
        options.rows = h.U16();
        options.invert = (options.rows & 1) != 0;
        options.maxRepairs = options.rows % 7;
    }
    if (options.asLoaded) g_reach.Hit(4);
    if (startBit % 8) g_reach.Hit(5);
    if (width < 1 || width > FAX_MAX_WIDTH) g_reach.Hit(6);
    const uint8_t* stream = h.rest();
    const size_t streamSize = h.restSize();

    const fax::fuzz::LeakCheck leaks;
    Rows got;
    {
        fax::FaxStreamReader reader;
        reader.Open(stream, streamSize, options, startBit);
        uint64_t lastEnd = startBit;
        uint32_t pages = 0;
        while (reader.NextPage()) {
            FUZZ_CHECK(++pages <= 1000);
            uint32_t rows = 0, repaired = 0;
            bool wasRepaired = false;
            while (const uint8_t* row = reader.NextRow(&wasRepaired)) {
                fax::fuzz::CheckRunBlock(row, 1, width);
                ++rows;
                if (wasRepaired) ++repaired;
                if (options.asLoaded) got.Add(row);
                FUZZ_CHECK(rows <= options.maxRows);
            }
            const fax::PageReport& r = reader.Report();
            FUZZ_CHECK(r.rows == rows);
            FUZZ_CHECK(r.badRows == repaired);
            FUZZ_CHECK(r.consecutiveBadRows <= r.badRows);
            FUZZ_CHECK(r.startBit >= lastEnd || pages == 1);
            FUZZ_CHECK(r.endBit >= r.startBit || r.end == fax::PageEnd::kOutOfMemory);
            if (!options.repair || options.asLoaded) FUZZ_CHECK(r.badRows == r.lostRows);
            if (options.rows && !options.asLoaded) FUZZ_CHECK(rows <= options.rows);
            if (options.rows && r.end != fax::PageEnd::kRowLimit &&
                r.end != fax::PageEnd::kWidth && r.end != fax::PageEnd::kOutOfMemory)
                FUZZ_CHECK(rows == std::min(options.rows, options.maxRows));
            if (r.lostRows) g_reach.Hit(7);
            if (r.badRows) g_reach.Hit(1);
            if (r.Cut()) g_reach.Hit(2);
            lastEnd = r.endBit;
        }
        if (pages > 1) g_reach.Hit(0);
        if (reader.TrailingBytes()) g_reach.Hit(3);
        FUZZ_CHECK(reader.TrailingBytes() <= streamSize);
    }
    // The loaders' reading: Q_LoadRawFax from the same bytes gives the same
    // rows (whole-byte starts; its height is the rows the reader found, so
    // both stop at the same place or the loader's error), where no height
    // is declared and the pixels are not inverted.
    if (options.asLoaded && options.rows == 0 && startBit % 8 == 0 && width >= 1 &&
        width <= FAX_MAX_WIDTH) {
        std::vector<uint8_t> file(stream, stream + streamSize);
        const fax::fuzz::MemoryInput input(file.data(), file.size());
        FaxInfo info{};
        info.Format = options.format;
        info.Width = static_cast<int32_t>(width);
        info.Height = static_cast<int32_t>(got.size());
        info.DataOffset = static_cast<int32_t>(startBit / 8);
        info.Flags = options.reverseBits ? FAXF_REVERSE_BITS : 0;
        HostBitmap bitmap{};
        bitmap.ColorCount = 2;
        HostFileInfo fileInfo{};
        Rows loaded;
        FUZZ_CHECK(Q_LoadRawFax(nullptr, input.file(), &info, &fileInfo, &bitmap, Keep, 1,
                                reinterpret_cast<FaxUserValue>(&loaded)) == FAX_SUCCESS);
        if (bitmap.Palette) DeleteObject(bitmap.Palette);
        // A row with more runs than width + 1 (zero-length runs of damaged
        // data) is closed early when a block has no room left for it, which
        // one row at a time always has; from such a row on the two may
        // part. Every row before it, and otherwise every row, agrees.
        const size_t n = std::min(loaded.size(), got.size());
        size_t k = 0;
        while (k < n && loaded.Same(k, got)) ++k;
        if (k < n || loaded.size() != got.size()) {
            FUZZ_CHECK(k < n);
            const size_t longest = std::max(loaded.Length(k), got.Length(k));
            FUZZ_CHECK(longest > 4 + 2 * (static_cast<size_t>(width) + 1));
        }
    }
    leaks.Verify();
    return 0;
}
