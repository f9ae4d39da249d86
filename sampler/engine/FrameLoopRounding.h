// Floating-point environment of the frame loops: rounding toward zero with
// every exception masked, for as long as the guard lives, and the caller's
// environment back (whatever it was) when it goes.
//
// The recorded behaviour of the sampler (positions, interpolations, output
// values) was made with this rounding, so the loops must compute under it.
// Conversions to whole frames do not depend on it: they are written as
// truncating casts, which truncate in any mode. Both targets compute with SSE
// (the i686 build uses -mfpmath=sse), so MXCSR is the whole environment.
#pragma once

#include <xmmintrin.h>

class FrameLoopRounding {
public:
    FrameLoopRounding() : m_saved(_mm_getcsr()) {
        _mm_setcsr((m_saved & ~kRoundingBits) | kTowardZero | kAllExceptionMasks);
    }
    ~FrameLoopRounding() { _mm_setcsr(m_saved); }
    FrameLoopRounding(const FrameLoopRounding&) = delete;
    FrameLoopRounding& operator=(const FrameLoopRounding&) = delete;

private:
    static constexpr unsigned kRoundingBits = 0x6000u;       // MXCSR bits 13-14
    static constexpr unsigned kTowardZero = 0x6000u;         // both set: truncate
    static constexpr unsigned kAllExceptionMasks = 0x1F80u;  // bits 7-12
    unsigned m_saved;
};
