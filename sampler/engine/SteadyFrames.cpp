// The frames of a steady block (processSteady): controls unchanged since the
// last full frame, so there is no restart, rate, region or recording work,
// only the gate, the release, reading and moving the playhead, and the
// outputs. The loop mode, the read routine and the crossfade hold for the
// whole block, so each combination has a loop of its own: playingRun
// (PlayingRun.h), the loop the full loop plays its runs with, in pairs where
// every frame plays (the usual playing voice), one by one where Gate may be
// down.
//
// [audio thread] Frame-loop code: it runs inside the process functions,
// under the frame loops' rounding (FrameLoopRounding). No allocation, lock or
// system call; the one call out is the Sync pulse's host call.

#include <emmintrin.h>

#include <limits>
#include <type_traits>

#include "engine/PlayheadSteps.h"
#include "engine/PlayingRun.h"
#include "engine/SamplerModule.h"

namespace {

using playhead::ReadKind;

// Read Pos from a pair's positions after their moves, lane by lane what
// framesOutput gives. Under the loops' rounding toward zero, narrowing a
// double of float's normal range to float only clears the 29 low bits of its
// fraction: the mask gives what the conversion to float and back gives, one
// bitwise operation in place of two of the pair's dozen conversions. Both
// positions must lie in float's normal range. The constants are whole
// vectors in memory, so the loop takes them as operands and keeps its
// registers (i686 has eight).
alignas(16) constexpr uint32_t kFloatPrecision[4] = {0xE0000000u, 0xFFFFFFFFu, 0xE0000000u, 0xFFFFFFFFu};
alignas(16) constexpr double kReadPosScale[2] = {playhead::kFramesToOutput, playhead::kFramesToOutput};
inline __m128 readPosPair(__m128d positions) {
    const __m128d narrowed = _mm_and_pd(positions, _mm_load_pd(reinterpret_cast<const double*>(kFloatPrecision)));
    return _mm_cvtpd_ps(_mm_mul_pd(narrowed, _mm_load_pd(kReadPosScale)));
}

// Whether every one of `frames` gate values is above 0 (a NaN is not).
bool gatesUp(const float* gate, int32_t frames) {
    const __m128 zero = _mm_setzero_ps();
    int32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        if (_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(gate + i), zero)) != 0xF) return false;
    }
    for (; i < frames; ++i) {
        if (!(gate[i] > 0.0f)) return false;
    }
    return true;
}

