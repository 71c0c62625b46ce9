// Built with -mavx512f -mavx512bw -mavx512vpopcntdq -mpopcnt for this file
// alone; only called after the CPU has been asked.
//
// Many partners: eight at a time, one partner per 64-bit lane. Eight words
// of eight partner rows are loaded and transposed, so that each register
// holds one word of all eight partners; it is ANDed with the row's plane
// word broadcast, counted with VPOPCNTQ and added to that plane's
// accumulator. The accumulators are weighted and summed once per eight
// partners, so a short row (eight words) wastes no lane, and no per-pair
// horizontal sum is left in the loop. Past 11 planes the transposed words
// go through memory (count_eight_from_lanes). A single plane needs no
// transpose: each partner keeps its own accumulator (see counts_one_plane).
#include <immintrin.h>

#include <utility>

#include "scoring/fold_eight_avx512.h"
#include "scoring/weight_kernel.h"

namespace orvandel {

namespace {

// r[j] holds eight consecutive words of partner j; afterwards r[k] holds
// word k of partners 0..7, lane j for partner j.
inline void transpose_8x8(__m512i r[8]) {
    const __m512i a0 = _mm512_unpacklo_epi64(r[0], r[1]), a1 = _mm512_unpackhi_epi64(r[0], r[1]);
    const __m512i a2 = _mm512_unpacklo_epi64(r[2], r[3]), a3 = _mm512_unpackhi_epi64(r[2], r[3]);
    const __m512i a4 = _mm512_unpacklo_epi64(r[4], r[5]), a5 = _mm512_unpackhi_epi64(r[4], r[5]);
    const __m512i a6 = _mm512_unpacklo_epi64(r[6], r[7]), a7 = _mm512_unpackhi_epi64(r[6], r[7]);
    // 128-bit lanes L0..L3 of a0 hold words 0, 2, 4, 6 of partners 0 and 1;
    // pair them with the same lanes of a2 (partners 2 and 3).
    const __m512i low = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i high = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    const __m512i c0 = _mm512_permutex2var_epi64(a0, low, a2), c1 = _mm512_permutex2var_epi64(a0, high, a2);
    const __m512i c2 = _mm512_permutex2var_epi64(a1, low, a3), c3 = _mm512_permutex2var_epi64(a1, high, a3);
    const __m512i d0 = _mm512_permutex2var_epi64(a4, low, a6), d1 = _mm512_permutex2var_epi64(a4, high, a6);
    const __m512i d2 = _mm512_permutex2var_epi64(a5, low, a7), d3 = _mm512_permutex2var_epi64(a5, high, a7);
    // c0: words 0 (partners 0-3) and 2 (partners 0-3); d0 the same for 4-7.
    r[0] = _mm512_shuffle_i64x2(c0, d0, 0x44);
    r[2] = _mm512_shuffle_i64x2(c0, d0, 0xEE);
    r[4] = _mm512_shuffle_i64x2(c1, d1, 0x44);
    r[6] = _mm512_shuffle_i64x2(c1, d1, 0xEE);
    r[1] = _mm512_shuffle_i64x2(c2, d2, 0x44);
    r[3] = _mm512_shuffle_i64x2(c2, d2, 0xEE);
    r[5] = _mm512_shuffle_i64x2(c3, d3, 0x44);
    r[7] = _mm512_shuffle_i64x2(c3, d3, 0xEE);
}

// The row's plane words for a run of words, word by word: entry
// (w - first) * Planes + b is word w of plane b, so that the loop below
// reads every plane word at a constant offset from one pointer.
// 4 KiB on the stack; longer rows go in several runs, whose sums add up.
constexpr std::int64_t kInterleavedWords = 512;

// Planes up to this many are counted straight from the transposed
// registers (count_eight_in_registers); with eight words held there, more
// accumulators do not fit in the 32 registers and the compiler spills the
// words (at 20 planes that took 1.7 times as long as counting from memory).
constexpr int kInRegisterPlanes = 11;

// Adds `Span` words of eight partner rows (from `first`) to the plane
// accumulators; `q` points at the first of those words in the
// interleaved planes. A span below eight is a row's last words, loaded
// masked so that nothing past the row is read.
template <int Planes, int Span>
inline void add_words(const std::uint64_t* q, const std::uint64_t* const partner_rows[8], std::int64_t first,
                      __m512i* acc) {
    __m512i r[8];
    for (int j = 0; j < 8; ++j)
        r[j] = Span == 8 ? _mm512_loadu_si512(partner_rows[j] + first)
                         : _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << Span) - 1), partner_rows[j] + first);
    transpose_8x8(r);
    // The empty asm keeps each sum in its register in program order: left
    // alone, the compiler reassociates the eight words' additions into a
    // tree and spills the counts it holds for it.
