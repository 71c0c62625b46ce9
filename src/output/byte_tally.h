// The checksum and size of bytes as they pass, in order: what a summary
// records of a file the run read or wrote, so that the file can be checked
// against it later (`xxhsum -H64 FILE` gives the same 16 digits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "matrix/content_hash.h"

namespace orvandel {

class ByteTally {
public:
    void add(std::string_view bytes) {
        hash_.add(bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    std::uint64_t size() const { return size_; }
    // 16 lowercase hex digits.
    std::string checksum() const;

private:
    ContentHash hash_;
    std::uint64_t size_ = 0;
};

}  // namespace orvandel