// The usual steady block, every frame playing forwards short of the end
// point and before the crossfade zone, in pairs from the block's first frame:
// framePairs' pairs for such frames, with its tests on the pair's second
// position alone. The rate holds and is above 0, so the positions only grow
// and a pair whose second position lies below the least of the end point,
// the fade's start and the last frame with a next one passes every test of
// both frames, except that each must have moved: that holds for every
// position below that least one when a step from it moves (the rate is at
// least one unit in the last place there, and no less anywhere below), and
// for the first frame it is asked. Stops before the first pair that may not
// pass, for playingRun to go on from; answers the first frame not done, with
// the voice's state as playingRun leaves it.
template <int32_t Mode, ReadKind Read, bool Fade>
__attribute__((noinline)) int32_t forwardPairs(SamplerModule& v, int32_t bufferOffset, int32_t sampleFrames) {
    constexpr bool kMono = Read == ReadKind::Mono;
    const float rate = v.playbackRate;
    const float signedRate = Mode == SamplerModule::LoopAlternating ? rate * v.alternateSign : rate;
    if (!(signedRate > 0.0f)) return 0;
    if (Mode == SamplerModule::LoopOff && v.wrapState != SamplerModule::NotWrapped) return 0;
    const double step = static_cast<double>(signedRate);
    // readPosPair narrows positions of float's normal range only.
    if (!(step >= static_cast<double>(std::numeric_limits<float>::min()))) return 0;
    const double withNext = static_cast<double>(playhead::Room(v.bufferFrames).frames - 1);
    double below = v.endPoint < withNext ? v.endPoint : withNext;
    if (Fade && v.forwardFadeStart < below) below = v.forwardFadeStart;
    if (!(withNext > 0.0) || below + step == below) return 0;
    double position = v.readPosition;
    double rendered = v.lastRenderedPosition;
    if (position == rendered || !(position >= 0.0)) return 0;
    // A read clamps its position to +0 from below, and -0 plus the step is
    // the step: from +0 the pairs need no clamp.
    if (position == 0.0) position = 0.0;

    const float* const left = v.leftBuffer;
    const float* const right = v.rightBuffer;
    float* const leftOut = v.pinLeftOut + bufferOffset;
    float* const rightOut = v.pinRightOut + bufferOffset;
    float* const syncOut = v.pinSync + bufferOffset;
    float* const readPosOut = v.pinReadPosOut + bufferOffset;
    int32_t i = 0;
    for (; i + 1 < sampleFrames; i += 2) {
        const double p0 = position;
        const double p1 = p0 + step;
        if (!(p1 < below)) break;
        const double p2 = p1 + step;
        // From here on framePairs' own steps, lane 0 frame i, lane 1 frame
        // i + 1; the positions are at least +0 and have a next frame.
        __m128d outLeft;
        __m128d outRight;
        playhead::readPairAt<kMono>(left, right, _mm_set_pd(p1, p0), outLeft, outRight);
        const __m128 leftPair = _mm_cvtpd_ps(outLeft);
        _mm_storel_pi(reinterpret_cast<__m64*>(leftOut + i), leftPair);
        _mm_storel_pi(reinterpret_cast<__m64*>(rightOut + i), kMono ? leftPair : _mm_cvtpd_ps(outRight));
        // In float's normal range: p1 and p2 are at least the step (the
        // position starts at 0 or above and only grows), and below 2^32.
        _mm_storel_pi(reinterpret_cast<__m64*>(readPosOut + i), readPosPair(_mm_set_pd(p2, p1)));
        rendered = p1;
        position = p2;
    }
    if (i == 0) return 0;
    // Sync is 0 in every pair: stored after the loop, four frames at a
    // time, which leaves the loop one pointer fewer to keep (on i686 they
    // do not all fit in registers).
    const __m128 zero = _mm_setzero_ps();
    int32_t k = 0;
    for (; k + 4 <= i; k += 4) _mm_storeu_ps(syncOut + k, zero);
    for (; k < i; ++k) _mm_store_ss(syncOut + k, zero);
    v.readPosition = position;
    v.lastRenderedPosition = rendered;
    // The last frame's outputs, read again at its position rather than kept
    // from every pair: the loop has a register more.
    __m128d lastLeft;
    __m128d lastRight;
    playhead::readPairAt<kMono>(left, right, _mm_set1_pd(rendered), lastLeft, lastRight);
    v.outLeft = _mm_cvtsd_f64(lastLeft);
    v.outRight = _mm_cvtsd_f64(lastRight);
    v.voiceState = SamplerModule::Playing;
    v.lastGatePin = v.pinGate[bufferOffset + i - 1];
    return i;
}

// The steady frames of a block through playingRun, one run after another:
// each leaves for a Sync pulse (a host call, which would make every value
// the loop keeps in registers go through memory) and the next picks up.
template <playhead::Runner Who, int32_t Mode, ReadKind Read, bool Fade>
void steadyFrames(SamplerModule& voice, int32_t bufferOffset, int32_t sampleFrames, uint32_t clock) {
    int32_t i = 0;
    if constexpr (Who == playhead::Runner::Steady) i = forwardPairs<Mode, Read, Fade>(voice, bufferOffset, sampleFrames);
    while (i < sampleFrames) {
        bool pulse = false;
        i = playhead::playingRun<Who, Mode, Read, Fade>(voice, bufferOffset, i, sampleFrames, pulse);
        if (pulse) {
            voice.pulseSync(bufferOffset + i - 1, clock + static_cast<uint32_t>(i - 1));
            voice.syncPending = 0;
        }
    }
}

}  // namespace

