// Helpers shared by the tests: temporary files opened through the kernel,
// corpus access, and a deterministic random source.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filter/kernel_calls.h"
#include "filter/qfaxfltr.h"
#include "kernel/kernel_test.h"

namespace fax::test {

// The platform's file that takes every write and keeps nothing.
#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

// A file in the temporary directory, removed again at the end of the scope.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes = {}) {
        char name[] = "/tmp/faxtestXXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        path_ = name;
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    ~TempFile() {
        Close();
        std::remove(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    // Opens the file for reading through the kernel, as a loader receives it.
    KrnFile OpenRead() {
        Close();
        handle_ = fax::krn::Open(path_.c_str(), KRN_O_BINARY, KRN_S_IREAD);
        return handle_;
    }
    KrnFile OpenWrite() {
        Close();
        handle_ = fax::krn::Open(
            path_.c_str(), KRN_O_BINARY | KRN_O_TRUNC | KRN_O_CREAT | KRN_O_RDWR, KRN_S_IWRITE);
        return handle_;
    }
    void Close() {
        if (handle_ >= 0) fax::krn::Close(handle_);
        handle_ = -1;
    }
    std::vector<uint8_t> Contents() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
    KrnFile handle_ = -1;
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string CorpusPath(const std::string& name) {
    return std::string(FAX_CORPUS_DIR) + "/" + name;
}

inline bool CorpusAvailable() {
    return !ReadFileBytes(CorpusPath("manifest.tsv")).empty();
}

// xorshift64*: fixed seeds give the same images on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed ? seed : 1) {}
    uint64_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }

private:
    uint64_t state_;
};

}  // namespace fax::test

namespace fax::test {

// Builds a byte stream from bit strings ("0011 0101"; spaces are ignored).
class BitWriter {
public:
    BitWriter& Bits(const std::string& bits) {
        for (char c : bits) {
            if (c != '0' && c != '1') continue;
            if (count_ % 8 == 0) bytes_.push_back(0);
            if (c == '1') bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
            ++count_;
        }
        return *this;
    }
    BitWriter& AlignToByte() {
        count_ = (count_ + 7) / 8 * 8;
        return *this;
    }
    std::vector<uint8_t> bytes() const { return bytes_; }
    size_t count() const { return count_; }  // bits written

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

using RunRow = std::vector<uint16_t>;

// Splits `rows` RunList rows at p into vectors of run lengths.
inline std::vector<RunRow> ParseRunLists(const void* p, size_t rows) {
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    std::vector<RunRow> out;
    for (size_t r = 0; r < rows; ++r) {
        int32_t n;
        std::memcpy(&n, bytes, 4);
        RunRow row(static_cast<size_t>(n));
        std::memcpy(row.data(), bytes + 4, 2 * row.size());
        bytes += 4 + 2 * row.size();
        out.push_back(std::move(row));
    }
    return out;
}

// A packed 1-bit image, 1 = black, rows of (width + 7) / 8 bytes.
struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;
    uint32_t stride() const { return (width + 7) / 8; }
    uint8_t* row(uint32_t y) { return bits.data() + static_cast<size_t>(y) * stride(); }
    const uint8_t* row(uint32_t y) const { return bits.data() + static_cast<size_t>(y) * stride(); }
    bool pixel(uint32_t x, uint32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void set(uint32_t x, uint32_t y, bool black) {
        uint8_t& b = row(y)[x >> 3];
        const uint8_t m = static_cast<uint8_t>(0x80u >> (x & 7));
        b = black ? (b | m) : (b & ~m);
    }
    static Bitmap Blank(uint32_t w, uint32_t h) {
        Bitmap b;
        b.width = w;
        b.height = h;
        b.bits.assign(static_cast<size_t>(b.stride()) * h, 0);
        return b;
    }
    // Clears the pad bits of every row, so that images compare byte for byte.
    void ClearPadBits() {
        if (width % 8 == 0) return;
        const uint8_t mask = static_cast<uint8_t>(0xFFu << (8 - width % 8));
        for (uint32_t y = 0; y < height; ++y) row(y)[stride() - 1] &= mask;
    }
};

// Paints run rows into a bitmap of the given width (row sums are checked by
// the caller).
inline Bitmap PaintRuns(const std::vector<RunRow>& rows, uint32_t width) {
    Bitmap b = Bitmap::Blank(width, static_cast<uint32_t>(rows.size()));
    for (uint32_t y = 0; y < rows.size(); ++y) {
        uint32_t x = 0;
        for (size_t k = 0; k < rows[y].size(); ++k) {
            const uint32_t end = x + rows[y][k];
            if (k & 1)
                for (uint32_t p = x; p < end && p < width; ++p) b.set(p, y, true);
            x = end;
        }
    }
    return b;
}

inline uint32_t RowSum(const RunRow& row) {
    uint32_t s = 0;
    for (uint16_t r : row) s += r;
    return s;
}

// Reads a P4 PBM (1 = black). Returns an empty bitmap on any error.
inline Bitmap ReadPbm(const std::string& path) {
    const std::vector<uint8_t> data = ReadFileBytes(path);
    Bitmap b;
    size_t pos = 0;
    auto token = [&]() -> std::string {
        std::string t;
        while (pos < data.size()) {
            const char c = static_cast<char>(data[pos]);
            if (c == '#') {
                while (pos < data.size() && data[pos] != '\n') ++pos;
            } else if (isspace(static_cast<unsigned char>(c))) {
                if (!t.empty()) break;
                ++pos;
            } else {
                t += c;
                ++pos;
            }
        }
        return t;
    };
    if (token() != "P4") return {};
    const long w = std::atol(token().c_str());
    const long h = std::atol(token().c_str());
    ++pos;  // the single white space after the height
    if (w <= 0 || h < 0) return {};
    b.width = static_cast<uint32_t>(w);
    b.height = static_cast<uint32_t>(h);
    const size_t need = static_cast<size_t>(b.stride()) * b.height;
    if (data.size() < pos + need) return {};
    b.bits.assign(data.begin() + static_cast<long>(pos),
                  data.begin() + static_cast<long>(pos + need));
    b.ClearPadBits();
    return b;
}

}  // namespace fax::test
