// The save driver and the encoders on fuzzed widths (0..65535), rows, any
// 32-bit format code, a row callback that stops at a chosen row, and a
// file that takes fewer bytes than written: widths outside 1..32765 are
// refused, every block is counted, and every row set comes back exactly,
// from the load driver or from the stream reader (one page, nothing
// repaired), in every coding and bit order, and the bytes are the plain
// reference encoder's. Output goes to a memory file.
#include <algorithm>

#include "codec/fax_stream_reader.h"
#include "fuzz/fuzz_common.h"
#include "tests/reference_encoder.h"

namespace {

fax::fuzz::Reach g_reach({"format code beyond 16 bits", "row callback stops",
                          "file takes fewer bytes", "width 32765", "width refused"});

struct Source {
    HostBitmap bitmap;  // first: the callbacks find the source from it
    SaveRowInfo rowInfo;
    SavePixelInfo pixelInfo;
    std::vector<uint8_t> rows;  // height rows of stride bytes, as fetched
    std::vector<uint8_t> buffer;
    uint32_t stride;
    uint32_t stopAt;  // 0: never; else the row call (from 1) that stops
    int32_t stopValue;
    uint32_t calls;
    bool stopped;
};

Source* SourceOf(HostBitmap* bitmap) {
    return reinterpret_cast<Source*>(bitmap);
}

extern "C" int32_t FAX_CDECL Start(HostBitmap* bitmap, SaveRowInfo** rowInfo, int32_t, int32_t*,
                                   uint8_t** rowBuffer, int32_t, int32_t, int32_t,
                                   SavePixelInfo** pixelInfo) {
    Source* s = SourceOf(bitmap);
    *rowInfo = &s->rowInfo;
    *rowBuffer = s->buffer.data();
    *pixelInfo = &s->pixelInfo;
    return 1;
}

extern "C" int32_t FAX_CDECL Row(HostBitmap* bitmap, SaveRowInfo*, uint8_t* rowBuffer, int32_t row,
                                 int32_t, int32_t, int32_t, int32_t, SavePixelInfo*) {
    Source* s = SourceOf(bitmap);
    FUZZ_CHECK(row >= 0 && row < s->bitmap.Height);
    if (++s->calls == s->stopAt && s->stopValue != 1) {
        s->stopped = true;
        return s->stopValue;
    }
    std::memcpy(rowBuffer, s->rows.data() + static_cast<size_t>(row) * s->stride, s->stride);
    return 1;
}

extern "C" int32_t FAX_CDECL End(HostBitmap*, SaveRowInfo**, int32_t*, uint8_t**, SavePixelInfo**) {
    return 1;
}

struct Collected {
    uint32_t width;
    std::vector<uint8_t> image;  // decoded rows, packed
    int32_t rows = 0;
};

extern "C" int32_t FAX_CDECL Paint(HostFileInfo*, HostBitmap*, void* runs, uint32_t,
                                   int32_t firstRow, int32_t rowCount, FaxUserValue userData) {
    auto* c = reinterpret_cast<Collected*>(userData);
    fax::fuzz::CheckRunBlock(runs, rowCount, c->width);
    const uint32_t stride = (c->width + 7) / 8;
    const auto* bytes = static_cast<const uint8_t*>(runs);
    for (int32_t r = 0; r < rowCount; ++r) {
        int32_t count;
        std::memcpy(&count, bytes, 4);
        uint8_t* out = c->image.data() + static_cast<size_t>(firstRow + r) * stride;
        uint32_t x = 0;
        for (int32_t k = 0; k < count; ++k) {
            uint16_t run;
            std::memcpy(&run, bytes + 4 + 2 * k, 2);
            if (k & 1)
                for (uint32_t p = x; p < x + run; ++p) {
                    if (p % 8 == 0 && p + 8 <= x + run) {  // a whole byte
                        out[p >> 3] = 0xFF;
                        p += 7;
                        continue;
                    }
                    out[p >> 3] |= static_cast<uint8_t>(0x80 >> (p & 7));
                }
            x += run;
        }
        bytes += 4 + 2 * static_cast<size_t>(count);
    }
    c->rows = firstRow + rowCount;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fax::fuzz::Header h(data, size);
    const uint8_t selector = h.U8();
    const int32_t format = fax::fuzz::FormatFrom(selector, h.U32());
    const uint8_t flags = h.U8();
    uint32_t width = h.U16();
    // Mostly short rows and few of them (an execution stays short); any
    // width up to 65535 for one input in eight, a few rows then.
    if ((selector & 0x1C) != 0x1C) width %= 129;
    const uint32_t height = h.U8() % ((selector & 0x1C) == 0x1C ? 3 : 9);
    const uint8_t stopRow = h.U8();  // 0: never; else the row call that stops
    const int32_t stopValue = static_cast<int32_t>(h.U32());
    const uint16_t writeLimit = h.U16();  // with flags 0x40: bytes the file takes
    const uint32_t stride = (width + 7) / 8;
    if (static_cast<uint64_t>(stride) * height > (1u << 12)) return 0;
    if (format != FAX_FORMAT_T4_1D && format != FAX_FORMAT_T4_2D &&
        (static_cast<uint32_t>(format) >> 16) != 0)
        g_reach.Hit(0);
    if (stopRow) g_reach.Hit(1);
    if (flags & 0x40) g_reach.Hit(2);
    if (width == FAX_MAX_SAVE_WIDTH) g_reach.Hit(3);
    if (width < 1 || width > FAX_MAX_SAVE_WIDTH) g_reach.Hit(4);

    Source source{};
    source.stride = stride;
    source.bitmap.Height = static_cast<int32_t>(height);
    source.bitmap.Orientation = (flags & 2) ? 2 : 0;
    source.rowInfo.Width = static_cast<int32_t>(width);
    source.pixelInfo.Polarity = (flags & 4) ? 0 : 1;
    source.stopAt = stopRow;
    source.stopValue = stopValue;
    source.rows.resize(static_cast<size_t>(stride) * height);
    const uint8_t* payload = h.rest();
    const size_t payloadSize = h.restSize();
    // The rows are the payload, then white; or, with flags 0x80, the payload
    // over and over (rows dense to the end of any width).
    const bool repeat = (flags & 0x80) != 0;
    for (size_t i = 0; i < source.rows.size(); ++i)
        source.rows[i] = payloadSize && (repeat || i < payloadSize) ? payload[i % payloadSize] : 0;
    source.buffer.assign(stride + 1, 0);

    const fax::fuzz::LeakCheck leaks;
    const KrnFile out = KrnTestCreateMemory();
    FUZZ_CHECK(out >= 0);
    FltSaveParams params{};
    params.SaveStart = Start;
    params.SaveRow = Row;
    params.SaveEnd = End;
    int32_t written = -1;
    const uint32_t reverse = flags & 1;
    if (flags & 0x40) KrnTestLimitWrites(writeLimit);
    const int32_t result = Q_SaveRawFax(&params, out, &source.bitmap, 1, format, 0, 0, 0, &written,
                                        reverse, nullptr, 0);
    KrnTestLimitWrites(-1);
    const uint8_t* bytes = nullptr;
    const uint32_t stored = KrnTestMemoryContents(out, &bytes);
    const std::vector<uint8_t> stream(bytes, bytes + stored);
    KrnClose(out);
    if (width < 1 || width > FAX_MAX_SAVE_WIDTH) {
        FUZZ_CHECK(result == FAX_ERR_PARAM);
        FUZZ_CHECK(written == 0);
        leaks.Verify();
        return 0;
    }
    // Every block is handed over and counted; the stream has even length.
    FUZZ_CHECK(written % 2 == 0);
    if (flags & 0x40) {
        // The file keeps what it took; the save fails exactly when it took
        // less than it was handed, unless a row callback stopped it first
        // (its value is the result then, -1 included).
        FUZZ_CHECK(static_cast<int64_t>(stored) <= written);
        if (source.stopped)
            FUZZ_CHECK(result == stopValue);
        else
            FUZZ_CHECK(result == (written > writeLimit ? FAX_FAILURE : FAX_SUCCESS));
        leaks.Verify();
        return 0;
    }
    FUZZ_CHECK(written == static_cast<int32_t>(stored));
    const uint32_t rowsSaved = source.stopped ? source.stopAt - 1 : height;
    if (source.stopped) {
        FUZZ_CHECK(result == stopValue);
    } else {
        FUZZ_CHECK(result == FAX_SUCCESS);
    }

    // What the encoder saw: rows in fetch order, inverted at Polarity 0,
    // pad bits cleared.
    std::vector<uint8_t> expected(static_cast<size_t>(stride) * rowsSaved);
    for (uint32_t k = 0; k < rowsSaved; ++k) {
        const uint32_t row = source.bitmap.Orientation == 2 ? height - 1 - k : k;
        for (uint32_t b = 0; b < stride; ++b) {
            uint8_t v = source.rows[static_cast<size_t>(row) * stride + b];
            if (source.pixelInfo.Polarity == 0) v = static_cast<uint8_t>(~v);
            if (b == stride - 1 && width % 8) v &= static_cast<uint8_t>(0xFF << (8 - width % 8));
            expected[static_cast<size_t>(k) * stride + b] = v;
        }
    }
    // The bytes are the plain reference encoder's, to the bit.
    if (!source.stopped) {
        fax::reference::Encoder plain(format, width);
        for (uint32_t k = 0; k < rowsSaved; ++k) plain.Row(expected.data() + size_t{k} * stride);
        FUZZ_CHECK(plain.Finish(reverse != 0) == stream);
    }
    if (width > FAX_MAX_WIDTH) {  // wider than the decoders take
        leaks.Verify();
        return 0;
    }
    // Back to the rows, through the load driver or (every other input) the
    // stream reader: each decodes exactly the rows saved.
    if (selector & 0x20) {
        // Back through the load driver, exactly the rows saved.
        Collected collected;
        collected.width = width;
        collected.image.assign(expected.size(), 0);
        {
            const fax::fuzz::MemoryInput in(stream.data(), stream.size());
            FaxInfo info{};
            info.Format = format;
            info.Width = static_cast<int32_t>(width);
            info.Height = static_cast<int32_t>(rowsSaved);
            info.Flags = reverse ? FAXF_REVERSE_BITS : 0;
            HostBitmap bitmap{};
            bitmap.ColorCount = 2;
            HostFileInfo fileInfo{};
            FUZZ_CHECK(Q_LoadRawFax(nullptr, in.file(), &info, &fileInfo, &bitmap, Paint, 1,
                                    reinterpret_cast<FaxUserValue>(&collected)) == FAX_SUCCESS);
            if (bitmap.Palette) DeleteObject(bitmap.Palette);
        }
        FUZZ_CHECK(collected.rows == static_cast<int32_t>(rowsSaved));
        FUZZ_CHECK(collected.image == expected);
    } else {
        Collected again;
        again.width = width;
        again.image.assign(expected.size(), 0);
        {
            // And through the stream reader: one page of the same rows, no repair,
            // ended by the stream's own RTC or EOFB.
            fax::FaxStreamReader reader;
            fax::StreamOptions options;
            options.format = format;
            options.width = width;
            options.reverseBits = reverse != 0;
            reader.Open(stream.data(), stream.size(), options);
            if (reader.NextPage()) {
                bool repaired = false;
                while (const uint8_t* row = reader.NextRow(&repaired)) {
                    FUZZ_CHECK(!repaired);
                    FUZZ_CHECK(static_cast<uint32_t>(again.rows) < rowsSaved);
                    Paint(nullptr, nullptr, const_cast<uint8_t*>(row), 0, again.rows, 1,
                          reinterpret_cast<FaxUserValue>(&again));
                }
                const fax::PageEnd end = reader.Report().end;
                FUZZ_CHECK(end == fax::PageEnd::kRtc || end == fax::PageEnd::kEofb ||
                           end == fax::PageEnd::kEndOfData);
                FUZZ_CHECK(!reader.NextPage());
            }
        }
        FUZZ_CHECK(again.rows == static_cast<int32_t>(rowsSaved));
        FUZZ_CHECK(again.image == expected);
    }
    leaks.Verify();
    return 0;
}
