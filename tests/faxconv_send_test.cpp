// faxconv's send side end to end: every kind of image read (bilevel ones
// pixel for pixel), resolutions kept, pages fitted to each paper size,
// halftones judged by their statistics, and the outputs read back by
// peers (libtiff's tools, ImageMagick, Ghostscript) and by our TIFF
// Class F checker.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "host/host.h"
#include "tests/class_f_check.h"
#include "tests/faxconv_util.h"
#include "tests/images.h"
#include "tests/test_util.h"
#include "tools/fit.h"
#include "tools/pictures.h"

namespace fax {
namespace {

// A peer's command line (paths of our own temporary directory only);
// its standard error comes back.
ToolRun Peer(const std::string& command) {
    ToolRun run;
    char errName[] = "/tmp/faxconv-send-peerXXXXXX";
    close(mkstemp(errName));
    const int status = std::system((command + " 2>" + errName).c_str());
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const std::vector<uint8_t> err = test::ReadFileBytes(errName);
    run.err.assign(err.begin(), err.end());
    unlink(errName);
    return run;
}

host::Image ReadPbmOrDie(const std::string& path) {
    host::Image image;
    std::string error;
    EXPECT_TRUE(host::ReadPbm(path, &image, &error)) << path << ": " << error;
    return image;
}

struct TiffPageInfo {
    uint32_t width = 0, length = 0;
    float xres = 0, yres = 0;
};

std::vector<TiffPageInfo> TiffPages(const std::string& path) {
    std::vector<TiffPageInfo> pages;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return pages;
    do {
        TiffPageInfo p;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &p.length);
        TIFFGetField(tif, TIFFTAG_XRESOLUTION, &p.xres);
        TIFFGetField(tif, TIFFTAG_YRESOLUTION, &p.yres);
        pages.push_back(p);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return pages;
}

// Encodes to a TIFF Class F file (a --page given) and checks it as fax
// servers and peers would: our checker, tiffinfo without a warning,
// tiffcp, ImageMagick.
void EncodeClassF(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> all{"encode"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-o", out});
    const ToolRun run = Faxconv(all);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& p : test::ClassFProblems(out)) ADD_FAILURE() << out << ": " << p;
    const ToolRun info = Peer("tiffinfo " + out + " >/dev/null");
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "") << "tiffinfo " << out;
    const ToolRun copy = Peer("tiffcp " + out + " " + out + ".copy.tif");
    EXPECT_EQ(copy.status, 0) << copy.err;
    const ToolRun magick = Peer("convert " + out + " " + out + ".magick.pbm");
    EXPECT_EQ(magick.status, 0) << magick.err;
}

// A PostScript document of text pages made into PDF by Ghostscript.
void WriteTextPdf(const std::string& path, int pages, const char* paper = "letter") {
    const std::string ps = path + ".ps";
    std::FILE* f = std::fopen(ps.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f,
                 "%%!PS\n/Times-Roman findfont 11 scalefont setfont\n"
                 "1 1 %d { /p exch def 72 720 moveto (Page ) show p 4 string cvs show\n"
                 "50 { currentpoint exch pop 13 sub 72 exch moveto\n"
                 "(Sphinx of black quartz, judge my vow: 0123456789 @#%%&) show } repeat\n"
                 "showpage } for\n",
                 pages);
    std::fclose(f);
    ASSERT_EQ(Peer(std::string("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=") + paper +
                   " -o " + path + " " + ps)
                  .status,
              0);
}

TEST(SendInputs, EveryImageKindIsReadAndBilevelOnesExactly) {
    TempDir dir;
    const test::Bitmap source = test::TextLikeImage(301, 157, 7);
    ASSERT_TRUE(host::WritePbm(dir / "src.pbm", ToImage(source), nullptr));
    struct Case {
        const char* name;  // output of ImageMagick's convert
        const char* options;
        bool exact;  // the bits come back as they went in
    };
    const Case cases[] = {
        {"src.pbm", nullptr, true},  // our own PBM, no peer
        {"plain.pbm", "-compress none", true},
        {"bits.png", "-type bilevel", true},
        {"gray8.png", "-type grayscale -depth 8", true},
        {"gray16.png", "-type grayscale -depth 16", true},
        {"rgb.png", "-type truecolor", true},
        {"palette.png", "-type palette", true},
        {"alpha.png", "-transparent white -type truecoloralpha", true},
        {"none.tif", "-compress none", true},
        {"lzw.tif", "-type grayscale -compress lzw", true},
        {"packbits.tif", "-compress rle", true},
        {"zip.tif", "-type truecolor -depth 8 -compress zip", true},
        {"jpeg.tif", "-type truecolor -compress jpeg -quality 95", false},
        {"photo.jpg", "-quality 95", false},
        {"anim.gif", nullptr, true},
        {"bits.bmp", "-type bilevel", true},
        {"rgb.bmp", "-type truecolor", true},
        {"lossless.webp", "-define webp:lossless=true", true},
        {"gray.pgm", "-depth 8", true},
        {"max1.pgm", nullptr, true},  // maximum 1, as convert makes it from a PBM
        {"plain.pgm", "-depth 8 -compress none", true},
        {"deep.pgm", "-depth 16", true},
        {"rgb.ppm", "-type truecolor -depth 8", true},
        {"max1.ppm", "-type truecolor", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / c.name;
        if (std::string(c.name) != "src.pbm") {
            ASSERT_EQ(
                Peer("convert " + (dir / "src.pbm") + " " + (c.options ? c.options : "") + " " + in)
                    .status,
                0);
        }
        const std::string tif = in + ".tif", back = in + ".back.pbm";
        const ToolRun run = Faxconv({"encode", in, "-o", tif});
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_EQ(Faxconv({"decode", tif, "-o", back}).status, 0);
        const host::Image got = ReadPbmOrDie(back);
        ASSERT_EQ(got.width, source.width);
        ASSERT_EQ(got.height, source.height);
        uint64_t differ = 0;
        for (uint32_t y = 0; y < got.height; ++y)
            for (uint32_t x = 0; x < got.width; ++x)
                differ += got.pixel(x, y) != ToImage(source).pixel(x, y);
        if (c.exact)
            EXPECT_EQ(differ, 0u);
        else  // JPEG: its ringing moves a few edge pixels
            EXPECT_LT(differ, uint64_t{got.width} * got.height / 50);
    }
}

TEST(SendInputs, AFileNamedAsAnImageMustBeOne) {
    TempDir dir;
    for (const char* name : {"text.jpg", "text.gif", "text.webp", "text.bmp"}) {
        std::FILE* f = std::fopen((dir / name).c_str(), "w");
        std::fputs("not an image at all, only words", f);
        std::fclose(f);
        const ToolRun run = Faxconv({"encode", dir / name, "-o", dir / "o.tif"});
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_NE(run.err.find(std::string(name) + ": not a "), std::string::npos) << run.err;
    }
}

TEST(SendInputs, AnImagesResolutionIsThePagesAndTheRoundTripKeepsIt) {
    TempDir dir;
    ASSERT_TRUE(
        host::WritePbm(dir / "src.pbm", ToImage(test::TextLikeImage(200, 120, 3)), nullptr));
    struct Case {
        const char* name;
        const char* density;  // ImageMagick's -density, in pixels per inch
        float x, y;
    };
    for (const Case& c : {Case{"a.png", "300x300", 300, 300}, Case{"b.png", "204x98", 204, 98},
                          Case{"c.tif", "200x100", 200, 100}, Case{"d.jpg", "150x150", 150, 150},
                          Case{"e.bmp", "96x96", 96, 96}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Peer("convert " + (dir / "src.pbm") + " -units PixelsPerInch -density " +
                       c.density + " " + (dir / c.name))
                      .status,
                  0);
        ASSERT_EQ(Faxconv({"encode", dir / c.name, "-o", dir / "o.tif"}).status, 0);
        const std::vector<TiffPageInfo> pages = TiffPages(dir / "o.tif");
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_NEAR(pages[0].xres, c.x, 0.6);
        EXPECT_NEAR(pages[0].yres, c.y, 0.6);
        EXPECT_EQ(pages[0].length, 120u);
    }
    // decode to PNG and encode back: a normal page keeps its 98 lpi and rows.
    ASSERT_EQ(
        Faxconv({"encode", "--resolution", "normal", dir / "src.pbm", "-o", dir / "n.tif"}).status,
        0);
    ASSERT_EQ(Faxconv({"decode", dir / "n.tif", "-o", dir / "n.png"}).status, 0);
    ASSERT_EQ(Faxconv({"encode", dir / "n.png", "-o", dir / "again.tif"}).status, 0);
    const std::vector<TiffPageInfo> again = TiffPages(dir / "again.tif");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].length, 120u);
    EXPECT_NEAR(again[0].yres, 98, 0.6);
}

