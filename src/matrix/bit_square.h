// A square of 64 words of 64 bits turned over its diagonal: the rows of a
// packed table become its columns 64 at a time, and back.
#pragma once

#include <cstdint>

namespace orvandel {

// Bit c of word r goes to bit r of word c, by swapping ever smaller blocks
// of the square.
inline void transpose_bit_square(std::uint64_t square[64]) {
    std::uint64_t mask = 0x00000000FFFFFFFFull;
    for (int shift = 32; shift != 0; shift >>= 1, mask ^= mask << shift)
        for (int k = 0; k < 64; k = ((k | shift) + 1) & ~shift) {
            const std::uint64_t swapped = ((square[k] >> shift) ^ square[k | shift]) & mask;
            square[k] ^= swapped << shift;
            square[k | shift] ^= swapped;
        }
}

}  // namespace orvandel
