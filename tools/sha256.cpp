// sha256.cpp - SHA-256 of bytes and files, through nettle.
#include "tools/sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace fax::tools {

Sha256::Sha256() {
    sha256_init(&context_);
}

void Sha256::Update(const uint8_t* data, size_t size) {
    sha256_update(&context_, size, data);
}

std::array<uint8_t, 32> Sha256::Finish() {
    std::array<uint8_t, 32> digest;
    // Ties the array's 32 bytes to nettle's digest length, so digest.size() below asks for the
    // whole digest, not a shortened one.
    static_assert(SHA256_DIGEST_SIZE == 32);
    sha256_digest(&context_, digest.size(), digest.data());
    return digest;
}

std::string HexDigest(const std::array<uint8_t, 32>& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        // High nibble first, so 0xA7 becomes "a7" and 32 bytes give 64 characters.
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

bool HashFile(const std::string& path, std::string* hex, uint64_t* size, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    Sha256 hash;
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        // A signal came before any byte was read, so nothing is hashed or counted and the read is
        // repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = path + ": " + std::strerror(errno);
            // Closed only after the message is built, since close may change errno.
            close(fd);
            return false;
        }
        if (n == 0) break;
        hash.Update(buffer.data(), static_cast<size_t>(n));
        // Counted from the bytes hashed, so size and digest describe the same data even if the
        // file grows meanwhile; an empty file gives 0.
        total += static_cast<uint64_t>(n);
    }
    close(fd);
    *hex = HexDigest(hash.Finish());
    *size = total;
    return true;
}

}  // namespace fax::tools