TEST(SendInputs, DamagedImagesAndAbsurdResolutionsAreRefusedOrIgnored) {
    TempDir dir;
    ASSERT_TRUE(
        host::WritePbm(dir / "src.pbm", ToImage(test::TextLikeImage(300, 200, 9)), nullptr));
    // Each image cut short: refused with status 1, and nothing written.
    for (const char* name : {"cut.png", "cut.jpg", "cut.gif", "cut.tif", "cut.webp", "cut.bmp",
                             "cut.pgm", "cut.ppm"}) {
        SCOPED_TRACE(name);
        const std::string whole = dir / (std::string("whole") + (std::strchr(name, '.')));
        ASSERT_EQ(Peer("convert " + (dir / "src.pbm") + " -type grayscale " + whole).status, 0);
        const std::vector<uint8_t> bytes = test::ReadFileBytes(whole);
        WriteBytes(dir / name, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 90));
        const ToolRun run = Faxconv({"encode", dir / name, "-o", dir / "cut.out.tif"});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(std::string(name) + ": "), std::string::npos) << run.err;
        EXPECT_FALSE(TempDir::ListOf(dir.path()).count("cut.out.tif"));
    }
    // pHYs of 1 pixel a metre (0.0254 dpi): no resolution, so the default.
    ASSERT_EQ(Peer("convert " + (dir / "src.pbm") + " -units PixelsPerCentimeter -density 0.01 " +
                   (dir / "tiny.png"))
                  .status,
              0);
    ASSERT_EQ(Faxconv({"encode", dir / "tiny.png", "-o", dir / "tiny.tif"}).status, 0);
    const std::vector<TiffPageInfo> pages = TiffPages(dir / "tiny.tif");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_FLOAT_EQ(pages[0].xres, 204);
    EXPECT_FLOAT_EQ(pages[0].yres, 196);
}

