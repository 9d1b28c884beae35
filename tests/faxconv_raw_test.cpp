// faxconv on raw streams: every framing decoded exactly, probed and given;
// the probe takes a candidate only when it explains the data, else refuses
// with the nearest one; T.6 widths found in the data, over the corpus.
#include <gtest/gtest.h>

#include <set>

#include "tests/corpus_util.h"
#include "tests/faxconv_util.h"
#include "tests/images.h"
#include "tests/reference_encoder.h"

namespace fax {
namespace {

std::vector<uint8_t> Encode(const test::Bitmap& image, int32_t format, reference::Framing framing,
                            bool reverse) {
    reference::Encoder encoder(format, image.width, framing);
    for (uint32_t y = 0; y < image.height; ++y) encoder.Row(image.row(y));
    return encoder.Finish(reverse);
}

// Each framing, in a file without an extension, comes out exactly both
// when the probe finds it and when it is given.
TEST(FaxconvRaw, EveryFramingDecodesProbedAndGiven) {
    TempDir dir;
    const test::Bitmap image = test::TextLikeImage(1728, 160, 41);
    struct Case {
        const char* name;
        int32_t format;
        reference::Framing framing;
        std::vector<std::string> given;  // the options that say it
    };
    const Case cases[] = {
        {"t4-eols", FAX_FORMAT_T4_1D, {}, {"--coding", "g3"}},
        {"t4-no-eols", FAX_FORMAT_T4_1D, {false, 0, false}, {"--coding", "g3"}},
        {"t4-bytes",
         FAX_FORMAT_T4_1D,
         {false, 8, false},
         {"--coding", "g3", "--row-align", "byte"}},
        {"t4-words",
         FAX_FORMAT_T4_1D,
         {false, 16, false},
         {"--coding", "g3", "--row-align", "word"}},
        {"t4-2d", FAX_FORMAT_T4_2D, {}, {"--coding", "g3-2d"}},
        {"t6", FAX_FORMAT_T6, {}, {"--coding", "g4"}},
        {"t6-no-eofb", FAX_FORMAT_T6, {true, 0, false}, {"--coding", "g4"}},
        {"t6-bytes", FAX_FORMAT_T6, {true, 8, true}, {"--coding", "g4", "--row-align", "byte"}},
    };
    for (const Case& c : cases) {
        for (bool reverse : {false, true}) {
            const std::string name = std::string(c.name) + (reverse ? "-lsb" : "");
            SCOPED_TRACE(name);
            WriteBytes(dir / name, Encode(image, c.format, c.framing, reverse));
            std::vector<std::string> given = {"decode", "--width", "1728", "-o",
                                              dir / (name + ".given.pbm")};
            given.insert(given.end(), c.given.begin(), c.given.end());
            if (reverse) given.push_back("--lsb-first");
            given.push_back(dir / name);
            const ToolRun forced = Faxconv(given);
            EXPECT_EQ(forced.status, 0) << forced.err;
            EXPECT_TRUE(Same(ReadAnyPbm(dir / (name + ".given.pbm")), ToImage(image)));
            const ToolRun probed =
                Faxconv({"decode", "-o", dir / (name + ".probed.pbm"), dir / name});
            EXPECT_EQ(probed.status, 0) << probed.err;
            EXPECT_TRUE(Same(ReadAnyPbm(dir / (name + ".probed.pbm")), ToImage(image)))
                << probed.err;
        }
    }
}

// What no candidate explains is refused: status 1, nothing written, the
// nearest candidate and how to force it; info says so too.
TEST(FaxconvRaw, WhatNoCodingExplainsIsRefused) {
    TempDir dir;
    std::vector<uint8_t> noise(6000);
    test::Random random(43);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random.Next());
    const std::string text = "Dear Sir,\nplease find the invoice enclosed.\n";
    std::vector<uint8_t> letter;
    for (int k = 0; k < 80; ++k) letter.insert(letter.end(), text.begin(), text.end());
    // A T.6 page of white rows decodes at every width alike.
    reference::Encoder white(FAX_FORMAT_T6, 1728);
    const std::vector<uint8_t> row(216, 0);
    for (int k = 0; k < 10; ++k) white.Row(row.data());
    // A T.6 page cut in its middle decodes cleanly at no width.
    std::vector<uint8_t> cut = Encode(test::TextLikeImage(1728, 200, 44), FAX_FORMAT_T6, {}, false);
    cut.resize(cut.size() / 2);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"noise", noise, "not a fax stream"},
        {"letter", letter, "not a fax stream"},
        {"zeros", std::vector<uint8_t>(4096, 0x00), "every byte is 0x00"},
        {"ones", std::vector<uint8_t>(4096, 0xFF), "every byte is 0xFF"},
        {"fives", std::vector<uint8_t>(4096, 0x55), "every byte is 0x55"},
        {"white", white.Finish(false), "decode cleanly at several widths"},
        {"cut", cut,
         "the nearest is g4, 1728 pixels wide, bits MSB first, but the data ends inside row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / c.name, c.bytes);
        const ToolRun run = Faxconv({"decode", "-o", dir / "out.png", dir / c.name});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(dir.Files().count("out.png"), 0u);
        const ToolRun info = FaxconvOut({"info", dir / c.name});
        EXPECT_NE(info.status, 0);
        EXPECT_NE(info.out.find("not a fax stream"), std::string::npos) << info.out;
    }
    // Forced, the cut page keeps the rows before the cut.
    const ToolRun forced = Faxconv(
        {"decode", "--coding", "g4", "--width", "1728", "-o", dir / "out.png", dir / "cut"});
    EXPECT_EQ(forced.status, 3) << forced.err;
}

