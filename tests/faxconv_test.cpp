// faxconv end to end: the program run as a user runs it, its files and
// exit statuses checked. Corpus pages decode to their references, images
// survive encode and decode in every coding, fax TIFFs (strips, tiles,
// several pages, either fill order and photometric) decode, every bad
// input gets its message and status, failures leave no file behind, and
// -j N writes what -j 1 writes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <map>
#include <set>

#include "codec/fax_tables.h"
#include "host/host.h"
#include "tests/corpus_util.h"
#include "tests/encode_util.h"
#include "tests/faxconv_util.h"
#include "tests/images.h"
#include "tests/tiff_util.h"
#include "tools/formats.h"
#include "tools/image_files.h"

namespace fax {
namespace {

// Despite the name, a failed read does not stop the test: EXPECT_TRUE records the failure with the
// reader's message, and the caller gets whatever image then holds. An ASSERT cannot be used here,
// because it returns without a value. Callers that index into the result should check its height
// first.
host::Image ReadPbmOrDie(const std::string& path) {
    host::Image image;
    std::string error;
    EXPECT_TRUE(host::ReadPbm(path, &image, &error)) << error;
    return image;
}

// Goes through the tool's own image reader with a limit of 2^30, large enough for the test pages.
// As in ReadPbmOrDie, a failure is recorded and the test carries on.
host::Image ReadPngOrDie(const std::string& path) {
    host::Image image;
    std::string error;
    EXPECT_TRUE(tools::ReadImage(path, 1u << 30, &image, &error)) << error;
    return image;
}

// Maps a format number to the name that --coding takes. Anything other than 66 and 67 comes out as
// g4, so the 0x44 (68) in the round-trip loop lands there, and so would a mistyped number.
const char* CodingName(int32_t format) {
    return format == 66 ? "g3" : format == 67 ? "g3-2d" : "g4";
}

TEST(Faxconv, HelpAndVersion) {
    ToolRun help = Faxconv({"--help"});
    EXPECT_EQ(help.status, 0);
    ToolRun version = Faxconv({"--version"});
    EXPECT_EQ(version.status, 0);
    ToolRun none = Faxconv({});
    // Status 2 stands for a command line that cannot be carried out, here one with no command at
    // all; the table of bad inputs below expects the same number for its wrong options.
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("missing command"), std::string::npos);
}

TEST(Faxconv, CorpusPagesDecodeToTheirReferences) {
    // Without the corpus the test is reported as skipped and not as passed, and GTEST_SKIP returns
    // at once, so nothing below runs on absent files.
    if (!test::CorpusAvailable()) GTEST_SKIP() << "no corpus at " << FAX_CORPUS_DIR;
    // The loop below demands status 0 and a byte-exact page, so these streams are kept out of it.
    // Two of them, tm_645.g4 and tm_ccitt_tolessrows.g4, are run separately afterwards, where
    // status 3 is the right answer.
    const std::set<std::string> damaged = {"tm_g3aoe.g3", "tm_incorrect-compression-rle-as-g3.g3",
                                           "tm_ccitt_tolessrows.g4", "it_g3test_raw.g3",
                                           "tm_645.g4"};
    TempDir dir;
    int pages = 0;
    for (const test::CorpusPage& page : test::LoadCorpus()) {
        // Pages made of several streams are passed over as well, since the command built here
        // takes a single input, streams[0].
        if (damaged.count(page.name) || page.streams.size() != 1) continue;
        SCOPED_TRACE(page.name);
        std::vector<std::string> args = {
            "decode", "--width",       std::to_string(page.width),
            "-o",     dir / "out.pbm", test::CorpusPath(page.streams[0])};
        // The option lands after the input path, so this also relies on faxconv accepting options
        // behind its operands.
        if (page.reverse) args.push_back("--lsb-first");
        const ToolRun run = Faxconv(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Whole files are compared, not pixels, so the PBM header and the pad bits must agree with
        // the reference too. All pages share out.pbm, which works because the ASSERT on the status
        // ends the test before a stale file could be compared.
        EXPECT_EQ(test::ReadFileBytes(dir / "out.pbm"),
                  test::ReadFileBytes(test::CorpusPath(page.reference)));
        ++pages;
    }
    // Guards against an empty pass: if the corpus listing shrank or the filter above dropped too
    // much, the loop would check next to nothing and still succeed.
    EXPECT_GE(pages, 20);
    // A damaged T.6 page (a fuzzed stream): the rows before the damage are
    // kept, status 3, and the message says where decoding stopped.
    const ToolRun cut = Faxconv({"decode", "--coding", "g4", "--width", "1728", "-o",
                                 dir / "cut.pbm", test::CorpusPath("tm_645.g4")});
    // Status 3 means that output was written but is not complete; 1 would mean that nothing usable
    // came out.
    EXPECT_EQ(cut.status, 3) << cut.err;
    EXPECT_NE(cut.err.find("page 1: damaged row"), std::string::npos) << cut.err;
    // Four rows and EOFB where six are declared: the page keeps its height,
    // the two rows the data lacks are white (as libtiff makes them) and
    // named as lost.
    const ToolRun few = Faxconv({"decode", "--width", "6", "--height", "6", "-o", dir / "few.pbm",
                                 test::CorpusPath("tm_ccitt_tolessrows.g4")});
    EXPECT_EQ(few.status, 3);
    // Rows are counted from 0 in the messages: the four decoded rows are 0 to 3, so the two
    // missing ones of six are 4 and 5.
    EXPECT_NE(few.err.find("rows 4-5 lost, white"), std::string::npos) << few.err;
    EXPECT_EQ(test::ReadFileBytes(dir / "few.pbm"),
              test::ReadFileBytes(test::CorpusPath("tm_ccitt_tolessrows.pbm")));
}

TEST(Faxconv, EncodeAndDecodeBackInEveryCoding) {
    TempDir dir;
    // 1728 pixels is the standard fax line. None of the decode commands below passes --width, so
    // each of them also checks that this width is arrived at without help.
    const test::Bitmap page = test::TextLikeImage(1728, 200, 4);
    const host::Image image = ToImage(page);
    std::string error;
    ASSERT_TRUE(host::WritePbm(dir / "page.pbm", image, &error)) << error;
    // The loops make 3 codings x 2 bit orders x 2 output types, 12 round trips, all starting from
    // the one page.pbm.
    for (int32_t format : {66, 67, 0x44}) {
        for (bool lsb : {false, true}) {
            for (const char* type : {"pbm", "png"}) {
                SCOPED_TRACE(testing::Message()
                             << CodingName(format) << " lsb " << lsb << " " << type);
                // The .raw name says nothing about the coding, so --coding alone decides it, both
                // here and in the decode that follows.
                std::vector<std::string> enc = {"encode", "--coding",    CodingName(format),
                                                "-o",     dir / "s.raw", dir / "page.pbm"};
                if (lsb) enc.push_back("--lsb-first");
                ASSERT_EQ(Faxconv(enc).status, 0);
                // The output type follows from the extension: back.pbm or back.png.
                std::vector<std::string> dec = {"decode",
                                                "--coding",
                                                CodingName(format),
                                                "-o",
                                                dir / (std::string("back.") + type),
                                                dir / "s.raw"};
                // The stream does not record its bit order, so the flag given to encode is
                // repeated for decode.
                if (lsb) dec.push_back("--lsb-first");
                const ToolRun run = Faxconv(dec);
                ASSERT_EQ(run.status, 0) << run.err;
                // type is a const char*, so it is made a std::string first; comparing the bare
                // pointer with a literal would compare addresses.
                if (std::string(type) == "png") {
                    // Read the PNG back through the encoder's own reader.
                    ASSERT_EQ(Faxconv({"encode", "--coding", "g4", "-o", dir / "again.g4",
                                       dir / "back.png"})
                                  .status,
                              0);
                    ASSERT_EQ(Faxconv({"decode", "-o", dir / "again.pbm", dir / "again.g4"}).status,
                              0);
                    // The PNG has gone through two more runs by now: back.png was encoded to
                    // again.g4 and that was decoded to again.pbm. G4 coding is lossless, so a
                    // difference from the first image points at the PNG writer or reader.
                    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "again.pbm"), image));
                } else {
                    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "back.pbm"), image));
                }
            }
        }
    }
}

// Grey and colour PNG input is thresholded at 50%; alpha is laid on white.
TEST(Faxconv, GreyAndColourPngInputIsThresholded) {
    TempDir dir;
    const uint32_t w = 64, h = 8;
    // Four bytes to a pixel with rows packed tightly, 64 x 8 x 4 = 2048 bytes; the index (y * w +
    // x) * 4 below and the zero row stride given to libpng both depend on that packing.
    std::vector<uint8_t> rgba(w * h * 4);
    host::Image expected = host::Image::Blank(w, h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(y * w + x) * 4];
            // Blocks eight pixels wide alternate between dark and light and swap on each row.
            // Pixel (0, 0) gives 0 + 0 and is dark, (8, 0) gives 1 and is light, (8, 1) gives 2
            // and is dark again.
            const bool dark = ((x / 8) + y) % 2 == 0;
            // The three channels differ, yet all dark values lie under 128 and all light ones
            // above it, so the expected result does not depend on how the channels are weighted
            // into grey.
            p[0] = dark ? 90 : 200;
            p[1] = dark ? 60 : 220;
            p[2] = dark ? 40 : 180;
            p[3] = (x % 8 == 7) ? 0 : 255;  // transparent: white
            // A set bit is black and the leftmost pixel is the top bit: x = 18 goes to byte 2 with
            // mask 0x80 >> 2 = 0x20. The last column of each block is left out because its alpha
            // is 0, which makes it white even where the colour is dark.
            if (dark && x % 8 != 7)
                expected.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
    png_image png;
    // libpng's simplified interface wants its control structure zeroed, with the version set,
    // before first use; the zeroing also clears the internal pointer it keeps there.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = w;
    png.height = h;
    png.format = PNG_FORMAT_RGBA;
    // The two zeros ask for no conversion to 8 bits and for tightly packed rows, the null pointer
    // for no colour map.
    ASSERT_TRUE(
        png_image_write_to_file(&png, (dir / "colour.png").c_str(), 0, rgba.data(), 0, nullptr));
    ASSERT_EQ(Faxconv({"encode", "--coding", "g3", "-o", dir / "c.g3", dir / "colour.png"}).status,
              0);
    // The width is passed because 64 pixels is far from a standard fax line, and this test is
    // about thresholding, not about finding the width.
    ASSERT_EQ(Faxconv({"decode", "--width", "64", "-o", dir / "c.pbm", dir / "c.g3"}).status, 0);
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "c.pbm"), expected));
}

