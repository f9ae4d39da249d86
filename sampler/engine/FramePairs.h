// Playing frames two at a time: the one place where the frame loops (the
// steady loop in SteadyFrames.cpp and the full loop's playing runs in
// VoiceCycle.cpp) play the frames that make up almost all of a voice's life.
// A pair is taken while both of its frames simply play: each reads where
// the playhead stands (it moved since the last read), needs no seam blend
// or the forward one (towards the end point, in the crossfade zone), and
// moves by the plain step of its loop mode (no wrap, turn or end, so no
// Sync pulse); in a full loop also with its gate up and no Record, taking up
// a changed Pitch/Speed (ModulatedPairs.h). Each lane computes exactly what
// the one-frame steps of PlayheadSteps.h compute; anything else stops the
// pairs before the frame and leaves it to the caller's one-frame way.
//
// [audio thread] Frame-loop code, under the frame loops' rounding.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "engine/PlayheadSteps.h"
#include "engine/SamplerModule.h"

namespace playhead {

// Two neighbouring frames of a channel in lanes 0 and 1.
inline __m128 framePair(const float* frame) {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame)));
}

// The interpolated reads at two positions (lanes 0 and 1 of `p`, each at
// least 0 and with a next frame), left into `outLeft` and right into
// `outRight`; a mono read gives the left channel to both.
template <bool Mono>
__attribute__((always_inline)) inline void readPairAt(const float* left, const float* right, __m128d p,
                                                      __m128d& outLeft, __m128d& outRight) {
    const __m128i n = _mm_cvttpd_epi32(p);
    const __m128d f = _mm_sub_pd(p, _mm_cvtepi32_pd(n));
    const int32_t n0 = _mm_cvtsi128_si32(n);
    const int32_t n1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(n, 0x55));
    // Frames n and n + 1 of a channel in one load; the lanes become the
    // channel at the first and at the second position, "here" and "next".
    const __m128 lefts = _mm_unpacklo_ps(framePair(left + n0), framePair(left + n1));
    if (Mono) {
        const __m128 step = _mm_sub_ps(_mm_movehl_ps(lefts, lefts), lefts);
        outLeft = _mm_add_pd(_mm_cvtps_pd(lefts), _mm_mul_pd(_mm_cvtps_pd(step), f));
        outRight = outLeft;
    } else {
        const __m128 rights = _mm_unpacklo_ps(framePair(right + n0), framePair(right + n1));
        const __m128 here = _mm_movelh_ps(lefts, rights);
        const __m128 next = _mm_movehl_ps(rights, lefts);
        const __m128 step = _mm_sub_ps(next, here);
        outLeft = _mm_add_pd(_mm_cvtps_pd(here), _mm_mul_pd(_mm_cvtps_pd(step), f));
        outRight = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(here, here)),
                              _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(step, step)), f));
    }
}

// A pair's reads at `p`, blended where the crossfade blends (Fade and
// `blends`): in the lanes `forward` marks, out + (source frame - out) *
// weight, the frame at `source` read as the playhead's own.
template <bool Mono, bool Fade>
__attribute__((always_inline)) inline void readBlendedPair(const float* left, const float* right, __m128d p,
                                                           bool blends, __m128d source, __m128d forward,
                                                           __m128d weight, __m128d& outLeft, __m128d& outRight) {
    readPairAt<Mono>(left, right, p, outLeft, outRight);
    if (Fade && blends) {
        __m128d sourceLeft;
        __m128d sourceRight;
        readPairAt<Mono>(left, right, source, sourceLeft, sourceRight);
        auto blended = [&](__m128d out, __m128d from) {
            const __m128d mixed = _mm_add_pd(out, _mm_mul_pd(_mm_sub_pd(from, out), weight));
            return _mm_or_pd(_mm_and_pd(forward, mixed), _mm_andnot_pd(forward, out));
        };
        outLeft = blended(outLeft, sourceLeft);
        if (!Mono) outRight = blended(outRight, sourceRight);
    }
    if (Mono) outRight = outLeft;
}

