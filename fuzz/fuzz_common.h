// Shared pieces of the fuzz targets: the input split into a header of
// parameters and a payload, a scratch file through which the kernel
// stand-in reads and writes, and checks that stop the run on any broken
// promise (a crash is what the fuzzer reports).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/qfaxfltr.h"
#include "kernel/kernel_test.h"

namespace fax::fuzz {

// Reads parameters from the front of the input; missing bytes read as 0.
class Header {
public:
    Header(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
    uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
    const uint8_t* rest() const { return data_ + (pos_ < size_ ? pos_ : size_); }
    size_t restSize() const { return pos_ < size_ ? size_ - pos_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

inline int32_t FormatFrom(uint8_t selector) {
    switch (selector & 3) {
        case 0: return FAX_FORMAT_T4_1D;
        case 1: return FAX_FORMAT_T4_2D;
        case 2: return 0x44;
        default: return static_cast<int32_t>(selector);  // any other code is T.6 as well
    }
}

// One scratch file per process, rewritten for every input.
inline const std::string& ScratchPath() {
    static const std::string path = [] {
        char name[] = "/tmp/faxfuzzXXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(ScratchPath().c_str()); });
        return std::string(name);
    }();
    return path;
}

inline void WriteScratch(const uint8_t* data, size_t size) {
    const int fd = open(ScratchPath().c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    close(fd);
}

inline std::vector<uint8_t> ReadScratch() {
    std::vector<uint8_t> bytes;
    const int fd = open(ScratchPath().c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    uint8_t chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    close(fd);
    return bytes;
}

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// Checks one RunList block as the loaders promise it: every row inside the
// 64 KiB buffer, every row's runs summing to width.
inline void CheckRunBlock(const void* runs, int32_t rowCount, uint32_t width) {
    const auto* bytes = static_cast<const uint8_t*>(runs);
    size_t offset = 0;
    for (int32_t r = 0; r < rowCount; ++r) {
        FUZZ_CHECK(offset + 4 <= FAX_RUN_BUFFER_BYTES);
        int32_t count;
        std::memcpy(&count, bytes + offset, 4);
        offset += 4;
        FUZZ_CHECK(count >= 1);
        FUZZ_CHECK(offset + 2 * static_cast<size_t>(count) <= FAX_RUN_BUFFER_BYTES);
        uint32_t sum = 0;
        for (int32_t k = 0; k < count; ++k) {
            uint16_t run;
            std::memcpy(&run, bytes + offset + 2 * k, 2);
            sum += run;
        }
        FUZZ_CHECK(sum == width);
        offset += 2 * static_cast<size_t>(count);
    }
}

// Nothing of the kernel's may outlive a call.
class LeakCheck {
public:
    LeakCheck()
        : blocks_(KrnTestLiveBlocks()),
          bitmaps_(KrnTestLiveBitmaps()),
          palettes_(KrnTestLivePalettes()),
          files_(KrnTestOpenFiles()) {}
    // Call after releasing the palette the load made.
    void Verify() const {
        FUZZ_CHECK(KrnTestLiveBlocks() == blocks_);
        FUZZ_CHECK(KrnTestLiveBitmaps() == bitmaps_);
        FUZZ_CHECK(KrnTestLivePalettes() == palettes_);
        FUZZ_CHECK(KrnTestOpenFiles() == files_);
    }

private:
    int32_t blocks_, bitmaps_, palettes_, files_;
};

}  // namespace fax::fuzz