#pragma GCC unroll 8
    for (int k = 0; k < Span; ++k)
#pragma GCC unroll 32
        for (int b = 0; b < Planes; ++b) {
            acc[b] = _mm512_add_epi64(
                acc[b], _mm512_popcnt_epi64(_mm512_and_epi64(
                            r[k], _mm512_set1_epi64(static_cast<long long>(q[k * Planes + b])))));
            __asm__("" : "+v"(acc[b]));
        }
}

template <int Planes>
__m512i weighted_sum(const __m512i* acc) {
    __m512i total = _mm512_setzero_si512();
    for (int b = 0; b < Planes; ++b) total = _mm512_add_epi64(total, _mm512_slli_epi64(acc[b], static_cast<unsigned>(b)));
    return total;
}

// Words [first, first + run) of eight partner rows, weighted (lane j for
// partner j), for few planes: eight words at a time are transposed into
// registers and counted from there.
template <int Planes>
[[gnu::always_inline]] inline __m512i count_eight_in_registers(const std::uint64_t* interleaved,
                                                               const std::uint64_t* const partner_rows[8],
                                                               std::int64_t first, std::int64_t run) {
    __m512i acc[Planes];
    for (int b = 0; b < Planes; ++b) acc[b] = _mm512_setzero_si512();
    std::int64_t done = 0;
    for (; done + 8 <= run; done += 8)
        add_words<Planes, 8>(interleaved + done * Planes, partner_rows, first + done, acc);
    const std::uint64_t* q = interleaved + done * Planes;
    const std::int64_t at = first + done;
    switch (run - done) {
        case 1: add_words<Planes, 1>(q, partner_rows, at, acc); break;
        case 2: add_words<Planes, 2>(q, partner_rows, at, acc); break;
        case 3: add_words<Planes, 3>(q, partner_rows, at, acc); break;
        case 4: add_words<Planes, 4>(q, partner_rows, at, acc); break;
        case 5: add_words<Planes, 5>(q, partner_rows, at, acc); break;
        case 6: add_words<Planes, 6>(q, partner_rows, at, acc); break;
        case 7: add_words<Planes, 7>(q, partner_rows, at, acc); break;
        default: break;
    }
    return weighted_sum<Planes>(acc);
}

// Words transposed ahead into memory at a time: 2 KiB on the stack.
constexpr std::int64_t kLaneWords = 32;

