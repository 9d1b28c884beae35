// The row decoders against the plain reference decoder: every call must give
// the same RunList rows, the same number of rows and the same sticky error,
// on real pages, on streams made by the encoder, on random bytes and on real
// pages with damage of every kind. Call sizes vary so that the block
// boundaries are compared too.
#include <gtest/gtest.h>

#include <random>

#include "codec/fax_decoder.h"
#include "tests/corpus_util.h"
#include "tests/encode_util.h"
#include "tests/reference_decoder.h"

namespace fax::test {
namespace {

constexpr int32_t kCodings[] = {FAX_FORMAT_T4_1D, FAX_FORMAT_T4_2D, FAX_FORMAT_T6};

// Decodes `bytes` with both decoders, asking each call for the next count
// of `asks` (cycled); returns the rows of the fast one. The first call that
// differs fails the test.
std::vector<RunRow> Compare(const std::vector<uint8_t>& bytes, int32_t format, uint32_t width,
                            bool reverse, const std::vector<uint32_t>& asks,
                            const std::string& what) {
    FaxDecoder d;
    EXPECT_EQ(FaxDecoderOpenMemory(&d, format, static_cast<int32_t>(width), reverse ? 1 : 0,
                                   bytes.data(), bytes.size()),
              0);
    reference::Decoder ref(bytes, format, width, reverse);
    std::vector<uint8_t> buffer(FAX_RUN_BUFFER_BYTES);
    const bool oneD = format == FAX_FORMAT_T4_1D || format == FAX_FORMAT_T4_2D;
    std::vector<RunRow> rows;
    for (size_t call = 0; call < 200000; ++call) {
        const uint32_t ask = asks[call % asks.size()];
        const uint32_t n =
            oneD ? DecodeRowsOneD(&d, buffer.data(), ask) : DecodeRowsTwoD(&d, buffer.data(), ask);
        const std::vector<reference::Row> expected = ref.Call(ask);
        std::vector<RunRow> got = ParseRunLists(buffer.data(), n);
        if (got != expected || (d.errorFlag != 0) != ref.error()) {
            ADD_FAILURE() << what << ": call " << call << " (" << ask << " rows wanted) gave " << n
                          << " rows, error " << d.errorFlag << "; the reference "
                          << expected.size() << " rows, error " << ref.error() << "; rows before "
                          << rows.size();
            break;
        }
        rows.insert(rows.end(), got.begin(), got.end());
        if (d.errorFlag || n == 0) break;
    }
    FaxDecoderClose(&d);
    return rows;
}

const std::vector<uint32_t> kAsks = {65535, 1, 7, 0, 300, 2};

TEST(ReferenceDecoder, RealPagesInEveryCoding) {
    ASSERT_TRUE(CorpusAvailable());
    size_t streams = 0;
    for (const CorpusPage& page : LoadCorpus()) {
        for (const std::string& name : page.streams) {
            const std::vector<uint8_t> bytes = ReadFileBytes(CorpusPath(name));
            const std::vector<RunRow> rows =
                Compare(bytes, page.format, page.width, page.reverse, kAsks, name);
            EXPECT_FALSE(rows.empty()) << name;
            ++streams;
        }
    }
    EXPECT_GT(streams, 20u);
}

// Random images coded by the encoder, both bit orders, odd widths.
TEST(ReferenceDecoder, EncodedImages) {
    std::mt19937 rng(17);
    for (int round = 0; round < 24; ++round) {
        const uint32_t width = 1 + rng() % 3000;
        const uint32_t height = 1 + rng() % 60;
        Bitmap image{width, height, {}};
        image.bits.resize(static_cast<size_t>(image.stride()) * height);
        const uint32_t density = rng() % 4;  // sparse to noisy
        for (uint8_t& b : image.bits) {
            uint8_t v = static_cast<uint8_t>(rng());
            for (uint32_t k = 0; k < density; ++k) v &= static_cast<uint8_t>(rng());
            b = round % 3 == 0 ? static_cast<uint8_t>(~v) : v;
        }
        for (const int32_t format : kCodings) {
            const bool reverse = round % 2 == 1;
            const EncodeResult encoded = EncodeBitmap(image, format, reverse);
            const std::vector<RunRow> rows =
                Compare(encoded.bytes, format, width, reverse, kAsks,
                        "round " + std::to_string(round) + " format " + std::to_string(format));
            EXPECT_GE(rows.size(), height);
        }
    }
}

TEST(ReferenceDecoder, RandomBytes) {
    std::mt19937 rng(1);
    for (int round = 0; round < 600; ++round) {
        std::vector<uint8_t> bytes(rng() % 400);
        const uint32_t bias = rng() % 3;  // zeros and ones matter to EOLs and modes
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(rng());
            if (bias == 1) b &= static_cast<uint8_t>(rng());
            if (bias == 2) b |= static_cast<uint8_t>(rng());
        }
        const uint32_t width = round % 5 == 0 ? rng() % 70000 : 1 + rng() % 2000;
        for (const int32_t format : kCodings)
            Compare(bytes, format, width, round % 2 == 1, kAsks,
                    "round " + std::to_string(round) + " format " + std::to_string(format));
    }
}

// Real pages with bits flipped, bytes zeroed or set, spans removed or
// repeated, and the data cut: repair is not the decoders' business, so
// both must stop or go on in the same way.
TEST(ReferenceDecoder, DamagedRealPages) {
    ASSERT_TRUE(CorpusAvailable());
    std::mt19937 rng(5);
    for (const CorpusPage& page : LoadCorpus()) {
        const std::vector<uint8_t> clean = ReadFileBytes(CorpusPath(page.streams[0]));
        if (clean.size() < 16) continue;
        for (int round = 0; round < 6; ++round) {
            std::vector<uint8_t> bytes = clean;
            const size_t at = rng() % bytes.size();
            switch (round % 6) {
                case 0:
                    for (int k = 0; k < 8; ++k) bytes[rng() % bytes.size()] ^= 1u << (rng() % 8);
                    break;
                case 1:
                    std::fill(bytes.begin() + static_cast<ptrdiff_t>(at),
                              bytes.begin() + static_cast<ptrdiff_t>(std::min(at + 9, bytes.size())),
                              0);
                    break;
                case 2:
                    std::fill(bytes.begin() + static_cast<ptrdiff_t>(at),
                              bytes.begin() + static_cast<ptrdiff_t>(std::min(at + 5, bytes.size())),
                              0xFF);
                    break;
                case 3:
                    bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at),
                                bytes.begin() + static_cast<ptrdiff_t>(std::min(at + 3, bytes.size())));
                    break;
                case 4:
                    bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), clean.begin(),
                                 clean.begin() + static_cast<ptrdiff_t>(std::min<size_t>(40, at)));
                    break;
                default:
                    bytes.resize(at);
                    break;
            }
            // The page's own width, and a wrong one now and then.
            const uint32_t width = round == 5 ? page.width / 2 + 1 : page.width;
            Compare(bytes, page.format, width, page.reverse, kAsks,
                    page.streams[0] + " damage " + std::to_string(round));
        }
    }
}

}  // namespace
}  // namespace fax::test
