// faxconv on raw streams: every framing decoded exactly, probed and given;
// the probe takes a candidate only when it explains the data, else refuses
// with the nearest one; T.6 widths found in the data, over the corpus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <set>

#include "tests/corpus_util.h"
#include "tests/faxconv_util.h"
#include "tests/images.h"
#include "tests/reference_encoder.h"
#include "tests/tiff_util.h"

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
        const char* info = "not a fax stream";
    };
    const Case cases[] = {
        {"noise", noise, "not a fax stream"},
        {"letter", letter, "not a fax stream"},
        {"zeros", std::vector<uint8_t>(4096, 0x00), "every byte is 0x00"},
        {"ones", std::vector<uint8_t>(4096, 0xFF), "every byte is 0xFF"},
        {"fives", std::vector<uint8_t>(4096, 0x55), "every byte is 0x55"},
        {"white", white.Finish(false), "a g4 stream (bits MSB first) whose rows decode cleanly at several widths",
         "raw fax stream of unknown width"},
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
        EXPECT_NE(info.out.find(c.info), std::string::npos) << info.out;
    }
    // Forced, the cut page keeps the rows before the cut.
    const ToolRun forced = Faxconv(
        {"decode", "--coding", "g4", "--width", "1728", "-o", dir / "out.png", dir / "cut"});
    EXPECT_EQ(forced.status, 3) << forced.err;
}

// A page framed by EOLs that breaks off (the call ended inside a row) is a
// damaged fax, not "not a fax": the probe takes it, the rows before the
// break come out as coded, and the status says damage. Modem noise after
// the last row's EOL, with no RTC, is trailing bytes, named in a note.
TEST(FaxconvRaw, AnEolFramedPageCutOrFollowedByNoiseIsAFax) {
    TempDir dir;
    const test::Bitmap image = test::TextLikeImage(1728, 160, 45);
    // No RTC: after one, the noise is trailing bytes (status 0, a note).
    const std::vector<uint8_t> page = Encode(image, FAX_FORMAT_T4_1D, {true, 0, false}, false);
    std::vector<uint8_t> noisy = page;
    test::Random random(46);
    for (int k = 0; k < 300; ++k) noisy.push_back(static_cast<uint8_t>(random.Next()));
    const std::vector<uint8_t> cut(page.begin(), page.begin() + page.size() * 3 / 4);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t exactRows;  // rows that must come out as coded
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"noisy", noisy, 160, 0, "300 bytes after the end of page 1 ignored"},
        {"cut", cut, 100, 3, "complete rows kept"},
    };
    const host::Image want = ToImage(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / c.name, c.bytes);
        const ToolRun run = Faxconv({"decode", "-o", dir / (std::string(c.name) + ".pbm"), dir / c.name});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        const host::Image got = ReadAnyPbm(dir / (std::string(c.name) + ".pbm"));
        ASSERT_EQ(got.width, 1728u);
        ASSERT_GE(got.height, c.exactRows);
        for (uint32_t y = 0; y < c.exactRows; ++y)
            ASSERT_EQ(0, std::memcmp(got.row(y), want.row(y), want.stride())) << "row " << y;
        const ToolRun info = FaxconvOut({"info", dir / c.name});
        EXPECT_NE(info.out.find("raw fax stream"), std::string::npos) << info.out;
    }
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

// A one-strip TIFF of the image in `compression`, coded by libtiff, and
// libtiff's decode of it (empty when libtiff cannot read it back).
test::Bitmap WriteTiff(const std::string& path, const test::Bitmap& image, uint16_t compression,
                       bool lsbFirst) {
    test::QuietTiff();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return {};
    test::SetFaxTags(tif, image.width, image.height, test::Coding::kG4, lsbFirst, 0);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    std::vector<uint8_t> pixels = image.bits;
    TIFFWriteEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size()));
    TIFFClose(tif);
    tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return {};
    test::Bitmap out = test::Bitmap::Blank(image.width, image.height);
    const tmsize_t got =
        TIFFReadEncodedStrip(tif, 0, out.bits.data(), static_cast<tmsize_t>(out.bits.size()));
    TIFFClose(tif);
    if (got != static_cast<tmsize_t>(out.bits.size())) return {};
    out.ClearPadBits();
    return out;
}

// TIFF pages of CCITT RLE (2) and RLEW (32771) written by libtiff come
// out as the image it was given, in either fill order and at widths that
// end rows inside a byte; compression 2 also as libtiff decodes it.
// (libtiff's decoder does not read back the 32771 strips its encoder
// writes, rows on 16-bit words of the strip: its word alignment counts the
// bits it has buffered, not the bits read. Its encoder is the judge there.)
TEST(FaxconvRaw, TiffRleAndRlewDecodeAsLibtiffCodesThem) {
    TempDir dir;
    for (uint16_t compression : {uint16_t{COMPRESSION_CCITTRLE}, uint16_t{COMPRESSION_CCITTRLEW}}) {
        for (uint32_t width : {1728u, 1001u}) {
            for (bool lsb : {false, true}) {
                SCOPED_TRACE(testing::Message() << "compression " << compression << ", width "
                                                << width << ", lsb " << lsb);
                const test::Bitmap image = test::TextLikeImage(width, 120, width + compression);
                const test::Bitmap libtiff = WriteTiff(dir / "in.tif", image, compression, lsb);
                if (compression == COMPRESSION_CCITTRLE) {
                    EXPECT_EQ(libtiff.bits, image.bits);
                }
                const ToolRun run = Faxconv({"decode", "-o", dir / "out.pbm", dir / "in.tif"});
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_TRUE(Same(ReadAnyPbm(dir / "out.pbm"), ToImage(image)));
            }
        }
    }
}

