#include "matrix/content_hash.h"

#include <bit>

#define XXH_STATIC_LINKING_ONLY  // the state's layout, to keep it in place
#include <xxhash.h>

namespace orvandel {

namespace {

static_assert(sizeof(XXH64_state_t) <= 96 && alignof(XXH64_state_t) <= 8,
              "ContentHash::state_ must hold libxxhash's XXH64 state");

XXH64_state_t* state_of(unsigned char* bytes) { return reinterpret_cast<XXH64_state_t*>(bytes); }
const XXH64_state_t* state_of(const unsigned char* bytes) { return reinterpret_cast<const XXH64_state_t*>(bytes); }

}  // namespace

ContentHash::ContentHash() { XXH64_reset(state_of(state_), 0); }

void ContentHash::add(const void* data, std::size_t size) {
    // An empty piece may come with a null pointer (an empty vector's data()).
    if (size == 0) return;
    // Fails only for a null state, which this never is.
    XXH64_update(state_of(state_), data, size);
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

std::uint64_t ContentHash::digest() const { return XXH64_digest(state_of(state_)); }

}  // namespace orvandel
