// sha256.h - SHA-256 of bytes and of files, for the batch report: every
// input and output is named by its size and digest, so that a later run
// can tell a finished output from a stale or truncated one.
//
// Our own, in one small file: it is the only hash faxconv needs, and
// linking a crypto library for it would add a shared object to load at
// every start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fax::tools {

class Sha256 {
public:
    Sha256();
    void Update(const uint8_t* data, size_t size);
    // The digest; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    size_t held_ = 0;
    uint64_t bytes_ = 0;
};

std::string HexDigest(const std::array<uint8_t, 32>& digest);

// The lower-case hex digest of a file and its size; false (with error)
// when it cannot be read.
bool HashFile(const std::string& path, std::string* hex, uint64_t* size, std::string* error);

}  // namespace fax::tools
