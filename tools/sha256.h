// sha256.h - SHA-256 of bytes and of files, for the batch report: every
// input and output is named by its size and digest, so that a later run
// can tell a finished output from a stale or truncated one.
//
// The digest itself is nettle's (Debian's nettle-dev), linked statically
// into faxconv where the static library is installed, so it adds no shared
// object to load at start.
#pragma once

#include <nettle/sha2.h>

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
    sha256_ctx context_;
};

std::string HexDigest(const std::array<uint8_t, 32>& digest);

// The lower-case hex digest of a file and its size; false (with error)
// when it cannot be read.
bool HashFile(const std::string& path, std::string* hex, uint64_t* size, std::string* error);

}  // namespace fax::tools