// The geometry, worked out by hand from the paper sizes: A4 297 mm, Letter
// 11 in, Legal 14 in, B4 353 mm, A3 420 mm long.
TEST(SendFit, ContentIsScaledToTheWidthCentredAndSplit) {
    using tools::Resolution;
    using tools::TallPages;
    struct Case {
        const char* paper;
        Resolution resolution;
        uint32_t w, h;
        double dpiX, dpiY;
        bool onePage;
        TallPages tall;
        tools::Fit want;  // pageWidth, pageRows, contentWidth, contentRows, left, top, pages
    };
    const Case cases[] = {
        // 1728 x 2000 at the fax resolution: as it is, centred down the page.
        {"a4",
         {204, 196},
         1728,
         2000,
         204,
         196,
         false,
         TallPages::kSplit,
         {1728, 2292, 1728, 2000, 0, 146, 1}},
        // No resolution: 600 wide scaled to 1728, 800 rows to
        // 800 * 2.88 * 98 / 204 = 1106.8; Letter is 1078 rows at 98 lpi.
        {"letter",
         {204, 98},
         600,
         800,
         0,
         0,
         false,
         TallPages::kSplit,
         {1728, 1078, 1728, 1107, 0, 0, 2}},
        {"letter",
         {204, 98},
         600,
         800,
         0,
         0,
         false,
         TallPages::kWhole,
         {1728, 1107, 1728, 1107, 0, 0, 1}},
        // 8 x 10 inches at 300 dpi fits B4's 2048: true size, 1632 x 1960.
        {"b4",
         {204, 196},
         2400,
         3000,
         300,
         300,
         false,
         TallPages::kSplit,
         {2048, 2724, 1632, 1960, 208, 382, 1}},
        // Legal at superfine: 14 * 391 = 5474 rows; 10 inches wide is 2040
        // columns, scaled by 1728 / 2040 to 1728 x 331.
        {"legal",
         {204, 391},
         1000,
         100,
         100,
         100,
         false,
         TallPages::kSplit,
         {1728, 5474, 1728, 331, 0, 2571, 1}},
        // An 11 x 17 inch document page on A3 (6465 rows superfine):
        // scaled by 6465 / 6647 to stay one page.
        {"a3",
         {204, 391},
         2244,
         6647,
         204,
         391,
         true,
         TallPages::kSplit,
         {2432, 6465, 2183, 6465, 124, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.paper) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const tools::Fit f =
            tools::FitToPage(c.w, c.h, c.dpiX, c.dpiY, *tools::PaperByName(c.paper), c.resolution,
                             c.onePage, c.tall);
        EXPECT_EQ(f.pageWidth, c.want.pageWidth);
        EXPECT_EQ(f.pageRows, c.want.pageRows);
        EXPECT_EQ(f.contentWidth, c.want.contentWidth);
        EXPECT_EQ(f.contentRows, c.want.contentRows);
        EXPECT_EQ(f.left, c.want.left);
        EXPECT_EQ(f.top, c.want.top);
        EXPECT_EQ(f.pages, c.want.pages);
    }
}

TEST(SendFit, EveryPaperGivesClassFPagesOfItsSize) {
    TempDir dir;
    // 1000 x 1500 pixels at 200 dpi: 5 x 7.5 inches, true size on every paper.
    ASSERT_TRUE(
        host::WritePbm(dir / "src.pbm", ToImage(test::TextLikeImage(1000, 1500, 5)), nullptr));
    ASSERT_EQ(Peer("convert " + (dir / "src.pbm") + " -units PixelsPerInch -density 200 " +
                   (dir / "src.png"))
                  .status,
              0);
    struct Case {
        const char* paper;
        const char* resolution;
        uint32_t width, rows;
    };
    for (const Case& c : {Case{"a4", "fine", 1728, 2292}, Case{"letter", "normal", 1728, 1078},
                          Case{"legal", "fine", 1728, 2744}, Case{"b4", "superfine", 2048, 5434},
                          Case{"a3", "fine", 2432, 3241}}) {
        SCOPED_TRACE(c.paper);
        const std::string out = dir / (std::string(c.paper) + ".tif");
        EncodeClassF({"--page", c.paper, "--resolution", c.resolution, dir / "src.png"}, out);
        const std::vector<TiffPageInfo> pages = TiffPages(out);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].width, c.width);
        EXPECT_EQ(pages[0].length, c.rows);
        // The content: 1020 columns (5 in at 204 dpi), centred.
        ASSERT_EQ(Faxconv({"decode", out, "-o", out + ".pbm"}).status, 0);
        const host::Image page = ReadPbmOrDie(out + ".pbm");
        uint32_t first = page.width, last = 0;
        for (uint32_t y = 0; y < page.height; ++y)
            for (uint32_t x = 0; x < page.width; ++x)
                if (page.pixel(x, y)) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        EXPECT_LE(last - first + 1, 1020u);
        EXPECT_GE(last - first + 1, 1000u);
        EXPECT_NEAR((first + last) / 2.0, page.width / 2.0, 12);
    }
    // The checker finds what is not Class F: a page of its own width and a
    // resolution of 200 dpi (no --page), and Ghostscript's fax TIFF of a
    // Letter page (its width set to 1728, but its page count left 0).
    ASSERT_EQ(Faxconv({"encode", dir / "src.png", "-o", dir / "own.tif"}).status, 0);
    const std::vector<std::string> own = test::ClassFProblems(dir / "own.tif");
    ASSERT_EQ(own.size(), 3u);
    EXPECT_NE(own[0].find("ImageWidth 1000"), std::string::npos) << own[0];
    EXPECT_NE(own[1].find("XResolution 200"), std::string::npos) << own[1];
    EXPECT_NE(own[2].find("YResolution 200"), std::string::npos) << own[2];
    WriteTextPdf(dir / "letter.pdf", 1);
    ASSERT_EQ(Peer("gs -q -dNOPAUSE -dBATCH -sDEVICE=tiffg4 -r204x196 -o " + (dir / "gs.tif") +
                   " " + (dir / "letter.pdf"))
                  .status,
              0);
    const std::vector<std::string> gs = test::ClassFProblems(dir / "gs.tif");
    ASSERT_EQ(gs.size(), 1u);
    EXPECT_NE(gs[0].find("PageNumber 0/0 is not 0/1"), std::string::npos) << gs[0];
    // Too long for one page: split (the last page as long as the others),
    // or kept whole.
    ASSERT_EQ(Peer("convert -size 400x3000 xc:white -fill black -draw 'rectangle 0,0 399,2999' " +
                   (dir / "long.png"))
                  .status,
              0);
    EncodeClassF({"--page", "letter", "--resolution", "normal", dir / "long.png"},
                 dir / "split.tif");
    // 3000 rows scaled by 1728 / 400 and by 98 / 204: 6226 rows, 6 pages of 1078.
    EXPECT_EQ(TiffPages(dir / "split.tif").size(), 6u);
    EncodeClassF(
        {"--page", "letter", "--resolution", "normal", "--tall", "whole", dir / "long.png"},
        dir / "whole.tif");
    const std::vector<TiffPageInfo> whole = TiffPages(dir / "whole.tif");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].length, 6226u);
}