void SamplerModule::processSteady(int32_t bufferOffset, int32_t sampleFrames, const bool* gatesAllUp) {
    if (!(loopPoint < endPoint)) {
        // No region to play: silence, and nothing else changes.
        for (int32_t i = 0; i < sampleFrames; ++i) {
            pinLeftOut[bufferOffset + i] = 0.0f;
            pinRightOut[bufferOffset + i] = 0.0f;
        }
        return;
    }
    // lastVoiceState stays what the last full frame left.
    const uint32_t clock = SampleClock();
    const int32_t mode = loopMode();
    // The seam is blended only with Loop On.
    const bool blend = mode == LoopOn && crossfadeActive != 0;
    const ReadKind read = playhead::readKindOf(*this, mode);
    // Every frame plays when every gate is up (release counts only where
    // Gate is 0) and the length plays; the region does (above).
    const bool buffersThere = leftBuffer != nullptr && (read == ReadKind::Mono || rightBuffer != nullptr);
    const bool allPlay = read != ReadKind::None && buffersThere && sampleFrames > 0 &&
                         ownerSampleLength() > kShortestPlayable &&
                         (gatesAllUp != nullptr ? *gatesAllUp : gatesUp(pinGate + bufferOffset, sampleFrames));

    auto run = [&](auto modeTag, auto readTag, auto blendTag) {
        constexpr int32_t kMode = decltype(modeTag)::value;
        constexpr ReadKind kRead = decltype(readTag)::value;
        // The seam is never blended in a paired read.
        constexpr bool kFade = decltype(blendTag)::value && kRead != ReadKind::StereoPair;
        if constexpr (kRead != ReadKind::None) {
            if (allPlay) {
                steadyFrames<playhead::Runner::Steady, kMode, kRead, kFade>(*this, bufferOffset, sampleFrames, clock);
                return;
            }
        }
        steadyFrames<playhead::Runner::Releasing, kMode, kRead, kFade>(*this, bufferOffset, sampleFrames, clock);
    };
    auto byRead = [&](auto modeTag, auto blendTag) {
        switch (read) {
        case ReadKind::None:
            run(modeTag, std::integral_constant<ReadKind, ReadKind::None>{}, blendTag);
            break;
        case ReadKind::Mono:
            run(modeTag, std::integral_constant<ReadKind, ReadKind::Mono>{}, blendTag);
            break;
        case ReadKind::Stereo:
            run(modeTag, std::integral_constant<ReadKind, ReadKind::Stereo>{}, blendTag);
            break;
        case ReadKind::StereoPair:
            run(modeTag, std::integral_constant<ReadKind, ReadKind::StereoPair>{}, blendTag);
            break;
        }
    };
    using NoBlend = std::false_type;
    if (mode == LoopOn) {
        if (blend) {
            byRead(std::integral_constant<int32_t, LoopOn>{}, std::true_type{});
        } else {
            byRead(std::integral_constant<int32_t, LoopOn>{}, NoBlend{});
        }
    } else if (mode == LoopAlternating) {
        byRead(std::integral_constant<int32_t, LoopAlternating>{}, NoBlend{});
    } else {
        byRead(std::integral_constant<int32_t, LoopOff>{}, NoBlend{});
    }
    if (voiceState != Idle) {
        idleCounting = 0;
    } else {
        idleBookkeeping(sampleFrames, true);
    }
}

int32_t SamplerModule::steadyPairsAhead(int32_t bufferOffset, int32_t sampleFrames) {
    const int32_t mode = loopMode();
    const ReadKind read = playhead::readKindOf(*this, mode);
    const bool fade = mode == LoopOn && crossfadeActive != 0;
    auto byRead = [&](auto modeTag, auto fadeTag) -> int32_t {
        constexpr int32_t kMode = decltype(modeTag)::value;
        constexpr bool kFade = decltype(fadeTag)::value;
        switch (read) {
        case ReadKind::Mono:
            return forwardPairs<kMode, ReadKind::Mono, kFade>(*this, bufferOffset, sampleFrames);
        case ReadKind::Stereo:
            return forwardPairs<kMode, ReadKind::Stereo, kFade>(*this, bufferOffset, sampleFrames);
        case ReadKind::StereoPair:
            // The seam is never blended in a paired read.
            return forwardPairs<kMode, ReadKind::StereoPair, false>(*this, bufferOffset, sampleFrames);
        default:
            return 0;
        }
    };
    using NoFade = std::false_type;
    if (mode == LoopOn) {
        return fade ? byRead(std::integral_constant<int32_t, LoopOn>{}, std::true_type{})
                    : byRead(std::integral_constant<int32_t, LoopOn>{}, NoFade{});
    }
    if (mode == LoopAlternating) return byRead(std::integral_constant<int32_t, LoopAlternating>{}, NoFade{});
    return byRead(std::integral_constant<int32_t, LoopOff>{}, NoFade{});
}