// Every raw stream of the corpus, in a file without an extension and given
// no options, decodes to its reference pixels (a strip to its rows of the
// page), or is refused with a request for --width. The streams the corpus
// calls damaged are left out.
TEST(FaxconvRaw, CorpusStreamsDecodeWithoutOptionsOrAskForTheWidth) {
    TempDir dir;
    const std::set<std::string> damaged = {"it_g3test_raw.g3",
                                           "tm_incorrect-compression-rle-as-g3.g3", "tm_645.g4"};
    size_t exact = 0, refused = 0;
    for (const test::CorpusPage& page : test::LoadCorpus()) {
        if (damaged.count(page.name)) continue;
        const host::Image reference = ReadAnyPbm(test::CorpusPath(page.reference));
        uint32_t firstRow = 0;
        for (size_t s = 0; s < page.streams.size(); ++s) {
            SCOPED_TRACE(page.streams[s]);
            WriteBytes(dir / "stream", test::ReadFileBytes(test::CorpusPath(page.streams[s])));
            const ToolRun run = Faxconv({"decode", "-o", dir / "out.pbm", dir / "stream"});
            const uint32_t rows = s < page.stripRows.size() ? page.stripRows[s] : reference.height;
            if (run.status == 1) {
                EXPECT_NE(run.err.find("--width"), std::string::npos) << run.err;
                ++refused;
            } else {
                EXPECT_TRUE(run.status == 0 || run.status == 3) << run.err;
                const host::Image out = ReadAnyPbm(dir / "out.pbm");
                host::Image expected = reference;
                expected.height = page.streams.size() > 1 ? rows : reference.height;
                expected.bits.assign(
                    reference.bits.begin() + static_cast<long>(firstRow) * reference.stride(),
                    reference.bits.begin() +
                        static_cast<long>(firstRow + expected.height) * reference.stride());
                // Rows repaired (status 3) are ours, not the reference's.
                ASSERT_EQ(out.width, expected.width) << run.err;
                ASSERT_EQ(out.height, expected.height) << run.err;
                uint32_t differ = 0;
                for (uint32_t y = 0; y < out.height; ++y)
                    differ += !std::equal(
                        out.bits.begin() + static_cast<long>(y) * out.stride(),
                        out.bits.begin() + static_cast<long>(y + 1) * out.stride(),
                        expected.bits.begin() + static_cast<long>(y) * expected.stride());
                const size_t at = run.err.find(" damaged row");
                const uint32_t repaired =
                    run.status == 3 && at != std::string::npos
                        ? static_cast<uint32_t>(
                              std::atol(run.err.c_str() + run.err.rfind(' ', at - 1) + 1))
                        : 0;
                EXPECT_LE(differ, repaired) << run.err;
                ++exact;
                unlink((dir / "out.pbm").c_str());
            }
            firstRow += rows;
        }
    }
    EXPECT_GT(exact, 30u);
    RecordProperty("exact", static_cast<int>(exact));
    RecordProperty("refused", static_cast<int>(refused));
}

}  // namespace
}  // namespace fax