// What a run of frame pairs works with.
struct PairRun {
    const float* left;   // the recording; `right` unused for a mono read
    const float* right;
    float* leftOut;      // the output pins from the block's first frame on
    float* rightOut;
    float* syncOut;
    float* readPosOut;   // null where the loop does not write it
    float* samplesOut;   // null where the loop does not write it
    const float* gateIn;      // modulated runs only: the input pins from the
    const float* recordIn;    // block's first frame on (Record null for a clone)
    const float* pitchIn;
    const float* pitchTable;  // must be there for a modulated run
    double startPoint;
    double loopPoint;
    double endPoint;
    double forwardFadeStart;
    double reverseFadeEnd;
    double fadeLength;   // crossfadeLength
    double fadeSlope;    // crossfadeSlope
    double withNext;     // below this a read has frame n + 1 in the room too
    int32_t wrapState;
    float alternateSign;
    float samples;       // samplesOutValue
    double position;     // readPosition, in and out
    double rendered;     // lastRenderedPosition, in and out
    float rate;          // playbackRate, in and out
    float lastPitch;     // lastPitchPin, in and out (modulated runs)
    float lastGate;      // lastGatePin, in and out (modulated runs)
    __m128d lastOut;     // outLeft, outRight of the last frame written, out
};

// Whether a frame at `pos` moving at `rate` takes advance()'s plain step in
// loop mode `Mode`: by the rate, or with Alternating by the rate times the
// sign.
template <int32_t Mode>
inline bool plainStep(double pos, float rate, int32_t wrapState, float alternateSign, double startPoint,
                      double loopPoint, double endPoint) {
    if (Mode == SamplerModule::LoopOff) {
        return wrapState == SamplerModule::NotWrapped &&
               !((rate > 0.0f && pos >= endPoint) || (rate < 0.0f && pos <= startPoint));
    }
    const float signedRate = Mode == SamplerModule::LoopAlternating ? rate * alternateSign : rate;
    // Forwards everything short of the end point steps on; backwards
    // everything beyond the loop point.
    return signedRate >= 0.0f ? !(pos >= endPoint) : pos > loopPoint;
}

// Whether blendLoopSeam gives a frame read at `pos` by a voice at `rate`
// the reverse blend (backwards towards the loop point), which pairs leave
// to the one-frame way.
inline bool reverseBlended(const PairRun& run, double pos, int32_t wrapState, float rate) {
    if (pos - run.forwardFadeStart > 0.0 && rate > 0.0f) return false;
    return rate < 0.0f && pos < run.reverseFadeEnd && wrapState == SamplerModule::Wrapped && pos >= run.loopPoint;
}

// Whether a frame whose playhead has moved to `m` since the read at
// `rendered` may open a run of pairs: it needs no reverse seam blend (where
// `blend` says the crossfade is active) and steps plainly. framePairs
// decides for the frame after it, and for this one together with it.
template <int32_t Mode>
inline bool pairsMayStart(const PairRun& run, const Motion& m, double rendered, float rate, bool blend) {
    return m.position != rendered && (!blend || !reverseBlended(run, m.position, m.wrapState, rate)) &&
           plainStep<Mode>(m.position, rate, m.wrapState, m.alternateSign, run.startPoint, run.loopPoint,
                           run.endPoint);
}

// Whether a Loop Off voice has ended its pass and was read where it stands:
// its frames go to standingFrames.
template <int32_t Mode>
inline bool standsStill(const Motion& m, double rendered) {
    return Mode == SamplerModule::LoopOff && m.wrapState != SamplerModule::NotWrapped && m.position == rendered;
}