// The same for more planes, in two steps, so that the counting holds
// nothing but the plane accumulators, one word and a scratch register (up
// to 29 planes stay in registers): the rows' words are first transposed
// into `lanes`, one register of all eight partners per word, and then each
// word is ANDed with the row's plane words, counted and added per plane.
// A last span of fewer than eight words is loaded masked, so that nothing
// past the row is read. Kept out of line: inlined, it took registers from
// the short-row path beside it.
template <int Planes>
__attribute__((noinline)) __m512i count_eight_from_lanes(const std::uint64_t* interleaved,
                                                         const std::uint64_t* const partner_rows[8],
                                                         std::int64_t first, std::int64_t run) {
    __m512i total = _mm512_setzero_si512();
    alignas(64) __m512i lanes[kLaneWords];
    for (std::int64_t start = 0; start < run; start += kLaneWords) {
        const std::int64_t chunk = run - start < kLaneWords ? run - start : kLaneWords;
        for (std::int64_t done = 0; done < chunk; done += 8) {
            const std::int64_t span = chunk - done < 8 ? chunk - done : 8;
            const std::int64_t at = first + start + done;
            __m512i r[8];
            if (span == 8) {
                for (int j = 0; j < 8; ++j) r[j] = _mm512_loadu_si512(partner_rows[j] + at);
            } else {
                const auto in_row = static_cast<__mmask8>((1u << span) - 1);
                for (int j = 0; j < 8; ++j) r[j] = _mm512_maskz_loadu_epi64(in_row, partner_rows[j] + at);
            }
            transpose_8x8(r);
            for (int k = 0; k < 8; ++k) _mm512_store_si512(lanes + done + k, r[k]);
        }
        __m512i acc[Planes];
        for (int b = 0; b < Planes; ++b) acc[b] = _mm512_setzero_si512();
        const std::uint64_t* q = interleaved + start * Planes;
        for (std::int64_t w = 0; w < chunk; ++w, q += Planes) {
            const __m512i word = _mm512_load_si512(lanes + w);
#pragma GCC unroll 32
            for (int b = 0; b < Planes; ++b)
                acc[b] = _mm512_add_epi64(
                    acc[b], _mm512_popcnt_epi64(_mm512_and_epi64(word, _mm512_set1_epi64(static_cast<long long>(q[b])))));
        }
        total = _mm512_add_epi64(total, weighted_sum<Planes>(acc));
    }
    return total;
}

template <int Planes>
[[gnu::always_inline]] inline __m512i count_eight(const std::uint64_t* interleaved,
                                                  const std::uint64_t* const partner_rows[8], std::int64_t first,
                                                  std::int64_t run) {
    if constexpr (Planes <= kInRegisterPlanes)
        return count_eight_in_registers<Planes>(interleaved, partner_rows, first, run);
    else
        return count_eight_from_lanes<Planes>(interleaved, partner_rows, first, run);
}

// True when eight partners are consecutive rows.
inline bool runs_on(const std::int64_t* partners) {
    for (int j = 1; j < 8; ++j)
        if (partners[j] != partners[0] + j) return false;
    return true;
}

// Eight consecutive rows of one or two words, as the scan meets them for
// tables of up to 128 features: their words lie side by side, so one or two
// loads and a permute give each word of all eight rows, with no
// transposing.
template <int Planes, int Words>
[[gnu::always_inline]] inline __m512i count_eight_adjacent(const std::uint64_t* q, const std::uint64_t* block) {
    __m512i acc[Planes];
    for (int b = 0; b < Planes; ++b) acc[b] = _mm512_setzero_si512();
    __m512i r[2];
    if constexpr (Words == 1) {
        r[0] = _mm512_loadu_si512(block);
    } else {
        const __m512i low = _mm512_loadu_si512(block), high = _mm512_loadu_si512(block + 8);
        r[0] = _mm512_permutex2var_epi64(low, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), high);
        r[1] = _mm512_permutex2var_epi64(low, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), high);
    }
#pragma GCC unroll 2
    for (int k = 0; k < Words; ++k)
#pragma GCC unroll 32
        for (int b = 0; b < Planes; ++b) {
            acc[b] = _mm512_add_epi64(
                acc[b], _mm512_popcnt_epi64(_mm512_and_epi64(
                            r[k], _mm512_set1_epi64(static_cast<long long>(q[k * Planes + b])))));
            __asm__("" : "+v"(acc[b]));
        }
    return weighted_sum<Planes>(acc);
}

// Partners ahead whose rows are fetched early (measured: 16 cut the row
// weights of a 100,000 x 2,000 table from 9 to 2 ms; 8 and 32 did less).
constexpr std::int64_t kPrefetchAhead = 16;