// Describes one way to lay out a page. A nonzero rowsPerStrip selects strips and the tile sizes
// are ignored; zero selects tiles. WriteTiff divides tileWidth by 8 for its row size, so it has to
// be a multiple of 8, and TIFF itself asks for multiples of 16 in both directions.
struct TiffSpec {
    test::Coding coding;
    bool lsbFirst;
    // Changes the photometric tag and the stored bits together, so the picture stays the same and
    // a decoder that ignores the tag yields a negative.
    bool minIsBlack;
    uint32_t rowsPerStrip;  // 0: tiled
    uint32_t tileWidth, tileHeight;
};

// Writes pages into one TIFF with libtiff's own fax encoder.
void WriteTiff(const std::string& path, const std::vector<test::Bitmap>& pages, const TiffSpec& s) {
    test::QuietTiff();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // The ASSERTs need a function returning void, and a failing one leaves just this helper: the
    // calling test goes on with whatever file is there, so its own checks will fail after this
    // one.
    ASSERT_NE(tif, nullptr);
    for (const test::Bitmap& page : pages) {
        // The tags are set again for each page because libtiff starts a fresh directory after
        // TIFFWriteDirectory and keeps none of the earlier page's settings.
        test::SetFaxTags(tif, page.width, page.height, s.coding, s.lsbFirst, 0);
        // Comes after SetFaxTags so that this photometric value is the last one set.
        if (s.minIsBlack) TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        if (s.rowsPerStrip) {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rowsPerStrip);
            for (uint32_t y = 0, strip = 0; y < page.height; y += s.rowsPerStrip, ++strip) {
                // The last strip may be shorter. For 300 rows in strips of 64 the strips start at
                // 0, 64, 128, 192 and 256, and the last one holds 44 rows; without the min the
                // copy below would run past the end of the page's bits.
                const uint32_t rows = std::min(s.rowsPerStrip, page.height - y);
                std::vector<uint8_t> bits(page.bits.begin() + y * page.stride(),
                                          page.bits.begin() + (y + rows) * page.stride());
                // Under min-is-black a set bit means white, so the bits are inverted before
                // coding. This works on the copy; the page itself stays as it was for the later
                // comparison.
                if (s.minIsBlack)
                    for (uint8_t& b : bits) b = static_cast<uint8_t>(~b);
                ASSERT_GT(TIFFWriteEncodedStrip(tif, strip, bits.data(),
                                                static_cast<tmsize_t>(bits.size())),
                          0);
            }
        } else {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tileWidth);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tileHeight);
            // Bytes in one row of a tile, without rounding up.
            const uint32_t tileStride = s.tileWidth / 8;
            for (uint32_t ty = 0; ty < page.height; ty += s.tileHeight) {
                for (uint32_t tx = 0; tx < page.width; tx += s.tileWidth) {
                    // A tile is handed over at full size even where it hangs over the page edge.
                    // With a page 1000 pixels wide and tiles of 256 there are four across, and the
                    // last covers columns 768 to 1023, so 24 columns are padding. Starting from
                    // zero makes the padding white.
                    std::vector<uint8_t> tile(tileStride * s.tileHeight, 0);
                    for (uint32_t y = 0; y < s.tileHeight && ty + y < page.height; ++y)
                        for (uint32_t x = 0; x < s.tileWidth && tx + x < page.width; ++x)
                            if (page.pixel(tx + x, ty + y))
                                tile[y * tileStride + x / 8] |=
                                    static_cast<uint8_t>(0x80 >> (x & 7));
                    // The padding is inverted together with the picture, so it stays white in
                    // either photometric.
                    if (s.minIsBlack)
                        for (uint8_t& b : tile) b = static_cast<uint8_t>(~b);
                    // TIFFComputeTile turns the pixel position of the tile's corner into the tile
                    // number that the writer expects.
                    ASSERT_GT(TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, 0),
                                                   tile.data(), static_cast<tmsize_t>(tile.size())),
                              0);
                }
            }
        }
        // Ends the current page; whatever is set next belongs to a new directory.
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

TEST(Faxconv, DecodesFaxTiffStripsTilesAndPages) {
    TempDir dir;
    // The two pages have the same size but different content, so swapped or repeated pages would
    // be noticed.
    const std::vector<test::Bitmap> pages = {test::TextLikeImage(1000, 300, 1),
                                             test::DitheredImage(1000, 300, 2)};
    // The values are coding, LSB first, min-is-black, rows per strip, tile width and tile height.
    // On 300 rows the five layouts give 5 strips, 1 strip, 3 strips, 4 x 3 tiles and a single
    // column of 5 tiles.
    const TiffSpec specs[] = {
        {test::Coding::kG3OneD, false, false, 64, 0, 0},
        {test::Coding::kG3TwoD, true, false, 300, 0, 0},
        {test::Coding::kG4, false, true, 100, 0, 0},
        {test::Coding::kG4, true, false, 0, 256, 128},   // several tiles across
        {test::Coding::kG4, false, false, 0, 1024, 64},  // one tile across, wider than the page
    };
    for (const TiffSpec& s : specs) {
        SCOPED_TRACE(testing::Message()
                     << "coding " << static_cast<int>(s.coding) << " lsb " << s.lsbFirst
                     << " strip " << s.rowsPerStrip << " tile " << s.tileWidth);
        WriteTiff(dir / "in.tif", pages, s);
        const ToolRun run = Faxconv({"decode", "-o", dir / "out.pbm", dir / "in.tif"});
        ASSERT_EQ(run.status, 0) << run.err;
        // With more than one page, decode puts .p1, .p2 and so on before the extension of the -o
        // name; a single page keeps the name as given.
        EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out.p1.pbm"), ToImage(pages[0])));
        EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out.p2.pbm"), ToImage(pages[1])));
        // Removed on each round so that the next layout cannot pass on the files written for this
        // one.
        unlink((dir / "out.p1.pbm").c_str());
        unlink((dir / "out.p2.pbm").c_str());
    }
}

// Strips or tiles whose offsets lie outside the file give no rows: each
// missing row is white, the page note counts and lists the rows, and names
// the first such chunk and how many more there were.
TEST(Faxconv, MissingStripsAndTilesAreRepairedAndNamed) {
    TempDir dir;
    const test::Bitmap page = test::DitheredImage(32, 16, 4);
    // One way of losing data: how the file is laid out, which tag holds the offsets, which entries
    // of that array are spoilt, counted from 0, and the text expected on standard error.
    struct Case {
        TiffSpec spec;
        uint16_t offsetsTag;  // StripOffsets or TileOffsets
        std::vector<uint32_t> lost;
        const char* note;
    };
    // Strips of 4 rows: strips 1 and 3 cover rows 4-7 and 12-15, together 8 rows. Tiles of 16 x 16
    // on a page 32 wide: tile 1 is the right half of all 16 rows, and a row counts as damaged even
    // though its left half is good.
    const Case cases[] = {
        {{test::Coding::kG4, false, false, 4, 0, 0},
         273,
         {1, 3},
         "page 1: 8 damaged rows repaired (4-7, 12-15); strip 1: no data, and 1 more"},
        {{test::Coding::kG3TwoD, false, false, 0, 16, 16},
         324,
         {1},
         "page 1: 16 damaged rows repaired (0-15); tile 1: no data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        WriteTiff(dir / "in.tif", {page}, c.spec);
        std::vector<uint8_t> bytes = test::ReadFileBytes(dir / "in.tif");
        // The patching below reads and writes low byte first. libtiff writes in the byte order of
        // the machine, so the test stops here where that is big-endian.
        ASSERT_EQ(bytes[0], 'I');
        // Reads a little-endian 32-bit number. The top byte is widened before the shift, because a
        // value such as 0xF0 moved up 24 places does not fit in an int.
        auto u32 = [&](size_t at) {
            return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                   uint32_t{bytes[at + 3]} << 24;
        };
        // Bytes 4 to 7 of a classic TIFF header hold the position of the first directory. It
        // starts with a 16-bit entry count, followed by entries of 12 bytes: tag, type, count, and
        // a value or the position of one.
        const uint32_t ifd = u32(4);
        const uint32_t entries = bytes[ifd] | bytes[ifd + 1] << 8;
        bool moved = false;
        for (uint32_t k = 0; k < entries; ++k) {
            const size_t e = ifd + 2 + 12 * k;
            if ((bytes[e] | bytes[e + 1] << 8) != c.offsetsTag) continue;
            ASSERT_EQ(bytes[e + 2] | bytes[e + 3] << 8, 4);  // LONG offsets, more than one
            for (uint32_t chunk : c.lost) {
                // An array of several LONGs does not fit in the entry's four value bytes, so these
                // hold the array's position instead. The offset of strip 3 is then 12 bytes into
                // that array.
                const size_t at = u32(e + 8) + 4 * size_t{chunk};
                for (int b = 0; b < 4; ++b) bytes[at + b] = 0xF0;  // far past the end
            }
            moved = true;
        }
        // If no entry matched, the file would still be intact and the checks below would fail for
        // a misleading reason.
        ASSERT_TRUE(moved);
        WriteBytes(dir / "lost.tif", bytes);
        const ToolRun run = Faxconv({"decode", "-o", dir / "out.pbm", dir / "lost.tif"});
        EXPECT_EQ(run.status, 3);
        EXPECT_NE(run.err.find(c.note), std::string::npos) << run.err;
        test::Bitmap expected = page;
        if (c.spec.rowsPerStrip) {
            // The 4 is the rowsPerStrip of the strip case in the table and has to change with it.
            // Strip 3 blanks rows 12 to 15; zero bits are white.
            for (uint32_t chunk : c.lost)
                for (uint32_t y = chunk * 4; y < chunk * 4 + 4; ++y)
                    std::memset(expected.row(y), 0, expected.stride());
        } else {
            // Rows of 32 pixels are 4 bytes long; the lost right-hand tile is bytes 2 and 3, while
            // the left tile in bytes 0 and 1 must survive.
            for (uint32_t y = 0; y < 16; ++y) std::memset(expected.row(y) + 2, 0, 2);
        }
        EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out.pbm"), ToImage(expected)));
    }
}

// A tile may be tagged far taller than its page (here 2^31 - 16 rows over
// a page of 16): only the rows inside the page are decoded and held, so
// the page comes out whole instead of a tile of gigabytes being allocated.
TEST(Faxconv, ATileTallerThanItsPageDecodesOnlyThePage) {
    TempDir dir;
    const std::vector<test::Bitmap> pages = {test::TextLikeImage(48, 16, 5)};
    // The file is first written with an honest tile height of 16 and the tag is changed
    // afterwards, since WriteTiff would itself allocate a whole tile of the claimed height.
    WriteTiff(dir / "in.tif", pages, {test::Coding::kG4, false, false, 0, 64, 16});
    std::vector<uint8_t> bytes = test::ReadFileBytes(dir / "in.tif");
    // TileLength (323) in the first IFD of the little-endian file, made a
    // LONG of 0x7FFFFFF0.
    ASSERT_EQ(bytes[0], 'I');
    const uint32_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t{bytes[7]} << 24;
    const uint32_t entries = bytes[ifd] | bytes[ifd + 1] << 8;
    bool patched = false;
    for (uint32_t k = 0; k < entries; ++k) {
        uint8_t* e = bytes.data() + ifd + 2 + 12 * k;
        if ((e[0] | e[1] << 8) != 323) continue;
        // Overwrites the entry from its type on: type 4 (LONG), two bytes, then the count 1 and
        // the value, four bytes each, low byte first. F0 FF FF 7F reads as 0x7FFFFFF0 =
        // 2147483632, the number the message further down must quote. It is still a multiple of
        // 16, as a tile height has to be.
        const uint8_t value[10] = {4, 0, 1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0x7F};
        std::copy(value, value + 10, e + 2);
        patched = true;
    }
    ASSERT_TRUE(patched);
    WriteBytes(dir / "tall.tif", bytes);
    const ToolRun run = Faxconv({"decode", "-o", dir / "out.pbm", dir / "tall.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out.pbm"), ToImage(pages[0])));
    // What of a tile is held counts against the bound like the page does:
    // the page (48 x 16) fits 1000 pixels, the 64 x 16 held of its tile not.
    const ToolRun bounded =
        Faxconv({"decode", "--max-pixels", "1000", "-o", dir / "b.pbm", dir / "tall.tif"});
    // The limit of 1000 lies between the two sizes: 48 x 16 = 768 pixels for the page, 64 x 16 =
    // 1024 for the part of the tile that is held.
    EXPECT_NE(bounded.status, 0);
    EXPECT_NE(bounded.err.find("its tiles of 64x2147483632 are more than --max-pixels allows"),
              std::string::npos)
        << bounded.err;
}