// The fraction of black pixels of an image (or of columns [x0, x1)).
double Black(const host::Image& image, uint32_t x0 = 0, uint32_t x1 = UINT32_MAX) {
    x1 = std::min(x1, image.width);
    uint64_t black = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = x0; x < x1; ++x) black += image.pixel(x, y);
    return static_cast<double>(black) / (static_cast<double>(x1 - x0) * image.height);
}

TEST(SendHalftone, AGradientKeepsItsGrayLevels) {
    // A left-to-right gradient, 0 (black) to 255: error diffusion (and
    // auto, which takes it for a photograph) keeps the mean gray of every
    // band of 64 columns to within 0.03, and of the whole to within 0.01;
    // a threshold makes half of it black.
    const uint32_t w = 1024, h = 256;
    std::vector<uint8_t> gray(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) gray[y * w + x] = static_cast<uint8_t>(x * 255 / (w - 1));
    for (tools::Halftone halftone : {tools::Halftone::kPhoto, tools::Halftone::kAuto}) {
        const host::Image bits = tools::HalftoneGray(gray.data(), w, w, h, halftone);
        ASSERT_EQ(bits.width, w);
        EXPECT_NEAR(Black(bits), 0.5, 0.01);
        for (uint32_t x0 = 0; x0 < w; x0 += 64) {
            const double want = 1.0 - (x0 + 31.5) / (w - 1);
            EXPECT_NEAR(Black(bits, x0, x0 + 64), want, 0.03) << "columns from " << x0;
        }
    }
    const host::Image text = tools::HalftoneGray(gray.data(), w, w, h, tools::Halftone::kText);
    EXPECT_NEAR(Black(text, 0, w / 4), 1.0, 1e-9);
    EXPECT_NEAR(Black(text, 3 * w / 4, w), 0.0, 1e-9);
}