// Frames i, i + 1, ... in pairs; stops before `end` or before the first pair
// that does not simply play, and answers where it stopped. Mono reads the
// left channel onto both outputs; Fade is a Loop On voice with its crossfade
// active. The rate holds and every gate is up (the steady loop; the full
// loop's pairs are modulatedPairs). A function of its own so that its loop
// has the registers to itself.
template <int32_t Mode, bool Mono, bool Fade>
__attribute__((noinline)) int32_t framePairs(PairRun& run, int32_t i, int32_t end) {
    const float* const left = run.left;
    const float* const right = run.right;
    float* const leftOut = run.leftOut;
    float* const rightOut = run.rightOut;
    float* const syncOut = run.syncOut;
    float* const readPosOut = run.readPosOut;
    float* const samplesOut = run.samplesOut;
    const __m128 samples = _mm_set1_ps(run.samples);
    const __m128d withNext = _mm_set1_pd(run.withNext);
    const __m128d toOutput = _mm_set1_pd(kFramesToOutput);
    const __m128 zero = _mm_setzero_ps();
    const __m128d zeroWide = _mm_setzero_pd();
    const __m128d startPoint = _mm_set1_pd(run.startPoint);
    const __m128d loopPoint = _mm_set1_pd(run.loopPoint);
    const __m128d endPoint = _mm_set1_pd(run.endPoint);
    const __m128d fadeStart = _mm_set1_pd(run.forwardFadeStart);
    const __m128d fadeEnd = _mm_set1_pd(run.reverseFadeEnd);
    const __m128d fadeLength = _mm_set1_pd(run.fadeLength);
    const __m128d fadeSlope = _mm_set1_pd(run.fadeSlope);
    const __m128d one = _mm_set1_pd(1.0);
    const bool wrapped = run.wrapState == SamplerModule::Wrapped;
    const float alternateSign = run.alternateSign;
    // Loop Off steps only until it has reached an end.
    if (Mode == SamplerModule::LoopOff && run.wrapState != SamplerModule::NotWrapped) return i;
    double position = run.position;
    double rendered = run.rendered;
    const float rate = run.rate;
    __m128d lastOut = run.lastOut;
    for (; i + 1 < end; i += 2) {
        const double p0 = position;
        const float rate0 = rate;
        const float rate1 = rate;
        // Both frames' tests at once, lane 0 frame i, lane 1 frame i + 1: each
        // reads (the playhead moved), stays in the room with its next frame,
        // steps plainly and needs no reverse blend.
        const float signedRate0 = Mode == SamplerModule::LoopAlternating ? rate0 * alternateSign : rate0;
        const float signedRate1 = Mode == SamplerModule::LoopAlternating ? rate1 * alternateSign : rate1;
        const double p1 = p0 + static_cast<double>(signedRate0);
        const __m128d positions = _mm_set_pd(p1, p0);
        __m128d ok = _mm_cmpneq_pd(positions, _mm_set_pd(p0, rendered));
        // position > 0 ? position : 0 in both lanes, NaN and -0 giving +0.
        const __m128d p = _mm_max_pd(positions, zeroWide);
        ok = _mm_and_pd(ok, _mm_cmplt_pd(p, withNext));
        if (signedRate0 > 0.0f && signedRate1 > 0.0f) {
            // Forwards, the usual way: every mode steps on short of the end point.
            ok = _mm_and_pd(ok, _mm_cmpnge_pd(positions, endPoint));
        } else if (Mode == SamplerModule::LoopOff) {
            const __m128d steps = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_set_ss(signedRate0), _mm_set_ss(signedRate1)));
            const __m128d ends = _mm_or_pd(_mm_and_pd(_mm_cmpgt_pd(steps, zeroWide), _mm_cmpge_pd(positions, endPoint)),
                                           _mm_and_pd(_mm_cmplt_pd(steps, zeroWide), _mm_cmple_pd(positions, startPoint)));
            ok = _mm_andnot_pd(ends, ok);
        } else {
            // Forwards everything short of the end point steps on; backwards
            // everything beyond the loop point.
            const __m128d steps = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_set_ss(signedRate0), _mm_set_ss(signedRate1)));
            const __m128d forwards = _mm_cmpge_pd(steps, zeroWide);
            ok = _mm_and_pd(ok, _mm_or_pd(_mm_and_pd(forwards, _mm_cmpnge_pd(positions, endPoint)),
                                          _mm_andnot_pd(forwards, _mm_cmpgt_pd(positions, loopPoint))));
        }
        // The forward blend, lane by lane as blendLoopSeam computes it: the
        // lanes in `forward` blend with the frame at `source` by `weight`.
        __m128d forward = zeroWide;
        __m128d source = zeroWide;
        __m128d weight = zeroWide;
        int32_t blendLanes = 0;
        if (Fade) {
            const __m128d blendRates = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_set_ss(rate), _mm_set_ss(rate0)));
            const __m128d d = _mm_sub_pd(positions, fadeStart);
            forward = _mm_and_pd(_mm_cmpgt_pd(d, zeroWide), _mm_cmpgt_pd(blendRates, zeroWide));
            if (wrapped && (rate < 0.0f || rate0 < 0.0f)) {
                // Backwards towards the loop point: the one-frame way.
                ok = _mm_andnot_pd(_mm_and_pd(_mm_and_pd(_mm_cmplt_pd(blendRates, zeroWide),
                                                         _mm_cmplt_pd(positions, fadeEnd)),
                                              _mm_cmpge_pd(positions, loopPoint)),
                                   ok);
            }
            blendLanes = _mm_movemask_pd(forward);
            if (blendLanes != 0) {
                // q = d + loop point - fade length, below 0 read at 0 (as the
                // read's own clamp, NaN giving 0 too); a lane that does not
                // blend reads frame 0, which is always there.
                source = _mm_and_pd(forward, _mm_max_pd(_mm_sub_pd(_mm_add_pd(d, loopPoint), fadeLength), zeroWide));
                ok = _mm_and_pd(ok, _mm_cmplt_pd(source, withNext));
                // At most 1, and 0 for anything not at least 0 (NaN too),
                // a weight of -0 kept as it is.
                const __m128d w = _mm_min_pd(one, _mm_mul_pd(d, fadeSlope));
                weight = _mm_and_pd(_mm_cmpge_pd(w, zeroWide), w);
            }
        }
        if (_mm_movemask_pd(ok) != 3) break;
        const double p2 = p1 + static_cast<double>(signedRate1);

        __m128d outLeft;
        __m128d outRight;
        readBlendedPair<Mono, Fade>(left, right, p, blendLanes != 0, source, forward, weight, outLeft, outRight);
        const __m128 leftPair = _mm_cvtpd_ps(outLeft);
        _mm_storel_pi(reinterpret_cast<__m64*>(leftOut + i), leftPair);
        _mm_storel_pi(reinterpret_cast<__m64*>(rightOut + i), Mono ? leftPair : _mm_cvtpd_ps(outRight));
        _mm_storel_pi(reinterpret_cast<__m64*>(syncOut + i), zero);
        // "Read Pos (1000s)" from the positions after the moves.
        if (readPosOut != nullptr) {
            _mm_storel_pi(reinterpret_cast<__m64*>(readPosOut + i),
                          _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_cvtpd_ps(_mm_set_pd(p2, p1))), toOutput)));
        }
        if (samplesOut != nullptr) _mm_storel_pi(reinterpret_cast<__m64*>(samplesOut + i), samples);
        lastOut = _mm_unpackhi_pd(outLeft, outRight);
        rendered = p1;
        position = p2;
    }
    run.position = position;
    run.rendered = rendered;
    run.lastOut = lastOut;
    return i;
}

