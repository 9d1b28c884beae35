// faxconv's inputs known by their content: files that are not fax (images
// of every type, archives, audio, programs, a PDF of text; text, noise and
// runs of one byte value, which the raw probe does not explain) are
// refused with status 1, a message and nothing written, whatever they are
// called; encode finds its
// images by their signature, standard input included; a BigTIFF decodes
// as its TIFF does.
#include <gtest/gtest.h>

#include <span>

#include "tests/encode_util.h"
#include "tests/faxconv_util.h"
#include "tests/images.h"
#include "tools/input_formats.h"

namespace fax {
namespace {

// A small picture in every image type ImageMagick writes, made once for
// the tests here: a black box on white, 64x32.
class ImageFiles {
public:
    explicit ImageFiles(const TempDir& dir) : dir_(dir) {
        box_ = test::Bitmap::Blank(64, 32);
        for (uint32_t y = 8; y < 24; ++y)
            for (uint32_t x = 8; x < 40; ++x) box_.set(x, y, true);
        std::string error;
        EXPECT_TRUE(host::WritePbm(dir / "box.pbm", ToImage(box_), &error)) << error;
    }
    // The picture as a file of the given extension, made by ImageMagick.
    std::string Make(const std::string& ext) const {
        const std::string path = dir_ / ("box" + ext);
        if (ext == ".pbm") return path;
        EXPECT_EQ(Shell("convert '" + dir_ / "box.pbm" + "' '" + path + "'"), 0) << ext;
        return path;
    }
    const test::Bitmap& box() const { return box_; }

private:
    const TempDir& dir_;
    test::Bitmap box_;
};

// A WAV file of one second of 8 kHz noise: its 44-byte header, then the
// samples.
std::vector<uint8_t> NoiseWav() {
    const uint32_t samples = 8000;
    std::string w;
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) w += static_cast<char>(v >> (8 * k));
    };
    auto u16 = [&](uint32_t v) {
        w += static_cast<char>(v);
        w += static_cast<char>(v >> 8);
    };
    w += "RIFF";
    u32(36 + samples);
    w += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(8000);
    u32(8000);
    u16(1);
    u16(8);
    w += "data";
    u32(samples);
    uint32_t x = 12345;
    for (uint32_t k = 0; k < samples; ++k) {
        x = x * 1103515245u + 12345u;
        w += static_cast<char>(x >> 24);
    }
    return std::vector<uint8_t>(w.begin(), w.end());
}

struct NotFax {
    std::string file;       // in the scratch directory
    std::string message;    // what decode says of it
    std::string info = "";  // how info's first line names it; "": the message up to ':' or ','
};