// A text page rendered gray by Ghostscript (anti-aliased, 204 x 196 dpi).
std::vector<uint8_t> RenderedText(const TempDir& dir, uint32_t* w, uint32_t* h) {
    WriteTextPdf(dir / "text.pdf", 1);
    EXPECT_EQ(Peer("gs -q -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r204x196 -dTextAlphaBits=4 "
                   "-dGraphicsAlphaBits=4 -o " +
                   (dir / "text.pgm") + " " + (dir / "text.pdf"))
                  .status,
              0);
    // P5, then width, height and maximum, with comment lines between.
    const std::vector<uint8_t> file = test::ReadFileBytes(dir / "text.pgm");
    size_t at = 2;
    uint32_t numbers[3] = {};
    for (uint32_t& n : numbers) {
        while (at < file.size() && (std::isspace(file[at]) || file[at] == '#')) {
            if (file[at] == '#')
                while (at < file.size() && file[at] != '\n') ++at;
            else
                ++at;
        }
        while (at < file.size() && std::isdigit(file[at])) n = n * 10 + (file[at++] - '0');
    }
    *w = numbers[0];
    *h = numbers[1];
    return std::vector<uint8_t>(file.begin() + std::min(file.size(), at + 1), file.end());
}

TEST(SendHalftone, TextAgreesWithAPeersThresholdAndAdaptiveSurvivesUnevenLight) {
    TempDir dir;
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> gray = RenderedText(dir, &w, &h);
    ASSERT_EQ(gray.size(), size_t{w} * h);
    // ImageMagick's threshold at 50% on the same gray page.
    ASSERT_EQ(
        Peer("convert " + (dir / "text.pgm") + " -threshold 50% " + (dir / "peer.pbm")).status, 0);
    const host::Image peer = ReadPbmOrDie(dir / "peer.pbm");
    const host::Image ours = tools::HalftoneGray(gray.data(), w, w, h, tools::Halftone::kText);
    ASSERT_EQ(ours.width, peer.width);
    ASSERT_EQ(ours.height, peer.height);
    uint64_t agree = 0, black = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            agree += ours.pixel(x, y) == peer.pixel(x, y);
            black += peer.pixel(x, y);
        }
    // Every pixel but those of a glyph's anti-aliased edge: 99.8% of the page.
    EXPECT_GE(static_cast<double>(agree) / (uint64_t{w} * h), 0.998);
    ASSERT_GT(black, 0u);
    // auto sees text there: the same as text.
    const host::Image autoBits = tools::HalftoneGray(gray.data(), w, w, h, tools::Halftone::kAuto);
    EXPECT_EQ(autoBits.bits, ours.bits);

    // The page lit unevenly: its paper from white on the left to a gray
    // of 90 on the right. One threshold loses the right half to black;
    // Sauvola's keeps the text, close to the evenly lit page.
    std::vector<uint8_t> dim(gray.size());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const double light = 1.0 - 0.65 * x / w;
            dim[y * w + x] = static_cast<uint8_t>(gray[y * w + x] * light);
        }
    const host::Image text = tools::HalftoneGray(dim.data(), w, w, h, tools::Halftone::kText);
    const host::Image adaptive =
        tools::HalftoneGray(dim.data(), w, w, h, tools::Halftone::kAdaptive);
    uint64_t adaptiveAgree = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) adaptiveAgree += adaptive.pixel(x, y) == peer.pixel(x, y);
    EXPECT_GT(Black(text, 3 * w / 4, w), 0.5);
    EXPECT_GE(static_cast<double>(adaptiveAgree) / (uint64_t{w} * h), 0.99);
}