// Frames i, i + 1, ... of a Loop Off voice whose pass has ended and whose
// playhead was read where it stands: each is silent, moves nothing and shows
// the same Read Pos. Modulated as for modulatedPairs, and only while Pitch/Speed
// stays the last one taken up. Answers the first frame not done.
template <bool Modulated>
__attribute__((noinline)) int32_t standingFrames(PairRun& run, int32_t i, int32_t end) {
    const int32_t from = i;
    const __m128 zero = _mm_setzero_ps();
    if (Modulated) {
        if (!(run.lastGate > 0.0f)) return i;
        const __m128 pitch = _mm_set1_ps(run.lastPitch);
        for (; i + 4 <= end; i += 4) {
            __m128 clear = _mm_and_ps(_mm_cmpgt_ps(_mm_loadu_ps(run.gateIn + i), zero),
                                      _mm_cmpeq_ps(_mm_loadu_ps(run.pitchIn + i), pitch));
            if (run.recordIn != nullptr) clear = _mm_and_ps(clear, _mm_cmpeq_ps(_mm_loadu_ps(run.recordIn + i), zero));
            if (_mm_movemask_ps(clear) != 0xF) break;
        }
        end = i;
    }
    if (end <= from) return from;
    const __m128 readPos = _mm_set1_ps(framesOutput(run.position));
    const __m128 samples = _mm_set1_ps(run.samples);
    auto fill = [&](float* out, __m128 value) {
        if (out == nullptr) return;
        int32_t k = from;
        for (; k + 4 <= end; k += 4) _mm_storeu_ps(out + k, value);
        for (; k < end; ++k) _mm_store_ss(out + k, value);
    };
    fill(run.leftOut, zero);
    fill(run.rightOut, zero);
    fill(run.syncOut, zero);
    fill(run.readPosOut, readPos);
    fill(run.samplesOut, samples);
    run.lastOut = _mm_setzero_pd();
    if (Modulated) run.lastGate = run.gateIn[end - 1];
    return end;
}

}  // namespace playhead
