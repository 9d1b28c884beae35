// input_formats.cpp - the signatures and the table of input_formats.h.
#include "tools/input_formats.h"

#include <algorithm>
#include <cstring>

#include "tools/image_files.h"
#include "tools/pictures.h"
#include "tools/plugins.h"

namespace fax::tools {

namespace {

// The head starts with these bytes (a string literal's, without its NUL).
template <size_t N>
bool StartsWith(std::span<const uint8_t> head, const char (&magic)[N], size_t at = 0) {
    // N counts the literal's closing NUL, hence N - 1. Taking the length from the array type
    // rather than strlen lets signatures contain zero bytes. The size test comes first, so a short
    // head is a mismatch and is not read past its end: "ustar" at 257 needs 262 bytes.
    return head.size() >= at + N - 1 && std::memcmp(head.data() + at, magic, N - 1) == 0;
}

// Does no bounds check: callers make sure that at + 4 bytes exist. Each byte is widened before
// shifting, so a high top byte does not run into the sign bit of an int. The bytes 28 00 00 00
// (hex) give 40.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A netpbm header: P and the digit, then white space or a comment.
bool IsPnmOf(std::span<const uint8_t> head, const char* digits) {
    // digits is a set of accepted characters, not a number. strchr also finds the terminating NUL,
    // so a zero second byte has to be excluded separately. "P5\n" passes for "25"; "P55" fails on
    // its third byte.
    return head.size() >= 3 && head[0] == 'P' && std::strchr(digits, head[1]) && head[1] != 0 &&
           (IsSpace(head[2]) || head[2] == '#');
}

// P2 is the text form and P5 the binary one; the PPM test pairs 3 and 6 in the same way.
bool IsPgm(std::span<const uint8_t> head) {
    return IsPnmOf(head, "25");
}
bool IsPpm(std::span<const uint8_t> head) {
    return IsPnmOf(head, "36");
}
bool IsPam(std::span<const uint8_t> head) {
    return IsPnmOf(head, "7");
}

bool IsJpeg(std::span<const uint8_t> head) {
    return StartsWith(head, "\xFF\xD8\xFF");
}

bool IsGif(std::span<const uint8_t> head) {
    return StartsWith(head, "GIF87a") || StartsWith(head, "GIF89a");
}

// "BM", then reserved words of zero and a known size of the header that
// follows the file header: two bytes alone would claim too much.
bool IsBmp(std::span<const uint8_t> head) {
    // 18 bytes cover the 14-byte file header and the 4-byte size field that follows it, which are
    // the furthest bytes read below.
    if (!StartsWith(head, "BM") || head.size() < 18) return false;
    // Reads the two 16-bit reserved words at 6 and 8 in one go.
    if (Le32(head, 6) != 0) return false;
    const uint32_t info = Le32(head, 14);
    return info == 12 || info == 16 || info == 40 || info == 52 || info == 56 || info == 64 ||
           info == 108 || info == 124;
}

// Bytes 4 to 7 hold the RIFF length, which varies and is skipped; the form type follows at 8. The
// array of 5 is four letters and the NUL, so a form must be padded to four, as "AVI " is.
bool IsRiffOf(std::span<const uint8_t> head, const char (&form)[5]) {
    return StartsWith(head, "RIFF") && StartsWith(head, form, 8);
}

bool IsWebp(std::span<const uint8_t> head) {
    return IsRiffOf(head, "WEBP");
}
bool IsWav(std::span<const uint8_t> head) {
    return IsRiffOf(head, "WAVE");
}
bool IsAvi(std::span<const uint8_t> head) {
    return IsRiffOf(head, "AVI ");
}
// Any other RIFF file (its rows above come first).
bool IsRiff(std::span<const uint8_t> head) {
    // Twelve bytes are the smallest head that has room for a form type, even one that no other row
    // knows.
    return StartsWith(head, "RIFF") && head.size() >= 12;
}

bool IsJbig2(std::span<const uint8_t> head) {
    return StartsWith(head, "\x97JB2\r\n\x1A\n");
}

bool IsJpeg2000(std::span<const uint8_t> head) {
    // The first signature is the JP2 file's opening box, 12 bytes long as its own length field
    // says (0x0C); the second is a bare codestream without that wrapper.
    return StartsWith(head, "\x00\x00\x00\x0CjP  \r\n\x87\n") ||
           StartsWith(head, "\xFF\x4F\xFF\x51");
}

// An ISO media file (MP4, MOV, HEIF, AVIF): a box of type ftyp first.
bool IsIsoMedia(std::span<const uint8_t> head) {
    // The box type comes after a 4-byte box size, which differs between files and is not compared.
    return StartsWith(head, "ftyp", 4);
}

bool IsPostScript(std::span<const uint8_t> head) {
    // The second signature opens an EPS file with a binary header, where the PostScript text
    // starts later on.
    return StartsWith(head, "%!PS") || StartsWith(head, "\xC5\xD0\xD3\xC6");
}

bool IsDjvu(std::span<const uint8_t> head) {
    return StartsWith(head, "AT&TFORM");
}

bool IsGzip(std::span<const uint8_t> head) {
    // The third byte is the compression method, 8 for deflate; including it makes a chance match
    // of two bytes less likely.
    return StartsWith(head, "\x1F\x8B\x08");
}

bool IsZip(std::span<const uint8_t> head) {
    // An ordinary archive starts with a local file header (3, 4), an empty one with the end record
    // (5, 6), and a split one may start with the marker (7, 8).
    return StartsWith(head, "PK\x03\x04") || StartsWith(head, "PK\x05\x06") ||
           StartsWith(head, "PK\x07\x08");
}

bool IsBzip2(std::span<const uint8_t> head) {
    // The fourth byte is the block size digit, '1' to '9', so text that merely begins with "BZh"
    // is not claimed.
    return StartsWith(head, "BZh") && head.size() >= 4 && head[3] >= '1' && head[3] <= '9';
}

bool IsXz(std::span<const uint8_t> head) {
    // The literal is split because a hex escape takes as many hex digits as follow: joined up, the
    // '7' would become part of \xFD. The final zero byte belongs to the signature and is compared
    // too.
    return StartsWith(head,
                      "\xFD"
                      "7zXZ\x00");
}

bool IsZstd(std::span<const uint8_t> head) {
    return StartsWith(head, "\x28\xB5\x2F\xFD");
}

bool Is7z(std::span<const uint8_t> head) {
    return StartsWith(head, "7z\xBC\xAF\x27\x1C");
}

// POSIX and GNU tar: "ustar" at byte 257 of the first header.
bool IsTar(std::span<const uint8_t> head) {
    return StartsWith(head, "ustar", 257);
}

bool IsMp3(std::span<const uint8_t> head) {
    // Matches the ID3 tag in front of the audio; a stream that starts straight with an audio frame
    // is not claimed by this row.
    return StartsWith(head, "ID3");
}

bool IsOgg(std::span<const uint8_t> head) {
    return StartsWith(head, "OggS");
}

bool IsFlac(std::span<const uint8_t> head) {
    return StartsWith(head, "fLaC");
}

bool IsAu(std::span<const uint8_t> head) {
    return StartsWith(head, ".snd");
}

bool IsElf(std::span<const uint8_t> head) {
    // Split for the same reason as in IsXz: 'E' is a hex digit and would be swallowed by the
    // escape.
    return StartsWith(head,
                      "\x7F"
                      "ELF");
}

// A Windows program: "MZ", and the offset at 0x3C leads to "PE\0\0".
bool IsPe(std::span<const uint8_t> head) {
    // The 64 bytes asked for make the 4-byte offset at 0x3C readable and keep head.size() - 4
    // below from wrapping.
    if (!StartsWith(head, "MZ") || head.size() < 0x40) return false;
    const uint32_t pe = Le32(head, 0x3C);
    // The offset comes from the file, so it is checked before use. With a head of 1024 bytes the
    // largest accepted value is 1020; a program whose PE header lies further on is not recognised.
    return pe <= head.size() - 4 && std::memcmp(head.data() + pe, "PE\0\0", 4) == 0;
}

bool IsMachO(std::span<const uint8_t> head) {
    // The 64-bit and the 32-bit magic numbers, each in both byte orders.
    return StartsWith(head, "\xCF\xFA\xED\xFE") || StartsWith(head, "\xCE\xFA\xED\xFE") ||
           StartsWith(head, "\xFE\xED\xFA\xCF") || StartsWith(head, "\xFE\xED\xFA\xCE");
}

bool IsSqlite(std::span<const uint8_t> head) {
    // The written \0 is part of the 16-byte signature; the literal's own NUL after it is what
    // StartsWith drops.
    return StartsWith(head, "SQLite format 3\0");
}

// In the order they are tried: the stronger signature of two that
// overlap comes first (WebP and WAV before any RIFF).
const InputFormat kRows[] = {
    {"TIFF", "a TIFF file", {".tif", ".tiff", nullptr}, IsTiff, InputKind::kFaxDocument, nullptr},
    {"BigTIFF",
     "a BigTIFF file",
     {".btf", ".tf8", nullptr},
     IsBigTiff,
     InputKind::kFaxDocument,
     nullptr},
    {"PDF", "a PDF document", {".pdf", nullptr, nullptr}, IsPdf, InputKind::kFaxDocument, nullptr},
    {"PNG", "a PNG image", {".png", nullptr, nullptr}, IsPng, InputKind::kImage, ReadPngImage},
    {"PBM", "a PBM image", {".pbm", nullptr, nullptr}, IsPbm, InputKind::kImage, ReadPbmImage},
    {"PGM", "a PGM image", {".pgm", nullptr, nullptr}, IsPgm, InputKind::kImage, PluginReadPictureImage},
    {"PPM", "a PPM image", {".ppm", ".pnm", nullptr}, IsPpm, InputKind::kImage, PluginReadPictureImage},
    {"PAM", "a PAM image", {".pam", nullptr, nullptr}, IsPam, InputKind::kImage, PluginReadPictureImage},
    {"JPEG", "a JPEG image", {".jpg", ".jpeg", ".jpe"}, IsJpeg, InputKind::kImage, PluginReadPictureImage},
    {"GIF", "a GIF image", {".gif", nullptr, nullptr}, IsGif, InputKind::kImage, PluginReadPictureImage},
    {"BMP", "a BMP image", {".bmp", ".dib", nullptr}, IsBmp, InputKind::kImage, PluginReadPictureImage},
    {"WebP", "a WebP image", {".webp", nullptr, nullptr}, IsWebp, InputKind::kImage, PluginReadPictureImage},
    {"JBIG2", "a JBIG2 image", {".jb2", ".jbig2", nullptr}, IsJbig2, InputKind::kImage, nullptr},
    {"JPEG 2000", "a JPEG 2000 image", {".jp2", ".j2k", nullptr}, IsJpeg2000, InputKind::kImage,
     PluginReadPictureImage},
    {"WAV", "a WAV audio file", {".wav", nullptr, nullptr}, IsWav, InputKind::kNotFax, nullptr},
    {"AVI", "an AVI video", {".avi", nullptr, nullptr}, IsAvi, InputKind::kNotFax, nullptr},
    {"RIFF", "a RIFF file", {".riff", nullptr, nullptr}, IsRiff, InputKind::kNotFax, nullptr},
    {"ISO media",
     "an ISO media file (MP4, MOV, HEIF)",
     {".mp4", ".mov", ".heic"},
     IsIsoMedia,
     InputKind::kNotFax,
     nullptr},
    {"PostScript",
     "a PostScript document",
     {".ps", ".eps", nullptr},
     IsPostScript,
     InputKind::kNotFax,
     nullptr},
    {"DjVu", "a DjVu document", {".djvu", ".djv", nullptr}, IsDjvu, InputKind::kNotFax, nullptr},
    {"gzip", "a gzip archive", {".gz", ".tgz", nullptr}, IsGzip, InputKind::kNotFax, nullptr},
    {"ZIP", "a ZIP archive", {".zip", nullptr, nullptr}, IsZip, InputKind::kNotFax, nullptr},
    {"bzip2", "a bzip2 archive", {".bz2", nullptr, nullptr}, IsBzip2, InputKind::kNotFax, nullptr},
    {"xz", "an xz archive", {".xz", nullptr, nullptr}, IsXz, InputKind::kNotFax, nullptr},
    {"zstd", "a zstd archive", {".zst", nullptr, nullptr}, IsZstd, InputKind::kNotFax, nullptr},
    {"7z", "a 7z archive", {".7z", nullptr, nullptr}, Is7z, InputKind::kNotFax, nullptr},
    {"tar", "a tar archive", {".tar", nullptr, nullptr}, IsTar, InputKind::kNotFax, nullptr},
    {"MP3", "an MP3 audio file", {".mp3", nullptr, nullptr}, IsMp3, InputKind::kNotFax, nullptr},
    {"Ogg", "an Ogg audio file", {".ogg", ".oga", ".opus"}, IsOgg, InputKind::kNotFax, nullptr},
    {"FLAC", "a FLAC audio file", {".flac", nullptr, nullptr}, IsFlac, InputKind::kNotFax, nullptr},
    {"AU", "an AU audio file", {".au", ".snd", nullptr}, IsAu, InputKind::kNotFax, nullptr},
    {"ELF", "an ELF program", {".so", nullptr, nullptr}, IsElf, InputKind::kNotFax, nullptr},
    {"PE", "a Windows program", {".exe", ".dll", nullptr}, IsPe, InputKind::kNotFax, nullptr},
    {"Mach-O",
     "a Mach-O program",
     {".dylib", nullptr, nullptr},
     IsMachO,
     InputKind::kNotFax,
     nullptr},
    {"SQLite",
     "an SQLite database",
     {".sqlite", nullptr, nullptr},
     IsSqlite,
     InputKind::kNotFax,
     nullptr},
};

}  // namespace

bool IsTiff(std::span<const uint8_t> head) {
    // The byte order mark decides how the version 42 (0x2A) is stored. BigTIFF has 43 in its
    // place, so the two tests cannot both match.
    return StartsWith(head, "II\x2A\x00") || StartsWith(head, "MM\x00\x2A");
}

bool IsBigTiff(std::span<const uint8_t> head) {
    return StartsWith(head, "II\x2B\x00") || StartsWith(head, "MM\x00\x2B");
}

// "%PDF-" within the first 1024 bytes, as readers allow.
bool IsPdf(std::span<const uint8_t> head) {
    // Clipped here as well as in SniffInput, because other callers may pass a whole file.
    const std::span<const uint8_t> window = head.first(std::min(head.size(), kSniffBytes));
    // An array of characters rather than a string literal, whose closing NUL std::search would
    // otherwise look for too. The five bytes must lie wholly inside the window, so 1019 is the
    // last offset at which they can start.
    static constexpr uint8_t kMagic[] = {'%', 'P', 'D', 'F', '-'};
    return std::search(window.begin(), window.end(), std::begin(kMagic), std::end(kMagic)) !=
           window.end();
}

bool IsPng(std::span<const uint8_t> head) {
    return StartsWith(head, "\x89PNG\r\n\x1A\n");
}

bool IsPbm(std::span<const uint8_t> head) {
    return IsPnmOf(head, "14");
}

std::span<const InputFormat> InputFormats() {
    return kRows;
}

const InputFormat* SniffInput(std::span<const uint8_t> bytes) {
    // The rows see only this clipped head, and the first that accepts it wins, so moving a row can
    // change the answer. Empty input matches no row and gives null.
    const std::span<const uint8_t> head = bytes.first(std::min(bytes.size(), kSniffBytes));
    for (const InputFormat& f : kRows)
        if (f.sniff(head)) return &f;
    return nullptr;
}

// Goes by the name alone and looks at no bytes, so the result says what a file claims to be, not
// what it is.
const InputFormat* InputFormatByExtension(const std::string& path) {
    const std::string ext = LowerExtension(path);
    if (ext.empty()) return nullptr;
    for (const InputFormat& f : kRows)
        for (const char* e : f.extensions)
            if (e && ext == e) return &f;
    return nullptr;
}

// The comparison is exact, including case: "PNG" is found here, while ImageFormatByName knows the
// same type as "png".
const InputFormat* InputFormatByName(const std::string& name) {
    for (const InputFormat& f : kRows)
        if (name == f.name) return &f;
    return nullptr;
}

std::string ReadableImageNames() {
    std::vector<const char*> names;
    // Built from the table, so giving an image row a reader adds it to the messages. JBIG2 is left
    // out while its reader is null.
    for (const InputFormat& f : kRows)
        if (f.kind == InputKind::kImage && f.read) names.push_back(f.name);
    std::string text;
    for (size_t k = 0; k < names.size(); ++k) {
        // The last name is joined by " and ", the others by commas: three names A, B, C read "A, B
        // and C". A single name stands alone.
        if (k > 0) text += k + 1 == names.size() ? " and " : ", ";
        text += names[k];
    }
    return text;
}

}  // namespace fax::tools