TEST(SendDocuments, AnyDocumentAndImageMakeOneClassFDocument) {
    TempDir dir;
    WriteTextPdf(dir / "letter.pdf", 2);
    ASSERT_EQ(Peer("convert -size 640x480 gradient:white-black -swirl 200 -quality 90 " +
                   (dir / "photo.jpg"))
                  .status,
              0);
    EncodeClassF({dir / "letter.pdf", dir / "photo.jpg", "--page", "a4"}, dir / "fax.tif");
    const std::vector<TiffPageInfo> pages = TiffPages(dir / "fax.tif");
    ASSERT_EQ(pages.size(), 3u);
    for (const TiffPageInfo& p : pages) {
        EXPECT_EQ(p.width, 1728u);
        EXPECT_EQ(p.length, 2292u);
    }
    // The Letter page (8.5 in, 1734 pixels at 204 dpi) is scaled to 1728:
    // its text keeps its place, as Ghostscript draws it on Letter at fine.
    ASSERT_EQ(Faxconv({"decode", dir / "fax.tif", "-o", dir / "page.pbm"}).status, 0);
    const host::Image first = ReadPbmOrDie(dir / "page.p1.pbm");
    EXPECT_GT(Black(first), 0.01);
    EXPECT_LT(Black(first), 0.2);
    // The photo: dithered, its mean gray about the source's (a gradient's
    // mean, 0.5, swirled), inside its area.
    const host::Image photo = ReadPbmOrDie(dir / "page.p3.pbm");
    EXPECT_NEAR(Black(photo, 0, photo.width) * 2292.0 / (1728.0 * 480 / 640), 0.5, 0.08);

    // The same into PDF and raw G4: Ghostscript reads the PDF's three pages.
    ASSERT_EQ(Faxconv({"encode", dir / "letter.pdf", dir / "photo.jpg", "--page", "a4", "-o",
                       dir / "fax.pdf"})
                  .status,
              0);
    const ToolRun gs = Peer("gs -q -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r204x196 -o " +
                            (dir / "gs%d.pbm") + " " + (dir / "fax.pdf"));
    EXPECT_EQ(gs.status, 0) << gs.err;
    EXPECT_EQ(ReadPbmOrDie(dir / "gs3.pbm").width, 1728u);
    ASSERT_EQ(Faxconv({"encode", dir / "letter.pdf", "--page", "a4", "-o", dir / "fax.g4"}).status,
              0);
    ASSERT_EQ(Faxconv({"decode", "--width", "1728", dir / "fax.g4", "-o", dir / "raw.pbm"}).status,
              0);
    EXPECT_EQ(ReadPbmOrDie(dir / "raw.p2.pbm").height, 2292u);
}

// The bounding box of a page's black pixels: width and height.
std::pair<uint32_t, uint32_t> InkBox(const host::Image& page) {
    uint32_t x0 = page.width, x1 = 0, y0 = page.height, y1 = 0;
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x)
            if (page.pixel(x, y)) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    return x1 < x0 ? std::pair<uint32_t, uint32_t>{0, 0}
                   : std::pair<uint32_t, uint32_t>{x1 - x0 + 1, y1 - y0 + 1};
}

// A PDF's text keeps the weight of its glyphs at every size: drawn at
// Letter's own 1734 x 2156 pixels (fine, no --page), its share of black
// is Ghostscript's on the same page within 3% (glyphs drawn gray and
// thresholded came out 6 to 11% bolder, and 5-point letters broken).
TEST(SendDocuments, PdfTextKeepsItsWeightAtEverySize) {
    TempDir dir;
    for (const int points : {5, 8, 11}) {
        SCOPED_TRACE(std::to_string(points) + " points");
        const std::string ps = dir / "text.ps", pdf = dir / "text.pdf";
        std::FILE* f = std::fopen(ps.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f,
                     "%%!PS\n/Times-Roman findfont %d scalefont setfont 72 720 moveto\n"
                     "40 { currentpoint exch pop %d sub 72 exch moveto\n"
                     "(Sphinx of black quartz, judge my vow: 0123456789 @#%%&) show } repeat\n"
                     "showpage\n",
                     points, points + 2);
        std::fclose(f);
        ASSERT_EQ(Peer("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=letter -o " + pdf +
                       " " + ps)
                      .status,
                  0);
        ASSERT_EQ(Peer("gs -q -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r204x196 -o " +
                       (dir / "gs.pbm") + " " + pdf)
                      .status,
                  0);
        ASSERT_EQ(Faxconv({"encode", pdf, "--resolution", "fine", "-o", dir / "ours.g4"}).status,
                  0);
        ASSERT_EQ(Faxconv({"decode", "--width", "1734", dir / "ours.g4", "-o", dir / "ours.pbm"})
                      .status,
                  0);
        const host::Image ours = ReadPbmOrDie(dir / "ours.pbm");
        const host::Image peer = ReadPbmOrDie(dir / "gs.pbm");
        ASSERT_EQ(ours.width, peer.width);
        ASSERT_EQ(ours.height, peer.height);
        ASSERT_GT(Black(peer), 0.005);
        EXPECT_NEAR(Black(ours) / Black(peer), 1.0, 0.03);
    }
}