// Files that are not fax, each made here by the tool that makes such
// files; every command refuses them by name.
std::vector<NotFax> MakeNotFaxFiles(const TempDir& dir, const ImageFiles& images) {
    std::vector<NotFax> files;
    // Images: decode sends those that encode reads to encode.
    files.push_back({images.Make(".png"), "a PNG image: use encode"});
    files.push_back({images.Make(".pbm"), "a PBM image: use encode"});
    EXPECT_EQ(Shell("convert '" + dir / "box.pbm" + "' -compress none '" + dir / "plain.pbm" + "'"),
              0);
    files.push_back({dir / "plain.pbm", "a PBM image: use encode"});
    files.push_back({images.Make(".jpg"), "a JPEG image: use encode"});
    files.push_back({images.Make(".gif"), "a GIF image: use encode"});
    files.push_back({images.Make(".bmp"), "a BMP image: use encode"});
    files.push_back({images.Make(".webp"), "a WebP image: use encode"});
    files.push_back({images.Make(".pgm"), "a PGM image: use encode"});
    files.push_back({images.Make(".ppm"), "a PPM image: use encode"});
    files.push_back({images.Make(".pam"), "a PAM image: use encode"});
    // Archives and audio.
    WriteBytes(dir / "notes.txt", std::vector<uint8_t>(2000, 'a'));
    EXPECT_EQ(Shell("gzip -c '" + dir / "notes.txt" + "' > '" + dir / "notes.gz" + "'", true), 0);
    files.push_back({dir / "notes.gz", "a gzip archive, not a fax"});
    EXPECT_EQ(Shell("cd '" + dir.path() + "' && zip -q notes.zip notes.txt"), 0);
    files.push_back({dir / "notes.zip", "a ZIP archive, not a fax"});
    EXPECT_EQ(Shell("cd '" + dir.path() + "' && tar cf notes.tar notes.txt"), 0);
    files.push_back({dir / "notes.tar", "a tar archive, not a fax"});
    EXPECT_EQ(Shell("bzip2 -c '" + dir / "notes.txt" + "' > '" + dir / "notes.bz2" + "'", true), 0);
    files.push_back({dir / "notes.bz2", "a bzip2 archive, not a fax"});
    EXPECT_EQ(Shell("xz -c '" + dir / "notes.txt" + "' > '" + dir / "notes.xz" + "'", true), 0);
    files.push_back({dir / "notes.xz", "an xz archive, not a fax"});
    unlink((dir / "notes.txt").c_str());
    WriteBytes(dir / "noise.wav", NoiseWav());
    files.push_back({dir / "noise.wav", "a WAV audio file, not a fax"});
    // A program: faxconv itself.
    files.push_back({FAXCONV_PATH, "an ELF program, not a fax"});
    // A PDF without a fax image: a letter of text.
    EXPECT_EQ(Shell("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile='" +
                    dir / "letter.pdf" +
                    "' -c '/Helvetica findfont 20 scalefont setfont 72 72 moveto (Dear Sir) show "
                    "showpage'"),
              0);
    files.push_back({dir / "letter.pdf", "a PDF without a fax image", "PDF"});
    // Bytes no signature claims, which the raw probe does not explain.
    std::string letter;
    for (int k = 0; k < 8; ++k)
        letter += "Dear Sir,\nplease find attached the invoice for March.\nRegards\n";
    const std::pair<const char*, std::string> texts[] = {
        {"letter.txt", letter},
        {"page.html",
         "<!DOCTYPE html><html><head><title>Invoice</title></head><body><p>Dear Sir, please find "
         "the invoice attached.</p></body></html>\n"},
        {"data.json", "{\"name\": \"invoice\", \"pages\": [1, 2, 3], \"paid\": true}\n"},
    };
    for (const auto& [name, text] : texts) {
        WriteBytes(dir / name, std::vector<uint8_t>(text.begin(), text.end()));
        files.push_back({dir / name, "not a fax stream: the nearest is"});
    }
    std::vector<uint8_t> noise(20000);
    uint32_t x = 2027;
    for (uint8_t& b : noise) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    WriteBytes(dir / "noise.bin", noise);
    files.push_back({dir / "noise.bin", "not a fax stream: the nearest is"});
    for (const auto& [value, name] :
         {std::pair<uint8_t, const char*>{0x00, "00"}, {0xFF, "FF"}, {0x55, "55"}}) {
        const std::string file = dir / ("run-" + std::string(name) + ".bin");
        WriteBytes(file, std::vector<uint8_t>(20000, value));
        files.push_back({file, "not a fax stream (every byte is 0x" + std::string(name) + ")",
                         "not a fax stream"});
    }
    return files;
}

TEST(FaxconvInputs, FilesThatAreNotFaxAreRefusedByName) {
    TempDir dir;
    mkdir((dir / "out").c_str(), 0700);
    const ImageFiles images(dir);
    if (!HaveTool("convert") || !HaveTool("zip") || !HaveTool("gs")) return;
    for (const NotFax& f : MakeNotFaxFiles(dir, images)) {
        SCOPED_TRACE(f.file);
        // Under its own name and under a raw stream's: the content decides.
        const std::string renamed = dir / "renamed.g4";
        ASSERT_EQ(Shell("cp '" + f.file + "' '" + renamed + "'"), 0);
        for (const std::string& input : {f.file, renamed}) {
            const ToolRun decode = Faxconv({"decode", "--out-dir", dir / "out", input});
            EXPECT_EQ(decode.status, 1) << decode.err;
            EXPECT_NE(decode.err.find(input + ": " + f.message), std::string::npos) << decode.err;
            EXPECT_TRUE(TempDir::ListOf(dir / "out").empty());

            const ToolRun info = FaxconvOut({"info", input});
            EXPECT_EQ(info.status, 1);
            const std::string what =
                f.info.empty() ? f.message.substr(0, f.message.find_first_of(":,")) : f.info;
            EXPECT_EQ(info.out.rfind(input + ": " + what + ", ", 0), 0u) << info.out;
        }
        // Piped in, it is known all the same.
        const int piped = Shell("'" + std::string(FAXCONV_PATH) + "' decode -o '" +
                                dir / "out/piped.png" + "' - < '" + f.file + "'");
        EXPECT_TRUE(WIFEXITED(piped) && WEXITSTATUS(piped) == 1);
        EXPECT_TRUE(TempDir::ListOf(dir / "out").empty());
        unlink(renamed.c_str());
    }
    rmdir((dir / "out").c_str());
}

