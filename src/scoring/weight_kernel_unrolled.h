// The part the SIMD kernels share: scalar counting for short rows and
// tails, and dispatch to code unrolled for each plane count. Included only
// by a kernel file, inside its anonymous namespace, after it declares
//   template <int Planes> std::int64_t count_long(planes, other, words);
//   constexpr std::int64_t kLongRowWords;  // the shortest row count_long takes
// so each file compiles it with its own instruction set and nothing is
// shared between them at link time.

// Words [first, words) of a row, with scalar popcnt.
template <int Planes>
std::int64_t count_words(const std::uint64_t* planes, const std::uint64_t* other, std::int64_t first,
                         std::int64_t words) {
    std::int64_t total = 0;
    for (std::int64_t w = first; w < words; ++w) {
        const std::uint64_t x = other[w];
        for (int b = 0; b < Planes; ++b)
            total += static_cast<std::int64_t>(_mm_popcnt_u64(planes[b * words + w] & x)) << b;
    }
    return total;
}

// Any number of planes: the generic loop, for very heavy weights.
inline std::int64_t count_any(const std::uint64_t* planes, int plane_count, const std::uint64_t* other,
                              std::int64_t words) {
    std::int64_t total = 0;
    for (int b = 0; b < plane_count; ++b) {
        std::int64_t count = 0;
        for (std::int64_t w = 0; w < words; ++w)
            count += static_cast<std::int64_t>(_mm_popcnt_u64(planes[b * words + w] & other[w]));
        total += count << b;
    }
    return total;
}

template <int Planes>
void counts_fixed(const std::uint64_t* planes, const std::uint64_t* rows, std::int64_t words,
                  const std::int64_t* partners, std::int64_t count, std::int64_t* out) {
    if (words < kLongRowWords) {
        for (std::int64_t k = 0; k < count; ++k) out[k] = count_words<Planes>(planes, rows + partners[k] * words, 0, words);
    } else {
        for (std::int64_t k = 0; k < count; ++k) out[k] = count_long<Planes>(planes, rows + partners[k] * words, words);
    }
}

// Weights below 2^32 get a kernel unrolled for their plane count.
constexpr int kMaxFixedPlanes = 32;
using FixedCounts = void (*)(const std::uint64_t*, const std::uint64_t*, std::int64_t,
                             const std::int64_t*, std::int64_t, std::int64_t*);

template <int... Planes>
constexpr auto fixed_table(std::integer_sequence<int, Planes...>) {
    return std::array<FixedCounts, sizeof...(Planes)>{counts_fixed<Planes>...};
}
constexpr auto kFixedCounts = fixed_table(std::make_integer_sequence<int, kMaxFixedPlanes + 1>{});

void weighted_and_counts_unrolled(const std::uint64_t* planes, int plane_count, const std::uint64_t* rows,
                                  std::int64_t words, const std::int64_t* partners, std::int64_t count,
                                  std::int64_t* out) {
    if (plane_count <= kMaxFixedPlanes) return kFixedCounts[plane_count](planes, rows, words, partners, count, out);
    for (std::int64_t k = 0; k < count; ++k) out[k] = count_any(planes, plane_count, rows + partners[k] * words, words);
}

std::int64_t weighted_and_count_unrolled(const std::uint64_t* planes, int plane_count,
                                         const std::uint64_t* other, std::int64_t words) {
    std::int64_t result;
    const std::int64_t self = 0;
    weighted_and_counts_unrolled(planes, plane_count, other, words, &self, 1, &result);
    return result;
}