// A PDF of fax images (as faxconv writes one) is decoded, not rendered:
// its pages come back bit for bit at their own resolution; a PDF that
// also shows text is rendered.
TEST(SendDocuments, APdfOfFaxImagesIsReadExactly) {
    TempDir dir;
    const host::Image page = ToImage(test::TextLikeImage(1000, 600, 11));
    ASSERT_TRUE(host::WritePbm(dir / "page.pbm", page, nullptr));
    ASSERT_EQ(
        Faxconv({"encode", "--resolution", "300x300", dir / "page.pbm", "-o", dir / "fax.pdf"})
            .status,
        0);
    ASSERT_EQ(Faxconv({"encode", dir / "fax.pdf", "-o", dir / "back.tif"}).status, 0);
    const std::vector<TiffPageInfo> pages = TiffPages(dir / "back.tif");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, 1000u);
    EXPECT_NEAR(pages[0].xres, 300, 0.01);
    ASSERT_EQ(Faxconv({"decode", dir / "back.tif", "-o", dir / "back.pbm"}).status, 0);
    EXPECT_TRUE(Same(ReadPbmOrDie(dir / "back.pbm"), page));
    // On paper: scaled from 300 dpi to 204 x 196, as the paper needs.
    EncodeClassF({"--page", "a4", dir / "fax.pdf"}, dir / "a4.tif");
    ASSERT_EQ(Faxconv({"decode", dir / "a4.tif", "-o", dir / "a4.pbm"}).status, 0);
    const auto [w, h] = InkBox(ReadPbmOrDie(dir / "a4.pbm"));
    const auto [w0, h0] = InkBox(page);
    EXPECT_NEAR(w, w0 * 204 / 300.0, 3);
    EXPECT_NEAR(h, h0 * 196 / 300.0, 3);
    // Text beside the image: rendered, at the default 204 x 196.
    WriteTextPdf(dir / "text.pdf", 1);
    ASSERT_EQ(Faxconv({"encode", dir / "text.pdf", "-o", dir / "text.tif"}).status, 0);
    EXPECT_NEAR(TiffPages(dir / "text.tif").at(0).xres, 204, 0.01);
}

