// The floor for the weighted AND-count on this machine: the AND plus
// VPOPCNTQ loop alone, over partner words already laid out one partner per
// lane and small enough to stay in L1. No loads from the table, no
// transposing, no sums per pair: what any kernel's pair-word costs at least.
// The AND is the 64-bit one, so that the row's plane word is broadcast from
// memory inside it rather than by an instruction of its own.
// Built with -mavx512f -mavx512vpopcntdq for this file alone.
#include <immintrin.h>

#include <cstdint>
#include <utility>

namespace orvandel_bench {

namespace {

template <int Planes>
std::int64_t floor_loop_fixed(const std::uint64_t* lanes, const std::uint64_t* planes, std::int64_t words,
                              std::int64_t groups) {
    __m512i total = _mm512_setzero_si512();
    for (std::int64_t g = 0; g < groups; ++g) {
        __m512i acc[Planes > 0 ? Planes : 1];
        for (int b = 0; b < Planes; ++b) acc[b] = _mm512_setzero_si512();
        for (std::int64_t w = 0; w < words; ++w) {
            const __m512i x = _mm512_loadu_si512(lanes + 8 * w);
    #pragma GCC unroll 32
        for (int b = 0; b < Planes; ++b)
                acc[b] = _mm512_add_epi64(
                    acc[b], _mm512_popcnt_epi64(_mm512_and_epi64(
                                x, _mm512_set1_epi64(static_cast<long long>(planes[w * Planes + b])))));
        }
        for (int b = 0; b < Planes; ++b) total = _mm512_add_epi64(total, _mm512_slli_epi64(acc[b], static_cast<unsigned>(b)));
        __asm__ volatile("" : "+v"(total));
    }
    return _mm512_reduce_add_epi64(total);
}

template <int... Planes>
std::int64_t dispatch(int planes_count, const std::uint64_t* lanes, const std::uint64_t* planes, std::int64_t words,
                      std::int64_t groups, std::integer_sequence<int, Planes...>) {
    std::int64_t result = -1;
    ((Planes == planes_count ? (result = floor_loop_fixed<Planes>(lanes, planes, words, groups), 0) : 0), ...);
    return result;
}

}  // namespace

// `groups` times eight pairs of `words` words: lanes holds 8 * words
// partner words, planes words * planes_count row words (word-major).
// Takes 1 to 32 planes; -1 for any other count.
std::int64_t floor_loop(int planes_count, const std::uint64_t* lanes, const std::uint64_t* planes, std::int64_t words,
                        std::int64_t groups) {
    return dispatch(planes_count, lanes, planes, words, groups, std::make_integer_sequence<int, 33>{});
}

}  // namespace orvandel_bench
