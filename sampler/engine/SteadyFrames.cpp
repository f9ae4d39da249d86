// The frames of a steady block (processSteady): controls unchanged since the
// last full frame, so there is no restart, rate, region or recording work,
// only the gate, the release, reading and moving the playhead, and the
// outputs. The loop mode, the read routine and the crossfade hold for the
// whole block, so each combination has a loop of its own. A block in which
// every frame plays, the usual playing voice, goes through playingRun
// (PlayingRun.h), the loop the full loop plays its runs with.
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

// The steady frames of one block for one loop mode, read routine and
// crossfade. The voice's playhead, release and gate state live in locals for
// the block and go back into the voice at its end: stores to the output pins
// could otherwise be the voice's own float fields as far as the compiler
// knows, and every frame would reload them. The loop over the frames makes
// no call; a loop event leaves it for the Sync pulse (a host call, which
// would make every value live across it go through memory) and comes back.
template <int32_t Mode, ReadKind Read, bool Blend>
void steadyFrames(SamplerModule& voice, int32_t bufferOffset, int32_t sampleFrames, uint32_t clock) {
    // The pins from the block's first frame on.
    const float* const gateIn = voice.pinGate + bufferOffset;
    float* const leftOut = voice.pinLeftOut + bufferOffset;
    float* const rightOut = voice.pinRightOut + bufferOffset;
    float* const syncOut = voice.pinSync + bufferOffset;
    float* const readPosOut = voice.pinReadPosOut + bufferOffset;
    const float* const left = voice.leftBuffer;
    const float* const right = voice.rightBuffer;
    const playhead::Room room(voice.bufferFrames);
    const float rate = voice.playbackRate;
    const double wideRate = rate;
    const double startPoint = voice.startPoint;
    const double loopPoint = voice.loopPoint;
    const double endPoint = voice.endPoint;
    const bool regionPlays = loopPoint < endPoint;
    // A clone here keeps playing through an overdub on the owner.
    const bool lengthPlays = voice.ownerSampleLength() > SamplerModule::kShortestPlayable;
    const bool releaseCounts = voice.lastVoiceState == SamplerModule::Playing;

    playhead::Motion motion = playhead::motionOf(voice);
    double rendered = voice.lastRenderedPosition;
    // outLeft in lane 0, outRight in lane 1.
    __m128d out = _mm_set_pd(voice.outRight, voice.outLeft);
    int32_t releaseLeft = voice.releaseLeft;
    int32_t state = voice.voiceState;
    float lastGate = voice.lastGatePin;

    int32_t i = 0;
    while (i < sampleFrames) {
        int32_t pulseAt = -1;
        for (; i < sampleFrames; ++i) {
            // Silence unless the frame reads; L and R are written once, at
            // the frame's end.
            out = _mm_setzero_pd();
            syncOut[i] = 0.0f;

            const float gate = gateIn[i];
            releaseLeft = playhead::releaseAfter(releaseCounts, gate, lastGate, voice.releaseSamples, releaseLeft);
            bool pulse = false;
            if ((gate > 0.0f || releaseLeft > 0) && lengthPlays) {
                state = SamplerModule::Playing;
                if (playhead::readsAt(motion.position, rendered, regionPlays, loopPoint, motion.wrapState)) {
                    rendered = motion.position;
                    out = playhead::readFrame<Read>(voice, left, right, room, motion.position, motion.wrapState,
                                                    rate, Blend);
                }
                playhead::advance(Mode, motion, rate, wideRate, startPoint, loopPoint, endPoint);
                pulse = motion.syncPending != 0;
            } else {
                state = SamplerModule::Idle;
            }

            lastGate = gate;
            playhead::storeFrame(leftOut, rightOut, i, out);
            readPosOut[i] = playhead::framesOutput(motion.position);
            if (pulse) {
                pulseAt = i++;
                break;
            }
        }
        if (pulseAt >= 0) {
            voice.pulseSync(bufferOffset + pulseAt, clock + static_cast<uint32_t>(pulseAt));
            motion.syncPending = 0;
        }
    }

    playhead::keepMotion(voice, motion);
    voice.lastRenderedPosition = rendered;
    voice.outLeft = _mm_cvtsd_f64(out);
    voice.outRight = _mm_cvtsd_f64(_mm_unpackhi_pd(out, out));
    voice.releaseLeft = releaseLeft;
    voice.voiceState = state;
    voice.lastGatePin = lastGate;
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

// The steady frames of a block in which every frame plays (every gate up, a
// length that plays, a region that plays) with both buffers of the read
// there: the usual playing voice, through the loop the full loop plays its
// runs with, which leaves for each Sync pulse.
template <int32_t Mode, ReadKind Read, bool Fade>
void playingFrames(SamplerModule& voice, int32_t bufferOffset, int32_t sampleFrames, uint32_t clock) {
    int32_t i = 0;
    while (i < sampleFrames) {
        bool pulse = false;
        i = playhead::playingRun<playhead::Runner::Steady, Mode, Read, Fade>(voice, bufferOffset, i, sampleFrames,
                                                                             pulse);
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
        constexpr bool kBlend = decltype(blendTag)::value;
        if constexpr (kRead != ReadKind::None) {
            if (allPlay) {
                playingFrames<kMode, kRead, kBlend && kRead != ReadKind::StereoPair>(*this, bufferOffset,
                                                                                      sampleFrames, clock);
                return;
            }
        }
        steadyFrames<kMode, kRead, kBlend>(*this, bufferOffset, sampleFrames, clock);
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

