// Float-to-integer conversions that are defined for every input. A plain cast
// of NaN, of an infinity or of a value outside the integer's range is
// undefined behaviour in C++; these decide what such values give.
#pragma once

#include <emmintrin.h>

#include <cstdint>

// Truncates toward zero; NaN gives 0 and values beyond the range saturate.
// The processor's conversion gives INT32_MIN for NaN and for everything
// beyond the range, so only that answer needs a second look; the point pins
// go through here in every frame in which they move.
inline int32_t truncateToInt32(double x) {
    const int32_t r = _mm_cvttsd_si32(_mm_set_sd(x));
    if (r != INT32_MIN) return r;
    if (!(x == x)) return 0;
    return x > 0.0 ? INT32_MAX : INT32_MIN;
}

// Truncates toward zero; NaN and every value the processor's own conversion
// cannot represent give INT32_MIN, the answer of that conversion. Used where
// a size computation relies on that answer (a negative or absurd request ends
// up at the largest size).
inline int32_t truncateOrIndefinite(double x) {
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Rounds to the nearest whole number, halves to even, independent of the
// current rounding mode; NaN gives 0 and values beyond the range saturate.
inline int32_t roundHalfEvenToInt32(double x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    const int64_t whole = static_cast<int64_t>(x);  // toward zero
    const double rest = x - static_cast<double>(whole);
    int64_t r = whole;
    if (rest > 0.5 || (rest == 0.5 && (whole & 1) != 0)) r = whole + 1;
    if (rest < -0.5 || (rest == -0.5 && (whole & 1) != 0)) r = whole - 1;
    if (r > INT32_MAX) return INT32_MAX;
    if (r < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(r);
}
