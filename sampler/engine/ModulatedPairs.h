// Frame pairs of the full loop, where Pitch/Speed, Gate and Record may change
// in every frame: the pairs of FramePairs.h with the rate taken up frame by
// frame. What a lane computes is exactly what the one-frame steps compute;
// only the order of the work differs. The frames go in batches, each in
// three passes that keep few values alive at a time (the i686 build has
// eight vector registers, and one pass doing everything spilled the playhead
// to the stack in every pair):
//
// - four frames per turn, in three loops: the gate and Record test, the
//   rates from the pitch table, and the positions, one after the other as
//   the moves would leave them;
// - two frames per turn: the tests of the pairs on those positions, the
//   reads (with the forward blend in the crossfade zone) and the left and
//   right outputs, up to the first pair that does not simply play;
// - the Sync, Read Pos and Samples outputs of the frames played.
//
// [audio thread] Frame-loop code, under the frame loops' rounding.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "engine/FramePairs.h"
#include "engine/PlayheadSteps.h"
#include "engine/SamplerModule.h"

namespace playhead {

// Frames per batch, a multiple of four.
constexpr int32_t kModulatedBatch = 64;

// The pairs of a batch whose positions and rates are known, from its first
// frame `i` on, up to `frames` frames; answers how many frames played (an
// even number). positions[0] is where the frame before the batch read,
// positions[1 + j] where frame j reads and positions[2 + j] where its move
// leaves the playhead; rates[j] is the rate frame j moves at and rates[-1]
// the rate before the batch. Forward: every frame of the batch steps forwards
// and blends (if it does) with a forward rate, so the tests need no rates.
// InRange: besides, the batch's last frame stays in the room, short of the
// end point and (with Fade) outside the fade zone, and so do all the others.
// With Fade the forward blend is worked out in the pair's lanes as
// blendLoopSeam works it out; the reverse one is left to the one-frame way.
template <int32_t Mode, bool Mono, bool Fade, bool Forward, bool InRange>
inline int32_t batchPairs(const PairRun& run, const double* positions, const float* rates, int32_t i,
                          int32_t frames, __m128d& lastOut) {
    const float* const left = run.left;
    const float* const right = run.right;
    float* const leftOut = run.leftOut + i;
    float* const rightOut = run.rightOut + i;
    const __m128d zero = _mm_setzero_pd();
    const __m128d withNext = _mm_set1_pd(run.withNext);
    const __m128d endPoint = _mm_set1_pd(run.endPoint);
    const __m128d fadeStart = _mm_set1_pd(run.forwardFadeStart);
    int32_t j = 0;
    for (; j + 1 < frames; j += 2) {
        const __m128d at = _mm_loadu_pd(positions + 1 + j);
        // Each reads (the playhead moved since the last read); unless the
        // batch is known to be in range, each also stays in the room with
        // its next frame, steps plainly and needs no reverse blend.
        __m128d ok = _mm_cmpneq_pd(at, _mm_loadu_pd(positions + j));
        // position > 0 ? position : 0 in both lanes, NaN and -0 giving +0.
        const __m128d p = _mm_max_pd(at, zero);
        // The forward blend: the lanes in `forward` blend with the frame at
        // `source` by `weight`.
        __m128d forward = zero;
        __m128d source = zero;
        __m128d weight = zero;
        int32_t blendLanes = 0;
        if (!InRange) {
            ok = _mm_and_pd(ok, _mm_cmplt_pd(p, withNext));
            __m128d blendRates = zero;
            if (Forward) {
                ok = _mm_and_pd(ok, _mm_cmpnge_pd(at, endPoint));
            } else {
                const __m128 moving = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rates + j)));
                const __m128d steps = _mm_cvtps_pd(Mode == SamplerModule::LoopAlternating
                                                       ? _mm_mul_ps(moving, _mm_set1_ps(run.alternateSign))
                                                       : moving);
                if (Mode == SamplerModule::LoopOff) {
                    const __m128d ends = _mm_or_pd(
                        _mm_and_pd(_mm_cmpgt_pd(steps, zero), _mm_cmpge_pd(at, endPoint)),
                        _mm_and_pd(_mm_cmplt_pd(steps, zero), _mm_cmple_pd(at, _mm_set1_pd(run.startPoint))));
                    ok = _mm_andnot_pd(ends, ok);
                } else {
                    // Forwards everything short of the end point steps on;
                    // backwards everything beyond the loop point.
                    const __m128d forwards = _mm_cmpge_pd(steps, zero);
                    ok = _mm_and_pd(ok, _mm_or_pd(_mm_and_pd(forwards, _mm_cmpnge_pd(at, endPoint)),
                                                  _mm_andnot_pd(forwards,
                                                                _mm_cmpgt_pd(at, _mm_set1_pd(run.loopPoint)))));
                }
                // A frame blends with the rate before its own Pitch/Speed is taken up.
                if (Fade) {
                    blendRates = _mm_cvtps_pd(
                        _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rates + j - 1))));
                }
            }
            if (Fade) {
                const __m128d d = _mm_sub_pd(at, fadeStart);
                forward = Forward ? _mm_cmpgt_pd(d, zero)
                                  : _mm_and_pd(_mm_cmpgt_pd(d, zero), _mm_cmpgt_pd(blendRates, zero));
                if (!Forward && run.wrapState == SamplerModule::Wrapped) {
                    // Backwards towards the loop point: the one-frame way.
                    ok = _mm_andnot_pd(_mm_and_pd(_mm_and_pd(_mm_cmplt_pd(blendRates, zero),
                                                             _mm_cmplt_pd(at, _mm_set1_pd(run.reverseFadeEnd))),
                                                  _mm_cmpge_pd(at, _mm_set1_pd(run.loopPoint))),
                                       ok);
                }
                blendLanes = _mm_movemask_pd(forward);
                if (blendLanes != 0) {
                    // q = d + loop point - fade length, below 0 read at 0 (as
                    // the read's own clamp, NaN giving 0 too); a lane that
                    // does not blend reads frame 0, which is always there.
                    source = _mm_and_pd(forward, _mm_max_pd(_mm_sub_pd(_mm_add_pd(d, _mm_set1_pd(run.loopPoint)),
                                                                       _mm_set1_pd(run.fadeLength)),
                                                            zero));
                    ok = _mm_and_pd(ok, _mm_cmplt_pd(source, withNext));
                    // At most 1, and 0 for anything not at least 0 (NaN
                    // too), a weight of -0 kept as it is.
                    const __m128d w = _mm_min_pd(_mm_set1_pd(1.0), _mm_mul_pd(d, _mm_set1_pd(run.fadeSlope)));
                    weight = _mm_and_pd(_mm_cmpge_pd(w, zero), w);
                }
            }
        }
        if (_mm_movemask_pd(ok) != 3) break;

        __m128d outLeft;
        __m128d outRight;
        readBlendedPair<Mono, Fade && !InRange>(left, right, p, blendLanes != 0, source, forward, weight, outLeft,
                                                outRight);
        const __m128 leftPair = _mm_cvtpd_ps(outLeft);
        _mm_storel_pi(reinterpret_cast<__m64*>(leftOut + j), leftPair);
        _mm_storel_pi(reinterpret_cast<__m64*>(rightOut + j), Mono ? leftPair : _mm_cvtpd_ps(outRight));
        lastOut = _mm_unpackhi_pd(outLeft, outRight);
    }
    return j;
}