// The groups of eight partners for one run of words. Rows of one or two
// words have a function of their own: beside the in-register counting the
// short-row path lost registers (measured 7% slower).
template <int Planes, bool ShortRows>
__attribute__((noinline)) void count_groups(const std::uint64_t* interleaved, const std::uint64_t* rows,
                                            std::int64_t words, const std::int64_t* partners, std::int64_t count,
                                            std::int64_t first, std::int64_t run, std::int64_t* out) {
    for (std::int64_t k = 0; k < count; k += 8) {
        // A last group of fewer than eight repeats its first partner in the
        // spare lanes, which are not stored.
        const std::int64_t group = count - k < 8 ? count - k : 8;
        const std::uint64_t* partner_rows[8];
        for (int j = 0; j < 8; ++j) partner_rows[j] = rows + partners[k + (j < group ? j : 0)] * words;
        __m512i sums;
        if constexpr (ShortRows) {
            if (group == 8 && partners[k + 7] - partners[k] == 7 && runs_on(partners + k))
                sums = words == 1 ? count_eight_adjacent<Planes, 1>(interleaved, rows + partners[k])
                                  : count_eight_adjacent<Planes, 2>(interleaved, rows + partners[k] * 2);
            else
                sums = count_eight_from_lanes<Planes>(interleaved, partner_rows, first, run);
        } else {
            // The rows a few groups on: eight scattered runs of words are
            // more than the hardware prefetcher follows. Rows under a cache
            // line lie next to each other and need no help.
            if (words >= 8 && k + kPrefetchAhead + 8 <= count)
                for (int j = 0; j < 8; ++j) {
                    const char* row = reinterpret_cast<const char*>(rows + partners[k + kPrefetchAhead + j] * words + first);
                    for (std::int64_t line = 0; line < run * 8; line += 64) _mm_prefetch(row + line, _MM_HINT_T0);
                }
            sums = count_eight<Planes>(interleaved, partner_rows, first, run);
        }
        const __mmask8 live = static_cast<__mmask8>((1u << group) - 1);
        if (first > 0) sums = _mm512_add_epi64(sums, _mm512_maskz_loadu_epi64(live, out + k));
        _mm512_mask_storeu_epi64(out + k, live, sums);
    }
}

template <int Planes>
void counts_eights(const std::uint64_t* planes, const std::uint64_t* rows, std::int64_t words,
                   const std::int64_t* partners, std::int64_t count, std::int64_t* out) {
    if constexpr (Planes == 0) {
        for (std::int64_t k = 0; k < count; ++k) out[k] = 0;
    } else {
        constexpr std::int64_t kRunWords = kInterleavedWords / Planes / 8 * 8 > 0 ? kInterleavedWords / Planes / 8 * 8 : 8;
        std::uint64_t interleaved[kRunWords * Planes];
        for (std::int64_t first = 0; first < words; first += kRunWords) {
            const std::int64_t run = words - first < kRunWords ? words - first : kRunWords;
            for (std::int64_t w = 0; w < run; ++w)
                for (int b = 0; b < Planes; ++b) interleaved[w * Planes + b] = planes[b * words + first + w];
            if (words <= 2)
                count_groups<Planes, true>(interleaved, rows, words, partners, count, first, run, out);
            else
                count_groups<Planes, false>(interleaved, rows, words, partners, count, first, run, out);
        }
    }
}

