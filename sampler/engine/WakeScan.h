// The sleeping owner's first look at a block: whether Gate or Record is
// above 0 anywhere in it. Almost every block of a sleeping owner ends here,
// so this scan is most of what sleep costs; the benchmarks' floor of a
// sleeping block calls the same scan.
//
// [audio thread] Frame-loop code; it only compares, so it needs no rounding.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace wake {

// Whether any of `frames` values of `a` or `b` is above 0 (a NaN is not):
// the largest of them, sixteen frames a step (then one step of eight) and no
// branch, in four running maxima so that no step waits for the one before.
// maxps gives its second operand where either is a NaN, and the second is
// always a running largest, so a NaN is passed over.
inline bool anyAboveZero(const float* a, const float* b, int32_t frames) {
    const __m128 zero = _mm_setzero_ps();
    __m128 topA0 = zero;
    __m128 topA1 = zero;
    __m128 topB0 = zero;
    __m128 topB1 = zero;
    int32_t i = 0;
    // Sixteen frames a step: the eight-frame loop's speed moved with where it
    // lay in the code (a 256-frame block 4.3 % to 7.3 % of a playing one at
    // three places), this one's did not at the two tried.
    for (; i + 16 <= frames; i += 16) {
        topA0 = _mm_max_ps(_mm_loadu_ps(a + i + 8), _mm_max_ps(_mm_loadu_ps(a + i), topA0));
        topA1 = _mm_max_ps(_mm_loadu_ps(a + i + 12), _mm_max_ps(_mm_loadu_ps(a + i + 4), topA1));
        topB0 = _mm_max_ps(_mm_loadu_ps(b + i + 8), _mm_max_ps(_mm_loadu_ps(b + i), topB0));
        topB1 = _mm_max_ps(_mm_loadu_ps(b + i + 12), _mm_max_ps(_mm_loadu_ps(b + i + 4), topB1));
    }
    if (i + 8 <= frames) {
        topA0 = _mm_max_ps(_mm_loadu_ps(a + i), topA0);
        topA1 = _mm_max_ps(_mm_loadu_ps(a + i + 4), topA1);
        topB0 = _mm_max_ps(_mm_loadu_ps(b + i), topB0);
        topB1 = _mm_max_ps(_mm_loadu_ps(b + i + 4), topB1);
        i += 8;
    }
    const __m128 top = _mm_max_ps(_mm_max_ps(topA0, topA1), _mm_max_ps(topB0, topB1));
    bool above = _mm_movemask_ps(_mm_cmpgt_ps(top, zero)) != 0;
    for (; i < frames; ++i) above = above || a[i] > 0.0f || b[i] > 0.0f;
    return above;
}

}  // namespace wake
