// image_files.cpp - PBM through the reference host, PNG through libpng.
#include "tools/image_files.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/documents.h"
#include "tools/input_formats.h"
#include "tools/output_file.h"

namespace fax::tools {

namespace {

// A PNG held in memory: read once, so pipes work.
bool ReadPngBytes(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                  std::string* error) {
    png_image png;
    // libpng's simplified API wants the struct zeroed and its version filled in before the first
    // call, and refuses the read otherwise.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
        *error = std::string("not a readable PNG (") + png.message + ")";
        return false;
    }
    // The size is known from the header alone, so a huge picture is refused before the grey buffer
    // or the Image exists. One factor is widened first because the product of two 32-bit sizes
    // needs 64 bits.
    if (png.width == 0 || png.height == 0 ||
        static_cast<uint64_t>(png.width) * png.height > maxPixels) {
        // After a successful begin the struct owns libpng's read state, so an early return has to
        // free it; width and height stay readable afterwards.
        png_image_free(&png);
        *error = "PNG of " + std::to_string(png.width) + "x" + std::to_string(png.height) +
                 " pixels is larger than --max-pixels allows";
        return false;
    }
    // Whatever the file's colour type and depth, libpng converts to one grey byte per pixel, which
    // is why a row below is exactly width bytes.
    png.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> grey;
    try {
        grey.resize(PNG_IMAGE_SIZE(png));
    } catch (const std::bad_alloc&) {
        png_image_free(&png);
        *error = "out of memory";
        return false;
    }
    // Dropping an alpha channel needs a background: with white, transparent areas become blank
    // paper instead of black.
    png_color white{255, 255, 255};
    if (!png_image_finish_read(&png, &white, grey.data(), 0, nullptr)) {
        *error = std::string("damaged PNG (") + png.message + ")";
        png_image_free(&png);
        return false;
    }
    host::Image result = host::Image::Blank(png.width, png.height);
    for (uint32_t y = 0; y < png.height; ++y) {
        const uint8_t* in = grey.data() + static_cast<size_t>(y) * png.width;
        // Pixels are packed with the leftmost in the top bit: x = 10 lands in byte 1 under the
        // mask 0x80 >> 2 = 0x20. Bits are only ever set here, for greys up to 127; 128 stays
        // white.
        uint8_t* out = result.row(y);
        for (uint32_t x = 0; x < png.width; ++x)
            if (in[x] < 128) out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
    }
    *image = std::move(result);
    return true;
}

// A PBM held in memory, refused above maxPixels before anything is
// allocated for it.
bool ReadPbmBounded(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                    std::string* error) {
    if (host::ReadPbmBytes(data, image, error, maxPixels)) return true;
    // The size refusal is recognised by the wording of the host's message, so the two texts must
    // change together; other errors pass through as they are.
    if (error->find("larger than allowed") != std::string::npos)
        *error = "PBM image larger than --max-pixels allows";
    return false;
}

// Reached from the callbacks through libpng's error pointer and its I/O pointer, so it has to
// outlive the png struct.
struct PngWriteState {
    std::string error;
    std::vector<uint8_t>* out;
};

// libpng does not allow an error handler to return. The message is saved first, then the jump
// lands at the setjmp in EncodePng, which cleans up and reports it.
void PngError(png_structp png, png_const_charp message) {
    static_cast<PngWriteState*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

// Given so that libpng does not print its warnings on standard error.
void PngWarning(png_structp, png_const_charp) {}

void PngAppend(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
    state->out->insert(state->out->end(), data, data + size);
}

// Memory needs no flushing, but a null here would make libpng fall back to a flush that treats the
// I/O pointer as a FILE.
void PngNoFlush(png_structp) {}

// Dots per inch as pHYs's pixels per metre, when within the range a page
// can have (an out-of-range value is left out rather than wrapped).
bool PixelsPerMetre(double dpi, png_uint_32* ppm) {
    // Rounds to the nearest whole number: 204 dpi is 8031.496 pixels per metre and gives 8031.
    if (!IsSaneDpi(dpi)) return false;
    *ppm = static_cast<png_uint_32>(dpi / 0.0254 + 0.5);
    return true;
}

// Appends to out through PngAppend without clearing it, so the caller passes an empty vector, as
// WriteImage does. After a failure out may hold part of a file.
bool EncodePng(const host::Image& image, double xDpi, double yDpi, std::vector<uint8_t>* out,
               std::string* error) {
    PngWriteState state;
    state.out = out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory";
        return false;
    }
    // Errors in the calls below come back here with a nonzero result. Only plain numbers are
    // declared after this point, since a jump would skip destructors.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = state.error;
        return false;
    }
    png_set_write_fn(png, &state, PngAppend, PngNoFlush);
    png_set_IHDR(png, info, image.width, image.height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_uint_32 xPpm = 0, yPpm = 0;
    // pHYs is written only when both directions are usable; one unknown resolution leaves out
    // both.
    if (PixelsPerMetre(xDpi, &xPpm) && PixelsPerMetre(yDpi, &yPpm))
        png_set_pHYs(png, info, xPpm, yPpm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_set_invert_mono(png);  // PNG grey 0 is black; the image's 1 is black
    for (uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The rows are copied without inverting, because PBM's 1 is black just as the Image's is. The
// resolution is ignored: this header carries only the size, as in "P4\n1728 1100\n".
bool EncodePbm(const host::Image& image, double, double, std::vector<uint8_t>* out,
               std::string*) {
    const std::string header =
        "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    out->assign(header.begin(), header.end());
    out->insert(out->end(), image.bits.begin(),
                image.bits.begin() + static_cast<ptrdiff_t>(image.stride()) * image.height);
    return true;
}

const ImageFormat kImageFormatRows[] = {
    {"png", {".png", nullptr}, ReadPngImage, EncodePng, false},
    {"pbm", {".pbm", nullptr}, ReadPbmImage, EncodePbm, true},
};

}  // namespace

std::span<const ImageFormat> ImageFormats() {
    return kImageFormatRows;
}

const ImageFormat* ImageFormatByExtension(const std::string& path) {
    const std::string ext = LowerExtension(path);
    // Unused extension slots are null and have to be skipped before comparing. An empty extension
    // matches nothing, as each entry starts with a dot.
    for (const ImageFormat& f : kImageFormatRows)
        for (const char* e : f.extensions)
            if (e && ext == e) return &f;
    return nullptr;
}

const ImageFormat* ImageFormatByName(const std::string& name) {
    for (const ImageFormat& f : kImageFormatRows)
        if (name == f.name) return &f;
    return nullptr;
}

bool ReadPngImage(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                  std::string* error) {
    if (!IsPng(data)) {
        *error = "not a PNG file";
        return false;
    }
    return ReadPngBytes(data, maxPixels, image, error);
}

bool ReadPbmImage(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                  std::string* error) {
    return ReadPbmBounded(data, maxPixels, image, error);
}

std::string LowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "scans.old/page" has no extension, while
    // "a.tar.PNG" gives ".png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    // The cast to unsigned char matters because tolower is undefined for negative values, which
    // bytes above 0x7F can be as plain char.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool ReadImage(const std::string& path, uint64_t maxPixels, host::Image* image,
               std::string* error) {
    std::vector<uint8_t> data;
    if (!host::ReadFileBytes(path, &data, error)) return false;
    // A known extension settles the reader, so a PBM named x.png fails as "not a PNG file". A name
    // outside the two rows, such as x.jpg, is judged by its bytes.
    if (const ImageFormat* format = ImageFormatByExtension(path))
        return format->read(data, maxPixels, image, error);
    return ReadImageBytes(data, maxPixels, image, error);
}

bool WriteImage(const std::string& path, const host::Image& image, std::string* error, double xDpi,
                double yDpi) {
    const ImageFormat* format = ImageFormatByExtension(path);
    if (!format) {
        *error = path + ": unknown image type (use .pbm or .png)";
        return false;
    }
    // The whole file is encoded in memory before the output is opened, so an encoding error never
    // gets as far as touching the path.
    std::vector<uint8_t> bytes;
    if (!format->encode(image, xDpi, yDpi, &bytes, error)) {
        *error = path + ": " + *error;
        return false;
    }
    OutputFile file(path);
    if (!file.Open(error)) return false;
    if (!WriteAll(file.fd(), bytes.data(), bytes.size())) {
        *error = FileError(path, "cannot write", errno);
        return false;
    }
    return file.Commit(error);
}

bool ReadImageBytes(const std::vector<uint8_t>& data, uint64_t maxPixels, host::Image* image,
                    std::string* error) {
    const InputFormat* format = SniffInput(data);
    // A recognised type can still lack a reader, as PDF and JBIG2 do, and gets the same refusal as
    // unknown bytes.
    if (!format || !format->read) {
        *error = "not a " + ReadableImageNames() + " image";
        return false;
    }
    return format->read(data, maxPixels, image, error);
}

}  // namespace fax::tools
