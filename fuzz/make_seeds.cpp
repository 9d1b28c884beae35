// Writes the seed inputs of the fuzz targets into DIR/<target>/: the
// corpus's real streams and streams our encoder writes, each behind the
// parameter header its target reads, and small valid images for the image
// readers.
//   make_seeds CORPUS_DIR OUT_DIR
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "codec/fax_encoder.h"
#include "host/host.h"
#ifdef FAX_SEEDS_WITH_IMAGES
#include "tools/image_files.h"
#endif

namespace {

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void Put16(std::vector<uint8_t>* v, uint32_t x) {
    v->push_back(static_cast<uint8_t>(x));
    v->push_back(static_cast<uint8_t>(x >> 8));
}

uint8_t Selector(int32_t format) {
    return format == 66 ? 0 : format == 67 ? 1 : 2;
}

// A text-like test image: strokes and boxes on white.
fax::host::Image Page(uint32_t width, uint32_t height, uint32_t seed) {
    fax::host::Image image = fax::host::Image::Blank(width, height);
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (int k = 0; k < static_cast<int>(width * height / 400) + 1; ++k) {
        const uint32_t x0 = next() % width, y0 = next() % height;
        const uint32_t w = 1 + next() % 12, h = 1 + next() % 6;
        for (uint32_t y = y0; y < y0 + h && y < height; ++y)
            for (uint32_t x = x0; x < x0 + w && x < width; ++x)
                image.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return image;
}

bool Append(void* context, const uint8_t* bytes, uint32_t count) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), bytes, bytes + count);
    return true;
}

std::vector<uint8_t> Encode(const fax::host::Image& image, int32_t format, bool reverse) {
    std::vector<uint8_t> bytes;
    fax::FaxEncoder e;
    fax::FaxEncoderOpenSink(&e, format, static_cast<int32_t>(image.width), reverse ? 1 : 0, Append,
                            &bytes);
    for (uint32_t y = 0; y < image.height; ++y) {
        if (format == 66 || format == 67)
            fax::EncodeRowOneD(&e, image.row(y));
        else
            fax::EncodeRowTwoD(&e, image.row(y));
    }
    fax::FaxEncoderClose(&e);
    return bytes;
}

void Put32(std::vector<uint8_t>* v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// The header fuzz_load_raw reads: selector, any code, width, height,
// offset mode and value, flags, colour count, stop block and value,
// failing allocation, fast paths switched off (none).
std::vector<uint8_t> LoadRawHeader(int32_t format, uint32_t width, uint32_t height, uint8_t flags) {
    std::vector<uint8_t> h = {Selector(format)};
    Put32(&h, 0);
    Put16(&h, width);
    Put32(&h, height);
    h.push_back(0);
    Put32(&h, 0);
    h.push_back(flags);
    h.push_back(2);
    h.push_back(0);
    Put32(&h, 1);
    h.push_back(0);
    h.push_back(0);
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_DIR OUT_DIR\n");
        return 2;
    }
    const std::string corpus = argv[1], out = argv[2];
    for (const char* t :
         {"", "/load_raw", "/load_tiled", "/encode", "/stream_reader", "/image_readers"})
        mkdir((out + t).c_str(), 0755);
    int seeds = 0;

    // load_raw: corpus streams (their first 16 KiB) with their width.
    std::istringstream manifest([&] {
        const std::vector<uint8_t> m = ReadBytes(corpus + "/manifest.tsv");
        return std::string(m.begin(), m.end());
    }());
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        if (f.size() < 9 || f[0].find('{') != std::string::npos) continue;
        const std::string ext = f[0].substr(f[0].rfind('.'));
        const int32_t format = ext == ".g3" ? 66 : ext == ".g32d" ? 67 : 0x44;
        std::vector<uint8_t> stream = ReadBytes(corpus + "/" + f[0]);
        if (stream.size() > 16384) stream.resize(16384);
        const bool lsb = f[8] == "LSB2MSB";
        std::vector<uint8_t> seed =
            LoadRawHeader(format, static_cast<uint32_t>(std::stoul(f[4])), 4000, lsb ? 0x08 : 0x00);
        seed.insert(seed.end(), stream.begin(), stream.end());
        WriteBytes(out + "/load_raw/corpus-" + f[0], seed);
        // The stream reader: selector, any code, width, mode (bit order,
        // repair), then the stream.
        std::vector<uint8_t> reader = {Selector(format)};
        Put32(&reader, 0);
        Put16(&reader, static_cast<uint32_t>(std::stoul(f[4])) - 1);
        reader.push_back(static_cast<uint8_t>((lsb ? 1 : 0) | 2));
        reader.insert(reader.end(), stream.begin(), stream.end());
        WriteBytes(out + "/stream_reader/corpus-" + f[0], reader);
        seeds += 2;
    }
    // load_raw: format 67 pages whose rows repeat the row above, white
    // and not (the calls the raw loader takes ahead).
    for (bool reverse : {false, true}) {
        fax::host::Image page = fax::host::Image::Blank(300, 60);
        for (uint32_t y = 10; y < 50; ++y)
            for (uint32_t x = 7; x < 300; x += 37) page.row(y)[x >> 3] |= 0x18;
        const std::vector<uint8_t> stream = Encode(page, 67, reverse);
        std::vector<uint8_t> raw = LoadRawHeader(67, 300, 60, reverse ? 0x08 : 0);
        raw.insert(raw.end(), stream.begin(), stream.end());
        WriteBytes(out + "/load_raw/repeats-67" + (reverse ? "-lsb" : ""), raw);
        ++seeds;
    }
    // load_raw and load_tiled: streams our encoder writes.
    for (int32_t format : {66, 67, 0x44}) {
        for (bool reverse : {false, true}) {
            const fax::host::Image page = Page(300, 40, static_cast<uint32_t>(format));
            const std::vector<uint8_t> stream = Encode(page, format, reverse);
            std::vector<uint8_t> raw =
                LoadRawHeader(format, 300, 40, static_cast<uint8_t>(reverse ? 0x08 : 0x40));
            raw.insert(raw.end(), stream.begin(), stream.end());
            WriteBytes(out + "/load_raw/ours-" + std::to_string(format) + (reverse ? "-lsb" : ""),
                       raw);

            // Two tiles across, two down, each its own 160 x 20 stream:
            // selector, any code, flags, shape, width, height, tile width
            // and height, BytesPerLine delta, offset, stop block and value,
            // failure, then the tile offsets and the tiles.
            std::vector<uint8_t> tiles, header = {Selector(format)};
            Put32(&header, 0);
            header.push_back(static_cast<uint8_t>(reverse ? 0x08 : 0));
            header.push_back(0);
            Put32(&header, 300);
            Put32(&header, 40);
            Put32(&header, 160);
            Put32(&header, 20);
            header.push_back(0);
            header.push_back(0);
            header.push_back(0);
            Put32(&header, 1);
            header.push_back(0);
            for (int t = 0; t < 4; ++t) {
                Put32(&header, static_cast<uint32_t>(tiles.size()));
                const std::vector<uint8_t> tile =
                    Encode(Page(160, 20, static_cast<uint32_t>(t)), format, reverse);
                tiles.insert(tiles.end(), tile.begin(), tile.end());
            }
            Put32(&header, 0);
            header.insert(header.end(), tiles.begin(), tiles.end());
            WriteBytes(out + "/load_tiled/ours-" + std::to_string(format) + (reverse ? "-lsb" : ""),
                       header);
            seeds += 2;
        }
    }
    // encode: a few widths over text-like rows.
    for (uint32_t width : {1u, 13u, 300u, 1728u}) {
        for (int32_t format : {66, 67, 0x44}) {
            const fax::host::Image page = Page(width, 8, width);
            // selector, any code, flags, width, height, stop row and value,
            // write limit, then the rows.
            std::vector<uint8_t> seed = {Selector(format)};
            Put32(&seed, 0);
            seed.push_back(0);
            Put16(&seed, width);
            seed.push_back(8);
            seed.push_back(0);
            Put32(&seed, 1);
            Put16(&seed, 0);
            seed.insert(seed.end(), page.bits.begin(), page.bits.end());
            WriteBytes(out + "/encode/w" + std::to_string(width) + "-" + std::to_string(format),
                       seed);
            ++seeds;
        }
    }
