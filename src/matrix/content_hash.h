// XXH64 (seed 0) over a byte sequence given in pieces: the checksum of a
// packed table's content. Stable across machines, builds and versions; the
// same bytes in any split give the same value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvandel {

class ContentHash {
public:
    void add(const void* data, std::size_t size);
    // 64-bit integers as their eight little-endian bytes, on any machine.
    void add_words(const std::uint64_t* words, std::size_t count);
    void add_word(std::uint64_t word) { add_words(&word, 1); }
    std::uint64_t digest() const;

private:
    void add_stripe(const unsigned char* stripe);

    std::uint64_t lanes_[4] = {0x9E3779B185EBCA87u + 0xC2B2AE3D27D4EB4Fu, 0xC2B2AE3D27D4EB4Fu, 0,
                               0 - 0x9E3779B185EBCA87u};
    unsigned char pending_[32] = {};
    std::size_t pending_size_ = 0;
    std::uint64_t total_size_ = 0;
};

}  // namespace orvandel