// A T.6 TIFF page cut by damage keeps its ImageLength: the rows after the
// cut are white (not copies of the last good row) and named as lost.
TEST(FaxconvRaw, TiffRowsLostToDamageAreWhite) {
    TempDir dir;
    const test::Bitmap image = test::DitheredImage(1728, 400, 45);  // no white row
    ASSERT_EQ(WriteTiff(dir / "in.tif", image, COMPRESSION_CCITTFAX4, false).bits, image.bits);
    std::vector<uint8_t> bytes = test::ReadFileBytes(dir / "in.tif");
    // The strip follows the 8-byte header; zeros in its middle end decoding.
    const size_t at = 8 + (bytes.size() - 8) / 3;
    std::memset(bytes.data() + at, 0, 8);
    WriteBytes(dir / "cut.tif", bytes);
    const ToolRun run = Faxconv({"decode", "-o", dir / "out.pbm", dir / "cut.tif"});
    EXPECT_EQ(run.status, 3) << run.err;
    const size_t lost = run.err.find(" lost, white");
    ASSERT_NE(lost, std::string::npos) << run.err;
    const host::Image out = ReadAnyPbm(dir / "out.pbm");
    ASSERT_EQ(out.height, 400u);
    // "rows F-399 lost": from F on every row is white, the rows before the
    // last two above it are the page's own.
    const size_t dash = run.err.rfind('-', lost);
    const uint32_t from =
        static_cast<uint32_t>(std::atol(run.err.c_str() + run.err.rfind(' ', dash) + 1));
    EXPECT_EQ(run.err.substr(dash, lost - dash), "-399") << run.err;
    ASSERT_GT(from, 50u);
    ASSERT_LT(from, 400u);
    for (uint32_t y = from; y < 400; ++y)
        for (uint32_t k = 0; k < out.stride(); ++k)
            ASSERT_EQ(out.bits[static_cast<size_t>(y) * out.stride() + k], 0) << "row " << y;
    EXPECT_TRUE(std::equal(out.bits.begin(), out.bits.begin() + (from - 2) * out.stride(),
                           image.bits.begin()));
}

// Runs faxconv with args and standard input from `in` (-1: none), its
// standard error discarded; the exit status and the peak resident memory
// in KiB.
std::pair<int, long> RunMeasured(const std::vector<std::string>& args, int in = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (in >= 0) dup2(in, 0);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char*> argv = {const_cast<char*>(FAXCONV_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(FAXCONV_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss};
}

// Memory holds the input once: on /dev/zero, an endless pipe and the
// largest input accepted, the peak resident memory stays within 1.25 times
// the documented bound (--max-pixels + 1 MiB). (Sanitizers add their own.)
TEST(FaxconvRaw, InputMemoryStaysWithinItsBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer memory is not the program's";
#endif
    TempDir dir;
    constexpr uint64_t kMaxPixels = 32u << 20;
    const long boundKiB = static_cast<long>((kMaxPixels + (1u << 20)) * 5 / 4 / 1024);
    const std::string max = std::to_string(kMaxPixels);
    // Pages back to back, up to just under the bound.
    const std::vector<uint8_t> page =
        Encode(test::TextLikeImage(1728, 200, 46), FAX_FORMAT_T6, {}, false);
    std::vector<uint8_t> pages;
    pages.reserve(kMaxPixels + (1u << 20));
    while (pages.size() + page.size() <= kMaxPixels + (1u << 20))
        pages.insert(pages.end(), page.begin(), page.end());
    WriteBytes(dir / "pages.g4", pages);
    pages = {};
    const auto [zeroStatus, zeroKiB] =
        RunMeasured({"decode", "--max-pixels", max, "-o", dir / "z.g4", "/dev/zero"});
    EXPECT_EQ(zeroStatus, 1);
    EXPECT_LE(zeroKiB, boundKiB);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        close(fds[0]);
        const std::vector<char> text(65536, 'y');
        while (write(fds[1], text.data(), text.size()) > 0) {
        }
        _exit(0);
    }
    close(fds[1]);
    const auto [pipeStatus, pipeKiB] = RunMeasured(
        {"decode", "--max-pixels", max, "--type", "pbm", "-o", dir / "p.pbm", "-"}, fds[0]);
    close(fds[0]);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(pipeStatus, 1);
    EXPECT_LE(pipeKiB, boundKiB);
    const auto [pagesStatus, pagesKiB] =
        RunMeasured({"decode", "--max-pixels", max, "--coding", "g4", "--width", "1728", "-o",
                     dir / "out.g4", dir / "pages.g4"});
    EXPECT_EQ(pagesStatus, 0);
    EXPECT_LE(pagesKiB, boundKiB);
    RecordProperty("bound_kib", static_cast<int>(boundKiB));
    RecordProperty("zero_kib", static_cast<int>(zeroKiB));
    RecordProperty("pipe_kib", static_cast<int>(pipeKiB));
    RecordProperty("pages_kib", static_cast<int>(pagesKiB));
}

}  // namespace
}  // namespace fax