#ifdef FAX_SEEDS_WITH_IMAGES
    // image_readers: a PBM (P4 and P1) and a PNG; TIFF seeds are the
    // corpus's own streams' neighbours written by faxconv tests, so a tiny
    // hand-made little-endian header stands in here.
    const fax::host::Image small = Page(20, 6, 3);
    std::string error;
    fax::tools::WriteImage("/tmp/fax-seed.pbm", small, &error);
    fax::tools::WriteImage("/tmp/fax-seed.png", small, &error);
    for (auto [kind, path] :
         {std::pair{0, "/tmp/fax-seed.pbm"}, std::pair{1, "/tmp/fax-seed.png"}}) {
        std::vector<uint8_t> seed = {static_cast<uint8_t>(kind)};
        const std::vector<uint8_t> bytes = ReadBytes(path);
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        WriteBytes(out + "/image_readers/" + (kind ? "png" : "pbm"), seed);
        std::remove(path);
        ++seeds;
    }
    const std::string p1 = "P1\n3 2\n1 0 1\n0 1 0\n";
    std::vector<uint8_t> seed = {0};
    seed.insert(seed.end(), p1.begin(), p1.end());
    WriteBytes(out + "/image_readers/p1", seed);
    ++seeds;
    // A minimal TIFF: one 8 x 1 G4 strip holding EOFB.
    const uint8_t tiff[] = {0x49, 0x49, 42,  0, 8, 0, 0, 0,               // header, IFD at 8
                            6,    0,                                      // 6 entries
                            0x00, 0x01, 3,   0, 1, 0, 0, 0, 8,  0, 0, 0,  // ImageWidth 8
                            0x01, 0x01, 3,   0, 1, 0, 0, 0, 1,  0, 0, 0,  // ImageLength 1
                            0x03, 0x01, 3,   0, 1, 0, 0, 0, 4,  0, 0, 0,  // Compression 4
                            0x06, 0x01, 3,   0, 1, 0, 0, 0, 0,  0, 0, 0,  // Photometric 0
                            0x11, 0x01, 4,   0, 1, 0, 0, 0, 86, 0, 0, 0,  // StripOffsets 86
                            0x17, 0x01, 4,   0, 1, 0, 0, 0, 3,  0, 0, 0,  // StripByteCounts 3
                            0,    0,    0,   0,                           // no next IFD
                            0x00, 0x10, 0x01};
    seed = {2};
    seed.insert(seed.end(), std::begin(tiff), std::end(tiff));
    WriteBytes(out + "/image_readers/tiff", seed);
    ++seeds;
#endif
    std::printf("make_seeds: %d seeds in %s\n", seeds, out.c_str());
    return 0;
}