TEST(SendDocuments, ALandscapePageIsTurnedToFitThePaper) {
    TempDir dir;
    // A Letter page in landscape (11 x 8.5 in) with a frame 10 x 7.5 in.
    std::FILE* f = std::fopen((dir / "wide.ps").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("%!PS\n2 setlinewidth 36 36 720 540 rectstroke showpage\n", f);
    std::fclose(f);
    ASSERT_EQ(Peer("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=792 "
                   "-dDEVICEHEIGHTPOINTS=612 -dFIXEDMEDIA -o " +
                   (dir / "wide.pdf") + " " + (dir / "wide.ps"))
                  .status,
              0);
    EncodeClassF({"--page", "letter", dir / "wide.pdf"}, dir / "wide.tif");
    ASSERT_EQ(Faxconv({"decode", dir / "wide.tif", "-o", dir / "wide.pbm"}).status, 0);
    // Turned, at true size but for the 1734 to 1728 columns: 7.5 in across
    // (1530 columns) and 10 in down (1960 rows); unturned it would be
    // 1728 / 2244 of that and wider than high.
    const auto [w, h] = InkBox(ReadPbmOrDie(dir / "wide.pbm"));
    EXPECT_NEAR(w, 1530 * 1728 / 1734.0, 6);
    EXPECT_NEAR(h, 1960 * 1728 / 1734.0, 6);
}

TEST(SendDocuments, ALongDocumentShowsItsPagesOnATerminalOnly) {
    TempDir dir;
    WriteTextPdf(dir / "long.pdf", 12);
    const ToolRun run =
        Faxconv({"encode", "--page", "letter", dir / "long.pdf", "-o", dir / "long.tif"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(TiffPages(dir / "long.tif").size(), 12u);
    // Pages rendered one at a time (-j 1) or on four threads: the same file.
    for (const char* jobs : {"1", "4"}) {
        const std::string out = dir / (std::string("j") + jobs + ".tif");
        ASSERT_EQ(
            Faxconv({"encode", "-j", jobs, "--page", "letter", dir / "long.pdf", "-o", out}).status,
            0);
        EXPECT_EQ(test::ReadFileBytes(out), test::ReadFileBytes(dir / "long.tif")) << jobs;
    }
    // On a terminal (script(1) gives it one): every page counted, the line
    // cleared at the end.
    const ToolRun tty = Peer("script -qec \"" + std::string(FAXCONV_PATH) +
                             " encode --page letter " + (dir / "long.pdf") + " -o " +
                             (dir / "tty.tif") + "\" /dev/null > " + (dir / "tty.txt"));
    ASSERT_EQ(tty.status, 0) << tty.err;
    const std::vector<uint8_t> shown = test::ReadFileBytes(dir / "tty.txt");
    const std::string text(shown.begin(), shown.end());
    EXPECT_NE(text.find("long.pdf: page 1 of 12"), std::string::npos) << text;
    EXPECT_NE(text.find("long.pdf: page 12 of 12\r\033[K"), std::string::npos) << text;
}

}  // namespace
}  // namespace fax

namespace fax {
namespace {

// Pages whose sides in points come out exact or in four places (Letter
// at 196 and 98 lpi, A4 at 400 dpi, A3 and superfine A4 pages) render in
// poppler and Ghostscript at the page's resolution to exactly its pixels.
TEST(SendPdfOutput, EveryRendererMakesExactlyThePagesPixels) {
    TempDir dir;
    struct Case {
        uint32_t width, height;
        const char* resolution;  // as --resolution takes it
        const char* rx;
        const char* ry;
    };
    for (const Case& c :
         {Case{1728, 2156, "fine", "204", "196"}, Case{1728, 1078, "normal", "204", "98"},
          Case{3307, 4677, "400x400", "400", "400"}, Case{2432, 3241, "fine", "204", "196"},
          Case{1728, 4566, "superfine", "204", "391"}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     c.resolution);
        const host::Image page = ToImage(test::TextLikeImage(c.width, c.height, c.height));
        ASSERT_TRUE(host::WritePbm(dir / "page.pbm", page, nullptr));
        ASSERT_EQ(
            Faxconv({"encode", "--resolution", c.resolution, dir / "page.pbm", "-o", dir / "p.pdf"})
                .status,
            0);
        ASSERT_EQ(Peer(std::string("pdftoppm -mono -rx ") + c.rx + " -ry " + c.ry + " " +
                       (dir / "p.pdf") + " " + (dir / "poppler"))
                      .status,
                  0);
        ASSERT_EQ(Peer(std::string("gs -q -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r") + c.rx + "x" +
                       c.ry + " -o " + (dir / "gs.pbm") + " " + (dir / "p.pdf"))
                      .status,
                  0);
        for (const char* rendered : {"poppler-1.pbm", "gs.pbm"}) {
            const host::Image got = ReadPbmOrDie(dir / rendered);
            EXPECT_EQ(got.width, page.width) << rendered;
            EXPECT_EQ(got.height, page.height) << rendered;
            EXPECT_TRUE(got.bits == page.bits) << rendered << " differs from the page";
        }
    }
}

std::string PdfId(const std::string& path) {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.rfind("/ID [<");
    return at == std::string::npos ? "" : text.substr(at + 6, 32);
}

TEST(SendPdfOutput, EachDocumentHasItsOwnReproducibleId) {
    TempDir dir;
    ASSERT_TRUE(host::WritePbm(dir / "a.pbm", ToImage(test::TextLikeImage(300, 100, 1)), nullptr));
    ASSERT_TRUE(host::WritePbm(dir / "b.pbm", ToImage(test::TextLikeImage(300, 100, 2)), nullptr));
    for (const char* name : {"a1.pdf", "a2.pdf"})
        ASSERT_EQ(Faxconv({"encode", dir / "a.pbm", "-o", dir / name}).status, 0);
    ASSERT_EQ(Faxconv({"encode", dir / "b.pbm", "-o", dir / "b.pdf"}).status, 0);
    const std::string a = PdfId(dir / "a1.pdf");
    ASSERT_EQ(a.size(), 32u);
    EXPECT_EQ(test::ReadFileBytes(dir / "a1.pdf"), test::ReadFileBytes(dir / "a2.pdf"));
    EXPECT_NE(a, PdfId(dir / "b.pdf"));
    // Not the fixed ID qpdf gives test output.
    EXPECT_EQ(a.find("31415926535897932384626433832795"), std::string::npos);
}

}  // namespace
}  // namespace fax
