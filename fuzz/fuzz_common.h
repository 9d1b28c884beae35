// Shared pieces of the fuzz targets: the input split into a header of
// parameters and a payload, memory files of the kernel stand-in through
// which the loaders read (no disk), counters of the parameter regions
// reached, and checks that stop the run on any broken promise (a crash is
// what the fuzzer reports).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter/qfaxfltr.h"
#include "kernel/kernel_test.h"
#include "tests/reference_decoder.h"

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

// A format code: mostly the three codings, sometimes any 32-bit value
// (every code but 66 and 67 is T.6, all 32 bits compared).
inline int32_t FormatFrom(uint8_t selector, uint32_t any) {
    switch (selector & 3) {
        case 0: return FAX_FORMAT_T4_1D;
        case 1: return FAX_FORMAT_T4_2D;
        case 2: return FAX_FORMAT_T6;
        default: return static_cast<int32_t>(any);
    }
}

// The fuzz input as a kernel file: a memory file of the stand-in, so an
// execution touches no disk. Closed at the end of the scope.
class MemoryInput {
public:
    MemoryInput(const uint8_t* data, size_t size)
        : file_(KrnTestOpenMemory(data, static_cast<uint32_t>(size))) {
        if (file_ < 0) std::abort();
    }
    ~MemoryInput() { KrnClose(file_); }
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;
    KrnFile file() const { return file_; }

private:
    KrnFile file_;
};

// Which parameter regions the inputs reach: each target counts its own,
// and FAX_FUZZ_REACH=1 prints the counts when the process ends (so a run
// can show that every region was hit).
class Reach {
public:
    explicit Reach(std::vector<const char*> names)
        : names_(std::move(names)), counts_(names_.size()) {}
    // Static objects end after the fuzzer's last input: the counts are
    // printed then.
    ~Reach() {
        if (!std::getenv("FAX_FUZZ_REACH")) return;
        for (size_t k = 0; k < names_.size(); ++k)
            std::fprintf(stderr, "reach: %-28s %llu\n", names_[k],
                         static_cast<unsigned long long>(counts_[k]));
    }
    void Hit(size_t region) {
        if (region < counts_.size()) ++counts_[region];
    }

private:
    std::vector<const char*> names_;
    std::vector<uint64_t> counts_;
};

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

// A checked block as the reference decoder gives it: its row count and its
// RunList words.
inline fax::reference::Output OutputOfBlock(const void* runs, int32_t rowCount) {
    const auto* bytes = static_cast<const uint8_t*>(runs);
    size_t length = 0;
    for (int32_t r = 0; r < rowCount; ++r) {
        int32_t count;
        std::memcpy(&count, bytes + length, 4);
        length += 4 + 2 * static_cast<size_t>(count);
    }
    fax::reference::Output out;
    out.rows = static_cast<uint32_t>(rowCount);
    out.words.resize(length / 2);
    if (length) std::memcpy(out.words.data(), bytes, length);
    return out;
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