// One plane (the plain AND counts of row pairs): eight partners at a
// time, each with its own accumulator of eight lanes, so no word is
// shuffled in the loop; the eight accumulators are folded into one
// register of eight sums at the end of the group (fold_eight).
void counts_one_plane(const std::uint64_t* plane, const std::uint64_t* rows, std::int64_t words,
                      const std::int64_t* partners, std::int64_t count, std::int64_t* out) {
    for (std::int64_t k = 0; k < count; k += 8) {
        // A last group of fewer than eight repeats its first partner in the
        // spare lanes, which are not stored.
        const std::int64_t group = count - k < 8 ? count - k : 8;
        const std::uint64_t* partner_rows[8];
        for (int j = 0; j < 8; ++j) partner_rows[j] = rows + partners[k + (j < group ? j : 0)] * words;
        if (words >= 8 && k + kPrefetchAhead + 8 <= count)
            for (int j = 0; j < 8; ++j) {
                const char* row = reinterpret_cast<const char*>(rows + partners[k + kPrefetchAhead + j] * words);
                for (std::int64_t line = 0; line < words * 8; line += 64) _mm_prefetch(row + line, _MM_HINT_T0);
            }
        __m512i acc[8];
        for (int j = 0; j < 8; ++j) acc[j] = _mm512_setzero_si512();
        std::int64_t first = 0;
        for (; first + 8 <= words; first += 8) {
            const __m512i mine = _mm512_loadu_si512(plane + first);
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                acc[j] = _mm512_add_epi64(
                    acc[j], _mm512_popcnt_epi64(_mm512_and_si512(mine, _mm512_loadu_si512(partner_rows[j] + first))));
        }
        if (first < words) {
            const __mmask8 in_row = static_cast<__mmask8>((1u << (words - first)) - 1);
            const __m512i mine = _mm512_maskz_loadu_epi64(in_row, plane + first);
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j)
                acc[j] = _mm512_add_epi64(acc[j], _mm512_popcnt_epi64(_mm512_and_si512(
                                                      mine, _mm512_maskz_loadu_epi64(in_row, partner_rows[j] + first))));
        }
        _mm512_mask_storeu_epi64(out + k, static_cast<__mmask8>((1u << group) - 1), fold_eight(acc));
    }
}

// One partner, or any number of planes: a plane at a time, eight words a
// step, tails masked.
std::int64_t count_one(const std::uint64_t* planes, int plane_count, const std::uint64_t* other, std::int64_t words) {
    __m512i total = _mm512_setzero_si512();
    for (int b = 0; b < plane_count; ++b) {
        const std::uint64_t* plane = planes + b * words;
        __m512i lanes = _mm512_setzero_si512();
        for (std::int64_t first = 0; first < words; first += 8) {
            const std::int64_t span = words - first < 8 ? words - first : 8;
            const __mmask8 in_row = static_cast<__mmask8>((1u << span) - 1);
            lanes = _mm512_add_epi64(lanes, _mm512_popcnt_epi64(_mm512_and_si512(
                                                _mm512_maskz_loadu_epi64(in_row, plane + first),
                                                _mm512_maskz_loadu_epi64(in_row, other + first))));
        }
        total = _mm512_add_epi64(total, _mm512_sll_epi64(lanes, _mm_cvtsi32_si128(b)));
    }
    return _mm512_reduce_add_epi64(total);
}

// Weights below 2^32 get a loop unrolled for their plane count. A plain
// array, not std::array: a library member would be a weak symbol that
// another kernel file emits with its own instruction set.
constexpr int kMaxFixedPlanes = 32;
using EightsCounts = void (*)(const std::uint64_t*, const std::uint64_t*, std::int64_t, const std::int64_t*,
                              std::int64_t, std::int64_t*);
struct EightsTable {
    EightsCounts by_planes[kMaxFixedPlanes + 1];
};
template <int... Planes>
constexpr EightsTable eights_table(std::integer_sequence<int, Planes...>) {
    return {{counts_eights<Planes>...}};
}
constexpr EightsTable kEights = eights_table(std::make_integer_sequence<int, kMaxFixedPlanes + 1>{});

void weighted_and_counts_vpopcnt(const std::uint64_t* planes, int plane_count, const std::uint64_t* rows,
                                 std::int64_t words, const std::int64_t* partners, std::int64_t count,
                                 std::int64_t* out) {
    if (plane_count == 1) return counts_one_plane(planes, rows, words, partners, count, out);
    if (plane_count <= kMaxFixedPlanes)
        return kEights.by_planes[plane_count](planes, rows, words, partners, count, out);
    for (std::int64_t k = 0; k < count; ++k) out[k] = count_one(planes, plane_count, rows + partners[k] * words, words);
}

}  // namespace

WeightKernel avx512_vpopcnt_kernel() { return {count_one, weighted_and_counts_vpopcnt, "avx512vpopcnt"}; }

}  // namespace orvandel
