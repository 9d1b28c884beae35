// The save driver and the encoders on fuzzed widths (0..65535) and rows:
// widths outside 1..32764 are refused, every other row set comes back from
// the load driver exactly, in every coding and bit order.
#include <algorithm>

#include "fuzz/fuzz_common.h"

namespace {

struct Source {
    HostBitmap bitmap;  // first: the callbacks find the source from it
    SaveRowInfo rowInfo;
    SavePixelInfo pixelInfo;
    std::vector<uint8_t> rows;  // height rows of stride bytes, as fetched
    std::vector<uint8_t> buffer;
    uint32_t stride;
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
                for (uint32_t p = x; p < x + run; ++p)
                    out[p >> 3] |= static_cast<uint8_t>(0x80 >> (p & 7));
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
    const int32_t format = fax::fuzz::FormatFrom(h.U8());
    const uint8_t flags = h.U8();
    uint32_t width = h.U16();
    if (!(flags & 0x80)) width %= 4097;  // mostly fax-sized rows
    const uint32_t height = h.U8();
    const uint32_t stride = (width + 7) / 8;
    if (static_cast<uint64_t>(stride) * height > (1u << 20)) return 0;

    Source source{};
    source.stride = stride;
    source.bitmap.Height = static_cast<int32_t>(height);
    source.bitmap.Orientation = (flags & 2) ? 2 : 0;
    source.rowInfo.Width = static_cast<int32_t>(width);
    source.pixelInfo.Polarity = (flags & 4) ? 0 : 1;
    source.rows.resize(static_cast<size_t>(stride) * height);
    const uint8_t* payload = h.rest();
    const size_t payloadSize = h.restSize();
    for (size_t i = 0; i < source.rows.size(); ++i)
        source.rows[i] = payloadSize ? payload[i % payloadSize] : 0;
    source.buffer.assign(stride + 1, 0);

    const fax::fuzz::LeakCheck leaks;
    const KrnFile out =
        KrnOpen(fax::fuzz::ScratchPath().c_str(),
                KRN_O_BINARY | KRN_O_TRUNC | KRN_O_CREAT | KRN_O_RDWR, KRN_S_IWRITE);
    FUZZ_CHECK(out >= 0);
    FltSaveParams params{};
    params.SaveStart = Start;
    params.SaveRow = Row;
    params.SaveEnd = End;
    int32_t written = -1;
    const uint32_t reverse = flags & 1;
    const int32_t result = Q_SaveRawFax(&params, out, &source.bitmap, 1, format, 0, 0, 0, &written,
                                        reverse, nullptr, 0);
    KrnClose(out);
    if (width < 1 || width > FAX_MAX_WIDTH) {
        FUZZ_CHECK(result == FAX_ERR_PARAM);
        leaks.Verify();
        return 0;
    }
    FUZZ_CHECK(result == FAX_SUCCESS);
    FUZZ_CHECK(written == static_cast<int32_t>(fax::fuzz::ReadScratch().size()));
    FUZZ_CHECK(written % 2 == 0);

    // What the encoder saw: rows in fetch order, inverted at Polarity 0,
    // pad bits cleared.
    std::vector<uint8_t> expected(source.rows.size());
    for (uint32_t k = 0; k < height; ++k) {
        const uint32_t row = source.bitmap.Orientation == 2 ? height - 1 - k : k;
        for (uint32_t b = 0; b < stride; ++b) {
            uint8_t v = source.rows[static_cast<size_t>(row) * stride + b];
            if (source.pixelInfo.Polarity == 0) v = static_cast<uint8_t>(~v);
            if (b == stride - 1 && width % 8) v &= static_cast<uint8_t>(0xFF << (8 - width % 8));
            expected[static_cast<size_t>(k) * stride + b] = v;
        }
    }
    Collected collected;
    collected.width = width;
    collected.image.assign(expected.size(), 0);
    const KrnFile in = KrnOpen(fax::fuzz::ScratchPath().c_str(), KRN_O_BINARY, KRN_S_IREAD);
    FaxInfo info{};
    info.Format = format;
    info.Width = static_cast<int32_t>(width);
    info.Height = static_cast<int32_t>(height);
    info.Flags = reverse ? FAXF_REVERSE_BITS : 0;
    HostBitmap bitmap{};
    bitmap.ColorCount = 2;
    HostFileInfo fileInfo{};
    FUZZ_CHECK(Q_LoadRawFax(nullptr, in, &info, &fileInfo, &bitmap, Paint, 1,
                            reinterpret_cast<FaxUserValue>(&collected)) == FAX_SUCCESS);
    KrnClose(in);
    if (bitmap.Palette) DeleteObject(bitmap.Palette);
    FUZZ_CHECK(collected.rows == static_cast<int32_t>(height));
    FUZZ_CHECK(collected.image == expected);
    leaks.Verify();
    return 0;
}
