// Floating-point environment of the frame loops: rounding toward zero with
// every exception masked, for as long as the guard lives, and the caller's
// environment back (whatever it was) when it goes.
//
// The recorded behaviour of the sampler (positions, interpolations, output
// values) was made with this rounding, so the loops must compute under it.
// Conversions to whole frames do not depend on it: they are written as
// truncating casts, which truncate in any mode. Both targets compute with SSE
// (the i686 build uses -mfpmath=sse), so MXCSR is the whole environment.
//
// Reading MXCSR takes long to deliver its value, and the loops' setting is
// made from it; every instruction that computes waits for that setting. So
// the guard installs the setting made from the caller's environment as it
// was at the last call (`seen`, kept by the voice), and only then compares
// it with the one just read: a host keeps its setting from call to call, so
// the comparison is a branch the processor predicts and the loops start
// without waiting for the read. When the environment did change, the right
// setting goes in before anything computes under the guessed one.
#pragma once

#include <xmmintrin.h>

class FrameLoopRounding {
public:
    // The plain way, for code that keeps no setting of its own: the loops'
    // setting made from the one just read.
    FrameLoopRounding() : m_saved(_mm_getcsr()) { _mm_setcsr(loopSetting(m_saved)); }
    explicit FrameLoopRounding(unsigned& seen) : m_saved(_mm_getcsr()) {
        const unsigned expected = seen;
        _mm_setcsr(loopSetting(expected));
        if (__builtin_expect(m_saved != expected, 0)) {
            _mm_setcsr(loopSetting(m_saved));
            seen = m_saved;
        }
    }
    ~FrameLoopRounding() { _mm_setcsr(m_saved); }
    FrameLoopRounding(const FrameLoopRounding&) = delete;
    FrameLoopRounding& operator=(const FrameLoopRounding&) = delete;

    // The loops' setting for a caller's environment: its denormal handling
    // and flags, rounding toward zero, every exception masked.
    static constexpr unsigned loopSetting(unsigned caller) {
        return (caller & ~kRoundingBits) | kTowardZero | kAllExceptionMasks;
    }

private:
    static constexpr unsigned kRoundingBits = 0x6000u;       // MXCSR bits 13-14
    static constexpr unsigned kTowardZero = 0x6000u;         // both set: truncate
    static constexpr unsigned kAllExceptionMasks = 0x1F80u;  // bits 7-12
    unsigned m_saved;
};
