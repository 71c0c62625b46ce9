// Included only by kernel files built with -mavx512f: the folding step of
// the kernels that keep one accumulator of eight lanes per partner.
#pragma once

#if !defined(__AVX512F__)
#error "fold_eight_avx512.h needs a file built with -mavx512f"
#endif

#include <immintrin.h>

namespace orvandel {

// Internal to each kernel file, so files built with different flags never
// share one copy.
namespace {

// Eight accumulators of eight lanes folded into one register whose lane i
// is the sum of acc[i]'s lanes.
inline __m512i fold_eight(const __m512i acc[8]) {
    // Per 128-bit lane: (sum of a pair of acc[2i]'s words, same for acc[2i+1]).
    const __m512i t0 = _mm512_add_epi64(_mm512_unpacklo_epi64(acc[0], acc[1]), _mm512_unpackhi_epi64(acc[0], acc[1]));
    const __m512i t1 = _mm512_add_epi64(_mm512_unpacklo_epi64(acc[2], acc[3]), _mm512_unpackhi_epi64(acc[2], acc[3]));
    const __m512i t2 = _mm512_add_epi64(_mm512_unpacklo_epi64(acc[4], acc[5]), _mm512_unpackhi_epi64(acc[4], acc[5]));
    const __m512i t3 = _mm512_add_epi64(_mm512_unpacklo_epi64(acc[6], acc[7]), _mm512_unpackhi_epi64(acc[6], acc[7]));
    // Lanes 0 and 2 plus lanes 1 and 3 of two registers, twice.
    const __m512i u0 = _mm512_add_epi64(_mm512_shuffle_i64x2(t0, t1, 0x88), _mm512_shuffle_i64x2(t0, t1, 0xDD));
    const __m512i u1 = _mm512_add_epi64(_mm512_shuffle_i64x2(t2, t3, 0x88), _mm512_shuffle_i64x2(t2, t3, 0xDD));
    return _mm512_add_epi64(_mm512_shuffle_i64x2(u0, u1, 0x88), _mm512_shuffle_i64x2(u0, u1, 0xDD));
}

}  // namespace

}  // namespace orvandel