TEST(FaxconvInputs, EncodeKnowsItsImagesByContent) {
    TempDir dir;
    const ImageFiles images(dir);
    if (!HaveTool("convert")) return;
    const std::vector<uint8_t> want = test::EncodeBitmap(images.box(), FAX_FORMAT_T6).bytes;
    const std::string png = images.Make(".png");
    // A PNG piped in, a PNG under another name, a PBM named .png.
    ASSERT_EQ(Shell("cp '" + png + "' '" + dir / "scan.dat" + "'"), 0);
    ASSERT_EQ(Shell("cp '" + images.Make(".pbm") + "' '" + dir / "pbm.png" + "'"), 0);
    struct Case {
        std::string how;
        std::string command;
    };
    const std::string faxconv =
        "'" + std::string(FAXCONV_PATH) + "' encode --coding g4 -o '" + dir / "out.g4" + "' ";
    const Case cases[] = {
        {"piped PNG", faxconv + "- < '" + png + "'"},
        {"PNG named .dat", faxconv + "'" + dir / "scan.dat" + "'"},
        {"PBM named .png", faxconv + "'" + dir / "pbm.png" + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(Shell(c.command), 0);
        EXPECT_EQ(test::ReadFileBytes(dir / "out.g4"), want);
        unlink((dir / "out.g4").c_str());
    }
    // The other images, read through the send side: the box, exactly.
    for (const char* ext : {".gif", ".bmp", ".pgm", ".ppm"}) {
        SCOPED_TRACE(ext);
        const ToolRun run =
            Faxconv({"encode", "--coding", "g4", "-o", dir / "out.g4", images.Make(ext)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(test::ReadFileBytes(dir / "out.g4"), want);
        unlink((dir / "out.g4").c_str());
    }
}

TEST(FaxconvInputs, BigTiffDecodesAsItsTiffDoes) {
    TempDir dir;
    if (!HaveTool("tiffcp")) return;
    const test::Bitmap page = test::TextLikeImage(1728, 120, 7);
    std::string error;
    ASSERT_TRUE(host::WritePbm(dir / "page.pbm", ToImage(page), &error)) << error;
    ASSERT_EQ(Faxconv({"encode", "-o", dir / "page.tif", dir / "page.pbm"}).status, 0);
    ASSERT_EQ(Shell("tiffcp -8 '" + dir / "page.tif" + "' '" + dir / "big.tif" + "'"), 0);
    const std::vector<uint8_t> head = test::ReadFileBytes(dir / "big.tif");
    ASSERT_TRUE(tools::IsBigTiff(std::span<const uint8_t>(head)));
    // Named as a raw stream, too: the content says BigTIFF.
    ASSERT_EQ(Shell("cp '" + dir / "big.tif" + "' '" + dir / "big.g4" + "'"), 0);
    for (const char* name : {"big.tif", "big.g4"}) {
        SCOPED_TRACE(name);
        const ToolRun run = Faxconv({"decode", "-o", dir / "out.pbm", dir / name});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(Same(ReadAnyPbm(dir / "out.pbm"), ToImage(page)));
        const ToolRun info = FaxconvOut({"info", dir / name});
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.out.find("page 1: 1728x120, g4"), std::string::npos) << info.out;
        unlink((dir / "out.pbm").c_str());
    }
}

// The signatures against bytes that only look alike: two bytes of "BM"
// or "MZ" in fax data are not a bitmap or a program.
TEST(FaxconvInputs, SignaturesNeedMoreThanTheirFirstBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* format;  // null: no row claims them
    };
    auto bytes = [](const std::string& text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    std::string bmp(64, '\0');
    bmp[0] = 'B', bmp[1] = 'M', bmp[14] = 40;
    std::string notBmp = bmp;
    notBmp[14] = 41;
    const std::string pdfLate = std::string(500, 'U') + "%PDF-1.4";
    const std::string tar = std::string(257, '\0') + "ustar" + std::string(300, '\0');
    const Case cases[] = {
        {bytes(bmp), "BMP"},
        {bytes(notBmp), nullptr},
        {{'M', 'Z', 0x90, 0x00, 0x03, 0x00}, nullptr},
        {{'P', '4', '\n', '8', ' ', '1', '\n', 0}, "PBM"},
        {{'P', '4', 0x00, 0x01}, nullptr},
        {{'P', '5', '#', ' '}, "PGM"},
        {bytes(pdfLate), "PDF"},
        {bytes(tar), "tar"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, "WebP"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "WAV"},
        {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'C', 'O', 'N'}, "RIFF"},
        {{'I', 'I', 0x2B, 0x00, 8, 0, 0, 0}, "BigTIFF"},
        {{0x00, 0x01, 0x4D, 0x00}, nullptr},
    };
    for (const Case& c : cases) {
        const tools::InputFormat* f = tools::SniffInput(std::span<const uint8_t>(c.bytes));
        EXPECT_EQ(f ? std::string(f->name) : std::string("none"),
                  c.format ? std::string(c.format) : std::string("none"));
    }
}

}  // namespace
}  // namespace fax