// Strips whose byte counts are 0 (some writers leave them so) each run to
// the next strip in the file, whichever its number: here 50000 one-row
// strips, written last to first, every one decoded from its own bytes.
TEST(Faxconv, StripsWithoutByteCountsRunToTheNextStrip) {
    TempDir dir;
    // One row to a strip makes 50000 strips, so a search through all strips for the end of each
    // would be felt as a very slow test.
    const test::Bitmap page = test::DitheredImage(16, 50000, 9);
    test::QuietTiff();
    TIFF* tif = TIFFOpen((dir / "in.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    test::SetFaxTags(tif, page.width, page.height, test::Coding::kG4, false, 0);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    // Counts down from 49999 to 0; the decrement inside the condition keeps the unsigned y from
    // wrapping in the body. In the file strip 5 is thus followed by strip 4, and a reader that
    // took the start of strip 6 as the end of strip 5 would get an end that lies before its start.
    for (uint32_t y = page.height; y-- > 0;) {
        std::vector<uint8_t> row(page.bits.begin() + y * page.stride(),
                                 page.bits.begin() + (y + 1) * page.stride());
        ASSERT_GT(TIFFWriteEncodedStrip(tif, y, row.data(), static_cast<tmsize_t>(row.size())), 0);
    }
    ASSERT_TRUE(TIFFWriteDirectory(tif));
    TIFFClose(tif);
    std::vector<uint8_t> bytes = test::ReadFileBytes(dir / "in.tif");
    // StripByteCounts (279) of the little-endian file's first IFD, zeroed.
    ASSERT_EQ(bytes[0], 'I');
    auto u32 = [&](size_t at) {
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
    };
    const uint32_t ifd = u32(4);
    const uint32_t entries = bytes[ifd] | bytes[ifd + 1] << 8;
    bool zeroed = false;
    for (uint32_t k = 0; k < entries; ++k) {
        const size_t e = ifd + 2 + 12 * k;
        if ((bytes[e] | bytes[e + 1] << 8) != 279) continue;
        // The counts may be stored as SHORT (type 3, two bytes each) or as LONG, whichever the
        // writer picked, so the amount to clear is 100000 or 200000 bytes. A wrong size would
        // leave half the counts in place or wipe whatever follows them.
        const uint32_t size = (bytes[e + 2] | bytes[e + 3] << 8) == 3 ? 2 : 4;
        // One count for each strip. With this many values the entry holds the array's position,
        // which is what the next line uses it for.
        ASSERT_EQ(u32(e + 4), page.height);
        std::fill_n(bytes.begin() + u32(e + 8), size * page.height, 0);
        zeroed = true;
    }
    ASSERT_TRUE(zeroed);
    WriteBytes(dir / "zero.tif", bytes);
    const ToolRun run = Faxconv({"decode", "-o", dir / "out.pbm", dir / "zero.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out.pbm"), ToImage(page)));
}

// Pages may point at one shared strip offset array, so that a small file
// lists strips without end (a 1 MB file of 2000 such pages had faxconv
// hold 3 GB, then abort). Pages are kept while the file has room for their
// offsets, those after are skipped and said so.
TEST(Faxconv, PagesSharingTheirStripOffsetsAreBoundedByTheFile) {
    TempDir dir;
    // Ten pages of 1000 strips ask for 10000 offsets, while the file stores 1000. It is put
    // together by hand because libtiff's writer gives each directory arrays of its own.
    constexpr uint32_t kStrips = 1000, kPages = 10;
    std::vector<uint8_t> b = {'I', 'I', 42, 0};
    // Appends low byte first, in line with the II mark at the start of the file.
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    auto put16 = [&](uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    // Header, the offsets (each strip one byte: a white G4 row), the byte
    // counts, the strips, then the IFDs, every one pointing at the same
    // two arrays.
    const uint32_t offsetsAt = 8, countsAt = offsetsAt + 4 * kStrips,
                   stripsAt = countsAt + 4 * kStrips, ifdAt = stripsAt + kStrips;
    // An entry count, nine entries and the link to the next directory make 114 bytes. The arrays
    // start at 8 and 4008, the strips at 8008 and the first directory at 9008, and the whole file
    // is 9008 + 10 x 114 = 10148 bytes. The pushes below must keep exactly this order and size, or
    // the positions written in advance point at the wrong bytes.
    const uint32_t ifdBytes = 2 + 12 * 9 + 4;
    put32(ifdAt);
    for (uint32_t k = 0; k < kStrips; ++k) put32(stripsAt + k);
    for (uint32_t k = 0; k < kStrips; ++k) put32(1);
    // The leading 1 bit is the T.6 code for a change directly below the one in the row above. The
    // row above the first row of a strip counts as white, so this one bit makes the whole row
    // white.
    b.insert(b.end(), kStrips, 0x80);
    for (uint32_t p = 0; p < kPages; ++p) {
        // Each entry is tag, type, count and value, in the ascending tag order that TIFF asks for.
        // Type 3 is SHORT and 4 is LONG; a small SHORT written by put32 ends up in the low half of
        // the field, where it belongs. Together they describe a G4 page 8 pixels wide and 1000
        // rows high, one row to a strip.
        const uint32_t entries[9][4] = {
            {256, 4, 1, 8}, {257, 4, 1, kStrips}, {258, 3, 1, 1},
            {259, 3, 1, 4}, {262, 3, 1, 0},       {273, 4, kStrips, offsetsAt},
            {277, 3, 1, 1}, {278, 4, 1, 1},       {279, 4, kStrips, countsAt}};
        put16(9);
        for (const auto& e : entries) {
            put16(e[0]);
            put16(e[1]);
            put32(e[2]);
            put32(e[3]);
        }
        // Links to the next directory: page 1 points at 9008 + 114 = 9122, and the last page
        // stores 0, which ends the chain.
        put32(p + 1 < kPages ? ifdAt + ifdBytes * (p + 1) : 0);
    }
    WriteBytes(dir / "shared.tif", b);
    // Room for the offsets of (size / 2 + 1) / 1000 = 5 pages here.
    ASSERT_EQ((b.size() / 2 + 1) / kStrips, 5u);
    const ToolRun info = FaxconvOut({"info", dir / "shared.tif"});
    // Listing a file that has skipped pages is still a success for info; decode on the same file
    // ends with 3, because pages are missing from its output.
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("page 5: 8x1000, g4"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("page 6: 8x1000, skipped: more strips than the file has room for"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("page 10: 8x1000, skipped: more strips"), std::string::npos)
        << info.out;
    const ToolRun run = Faxconv({"decode", "-o", dir / "out.pbm", dir / "shared.tif"});
    EXPECT_EQ(run.status, 3) << run.err;
    // Page 5 is the last one kept, and its 1000 one-byte strips decode to an all-white page.
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out.p5.pbm"), host::Image::Blank(8, kStrips)));
}

// Each bad input: a one-line message naming the file and the cause, a
// non-zero status, and no output file (nor a temporary one) left behind.
TEST(Faxconv, BadInputsGetAMessageAndAStatus) {
    TempDir dir;
    const host::Image image = ToImage(test::TextLikeImage(1728, 120, 3));
    std::string error;
    ASSERT_TRUE(host::WritePbm(dir / "page.pbm", image, &error));
    ASSERT_EQ(Faxconv({"encode", "--coding", "g4", "-o", dir / "page.g4", dir / "page.pbm"}).status,
              0);
    std::vector<uint8_t> stream = test::ReadFileBytes(dir / "page.g4");
    // The first half of the stream, so it stops in the middle of the data and has no end marker.
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<long>(stream.size() / 2));
    WriteBytes(dir / "cut.g4", cut);
    std::vector<uint8_t> damaged = stream;
    // Overwrites 16 bytes a third of the way in, which leaves good rows in front of the damage.
    for (size_t i = stream.size() / 3; i < stream.size() / 3 + 16; ++i) damaged[i] = 0xFF;
    WriteBytes(dir / "damaged.g4", damaged);
    WriteBytes(dir / "text.pbm", {'h', 'e', 'l', 'l', 'o'});
    WriteBytes(dir / "text.tif", {'h', 'e', 'l', 'l', 'o'});
    WriteBytes(dir / "text.png", {'h', 'e', 'l', 'l', 'o'});
    // Each 1 bit repeats the row above, here white, so 60000 bytes give 480000 rows. At 1728
    // pixels that is about 829 million pixels, more than the limit that holds when --max-pixels is
    // not given.
    WriteBytes(dir / "bomb.g4", std::vector<uint8_t>(60000, 0xFF));  // 480000 white rows
    // 32764 is the widest page accepted, so this one is too wide by a single pixel.
    const test::Bitmap wide = test::Bitmap::Blank(32765, 2);
    ASSERT_TRUE(host::WritePbm(dir / "wide.pbm", ToImage(wide), &error));

    // args is the complete command line and message a part of standard error. Status 2 goes with a
    // wrong command line, 1 with an input or output that cannot be used, and 3 with output that
    // was written but has lost rows. output stays empty where a file is expected or where the
    // command names none in the directory.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
        std::string output;  // must not exist afterwards
    };
    // The order matters for o2.png and o3.png. Their first run has to find the coding itself,
    // fails and must leave nothing; the next run is told coding and width, keeps the good rows and
    // writes that same file. Swapped round, the check for leftovers would fail.
    const Case cases[] = {
        {{"decode", "-o", dir / "o.png", dir / "missing.g4"},
         1,
         "missing.g4: No such file",
         "o.png"},
        {{"decode", "--coding", "g5", dir / "page.g4"}, 2, "unknown coding 'g5'", ""},
        {{"decode", "-o", dir / "o.png", dir / "page.raw"}, 1, "page.raw: No such file", "o.png"},
        {{"decode", "--width", "0", dir / "page.g4"}, 2, "out of range (1..32764)", ""},
        {{"decode", "--width", "40000", dir / "page.g4"}, 2, "out of range (1..32764)", ""},
        {{"encode", "--coding", "g4", "-o", dir / "o.g4", dir / "wide.pbm"},
         1,
         "wide.pbm: width 32765 out of range",
         "o.g4"},
        {{"encode", "--coding", "g4", "-o", dir / "o.g4", dir / "text.pbm"},
         1,
         "text.pbm: not a PBM file",
         "o.g4"},
        {{"encode", "--coding", "g4", "-o", dir / "o.g4", dir / "text.png"},
         1,
         "text.png: not a PNG file",
         "o.g4"},
        {{"decode", "-o", dir / "o.png", dir / "text.tif"},
         1,
         "text.tif: not a readable TIFF",
         "o.png"},
        {{"decode", "-o", dir / "o3.png", dir / "damaged.g4"},
         1,
         "damaged.g4: not a fax stream: the nearest is g4, 1728 pixels wide",
         "o3.png"},
        {{"decode", "--coding", "g4", "--width", "1728", "-o", dir / "o3.png", dir / "damaged.g4"},
         3,
         "damaged.g4: page 1: damaged row",
         ""},
        {{"decode", "-o", dir / "o2.png", dir / "cut.g4"},
         1,
         "cut.g4: not a fax stream: the nearest is g4, 1728 pixels wide, bits MSB first, but the "
         "data ends inside row",
         "o2.png"},
        {{"decode", "--coding", "g4", "--width", "1728", "-o", dir / "o2.png", dir / "cut.g4"},
         3,
         "cut.g4: page 1: the data ended inside row",
         ""},
        {{"decode", "--height", "121", "-o", dir / "o4.png", dir / "page.g4"},
         3,
         "page 1: row 120 lost, white (the page ended with end of data)",
         ""},
        {{"decode", "-o", dir / "o.png", dir / "bomb.g4"},
         1,
         "not a fax stream (every byte is 0xFF)",
         "o.png"},
        {{"decode", "--coding", "g4", "--width", "1728", "-o", dir / "o.png", dir / "bomb.g4"},
         1,
         "more than --max-pixels",
         "o.png"},
        {{"decode", "--max-pixels", "100000", "-o", dir / "o.png", dir / "page.g4"},
         1,
         "more than --max-pixels",
         "o.png"},
        {{"decode", "-o", dir / "o.gif", dir / "page.g4"},
         2,
         "'" + dir / "o.gif" + "': unknown type",
         "o.gif"},
        {{"encode", "-o", dir / "o.png", dir / "page.pbm"}, 2, "encode writes fax output", "o.png"},
        {{"encode", "-o", dir / "o.raw", dir / "page.pbm"}, 2, "o.raw': unknown type", "o.raw"},
        {{"encode", dir / "page.pbm"}, 2, "encode needs --coding", ""},
        {{"encode", "--coding", "g3", "-o", dir / "o.g4", dir / "page.pbm"},
         2,
         "--coding g3 contradicts the output",
         "o.g4"},
        {{"encode", "--coding", "g4", "-o", "/nonexistent-dir/o.g4", dir / "page.pbm"},
         1,
         "/nonexistent-dir/o.g4: cannot create",
         ""},
        {{"decode", dir / "page.g4", dir / "cut.g4", "-o", dir / "o.png"},
         2,
         "-o takes one input",
         "o.png"},
        {{"decode", "--bogus", dir / "page.g4"}, 2, "unknown option '--bogus'", ""},
        {{"decode", "-o", dir / "o.png", dir.path()}, 1, "is a directory", "o.png"},
        {{"encode", "--coding", "g3", "-o", dir / "o.g3", dir.path()}, 1, "is a directory", "o.g3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Listed before the run, so a file left by an earlier case is reported as that and not
        // blamed on this one.
        const std::set<std::string> before = dir.Files();
        const ToolRun run = Faxconv(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (!c.output.empty()) {
            EXPECT_EQ(before.count(c.output), 0u) << "left by an earlier case";
            EXPECT_EQ(dir.Files().count(c.output), 0u) << c.output;
            // Clears the file if it did appear, so that one failure does not spread to the later
            // cases that share its name.
            unlink((dir / c.output).c_str());
        }
        // Looks through the whole directory after each case, those with partial output included,
        // for names containing .part.
        for (const std::string& f : dir.Files()) {
            EXPECT_EQ(f.find(".part"), std::string::npos) << "temporary file left: " << f;
        }
    }
    // The partial outputs hold exactly the complete rows.
    const host::Image partial = [&] {
        // The check is an EXPECT because an ASSERT cannot leave a lambda that returns an image.
        EXPECT_EQ(Faxconv({"decode", "--coding", "g4", "--width", "1728", "-o", dir / "cut.pbm",
                           dir / "cut.g4"})
                      .status,
                  3);
        return ReadPbmOrDie(dir / "cut.pbm");
    }();
    // The page has 120 rows and half its data, so some rows must be there and some must be
    // missing. The bounds also keep the comparison below from passing on an empty image or reading
    // past the end of the original.
    ASSERT_GT(partial.height, 10u);
    ASSERT_LT(partial.height, 120u);
    // Both images are 1728 wide and so have rows of equal length; the partial page has to be a
    // prefix of the original, byte for byte.
    EXPECT_TRUE(std::equal(partial.bits.begin(), partial.bits.end(), image.bits.begin()));
}

TEST(Faxconv, ParallelRunsWriteWhatASerialRunWrites) {
    TempDir in, serial, parallel;
    std::vector<std::string> inputs;
    // Twelve inputs of two kinds, with 60 or 150 rows, each built with its own k. Pages that
    // changed places between jobs would show up in the comparison.
    for (int k = 0; k < 12; ++k) {
        const host::Image image =
            ToImage(k % 2 ? test::TextLikeImage(1728, 150, k) : test::DitheredImage(1728, 60, k));
        std::string error;
        const std::string pbm = in / ("p" + std::to_string(k) + ".pbm");
        ASSERT_TRUE(host::WritePbm(pbm, image, &error));
        inputs.push_back(pbm);
    }
    // The streams are written next to the inputs, and the name of each comes from its input:
    // p0.pbm gives p0.g32d.
    std::vector<std::string> enc = {"encode",  "--coding", "g3-2d", "--out-dir",
                                    in.path(), "-j",       "4"};
    enc.insert(enc.end(), inputs.begin(), inputs.end());
    ASSERT_EQ(Faxconv(enc).status, 0);
    std::vector<std::string> streams;
    for (int k = 0; k < 12; ++k) streams.push_back(in / ("p" + std::to_string(k) + ".g32d"));
    // The same decode runs once with one job and once with eight, each into a directory of its
    // own. The directories are taken by pointer so that the ones declared above are filled.
    for (auto [dir, jobs] : {std::pair{&serial, "1"}, std::pair{&parallel, "8"}}) {
        std::vector<std::string> dec = {"decode",    "--type", "pbm", "--out-dir",
                                        dir->path(), "-j",     jobs};
        dec.insert(dec.end(), streams.begin(), streams.end());
        const ToolRun run = Faxconv(dec);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(run.err.empty()) << "quiet when standard error is not a terminal: " << run.err;
    }
    // Checks the number first: two runs that both wrote nothing would also have equal file lists.
    ASSERT_EQ(serial.Files().size(), 12u);
    EXPECT_EQ(serial.Files(), parallel.Files());
    for (const std::string& f : serial.Files()) {
        EXPECT_EQ(test::ReadFileBytes(serial / f), test::ReadFileBytes(parallel / f)) << f;
        // Ties the result to the original pages too, so that two runs that are wrong in the same
        // way do not pass.
        EXPECT_EQ(test::ReadFileBytes(serial / f), test::ReadFileBytes(in / f)) << f;
    }
}

}  // namespace
}  // namespace fax

namespace fax {
namespace {

// ---- Streams as they are received ---------------------------------------------

// out is want with one damaged stretch repaired: the rows before it and
// after it are want's (a false EOL inside the damage may add a row, so the
// rows after it are matched from the end), and each row of the stretch is
// a copy of the row above it. The stretch holds at most maxRepaired rows.
void ExpectRepairedFrom(const host::Image& out, const test::Bitmap& want, uint32_t maxRepaired) {
    // Equal widths give equal row lengths, which the row comparison below takes for granted.
    ASSERT_EQ(out.width, want.width);
    // The height may be off by one in either direction, for a row added or lost within the damage.
    ASSERT_LE(out.height, want.height + 1);
    ASSERT_GE(out.height + 1, want.height);
    const auto same = [&](uint32_t yOut, uint32_t yWant) {
        return std::equal(out.row(yOut), out.row(yOut) + out.stride(), want.row(yWant));
    };
    // Counts the rows from the top that equal the original. A repaired row that happens to equal
    // the original is counted as good.
    uint32_t top = 0;
    while (top < out.height && top < want.height && same(top, top)) ++top;
    // Counts matching rows from the bottom, but no further than what the top part left over, so
    // that no row is counted twice. With 301 rows out, 300 wanted, top 150 and tail 148, the
    // damaged stretch is 301 - 150 - 148 = 3 rows.
    uint32_t tail = 0;
    while (tail < out.height - top && tail < want.height - top &&
           same(out.height - 1 - tail, want.height - 1 - tail))
        ++tail;
    const uint32_t stretch = out.height - top - tail;
    EXPECT_GT(stretch, 0u) << "no repaired row";
    EXPECT_LE(stretch, maxRepaired);
    for (uint32_t y = top; y < top + stretch; ++y) {
        // The first row has no row above to be copied from, and stopping here also keeps y - 1
        // from wrapping.
        ASSERT_GT(y, 0u);
        EXPECT_TRUE(std::equal(out.row(y), out.row(y) + out.stride(), out.row(y - 1)))
            << "row " << y << " is neither the original nor a repair";
    }
}

// Joins encoded pages end to end, the way several pages follow each other in one received stream.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The cases fax software meets: each file, the options a user gives, the
// status, a line the messages must hold, and the pages written.
TEST(FaxconvStreams, ReceivedStreamsGiveTheRightPagesAndAnHonestStatus) {
    TempDir dir;
    const test::Bitmap a = test::TextLikeImage(1728, 300, 11);
    const test::Bitmap b = test::DitheredImage(1728, 150, 12);
    const auto g3 = [](const test::Bitmap& p) { return test::EncodeBitmap(p, 66).bytes; };
    const auto g32d = [](const test::Bitmap& p) { return test::EncodeBitmap(p, 67).bytes; };
    const auto g4 = [](const test::Bitmap& p) {
        return test::EncodeBitmap(p, FAX_FORMAT_T6).bytes;
    };
    const std::string text = "\r\nCONNECT 14400\r\nOK\r\nNO CARRIER\r\n";
    std::vector<uint8_t> damaged1d = g3(a), damaged2d = g32d(a), damaged4 = g4(a);
    // Puts eight bytes of changing bit patterns in the middle of the data. The values wrap at 256:
    // k = 5 gives 60 + 205 = 265, stored as 9.
    for (size_t k = 0; k < 8; ++k)
        damaged1d[damaged1d.size() / 2 + k] = static_cast<uint8_t>(0x3C + 41 * k);
    for (size_t k = 0; k < 8; ++k)
        damaged2d[damaged2d.size() / 2 + k] = static_cast<uint8_t>(0x3C + 41 * k);
    // Six zero bytes are 48 zero bits in a row, more than any T.6 code contains, so decoding
    // cannot get past this point.
    for (size_t k = 0; k < 6; ++k) damaged4[damaged4.size() / 2 + k] = 0;
    std::vector<uint8_t> lsb = g3(a);
    // Mirroring the bits in each byte turns a stream sent MSB first into the same stream sent LSB
    // first.
    for (uint8_t& v : lsb) v = BitReverseTable[v];
    std::vector<uint8_t> junk(64);
    // 64 bytes of text, nine times HEADER: and one more letter, to stand before the first EOL.
    for (size_t k = 0; k < junk.size(); ++k) junk[k] = static_cast<uint8_t>("HEADER:"[k % 7]);

    WriteBytes(dir / "two.g3", Concat({g3(a), g3(b)}));
    WriteBytes(dir / "three.g4", Concat({g4(a), g4(b), g4(a)}));
    WriteBytes(dir / "log.g4", Concat({g4(a), std::vector<uint8_t>(text.begin(), text.end())}));
    WriteBytes(dir / "hit.g3", damaged1d);
    WriteBytes(dir / "hit.g32d", damaged2d);
    WriteBytes(dir / "hit.g4", damaged4);
    // The name claims g3 and the content is g4, so the extension may serve as a hint but must not
    // decide.
    WriteBytes(dir / "g4data.g3", g4(a));
    WriteBytes(dir / "junk.g3", Concat({junk, g3(a)}));
    WriteBytes(dir / "lsb.g3", lsb);
    WriteBytes(dir / "page.raw", g3(a));

    // The input has to be the last argument, because the loop takes the output names and the kind
    // of damage from args.back(). pages points at the bitmaps above and lists what must be
    // written, in order.
    struct Case {
        std::vector<std::string> args;  // after "decode"; the input last
        int status;
        std::string message;
        std::vector<const test::Bitmap*> pages;  // exact pages; empty: see below
    };
    // Notes such as skipped junk or a coding that differs from the name leave the status at 0,
    // since no row was lost. Wrong explicit options give 1 and a message saying what the data
    // really is. The /dev/zero case ends only because the amount of input read is bounded.
    const Case cases[] = {
        {{dir / "two.g3"}, 0, "", {&a, &b}},
        {{dir / "three.g4"}, 0, "", {&a, &b, &a}},
        {{dir / "log.g4"},
         0,
         std::to_string(text.size()) + " bytes after the end of page 1 ignored",
         {&a}},
        {{dir / "g4data.g3"}, 0, "the data is g4, 1728 pixels wide, bits MSB first (not g3", {&a}},
        {{dir / "junk.g3"}, 0, "bytes before its first EOL skipped", {&a}},
        {{dir / "lsb.g3"}, 0, "bits LSB first", {&a}},
        {{"--coding", "auto", dir / "page.raw"}, 0, "the data is g3", {&a}},
        {{"--coding", "g3", "--width", "1728", dir / "page.raw"}, 0, "", {&a}},
        {{"--coding", "g3", "--width", "2048", "--msb-first", dir / "page.raw"},
         1,
         "rows end before width 2048 at every EOL; it decodes as g3, 1728 pixels wide",
         {}},
        {{"--coding", "g4", "--width", "1728", "--msb-first", dir / "page.raw"},
         1,
         "the data is not g4; it decodes as g3",
         {}},
        {{"--coding", "g3", "--width", "1728", "--msb-first", dir / "lsb.g3"},
         1,
         "the bits are LSB first",
         {}},
        {{dir / "hit.g3"}, 3, "damaged rows repaired", {}},
        {{dir / "hit.g32d"}, 3, "damaged rows repaired", {}},
        // Cut by damage, T.6 explains nothing when probed; forced, the rows
        // before the damage are kept.
        {{dir / "hit.g4"},
         1,
         "not a fax stream: the nearest is g4, 1728 pixels wide, bits MSB first, but row ",
         {}},
        {{"--coding", "g4", "--width", "1728", dir / "hit.g4"}, 3, "page 1: damaged row", {}},
        {{"--max-pixels", "100000", "/dev/zero"}, 1, "bytes of input; refused", {}},
        // Eight bytes claiming 2^28 rows of one pixel: each row is a byte.
        {{"--width", "1", "--height", "268435456", "--coding", "g4", dir / "page.raw"},
         1,
         "is more than --max-pixels allows",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back() + " " + c.message);
        std::vector<std::string> args = {"decode", "--out-dir", dir / "out", "--type", "pbm"};
        // The first round creates the directory; later rounds find it there, and the result of the
        // call is not looked at.
        mkdir((dir / "out").c_str(), 0700);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = Faxconv(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (!c.message.empty()) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
        // Takes the part between the last slash and the next dot, so a path ending in /two.g3
        // gives two, the base of the output names under --out-dir.
        std::string stem = c.args.back().substr(c.args.back().rfind('/') + 1);
        stem = stem.substr(0, stem.find('.'));
        if (c.pages.size() == 1) {
            EXPECT_TRUE(Same(ReadPbmOrDie(dir / ("out/" + stem + ".pbm")), ToImage(*c.pages[0])));
        } else {
            // Runs not at all for an empty list, so the damaged and the refused inputs are judged
            // by the two checks that follow.
            for (size_t p = 0; p < c.pages.size(); ++p)
                EXPECT_TRUE(Same(
                    ReadPbmOrDie(dir / ("out/" + stem + ".p" + std::to_string(p + 1) + ".pbm")),
                    ToImage(*c.pages[p])))
                    << "page " << p + 1;
        }
        // A refused input must leave the directory empty. This holds only because each round
        // cleans up after itself at the end of the loop.
        if (c.status == 1) {
            EXPECT_TRUE(TempDir::ListOf(dir / "out").empty());
        }
        if (c.status == 3 && stem == "hit") {
            const host::Image out = ReadPbmOrDie(dir / ("out/" + stem + ".pbm"));
            if (c.args.back().find(".g4") != std::string::npos) {
                // Cut: the rows before the damage, exact.
                EXPECT_GT(out.height, 100u);
                // The damage sits in the middle of the data of a 300-row page, so more than 100
                // rows but not all of them must have come out.
                EXPECT_LT(out.height, a.height);
                EXPECT_TRUE(std::equal(out.bits.begin(), out.bits.begin() + 100 * out.stride(),
                                       a.bits.begin()));
            } else {
                // The limit is wider for g3-2d: its rows are coded relative to the row above, so
                // an error carries on until the next row coded on its own, while in g3 each row
                // stands alone.
                ExpectRepairedFrom(out, a,
                                   c.args.back().find(".g32d") != std::string::npos ? 8 : 3);
            }
        }
        // Needed between cases, not just at the end: the three hit files all decode to hit.pbm,
        // and page.raw is used several times.
        for (const std::string& f : TempDir::ListOf(dir / "out"))
            unlink((dir / ("out/" + f)).c_str());
    }
    rmdir((dir / "out").c_str());
}

// info describes what decode would make of a stream, and of a TIFF.
TEST(FaxconvStreams, InfoDescribesStreamsAndTiffs) {
    TempDir dir;
    const test::Bitmap a = test::TextLikeImage(1728, 300, 11);
    // The .bin ending gives no hint, so coding, bit order and width must all be found in the data,
    // as the expected lines say.
    WriteBytes(dir / "two.bin", Concat({test::EncodeBitmap(a, 67, true).bytes,
                                        test::EncodeBitmap(a, 67, true).bytes}));
    const ToolRun run = FaxconvOut({"info", dir / "two.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* line :
         {"coding: g3-2d (found in the data)", "bit order: LSB first (found", "width: 1728 (found",
          "pages: 2", "page 1: 300 rows, ends with RTC, EOLs yes (byte-aligned), damaged rows 0",
          "page 2: 300 rows", "trailing bytes: 0"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    // Options given by the user are reported as given instead of found, which shows the reader
    // what to doubt when a page looks wrong.
    const ToolRun given = FaxconvOut({"info", "--width", "1728", "--lsb-first", dir / "two.bin"});
    EXPECT_NE(given.out.find("width: 1728 (given)"), std::string::npos) << given.out;
    EXPECT_NE(given.out.find("bit order: LSB first (given)"), std::string::npos) << given.out;

    // With 100 rows to a strip the first page has 3 strips, as the expected text says; the second
    // has 20 rows and fits in one.
    WriteTiff(dir / "in.tif", {a, test::Bitmap::Blank(800, 20)},
              TiffSpec{test::Coding::kG4, true, false, 100, 0, 0});
    const ToolRun tiff = FaxconvOut({"info", dir / "in.tif"});
    EXPECT_EQ(tiff.status, 0) << tiff.err;
    EXPECT_NE(tiff.out.find("TIFF"), std::string::npos) << tiff.out;
    EXPECT_NE(tiff.out.find("page 1: 1728x300, g4"), std::string::npos) << tiff.out;
    EXPECT_NE(tiff.out.find("fill order LSB first, min-is-white, 3 strips of 100 rows"),
              std::string::npos)
        << tiff.out;
    EXPECT_NE(tiff.out.find("page 2: 800x20, g4"), std::string::npos) << tiff.out;
}

// Rewrites a directory entry of a little-endian TIFF in the first `limit`
// bytes: the first entry of this tag, count 1, whose value field holds
// `from` (a SHORT sits in its low half), gets `to`.
bool PatchTiffEntry(std::vector<uint8_t>* bytes, uint16_t tag, uint32_t from, uint32_t to,
                    size_t limit) {
    std::vector<uint8_t>& b = *bytes;
    // Scans the bytes for the entry instead of following the directories. Steps of 2 are enough,
    // because directories start at even positions and all parts of an entry have even sizes. Tag,
    // count and old value must all agree, which keeps picture data from being taken for an entry.
    // limit must not be larger than the vector.
    for (size_t k = 0; k + 12 <= limit; k += 2) {
        uint16_t entryTag;
        uint32_t count, value;
        std::memcpy(&entryTag, &b[k], 2);
        std::memcpy(&count, &b[k + 4], 4);
        std::memcpy(&value, &b[k + 8], 4);
        if (entryTag == tag && count == 1 && value == from) {
            // Replaces all four value bytes. For a SHORT that is still right as long as the new
            // value fits in 16 bits, since the upper half then becomes zero.
            std::memcpy(&b[k + 8], &to, 4);
            return true;
        }
    }
    // Nothing was changed; callers wrap the call in ASSERT_TRUE so that they do not go on with an
    // unpatched file.
    return false;
}

// A TIFF keeps every good page: damage inside a page is repaired, a page
// that is not fax coded is skipped, and the status says so.
TEST(FaxconvStreams, TiffKeepsEveryGoodPage) {
    TempDir dir;
    const std::vector<test::Bitmap> pages = {test::TextLikeImage(1728, 300, 1),
                                             test::DitheredImage(1728, 200, 2),
                                             test::TextLikeImage(1728, 250, 3)};
    // No page has more than 300 rows, so each is a single strip and offsets[0] covers all of its
    // data.
    WriteTiff(dir / "three.tif", pages, TiffSpec{test::Coding::kG4, false, false, 300, 0, 0});
    // Six zero bytes inside page 1's strip.
    std::vector<uint8_t> bytes = test::ReadFileBytes(dir / "three.tif");  // reused below
    {
        test::QuietTiff();
        TIFF* tif = TIFFOpen((dir / "three.tif").c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        // libtiff hands out pointers to arrays of its own that last until the file is closed, so
        // the position is worked out before TIFFClose.
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
        const size_t at = static_cast<size_t>(offsets[0] + counts[0] / 2);
        TIFFClose(tif);
        for (size_t k = 0; k < 6; ++k) bytes[at + k] = 0;
    }
    WriteBytes(dir / "hit.tif", bytes);
    mkdir((dir / "out").c_str(), 0700);
    const ToolRun run =
        Faxconv({"decode", "--out-dir", dir / "out", "--type", "pbm", dir / "hit.tif"});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("page 1: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("damaged row"), std::string::npos) << run.err;
    const host::Image first = ReadPbmOrDie(dir / "out/hit.p1.pbm");
    // The page keeps its declared height although its data breaks off; the first 50 rows lie well
    // before the damage and must be exact.
    EXPECT_EQ(first.height, 300u);
    EXPECT_TRUE(std::equal(first.bits.begin(), first.bits.begin() + 50 * first.stride(),
                           pages[0].bits.begin()));
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out/hit.p2.pbm"), ToImage(pages[1])));
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out/hit.p3.pbm"), ToImage(pages[2])));
    for (const std::string& f : TempDir::ListOf(dir / "out")) unlink((dir / ("out/" + f)).c_str());

    // A page in LZW between two fax pages: skipped, the others written.
    test::QuietTiff();
    TIFF* tif = TIFFOpen((dir / "mixed.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (int p = 0; p < 3; ++p) {
        const test::Bitmap& page = pages[static_cast<size_t>(p)];
        test::SetFaxTags(tif, page.width, page.height, test::Coding::kG4, false, 0);
        // Replaces the compression that SetFaxTags chose, for the middle page alone.
        if (p == 1) TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
        // libtiff's writer takes a pointer to non-const data, hence the cast.
        ASSERT_GT(TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(page.bits.data()),
                                        static_cast<tmsize_t>(page.bits.size())),
                  0);
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    const ToolRun mixed =
        Faxconv({"decode", "--out-dir", dir / "out", "--type", "pbm", dir / "mixed.tif"});
    EXPECT_EQ(mixed.status, 3) << mixed.err;
    EXPECT_NE(mixed.err.find("page 2: skipped: not fax coded (compression 5)"), std::string::npos)
        << mixed.err;
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out/mixed.p1.pbm"), ToImage(pages[0])));
    // Output files are numbered by pages written, not by pages in the input: with page 2 skipped,
    // page 3 of the TIFF becomes mixed.p2.pbm, while the message still speaks of page 2.
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out/mixed.p2.pbm"), ToImage(pages[2])));
    for (const std::string& f : TempDir::ListOf(dir / "out")) unlink((dir / ("out/" + f)).c_str());

    // RowsPerStrip 1 over a single strip that holds the whole page: taken
    // as one strip and reported, not strips read from the file's header.
    WriteTiff(dir / "one.tif", {pages[0]}, TiffSpec{test::Coding::kG4, false, false, 300, 0, 0});
    bytes = test::ReadFileBytes(dir / "one.tif");
    // The page stays a single strip of 300 rows, but the tag now says 1, which would call for 300
    // strips.
    ASSERT_TRUE(PatchTiffEntry(&bytes, 278, 300, 1, bytes.size()));  // RowsPerStrip
    WriteBytes(dir / "one.tif", bytes);
    const ToolRun one =
        Faxconv({"decode", "--out-dir", dir / "out", "--type", "pbm", dir / "one.tif"});
    EXPECT_EQ(one.status, 3) << one.err;
    EXPECT_NE(one.err.find("RowsPerStrip 1 gives 300 strips but the file holds one"),
              std::string::npos)
        << one.err;
    // All rows are recovered; the status is 3 nonetheless, because the file contradicts itself.
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out/one.pbm"), ToImage(pages[0])));
    for (const std::string& f : TempDir::ListOf(dir / "out")) unlink((dir / ("out/" + f)).c_str());

    // The last page cut short (the file ends inside its strip): the rows
    // it holds, the rest repaired, the pages before it whole.
    WriteTiff(dir / "cut.tif", pages, TiffSpec{test::Coding::kG4, false, false, 300, 0, 0});
    bytes = test::ReadFileBytes(dir / "cut.tif");
    {
        test::QuietTiff();
        TIFF* last = TIFFOpen((dir / "cut.tif").c_str(), "r");
        ASSERT_NE(last, nullptr);
        // Directories are counted from 0, so this is the third page.
        ASSERT_TRUE(TIFFSetDirectory(last, 2));
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        ASSERT_TRUE(TIFFGetField(last, TIFFTAG_STRIPOFFSETS, &offsets));
        ASSERT_TRUE(TIFFGetField(last, TIFFTAG_STRIPBYTECOUNTS, &counts));
        // Copied out because the arrays belong to libtiff and go away with TIFFClose.
        const uint64_t start = offsets[0];
        const uint64_t cutAt = offsets[0] + counts[0] / 2;
        TIFFClose(last);
        // The directories come after the strips they describe, so the
        // last page's strip is moved to the end of the file and cut there.
        std::vector<uint8_t> strip(bytes.begin() + static_cast<long>(start),
                                   bytes.begin() + static_cast<long>(cutAt));
        ASSERT_FALSE(strip.empty());
        // The old size is the position at which the copy will start. It also serves as the limit
        // of the tag search, which keeps that search off the appended strip.
        const uint64_t moved = bytes.size();
        // The byte count in the directory stays at its full value, so the strip now claims to run
        // beyond the end of the file.
        bytes.insert(bytes.end(), strip.begin(), strip.end());
        // Point the strip offset there.
        ASSERT_TRUE(PatchTiffEntry(&bytes, 273, static_cast<uint32_t>(start),
                                   static_cast<uint32_t>(moved), moved));  // StripOffsets
    }
    WriteBytes(dir / "cut.tif", bytes);
    const ToolRun cut =
        Faxconv({"decode", "--out-dir", dir / "out", "--type", "pbm", dir / "cut.tif"});
    EXPECT_EQ(cut.status, 3) << cut.err;
    EXPECT_NE(cut.err.find("page 3: "), std::string::npos) << cut.err;
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out/cut.p1.pbm"), ToImage(pages[0])));
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "out/cut.p2.pbm"), ToImage(pages[1])));
    const host::Image third = ReadPbmOrDie(dir / "out/cut.p3.pbm");
    // The height comes from the directory, so rows without data are filled in and the page does
    // not shrink.
    EXPECT_EQ(third.height, pages[2].height);
    EXPECT_TRUE(std::equal(third.bits.begin(), third.bits.begin() + 50 * third.stride(),
                           pages[2].bits.begin()));
    for (const std::string& f : TempDir::ListOf(dir / "out")) unlink((dir / ("out/" + f)).c_str());
    rmdir((dir / "out").c_str());
}

}  // namespace
}  // namespace fax

namespace fax {
namespace {

// ---- Documents: fax TIFF and PDF ------------------------------------------------

// Every page of a TIFF as libtiff decodes it, with its tags.
struct TiffPageRead {
    host::Image image;
    // The zeros stay in place when a tag is absent; TIFFGetField leaves its target alone then. A
    // G4 page thus shows 0 for the Group 3 options.
    uint16_t compression = 0, fillOrder = 0, page = 0, pages = 0;
    uint32_t t4Options = 0;
    float xres = 0, yres = 0;
};

// An independent check on what faxconv writes. An unopenable file or an undecodable row gives an
// empty list, so callers test the number of pages before they look at any.
std::vector<TiffPageRead> ReadTiffWithLibtiff(const std::string& path) {
    std::vector<TiffPageRead> out;
    test::QuietTiff();
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return out;
    do {
        TiffPageRead p;
        uint32_t w = 0, h = 0;
        uint16_t photometric = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &p.compression);
        // The defaulted form is used because the fill order may be left out of a file, in which
        // case its standard value counts.
        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &p.fillOrder);
        TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &p.t4Options);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xres);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.yres);
        // This tag holds two numbers, the page and the total.
        TIFFGetField(tif, TIFFTAG_PAGENUMBER, &p.page, &p.pages);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        p.image = host::Image::Blank(w, h);
        // Rows are read from the top down, because compressed data cannot be entered at an
        // arbitrary row.
        for (uint32_t y = 0; y < h; ++y)
            if (TIFFReadScanline(tif, p.image.row(y), y, 0) < 0) return {};
        // Brings both photometrics to set bits for black, the convention of host::Image.
        if (photometric == PHOTOMETRIC_MINISBLACK)
            for (uint8_t& b : p.image.bits) b = static_cast<uint8_t>(~b);
        // The inversion also sets the unused bits at the end of each row; cleared, they cannot
        // upset a comparison of images.
        p.image.ClearPadBits();
        // TIFFOpen has already loaded the first directory, so the loop reads a page before it
        // moves on to the next.
        out.push_back(std::move(p));
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return out;
}

TEST(FaxconvDocuments, FormatTableDrivesNamesHelpAndTypes) {
    for (const tools::OutputFormat& f : tools::kOutputFormats) {
        // The extension array may have unused null slots. The lookup must return the address of
        // this very table entry, so two formats claiming the same extension would fail here.
        for (const char* e : f.extensions)
            if (e) {
                EXPECT_EQ(tools::OutputFormatByExtension(std::string("x") + e), &f) << e;
            }
        EXPECT_EQ(tools::OutputFormatByName(f.name), &f);
    }
    for (const tools::CodingInfo& c : tools::kCodings)
        for (const char* alias : c.aliases) EXPECT_EQ(tools::CodingByName(alias), &c);
    const ToolRun help = FaxconvOut({"--help"});
    // Searches for the name with two spaces before it and one after it, so a mention inside a
    // sentence does not count as the format being listed.
    for (const tools::OutputFormat& f : tools::kOutputFormats)
        EXPECT_NE(help.out.find(std::string("  ") + f.name + " "), std::string::npos) << f.name;
}

// The jobs people run, each one command, read back by the peers.
TEST(FaxconvDocuments, TiffAndPdfOutputsReadBackByPeers) {
    TempDir dir;
    const test::Bitmap a = test::TextLikeImage(1728, 300, 21);
    const test::Bitmap b = test::DitheredImage(1728, 120, 22);
    std::string error;
    ASSERT_TRUE(host::WritePbm(dir / "a.pbm", ToImage(a), &error));
    ASSERT_TRUE(host::WritePbm(dir / "b.pbm", ToImage(b), &error));
    WriteBytes(dir / "two.g3",
               Concat({test::EncodeBitmap(a, 66).bytes, test::EncodeBitmap(b, 66).bytes}));

    // Several pages into one multi-page G4 TIFF and one PDF.
    ASSERT_EQ(Faxconv({"encode", "-o", dir / "doc.tif", dir / "a.pbm", dir / "b.pbm"}).status, 0);
    ASSERT_EQ(Faxconv({"encode", "-o", dir / "doc.pdf", dir / "a.pbm", dir / "b.pbm"}).status, 0);
    // A raw G3 stream to TIFF in each coding; a TIFF re-coded G4 -> G3 -> G4.
    for (const char* coding : {"g3", "g3-2d", "g4"})
        ASSERT_EQ(Faxconv({"decode", "--out-coding", coding, "-o",
                           dir / (std::string("raw-") + coding + ".tif"), dir / "two.g3"})
                      .status,
                  0)
            << coding;
    ASSERT_EQ(Faxconv({"decode", "--out-coding", "g3", "-o", dir / "recoded.tif", dir / "doc.tif"})
                  .status,
              0);
    ASSERT_EQ(
        Faxconv({"encode", "--coding", "g4", "-o", dir / "back.tif", dir / "recoded.tif"}).status,
        0);
    // A fax TIFF to PDF; a multi-page TIFF to one image per page.
    ASSERT_EQ(Faxconv({"decode", "-o", dir / "fromtif.pdf", dir / "recoded.tif"}).status, 0);
    // PNG holds one page, so this gives page.p1.png and page.p2.png.
    ASSERT_EQ(Faxconv({"decode", "-o", dir / "page.png", dir / "back.tif"}).status, 0);
    EXPECT_TRUE(Same(ReadPngOrDie(dir / "page.p1.png"), ToImage(a)));
    EXPECT_TRUE(Same(ReadPngOrDie(dir / "page.p2.png"), ToImage(b)));

    // What the tags of each TIFF above must say; t4Options is compared for the Group 3 files
    // alone, as it has no meaning for Group 4.
    struct Expect {
        const char* file;
        uint16_t compression;
        uint32_t t4Options;
    };
    for (const Expect& e :
         {Expect{"doc.tif", COMPRESSION_CCITTFAX4, 0},
          Expect{"raw-g3.tif", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
          Expect{"raw-g3-2d.tif", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS | GROUP3OPT_2DENCODING},
          Expect{"raw-g4.tif", COMPRESSION_CCITTFAX4, 0},
          Expect{"recoded.tif", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS},
          Expect{"back.tif", COMPRESSION_CCITTFAX4, 0}}) {
        SCOPED_TRACE(e.file);
        const std::vector<TiffPageRead> pages = ReadTiffWithLibtiff(dir / e.file);
        ASSERT_EQ(pages.size(), 2u);
        for (size_t p = 0; p < 2; ++p) {
            EXPECT_TRUE(Same(pages[p].image, ToImage(p == 0 ? a : b))) << "page " << p;
            EXPECT_EQ(pages[p].compression, e.compression);
            if (e.compression == COMPRESSION_CCITTFAX3) {
                EXPECT_EQ(pages[p].t4Options, e.t4Options);
            }
            // The page number in the tag starts at 0, next to a total of 2.
            EXPECT_EQ(pages[p].page, p);
            EXPECT_EQ(pages[p].pages, 2u);
            // Neither PBM nor a raw stream carries a resolution and none was given, so 204 x 196
            // is what faxconv assumes.
            EXPECT_FLOAT_EQ(pages[p].xres, 204);
            EXPECT_FLOAT_EQ(pages[p].yres, 196);
        }
        // tiffcp and ImageMagick read it to the same pixels.
        if (HaveTool("tiffcp")) {
            // The outside programs are optional: each block runs only where its tool is installed.
            // In the command strings / binds tighter than +, so dir / e.file is a finished path
            // before the quotes are joined on.
            ASSERT_EQ(Shell("tiffcp -c none '" + dir / e.file + "' '" + dir / "plain.tif" + "'"),
                      0);
            const std::vector<TiffPageRead> plain = ReadTiffWithLibtiff(dir / "plain.tif");
            ASSERT_EQ(plain.size(), 2u);
            EXPECT_TRUE(Same(plain[1].image, ToImage(b)));
        }
        if (HaveTool("tiffinfo")) {
            EXPECT_EQ(Shell("tiffinfo '" + dir / e.file + "'"), 0);
        }
        if (HaveTool("convert")) {
            // ImageMagick counts pages from 0, so [1] picks the second page.
            ASSERT_EQ(Shell("convert '" + dir / e.file + "[1]' '" + dir / "im.pbm" + "'"), 0);
            EXPECT_TRUE(Same(ReadAnyPbm(dir / "im.pbm"), ToImage(b)));
        }
    }
    // Poppler and Ghostscript render every PDF page to our pixels at the
    // page's resolution.
    for (const char* pdf : {"doc.pdf", "fromtif.pdf"}) {
        SCOPED_TRACE(pdf);
        if (HaveTool("pdftoppm")) {
            // Rendering at the page's own resolution maps each image pixel to one device pixel,
            // which allows an exact comparison without scaling.
            ASSERT_EQ(
                Shell("pdftoppm -rx 204 -ry 196 -mono '" + dir / pdf + "' '" + dir / "pp" + "'"),
                0);
            EXPECT_TRUE(Same(ReadAnyPbm(dir / "pp-1.pbm"), ToImage(a)));
            EXPECT_TRUE(Same(ReadAnyPbm(dir / "pp-2.pbm"), ToImage(b)));
        }
        if (HaveTool("gs")) {
            ASSERT_EQ(
                Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r204x196 -sOutputFile='" +
                      dir / "gs-%d.pbm" + "' '" + dir / pdf + "'"),
                0);
            EXPECT_TRUE(Same(ReadAnyPbm(dir / "gs-1.pbm"), ToImage(a)));
            EXPECT_TRUE(Same(ReadAnyPbm(dir / "gs-2.pbm"), ToImage(b)));
        }
        if (HaveTool("pdfinfo")) {
            // 1728 x 300 at 204 x 196 dpi: 609.88 x 110.20 points.
            EXPECT_EQ(
                Shell("pdfinfo '" + dir / pdf + "' | grep -q 'Page size: *609.88[0-9]* x 110.2'"),
                0);
        }
    }
}

// Resolution: given for a raw stream, carried into PNG pHYs, TIFF tags and
// the PDF page size; --stretch doubles the rows of a normal-resolution page.
TEST(FaxconvDocuments, ResolutionIsCarriedAndStretched) {
    TempDir dir;
    const test::Bitmap a = test::TextLikeImage(1728, 100, 23);
    WriteBytes(dir / "p.g4", test::EncodeBitmap(a, FAX_FORMAT_T6).bytes);
    ASSERT_EQ(
        Faxconv({"decode", "--resolution", "normal", "-o", dir / "n.png", dir / "p.g4"}).status, 0);
    ASSERT_EQ(
        Faxconv({"decode", "--resolution", "normal", "-o", dir / "n.tif", dir / "p.g4"}).status, 0);
    ASSERT_EQ(Faxconv({"decode", "--resolution", "normal", "--stretch", "-o", dir / "s.pbm",
                       dir / "p.g4"})
                  .status,
              0);
    ASSERT_EQ(
        Faxconv({"decode", "--resolution", "300x300", "-o", dir / "sq.pdf", dir / "p.g4"}).status,
        0);
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    FILE* f = std::fopen((dir / "n.png").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(read);
    png_init_io(read, f);
    png_read_info(read, info);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // The values are copied into locals here, since the next call frees everything libpng read.
    ASSERT_TRUE(png_get_pHYs(read, info, &x, &y, &unit));
    png_destroy_read_struct(&read, &info, nullptr);
    std::fclose(f);
    EXPECT_EQ(unit, PNG_RESOLUTION_METER);
    // PNG stores pixels per metre as whole numbers: 204 / 0.0254 = 8031.5 just falls short of the
    // half and gives 8031, and 98 / 0.0254 = 3858.3 gives 3858.
    EXPECT_EQ(x, 8031u);  // 204 dpi
    EXPECT_EQ(y, 3858u);  // 98 dpi
    const std::vector<TiffPageRead> tiff = ReadTiffWithLibtiff(dir / "n.tif");
    ASSERT_EQ(tiff.size(), 1u);
    EXPECT_FLOAT_EQ(tiff[0].yres, 98);
    const host::Image stretched = ReadPbmOrDie(dir / "s.pbm");
    ASSERT_EQ(stretched.height, 200u);
    // Row r of the page must appear twice, as rows 2r and 2r + 1; the last one, 99, fills rows 198
    // and 199.
    for (uint32_t r = 0; r < 100; ++r) {
        EXPECT_TRUE(
            std::equal(stretched.row(2 * r), stretched.row(2 * r) + stretched.stride(), a.row(r)));
        EXPECT_TRUE(std::equal(stretched.row(2 * r + 1),
                               stretched.row(2 * r + 1) + stretched.stride(), a.row(r)));
    }
    if (HaveTool("pdfinfo")) {
        // 1728 x 100 pixels at 300 dpi, each side a ten-thousandth of a
        // point short of exact (414.72 x 24), as renderers need.
        EXPECT_EQ(
            Shell("pdfinfo '" + dir / "sq.pdf" + "' | grep -q 'Page size: *414.72 x 23.9999'"), 0);
    }
}

// Pipes and names: - is standard input and output, a named pipe is read
// once, two inputs that would write one name are refused before anything
// is written, options that do not apply say so.
TEST(FaxconvDocuments, PipesNamesAndOptionsThatDoNotApply) {
    TempDir dir;
    const test::Bitmap a = test::TextLikeImage(1728, 80, 24);
    WriteBytes(dir / "p.g4", test::EncodeBitmap(a, FAX_FORMAT_T6).bytes);
    // The first dash is the value of -o and the second is the input. A dash has no extension, so
    // --type has to name the output format.
    ASSERT_EQ(Shell("'" + std::string(FAXCONV_PATH) + "' decode --type pbm -o - - < '" +
                        dir / "p.g4" + "' > '" + dir / "piped.pbm" + "'",
                    true),
              0);
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "piped.pbm"), ToImage(a)));
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a named pipe for writing waits for a reader, so cat runs in the background; in the
    // foreground the shell would never get as far as starting faxconv. What was read from a pipe
    // is gone, so a second pass over the input would find nothing.
    ASSERT_EQ(Shell("(cat '" + dir / "p.g4" + "' > '" + dir / "fifo" + "' &) ; '" +
                    std::string(FAXCONV_PATH) + "' decode --coding g4 -o '" + dir / "fifo.pbm" +
                    "' '" + dir / "fifo" + "'"),
              0);
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "fifo.pbm"), ToImage(a)));
    unlink((dir / "fifo").c_str());
    // A PNG through a named pipe to encode: read once too.
    std::string error;
    ASSERT_TRUE(tools::WriteImage(dir / "a.png", ToImage(a), &error)) << error;
    ASSERT_EQ(mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(Shell("(cat '" + dir / "a.png" + "' > '" + dir / "pipe.png" + "' &) ; '" +
                    std::string(FAXCONV_PATH) + "' encode --coding g4 -o '" + dir / "pipe.g4" +
                    "' '" + dir / "pipe.png" + "'"),
              0);
    // Compares with the test's own encoder byte for byte, so the picture and the form of the
    // stream are both checked.
    EXPECT_EQ(test::ReadFileBytes(dir / "pipe.g4"), test::EncodeBitmap(a, FAX_FORMAT_T6).bytes);
    for (const char* f : {"pipe.png", "a.png", "pipe.g4"}) unlink((dir / f).c_str());

    mkdir((dir / "a").c_str(), 0700);
    mkdir((dir / "b").c_str(), 0700);
    mkdir((dir / "out").c_str(), 0700);
    // Two inputs from different directories with the same base name: with --out-dir both lead to
    // one output name.
    WriteBytes(dir / "a/fax.g4", test::EncodeBitmap(a, FAX_FORMAT_T6).bytes);
    WriteBytes(dir / "b/fax.g4", test::EncodeBitmap(a, FAX_FORMAT_T6).bytes);
    const ToolRun clash =
        Faxconv({"decode", "--out-dir", dir / "out", dir / "a/fax.g4", dir / "b/fax.g4"});
    EXPECT_EQ(clash.status, 2);
    EXPECT_NE(clash.err.find("would both write"), std::string::npos) << clash.err;
    // Even the first input must not have been written, so the clash has to be found before any
    // decoding output is made.
    EXPECT_TRUE(TempDir::ListOf(dir / "out").empty());

    WriteTiff(dir / "in.tif", {a}, TiffSpec{test::Coding::kG4, false, false, 80, 0, 0});
    const ToolRun ignored =
        Faxconv({"decode", "--width", "2048", "-o", dir / "t.pbm", dir / "in.tif"});
    // An option without effect is worth a message but does not spoil the result, so the status
    // stays 0.
    EXPECT_EQ(ignored.status, 0);
    EXPECT_NE(ignored.err.find("do not apply to TIFF input"), std::string::npos) << ignored.err;
    // rmdir removes only empty directories, so the files inside go first.
    for (const char* sub : {"a/fax.g4", "b/fax.g4"}) unlink((dir / sub).c_str());
    for (const char* sub : {"a", "b", "out"}) rmdir((dir / sub).c_str());
}

