// XXH64 (seed 0) over a byte sequence given in pieces: the checksum of a
// packed table's content. Stable across machines, builds and versions; the
// same bytes in any split give the same value. Computed by Debian's
// libxxhash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvandel {

class ContentHash {
public:
    ContentHash();
    void add(const void* data, std::size_t size);
    // 64-bit integers as their eight little-endian bytes, on any machine.
    void add_words(const std::uint64_t* words, std::size_t count);
    void add_word(std::uint64_t word) { add_words(&word, 1); }
    std::uint64_t digest() const;

private:
    // The library's streaming state (XXH64_state_t), kept here so that
    // including this header needs no xxhash.h; content_hash.cpp checks
    // that it fits.
    alignas(8) unsigned char state_[96];
};

}  // namespace orvandel
