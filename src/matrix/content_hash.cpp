#include "matrix/content_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace orvandel {

namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9u;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63u;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5u;

std::uint64_t load64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = value << 8 | bytes[k];
    return value;
}

std::uint32_t load32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t mix_round(std::uint64_t lane, std::uint64_t input) {
    lane += input * kPrime2;
    return std::rotl(lane, 31) * kPrime1;
}

std::uint64_t merge_lane(std::uint64_t hash, std::uint64_t lane) {
    hash ^= mix_round(0, lane);
    return hash * kPrime1 + kPrime4;
}

}  // namespace

void ContentHash::add_stripe(const unsigned char* stripe) {
    for (int k = 0; k < 4; ++k) lanes_[k] = mix_round(lanes_[k], load64(stripe + 8 * k));
}

void ContentHash::add(const void* data, std::size_t size) {
    // An empty piece may come with a null pointer (an empty vector's data()).
    if (size == 0) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    total_size_ += size;
    if (pending_size_ > 0) {
        const std::size_t taken = std::min(size, sizeof pending_ - pending_size_);
        std::memcpy(pending_ + pending_size_, bytes, taken);
        pending_size_ += taken;
        bytes += taken;
        size -= taken;
        if (pending_size_ < sizeof pending_) return;
        add_stripe(pending_);
        pending_size_ = 0;
    }
    for (; size >= sizeof pending_; bytes += sizeof pending_, size -= sizeof pending_) add_stripe(bytes);
    std::memcpy(pending_, bytes, size);
    pending_size_ = size;
}

void ContentHash::add_words(const std::uint64_t* words, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        add(words, count * sizeof *words);
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            unsigned char bytes[8];
            for (int b = 0; b < 8; ++b) bytes[b] = static_cast<unsigned char>(words[k] >> (8 * b));
            add(bytes, sizeof bytes);
        }
    }
}

std::uint64_t ContentHash::digest() const {
    std::uint64_t hash;
    if (total_size_ >= sizeof pending_) {
        hash = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18);
        for (const std::uint64_t lane : lanes_) hash = merge_lane(hash, lane);
    } else {
        hash = kPrime5;
    }
    hash += total_size_;
    const unsigned char* rest = pending_;
    std::size_t size = pending_size_;
    for (; size >= 8; rest += 8, size -= 8) hash = std::rotl(hash ^ mix_round(0, load64(rest)), 27) * kPrime1 + kPrime4;
    if (size >= 4) {
        hash = std::rotl(hash ^ (std::uint64_t{load32(rest)} * kPrime1), 23) * kPrime2 + kPrime3;
        rest += 4;
        size -= 4;
    }
    for (; size > 0; ++rest, --size) hash = std::rotl(hash ^ (*rest * kPrime5), 11) * kPrime1;
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    hash ^= hash >> 32;
    return hash;
}

}  // namespace orvandel