// A page that fails after others were written takes them with it: the
// output of an input is whole or absent.
TEST(FaxconvDocuments, AFailingLaterPageLeavesNoOutput) {
    TempDir dir;
    const test::Bitmap small = test::TextLikeImage(1728, 100, 25);
    const test::Bitmap large = test::TextLikeImage(1728, 2000, 26);
    WriteBytes(dir / "three.g4", Concat({test::EncodeBitmap(small, FAX_FORMAT_T6).bytes,
                                         test::EncodeBitmap(small, FAX_FORMAT_T6).bytes,
                                         test::EncodeBitmap(large, FAX_FORMAT_T6).bytes}));
    // Covers both ways of writing pages: PNG makes a file for each page, so finished files have to
    // be taken back, while TIFF and PDF collect all pages in one file that must not appear at all.
    for (const char* out : {"o.png", "o.tif", "o.pdf"}) {
        SCOPED_TRACE(out);
        // The limit is 864000 pixels. The small pages have 172800 each and pass, even added
        // together; the third has 3456000, so the run fails after two pages were decoded.
        const ToolRun run = Faxconv({"decode", "--max-pixels", std::to_string(1728 * 500), "-o",
                                     dir / out, dir / "three.g4"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("page 3 decodes to more than --max-pixels"), std::string::npos)
            << run.err;
        // Compares the full listing, so a page file such as o.p1.png or a temporary file would
        // fail the test just as the named output would.
        EXPECT_EQ(dir.Files(), (std::set<std::string>{"three.g4"}));
    }
}

}  // namespace
}  // namespace fax