// batchPairs for a batch that may leave the range, out of the loop of its
// caller: the tests and the blend of such a batch, inlined, took the
// registers of the usual batch's loops (a 64-frame block with the crossfade
// active and every batch in range ran about a sixth slower).
template <int32_t Mode, bool Mono, bool Fade, bool Forward>
__attribute__((noinline)) int32_t edgeBatchPairs(const PairRun& run, const double* positions, const float* rates,
                                                 int32_t i, int32_t frames, __m128d& lastOut) {
    return batchPairs<Mode, Mono, Fade, Forward, false>(run, positions, rates, i, frames, lastOut);
}

// Frames i, i + 1, ... of the full loop in pairs while they simply play with
// every gate up and no Record, taking up Pitch/Speed frame by frame (which
// needs the pitch table); stops before `end` or before the first pair that
// does not simply play, and answers where it stopped. Mono reads the left
// channel onto both outputs; Fade is a Loop On voice with its crossfade
// active.
template <int32_t Mode, bool Mono, bool Fade>
__attribute__((noinline)) int32_t modulatedPairs(PairRun& run, int32_t i, int32_t end) {
    // Loop Off steps only until it has reached an end; a first frame with the
    // gate down would restart or count release.
    if (Mode == SamplerModule::LoopOff && run.wrapState != SamplerModule::NotWrapped) return i;
    if (!(run.lastGate > 0.0f)) return i;
    const int32_t from = i;
    const float* const gateIn = run.gateIn;
    const float* const recordIn = run.recordIn;
    const float* const pitchIn = run.pitchIn;
    const float* const table = run.pitchTable;
    float* const syncOut = run.syncOut;
    float* const readPosOut = run.readPosOut;
    float* const samplesOut = run.samplesOut;
    const __m128 samples = _mm_set1_ps(run.samples);
    const __m128 zero = _mm_setzero_ps();
    const __m128 sign = _mm_set1_ps(run.alternateSign);
    // A rate is taken up only where Pitch/Speed differs from the last value
    // acted on. Equal values give equal rates (only +0 and -0 differ in their
    // bits, and both give the rate of 0 V; a NaN never equals anything), so
    // from the first frame whose value differs on, every frame's rate is that
    // of its own value; before it, the rate stays the one the run came with.
    const float firstPitch = run.lastPitch;
    const __m128 lastPitch4 = _mm_set1_ps(firstPitch);
    const float keptRate = run.rate;
    int32_t firstChange = -1;  // the frame that first takes a rate up, once known

    // rates[kLead - 1] is the rate before the batch; rates[kLead + j] frame j's.
    constexpr int32_t kLead = 4;
    alignas(16) float rates[kLead + kModulatedBatch];
    alignas(16) double positions[kModulatedBatch + 2];
    double position = run.position;
    double rendered = run.rendered;
    float rate = run.rate;
    __m128d lastOut = run.lastOut;
    while (end - i >= 4) {
        // First pass: whole groups of four frames with every gate up and no
        // Record; the frames after them wait for the next batch or take the
        // one-frame way.
        const int32_t batchEnd = end - i < kModulatedBatch ? end : i + kModulatedBatch;
        int32_t k = i;
        for (; k + 4 <= batchEnd; k += 4) {
            __m128 clear = _mm_cmpgt_ps(_mm_loadu_ps(gateIn + k), zero);
            if (recordIn != nullptr) clear = _mm_and_ps(clear, _mm_cmpeq_ps(_mm_loadu_ps(recordIn + k), zero));
            if (_mm_movemask_ps(clear) != 0xF) break;
        }
        const int32_t frames = k - i;
        if (frames == 0) break;
        // The first frame whose Pitch/Speed differs from the last value acted
        // on, while none has been found.
        if (firstChange < 0) {
            for (int32_t m = i; m < k; m += 4) {
                const int32_t same = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(pitchIn + m), lastPitch4));
                if (same != 0xF) {
                    firstChange = m + __builtin_ctz(~same & 0xF);
                    break;
                }
            }
        }

        // The rates from the pitch table, in a loop of their own: with the
        // moves and the tests beside them the i686 build ran out of vector
        // registers and took the rates' intermediate values through the
        // stack. The frames before the first one that takes a rate up keep
        // the rate the run came with.
        float* const batchRates = rates + kLead;
        for (int32_t j = 0; j < frames; j += 4) {
            _mm_store_ps(batchRates + j, rateFromPitchFour(table, _mm_loadu_ps(pitchIn + i + j)));
        }
        if (firstChange < 0 || firstChange > i) {
            const int32_t kept = firstChange < 0 ? frames : firstChange - i;
            for (int32_t j = 0; j < kept; ++j) batchRates[j] = keptRate;
        }

        // The moves, one after the other.
        rates[kLead - 1] = rate;
        positions[0] = rendered;
        __m128d at = _mm_set_sd(position);
        __m128 forwards = Fade ? _mm_cmpgt_ps(_mm_set_ss(rate), zero) : _mm_castsi128_ps(_mm_set1_epi32(-1));
        if (Fade) forwards = _mm_shuffle_ps(forwards, forwards, 0);
        for (int32_t j = 0; j < frames; j += 4) {
            const __m128 taken = _mm_load_ps(batchRates + j);
            const __m128 steps = Mode == SamplerModule::LoopAlternating ? _mm_mul_ps(taken, sign) : taken;
            forwards = _mm_and_ps(forwards, _mm_cmpgt_ps(steps, zero));
            const __m128d low = _mm_cvtps_pd(steps);
            const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(steps, steps));
            const __m128d at1 = _mm_add_sd(at, low);
            const __m128d at2 = _mm_add_sd(at1, _mm_unpackhi_pd(low, low));
            const __m128d at3 = _mm_add_sd(at2, high);
            const __m128d at4 = _mm_add_sd(at3, _mm_unpackhi_pd(high, high));
            double* const to = positions + 1 + j;
            _mm_storeu_pd(to, _mm_unpacklo_pd(at, at1));
            _mm_storeu_pd(to + 2, _mm_unpacklo_pd(at2, at3));
            at = at4;
        }
        positions[1 + frames] = _mm_cvtsd_f64(at);

        // Second pass: the pairs, their reads and the left and right outputs.
        // Moving forwards, the playhead never goes back (each move, rounded
        // toward zero, leaves it at or beyond where it was; a NaN stays one,
        // and the rates are numbers), so where the last frame stays in the
        // room, short of the end point and outside the fade zone, so does
        // every frame before it.
        int32_t played;
        if (_mm_movemask_ps(forwards) == 0xF) {
            const __m128d last = _mm_set_sd(positions[frames]);
            __m128d inRange = _mm_cmplt_sd(_mm_max_sd(last, _mm_setzero_pd()), _mm_set_sd(run.withNext));
            inRange = _mm_and_pd(inRange, _mm_cmpnge_sd(last, _mm_set_sd(run.endPoint)));
            if (Fade) {
                inRange = _mm_andnot_pd(
                    _mm_cmpgt_sd(_mm_sub_sd(last, _mm_set_sd(run.forwardFadeStart)), _mm_setzero_pd()), inRange);
            }
            played = (_mm_movemask_pd(inRange) & 1) != 0
                         ? batchPairs<Mode, Mono, Fade, true, true>(run, positions, batchRates, i, frames, lastOut)
                         : edgeBatchPairs<Mode, Mono, Fade, true>(run, positions, batchRates, i, frames, lastOut);
        } else {
            played = edgeBatchPairs<Mode, Mono, Fade, false>(run, positions, batchRates, i, frames, lastOut);
        }
        if (played == 0) break;

        // Third pass: Sync, and "Read Pos (1000s)" from the positions after the
        // moves, and Samples, for the frames played, four at a time and then a
        // pair.
        // The zeros hidden from the compiler, which would otherwise make the
        // Sync loop a call of memset (on i686 one into the C library's DLL).
        __m128 none = _mm_setzero_ps();
        __asm__("" : "+x"(none));
        int32_t j = 0;
        for (; j + 4 <= played; j += 4) _mm_storeu_ps(syncOut + i + j, none);
        if (j < played) _mm_storel_pi(reinterpret_cast<__m64*>(syncOut + i + j), none);
        if (readPosOut != nullptr) {
            const __m128d toOutput = _mm_set1_pd(kFramesToOutput);
            auto shown = [&](int32_t at) {
                const __m128 moved = _mm_cvtpd_ps(_mm_loadu_pd(positions + 2 + at));
                return _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(moved), toOutput));
            };
            for (j = 0; j + 4 <= played; j += 4) _mm_storeu_ps(readPosOut + i + j, _mm_movelh_ps(shown(j), shown(j + 2)));
            if (j < played) _mm_storel_pi(reinterpret_cast<__m64*>(readPosOut + i + j), shown(j));
        }
        if (samplesOut != nullptr) {
            for (j = 0; j + 4 <= played; j += 4) _mm_storeu_ps(samplesOut + i + j, samples);
            if (j < played) _mm_storel_pi(reinterpret_cast<__m64*>(samplesOut + i + j), samples);
        }
        rendered = positions[played];
        position = positions[1 + played];
        rate = batchRates[played - 1];
        i += played;
        if (played < frames || i + 1 >= end) break;
    }
    if (i == from) return i;
    run.position = position;
    run.rendered = rendered;
    run.rate = rate;
    // The last value acted on: that of the last frame that took a rate up,
    // the first of the equal values the frames done end with.
    float pitchAfter = firstPitch;
    if (firstChange >= 0 && firstChange < i) {
        int32_t m = i - 1;
        while (m > firstChange && !(pitchIn[m] != pitchIn[m - 1])) --m;
        pitchAfter = pitchIn[m];
    }
    run.lastPitch = pitchAfter;
    run.lastGate = gateIn[i - 1];
    run.lastOut = lastOut;
    return i;
}

}  // namespace playhead
