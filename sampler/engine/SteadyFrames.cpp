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

#include <type_traits>

#include "engine/PlayheadSteps.h"
#include "engine/PlayingRun.h"
#include "engine/SamplerModule.h"

namespace {

using playhead::ReadKind;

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

// The steady frames of a block through playingRun, one run after another:
// each leaves for a Sync pulse (a host call, which would make every value
// the loop keeps in registers go through memory) and the next picks up.
template <playhead::Runner Who, int32_t Mode, ReadKind Read, bool Fade>
void steadyFrames(SamplerModule& voice, int32_t bufferOffset, int32_t sampleFrames, uint32_t clock) {
    int32_t i = 0;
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