namespace fax {
namespace {

// A page repaired on the way records it as TIFF does: BadFaxLines,
// ConsecutiveBadFaxLines, CleanFaxData 1 (regenerated).
TEST(FaxconvDocuments, RepairedPagesCarryTheFaxDamageTags) {
    TempDir dir;
    const test::Bitmap a = test::TextLikeImage(1728, 300, 27);
    std::vector<uint8_t> stream = test::EncodeBitmap(a, 66).bytes;
    // Damages eight bytes in the middle of the stream with the same pattern as the received-stream
    // test, which allows at most 3 repaired rows for this coding; the upper bound on the tag below
    // is the same 3.
    for (size_t k = 0; k < 8; ++k)
        stream[stream.size() / 2 + k] = static_cast<uint8_t>(0x3C + 41 * k);
    WriteBytes(dir / "hit.g3", stream);
    const ToolRun run = Faxconv({"decode", "-o", dir / "hit.tif", dir / "hit.g3"});
    EXPECT_EQ(run.status, 3) << run.err;
    test::QuietTiff();
    TIFF* tif = TIFFOpen((dir / "hit.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t bad = 0, consecutive = 0;
    uint16_t clean = 0;
    // The tags must be present as well as right: a missing one makes TIFFGetField return 0.
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_BADFAXLINES, &bad));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_CONSECUTIVEBADFAXLINES, &consecutive));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_CLEANFAXDATA, &clean));
    TIFFClose(tif);
    EXPECT_GE(bad, 1u);
    EXPECT_LE(bad, 3u);
    EXPECT_GE(consecutive, 1u);
    EXPECT_EQ(clean, 1);
}

}  // namespace
}  // namespace fax
